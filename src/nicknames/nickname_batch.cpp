/*
 * Runs the address book and answering commands from the console. An entry point first checks its
 * argument count, then works on the shared nickname database or on a message, prints results to
 * standard output and complaints to standard error, and returns 0 when done, 1 on failure and 2 on
 * wrong usage. Commands that make a message go through MessageAt for the source, build a
 * composition and end in Queue, which unloads the mailboxes again. They open the database before
 * building, so that nicknames met on the way come from checked files.
 */
#include "nicknames/nickname_batch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>

#include "core/directories.h"
#include "core/strings.h"
#include "message/composition.h"
#include "message/response.h"
#include "nicknames/expansion.h"
#include "nicknames/nicknames.h"
#include "nicknames/vcard.h"
#include "store/mailbox.h"
#include "store/mailbox_file.h"
#include "store/mailbox_tree.h"
#include "store/transfer.h"

namespace nollex {

namespace {

// Returns 2, so that a script can tell a mistyped command line from a command that failed, which
// gives 1.
int Usage(Str name, Str arguments) {
    std::fputs(
        FormatString(Str::BatchCommandUsage, GetString(name).c_str(), GetString(arguments).c_str())
            .c_str(),
        stderr);
    return 2;
}

// The database of the mail directory, checked as at start-up.
NicknameDatabase& OpenDatabase() {
    // The order matters. The recipient names are loaded first because loading or rebuilding the
    // index marks the nicknames that are on that list. CheckFiles comes before LoadIndex so that
    // the text file exists and a stale index has already been rebuilt from it.
    NicknameDatabase& database = nicknameDatabase();
    (void)recipientList().Load(database.pathOf(NicknameFile::Recipients));
    (void)database.CheckFiles();
    (void)database.LoadIndex();
    return database;
}

// An addresses text on one line, for printing.
std::string OneLine(std::string_view text) {
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        // An empty piece adds nothing, so CR LF and blank lines each count as one break:
        // "a@x\r\n\r\nb@y" gives "a@x, b@y".
        if (end > at) {
            if (!line.empty())
                line += ", ";
            line += text.substr(at, end - at);
        }
        at = end + 1;
    }
    return line;
}

// Standard input with CR LF line ends; empty when it is a terminal.
std::optional<std::string> ReadOwnWords() {
    // Reading from a terminal would wait for the user to type an end of file. An empty result
    // means no words of one's own, and the answer is then queued without them.
    if (isatty(STDIN_FILENO))
        return std::string();
    std::string raw((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad())
        return std::nullopt;
    std::string text;
    text.reserve(raw.size() + raw.size() / 40);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The look back goes to the raw input, not to the text built so far, so an existing CR LF
        // is left alone: "a\r\nb\n" becomes "a\r\nb\r\n".
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r'))
            text += '\r';
        text += raw[i];
    }
    // An unfinished last line is closed, because the quoted text is appended directly behind it
    // and must begin on its own line.
    if (!text.empty() && text.back() != '\n')
        text += "\r\n";
    return text;
}

// The message at INDEX of the mailbox PLACE names, or none after saying why.
SummaryPtr MessageAt(const std::string& place, const std::string& indexText) {
    std::string directory, mailboxName;
    if (!ResolveMailboxPlace(place, directory, mailboxName)) {
        std::fputs(FormatString(Str::BatchNoSuchMailbox, place.c_str()).c_str(), stderr);
        return nullptr;
    }
    MailboxPtr mailbox = OpenMailbox(directory, mailboxName, OpenScope::Full);
    if (!mailbox)
        return nullptr;
    char* stop = nullptr;
    // strtol reports overflow through errno alone and does not clear it, so it is cleared here
    // first.
    errno = 0;
    const long index = std::strtol(indexText.c_str(), &stop, 10);
    // Text without digits converts to 0, so the empty string needs its own test, and "12x" is
    // caught because the conversion stops at the x. The sign is checked before the cast, which
    // would turn -1 into a huge index. Counting starts at 0: a mailbox of 3 messages takes 0 to 2.
    if (indexText.empty() || *stop != '\0' || errno != 0 || index < 0 ||
        static_cast<std::size_t>(index) >= mailbox->summaries.size()) {
        std::fputs(FormatString(Str::BatchBadIndex, indexText.c_str(), mailbox->name.c_str(),
                                static_cast<int>(mailbox->summaries.size()))
                       .c_str(),
                   stderr);
        return nullptr;
    }
    return mailbox->summaries[static_cast<std::size_t>(index)];
}

// Queues a new message of Out made by a batch command and says so.
int Queue(Composition& composition) {
    composition.changed = true;
    // Zero and negative results both count as failure, and the composition is then closed. Either
    // way the mailboxes are unloaded before returning, so callers have nothing to undo after this
    // call.
    if (QueueComposition(composition, QueueEvent::Internal) <= 0) {
        (void)CloseComposition(composition);
        UnloadAllMailboxes();
        return 1;
    }
    std::string title = CompositionTitle(composition);
    std::fputs(FormatString(Str::BatchComposeQueued, title.c_str()).c_str(), stdout);
    UnloadAllMailboxes();
    return 0;
}

}  // namespace

int RunBatchNicknames(std::span<const std::string> arguments) {
    if (!arguments.empty())
        return Usage(Str::BatchNicknames, Str::BatchNicknamesArguments);
    NicknameDatabase& database = OpenDatabase();
    int status = 0;
    // The loop runs over a copy because LoadTexts may rebuild the index, which replaces the
    // database's own list. The copied pointers also keep the record alive while that happens.
    for (const NicknamePtr& record : std::vector<NicknamePtr>(database.list())) {
        const std::string name = record->name;
        // One failure ends the listing: after a rebuild this copy would go on with records the
        // database has dropped.
        if (!record->loaded() && database.LoadTexts(*record) < 0) {
            std::fputs(GetString(Str::ErrorReadingNicknameNicknameDatabase).c_str(), stderr);
            std::fputs("\n", stderr);
            return 1;
        }
        std::fputs(
            FormatString(Str::BatchNicknameLine, name, OneLine(record->addresses.value_or("")))
                .c_str(),
            stdout);
    }
    return status;
}

int RunBatchNickname(std::span<const std::string> arguments) {
    if (arguments.empty())
        return Usage(Str::BatchNickname, Str::BatchNicknameArguments);
    const std::string& name = arguments[0];
    NicknameDatabase& database = OpenDatabase();
    // A name alone asks for its addresses, and anything after the name sets them. AddressesOf
    // reads the texts itself, so nothing has to be loaded here.
    if (arguments.size() == 1) {
        std::optional<std::string> addresses = database.AddressesOf(name);
        if (!addresses) {
            std::fputs(FormatString(Str::BatchNoSuchNickname, name).c_str(), stderr);
            return 1;
        }
        std::fputs((OneLine(*addresses) + "\n").c_str(), stdout);
        return 0;
    }
    // A comma in the name would split it in an address field, where commas separate the items. The
    // limit of 30 counts bytes, not characters.
    if (!ValidNicknameName(name) || name.size() > 30) {
        std::fputs((GetString(Str::NicknamesCannotContainLeadingOr) + "\n").c_str(), stderr);
        return 1;
    }
    std::string addresses;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // The arguments are joined into a single line, "a@x" and "b@y" giving "a@x, b@y", so a
        // line break inside one of them is refused.
        if (arguments[i].find_first_of("\r\n") != std::string::npos) {
            std::fputs(GetString(Str::SettingValueHasLineBreak).c_str(), stderr);
            return 1;
        }
        if (!addresses.empty())
            addresses += ", ";
        addresses += arguments[i];
    }
    // Every record is read before the files are rewritten.
    for (const NicknamePtr& record : std::vector<NicknamePtr>(database.list())) {
        // Loading comes before the change for a second reason: it fills the notes of the nickname
        // being set, which SetAddresses does not touch and Save writes back. Find is called only
        // after this loop, so it looks at the list as it stands once all loading is over.
        if (!record->loaded() && database.LoadTexts(*record) < 0) {
            std::fputs((GetString(Str::ErrorReadingNicknameNicknameDatabase) + "\n").c_str(),
                       stderr);
            return 1;
        }
    }
    if (NicknamePtr existing = database.Find(name))
        database.SetAddresses(*existing, addresses);
    else
        (void)database.Add(name, addresses);
    return database.Save() > 0 ? 0 : 1;
}

int RunBatchExpand(std::span<const std::string> arguments) {
    if (arguments.size() != 1)
        return Usage(Str::BatchExpand, Str::BatchExpandArguments);
    // A refused expansion has already raised its alert, so only the exit status is left to give.
    std::optional<std::string> expanded = ExpandNicknames(arguments[0], OpenDatabase());
    if (!expanded)
        return 1;
    std::fputs((*expanded + "\n").c_str(), stdout);
    return 0;
}

// The common path of the three answering commands. The options may stand before, between or after
// the two places, MAILBOX and INDEX, since whatever is not an option is collected in order.
int RunBatchRespond(ResponseKind kind, std::span<const std::string> arguments) {
    const Str name = kind == ResponseKind::Reply     ? Str::BatchReply
                     : kind == ResponseKind::Forward ? Str::BatchForward
                                                     : Str::BatchRedirect;
    const Str usage = kind == ResponseKind::Reply     ? Str::BatchReplyArguments
                      : kind == ResponseKind::Forward ? Str::BatchForwardArguments
                                                      : Str::BatchRedirectArguments;
    std::vector<std::string> places;
    std::optional<std::string> to;
    bool all = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == StringText(Id(Str::OptionTo))) {
            // The option needs a value and may be given once. The argument after it is taken as
            // the value whatever it looks like, and the loop then skips it.
            if (i + 1 >= arguments.size() || to)
                return Usage(name, usage);
            to = arguments[++i];
        } else if (kind == ResponseKind::Reply && arguments[i] == StringText(Id(Str::OptionAll))) {
            all = true;
        } else {
            places.push_back(arguments[i]);
        }
    }
    // A reply can take its recipients from the message it answers, so only forwarding and
    // redirecting insist on an address.
    if (places.size() != 2 || (kind != ResponseKind::Reply && !to))
        return Usage(name, usage);
    SummaryPtr source = MessageAt(places[0], places[1]);
    if (!source)
        return 1;
    // Standard input is read after the message has been found, so a wrong mailbox or index is
    // reported without waiting for the words.
    std::optional<std::string> words = ReadOwnWords();
    if (!words) {
        std::fputs(GetString(Str::BatchBodyUnreadable).c_str(), stderr);
        return 1;
    }
    // The database is checked before a nickname is given to it.
    (void)OpenDatabase();
    std::unique_ptr<Composition> composition =
        MakeResponse(source, kind, all, to ? std::optional<std::string_view>(*to) : std::nullopt,
                     MarkSource::Yes);
    if (!composition)
        return 1;
    // A redirected message gets no words of the user, so anything read for it is dropped here.
    if (!words->empty() && kind != ResponseKind::Redirect)
        composition->body = *words + composition->body;
    return Queue(*composition);
}

int RunBatchReply(std::span<const std::string> arguments) {
    return RunBatchRespond(ResponseKind::Reply, arguments);
}
int RunBatchForward(std::span<const std::string> arguments) {
    return RunBatchRespond(ResponseKind::Forward, arguments);
}
int RunBatchRedirect(std::span<const std::string> arguments) {
    return RunBatchRespond(ResponseKind::Redirect, arguments);
}

int RunBatchImportVCard(std::span<const std::string> arguments) {
    if (arguments.size() != 1)
        return Usage(Str::BatchImportVCard, Str::BatchImportVCardArguments);
    NicknameDatabase& database = OpenDatabase();
    VCardImport report;
    if (ImportVCardFile(database, arguments[0], report) < 0)
        return 1;
    for (const std::string& name : report.existing)
        std::fputs(FormatString(Str::VCardKeptName, name.c_str()).c_str(), stdout);
    std::fputs(FormatString(Str::VCardImportReport, report.added,
                            static_cast<int>(report.existing.size()), report.unusable)
                   .c_str(),
               stdout);
    return 0;
}

int RunBatchExportVCard(std::span<const std::string> arguments) {
    if (arguments.size() != 1)
        return Usage(Str::BatchExportVCard, Str::BatchExportVCardArguments);
    NicknameDatabase& database = OpenDatabase();
    // The empty selection stands for every nickname.
    const int written = ExportVCards(database, {}, arguments[0]);
    if (written < 0)
        return 1;
    std::fputs(FormatString(Str::VCardExportReport, written, arguments[0].c_str()).c_str(), stdout);
    return 0;
}

int RunBatchSendAgain(std::span<const std::string> arguments,
                      const std::string& attachmentDirectory) {
    if (arguments.size() != 2)
        return Usage(Str::BatchSendAgain, Str::BatchSendAgainArguments);
    // The message is looked up first, so a wrong place or index ends the command before the
    // nickname files are touched.
    SummaryPtr source = MessageAt(arguments[0], arguments[1]);
    if (!source)
        return 1;
    (void)OpenDatabase();
    std::unique_ptr<Composition> composition = SendAgainComposition(*source, attachmentDirectory);
    if (!composition)
        return 1;
    return Queue(*composition);
}

}  // namespace nollex
