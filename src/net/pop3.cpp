#include "net/pop3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "core/buffered_file.h"
#include "core/commands.h"
#include "core/directories.h"
#include "core/front_end.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/trace.h"
#include "mime/attachment_files.h"
#include "mime/decoder.h"
#include "mime/message_sink.h"
#include "mime/mime_header.h"
#include "net/connection.h"
#include "net/credential_store.h"
#include "net/passwords.h"
#include "net/pop_uids.h"
#include "store/dates.h"
#include "store/mailbox_tree.h"

namespace nollex {

namespace {

// RFC 1939 allows 512 bytes for a status line; a longer one is cut there.
constexpr std::size_t kReplySize = 512;
// Message data is read in pieces of this size; a longer line comes in several.
constexpr std::size_t kPieceSize = 2048;
// The separator test of the message store looks at this much of a line.
constexpr std::size_t kSeparatorWindow = 512;
// Lines that are no status line (banners, noise) are skipped up to this many
// bytes per reply; a server that goes on is cut off.
constexpr std::size_t kOtherLinesBudget = 64 * 1024;
// The header of a TOP probe is read up to this size.
constexpr std::int64_t kProbeLimit = 16 * 1024 * 1024;
// Message data arrives in large reads.
constexpr std::size_t kConnectionBuffer = 32 * 1024;
// A mailbox entry holds at most this many bytes; a longer message is split.
constexpr std::int64_t kEntryLimit = 55296;
// A head longer than an entry is cut at the first line end after this much.
constexpr std::int64_t kHeadCut = 4096;
// The progress range of a big message fetched only in part.
constexpr std::int32_t kPartialProgress = 1600;

constexpr std::uint16_t kCheckMailCommand = 107;

struct PopSession {
    bool connected = false;
    std::string host;
};

PopSession& Session() {
    static PopSession session;
    return session;
}

std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// The next unsigned decimal number at `pos` after blanks; none when there is
// no digit there or it does not fit 63 bits.
std::optional<std::int64_t> NextNumber(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && IsSpace(text[pos]))
        ++pos;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    if (error != std::errc() || value < 0)
        return std::nullopt;
    pos = static_cast<std::size_t>(end - text.data());
    return value;
}

// Skips the status word ("+OK"): the first three characters, as servers of
// every age answer "+OK" and a few answer "+  " alone.
std::size_t AfterStatusWord(std::string_view line) {
    return std::min<std::size_t>(3, line.size());
}

std::string Text(Str id) {
    return GetString(id);
}

bool LooksLikeSeparator(std::string_view piece) {
    std::string_view line = WithoutLineEnd(piece);
    return IsSeparatorLine(line) || IsSeparatorLine(line.substr(0, kSeparatorWindow));
}

}  // namespace

// ---------------------------------------------------------------------------
// Replies

ReplyKind SortReply(std::string_view line) {
    if (line.starts_with('+'))
        return ReplyKind::Positive;
    if (line.starts_with('-'))
        return ReplyKind::Negative;
    return ReplyKind::Other;
}

std::optional<StatReply> ParseStatReply(std::string_view line) {
    std::size_t pos = AfterStatusWord(line);
    auto count = NextNumber(line, pos);
    if (!count || *count > MaxServerMessages)
        return std::nullopt;
    StatReply reply;
    reply.count = static_cast<std::int32_t>(*count);
    // The total size only informs; a server that leaves it out is believed.
    if (auto octets = NextNumber(line, pos))
        reply.octets = *octets;
    return reply;
}

std::optional<std::int32_t> ParseListReply(std::string_view line) {
    std::size_t pos = AfterStatusWord(line);
    if (!NextNumber(line, pos))
        return std::nullopt;  // the message number
    auto size = NextNumber(line, pos);
    if (!size || *size > MaxMessageFileSize)
        return std::nullopt;
    return static_cast<std::int32_t>(*size);
}

std::optional<std::int32_t> ParseLastReply(std::string_view line, std::int32_t count) {
    std::size_t pos = AfterStatusWord(line);
    auto last = NextNumber(line, pos);
    if (!last || *last > count)
        return std::nullopt;
    return static_cast<std::int32_t>(*last);
}

std::optional<UidlLine> ParseUidlLine(std::string_view line, std::int32_t count) {
    std::size_t pos = 0;
    auto number = NextNumber(line, pos);
    if (!number || *number < 1 || *number > count)
        return std::nullopt;
    if (pos >= line.size() || !IsSpace(line[pos]))
        return std::nullopt;
    while (pos < line.size() && IsSpace(line[pos]))
        ++pos;
    std::string_view uid = line.substr(pos);
    while (!uid.empty() && IsSpace(uid.back()))
        uid.remove_suffix(1);
    if (!IsValidUid(uid))
        return std::nullopt;
    return UidlLine{static_cast<std::int32_t>(*number), std::string(uid)};
}

// ---------------------------------------------------------------------------
// The dialogue

namespace {

enum class OnRefusal { Report, Quiet };  // Quiet: a "-" reply is answered 0, unreported
enum class OnClose { Report, Quiet };

// Reads lines until a status line: 1 for "+", 0 for "-", negative on a
// failure (reported here unless the connection did). `what` names the
// command for the messages.
int ReadStatusLine(Connection& connection, std::string& reply, std::string_view what,
                   OnClose onClose) {
    std::size_t skipped = 0;
    std::string line;
    while (true) {
        int read = connection.ReadLine(line, kReplySize);
        if (read < 0)
            return read;
        if (read == 0) {
            if (onClose == OnClose::Report)
                (void)ErrorAlert(Text(Str::PopServerClosed));
            return -1;
        }
        reply.assign(WithoutLineEnd(line));
        switch (SortReply(reply)) {
            case ReplyKind::Positive:
                return 1;
            case ReplyKind::Negative:
                return 0;
            case ReplyKind::Other:
                skipped += line.size();
                if (skipped > kOtherLinesBudget) {
                    std::string name(what);
                    (void)ErrorAlert(FormatString(Str::PopTooMuchTalk, name.c_str()));
                    (void)connection.Close();
                    Session().connected = false;
                    return -1;
                }
                break;
        }
    }
}

// One command and its status line (see PopCommand).
int Exchange(Str command, std::string_view argument, std::string& reply, OnRefusal onRefusal,
             OnClose onClose = OnClose::Report) {
    Connection* connection = CurrentConnection();
    if (!connection || !connection->isOpen())
        return -1;
    const std::string commandText = Text(command);
    const bool isPass = command == Str::PopPass;
    std::string line = commandText + std::string(argument);
    // The password is masked where the line is built, before anything sees it.
    std::string shown = isPass ? commandText + Text(Str::HiddenPassword) : line;
    line += "\r\n";
    int sent = connection->WriteDirect(
        line, shown + "\r\n", onClose == OnClose::Quiet ? ReportFailures::No : ReportFailures::Yes);
    WipeText(line);
    if (sent < 0)
        return sent;

    std::string what = commandText;
    while (!what.empty() && what.back() == ' ')
        what.pop_back();
    int status = ReadStatusLine(*connection, reply, what, onClose);
    if (status != 0)
        return status;

    if (isPass) {
        // A refused log-in forgets the POP password (never the dial-up one),
        // unless the setting names the words that mean a wrong password and
        // this reply has none of them.
        std::string bad = GetSetting(SettingId::BadPasswordString);
        if (bad.empty() || reply.find(bad) != std::string::npos)
            ForgetPopPassword();
    }
    if (onRefusal == OnRefusal::Quiet)
        return 0;
    std::string said = reply.size() > 1 ? reply.substr(1) : std::string();
    std::string server = Text(Str::POPServerName);
    (void)ErrorAlert(
        FormatString(Str::ThereHasBeenAnError, shown.c_str(), server.c_str(), said.c_str()));
    return -1;
}

// A reply whose numbers make no sense ends the check with this message.
// Nothing more is said to that server (no QUIT either): whatever it sends
// next cannot be read with any confidence.
int ReportNonsense(Str command, std::string_view reply) {
    std::string name = Text(command);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    std::string text(reply);
    (void)ErrorAlert(FormatString(Str::PopReplyMakesNoSense, name.c_str(), text.c_str()));
    if (Connection* connection = CurrentConnection())
        (void)connection->Close();
    Session().connected = false;
    return -1;
}

std::string Number(std::int64_t value) {
    return std::to_string(value);
}

}  // namespace

int PopCommand(Str command, std::string_view argument, std::string& reply) {
    int result = Exchange(command, argument, reply, OnRefusal::Report);
    return result == 1 ? 1 : (result == 0 ? -1 : result);
}

bool PopConnected() {
    return Session().connected;
}

int GetPopPassword() {
    if (Session().connected)
        return 1;
    return ObtainPassword(SavedPassword::Pop, std::nullopt);
}

int PopConnect() {
    PopSession& session = Session();
    if (session.connected)
        return 1;
    const std::string account = GetSetting(SettingId::POPAccount);
    if (account.empty()) {
        (void)ErrorAlert(Text(Str::NoPOPAccountEnteredPlease));
        return -1;
    }
    const std::size_t at = account.find('@');
    if (at == std::string::npos) {
        (void)ErrorAlert(FormatString(Str::ICanTTellWhere, account.c_str()));
        return -1;
    }
    const std::string user = account.substr(0, at);
    session.host = account.substr(at + 1);
    Connection* connection = CurrentConnection();
    if (!connection)
        return -1;
    int opened = connection->Open(session.host, Text(Str::PopService),
                                  static_cast<int>(GetSettingLong(SettingId::POPPort)), Quiet::No);
    if (opened < 0)
        return opened;

    session.connected = true;
    ProgressMessage(Text(Str::LoggingIntoPOPServer), -1, -1);
    std::string greeting;
    int status =
        ReadStatusLine(*connection, greeting, Text(Str::LoggingIntoPOPServer), OnClose::Report);
    if (status < 0) {
        session.connected = false;
        return status;
    }
    (void)connection->AfterGreeting();
    if (status == 0) {
        session.connected = false;
        std::string said = greeting.substr(1);
        (void)ErrorAlert(FormatString(Str::POPCommandErrorRN, said.c_str()));
        (void)connection->Close();
        return -1;
    }

    std::string reply;
    if (int r = PopCommand(Str::PopUser, user, reply); r < 0)
        return r;
    std::string password = PopPassword();
    int r = PopCommand(Str::PopPass, password, reply);
    WipeText(password);
    if (r < 0)
        return r;
    if (r = PopCommand(Str::PopStat, {}, reply); r < 0)
        return r;
    std::optional<StatReply> stat = ParseStatReply(reply);
    if (!stat)
        return ReportNonsense(Str::PopStat, reply);
    Trace(TraceLogin, FormatString(Str::PopLoginTrace, session.host.c_str(), stat->count));
    return stat->count;
}

namespace {

// PopQuit, answering whether the server acknowledged the QUIT (only then
// has it removed the messages marked for deletion).
bool EndConversation(QuitSkip skip) {
    PopSession& session = Session();
    bool acknowledged = false;
    if (skip == QuitSkip::No && session.connected) {
        ProgressMessage(Text(Str::ShuttingDownPOPConnection), -1, -1);
        std::string reply;
        acknowledged = Exchange(Str::PopQuit, {}, reply, OnRefusal::Quiet, OnClose::Quiet) == 1;
        if (Connection* connection = CurrentConnection())
            (void)connection->Close();
    }
    session.connected = false;
    return acknowledged;
}

}  // namespace

void PopQuit(QuitSkip skip) {
    (void)EndConversation(skip);
}

// ---------------------------------------------------------------------------
// Message data

namespace {

// The lines of one RETR or TOP reply, for the header parser and the body
// decoder. The connection has removed the "." end line and the stuffed dots
// at real line starts; here a line start that the store's separator test
// would take for the start of a message gets ">" in front. Nothing else of
// a line is changed, however long it is.
class PopLineSource final : public LineSource {
public:
    PopLineSource(Connection& connection, int number, std::int64_t limit, std::string mailbox)
        : m_connection(connection),
          m_number(number),
          m_limit(limit),
          m_mailbox(std::move(mailbox)) {}

    int readLine(char* buffer, std::size_t room) override {
        if (m_failure < 0)
            return m_failure;
        while (m_offset == m_piece.bytes.size()) {
            if (m_ended)
                return 0;
            // The piece is reused, so its buffer is allocated once per message.
            LinePiece& piece = m_piece;
            int read = m_connection.ReadMessageData(piece, kPieceSize);
            if (read < 0)
                return m_failure = read;
            if (read == 0) {
                (void)ErrorAlert(FormatString(Str::PopClosedMidMessage, m_number));
                return m_failure = -1;
            }
            if (piece.endOfData) {
                m_ended = true;
                return 0;
            }
            m_received += static_cast<std::int64_t>(piece.bytes.size());
            if (m_received > m_limit) {
                // More than the mailbox can ever hold: a message that size
                // cannot be stored, so it stays on the server.
                (void)ErrorAlert(FormatString(Str::MailboxTooLarge, m_mailbox.c_str(),
                                              static_cast<long long>(MaxMessageFileSize)));
                return m_failure = -1;
            }
            m_offset = 0;
            if (piece.startsLine && LooksLikeSeparator(piece.bytes))
                piece.bytes.insert(0, 1, '>');
        }
        const std::string& pending = m_piece.bytes;
        std::size_t count = std::min(room, pending.size() - m_offset);
        std::memcpy(buffer, pending.data() + m_offset, count);
        m_offset += count;
        return static_cast<int>(count);
    }

    [[nodiscard]] bool ended() const { return m_ended; }

private:
    Connection& m_connection;
    int m_number;
    std::int64_t m_limit;
    std::string m_mailbox;
    LinePiece m_piece;  // the piece being handed out
    std::size_t m_offset = 0;
    std::int64_t m_received = 0;
    bool m_ended = false;
    int m_failure = 0;
};

// Whether message m has a "Status:" header (any), or one holding "R":
// 1 yes, 0 no, negative on failure. Old servers mark retrieved messages so.
int HasStatus(int m, int bound, bool any) {
    if (m > bound)
        return 0;
    std::string reply;
    if (int r = PopCommand(Str::PopTop, FormatString(Str::PopTopHeaderOnly, m), reply); r < 0)
        return r;
    Connection& connection = *CurrentConnection();
    const std::string status = Text(Str::Status);
    bool found = false;
    bool inHeader = true;
    std::int64_t received = 0;
    LinePiece piece;
    while (true) {
        int read = connection.ReadMessageData(piece, kPieceSize);
        if (read < 0)
            return read;
        if (read == 0) {
            (void)ErrorAlert(Text(Str::PopServerClosed));
            return -1;
        }
        if (piece.endOfData)
            break;
        received += static_cast<std::int64_t>(piece.bytes.size());
        if (received > kProbeLimit) {
            std::string name(WithoutLineEnd(Text(Str::PopTop)));
            (void)ErrorAlert(FormatString(Str::PopTooMuchTalk, name.c_str()));
            (void)connection.Close();
            Session().connected = false;
            return -1;
        }
        if (!inHeader || !piece.startsLine)
            continue;
        if (piece.bytes == "\r\n") {
            inHeader = false;
            continue;
        }
        std::string_view line = piece.bytes;
        if (line.size() >= status.size() &&
            CompareWithStringNoCase(Id(Str::Status), line.substr(0, status.size()), -1) == 0) {
            if (any || line.substr(status.size()).find('R') != std::string_view::npos)
                found = true;
        }
    }
    return found ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hooks

PopHooks& popHooks() {
    static PopHooks hooks;
    return hooks;
}

// ---------------------------------------------------------------------------
// Recovery of a killed check

namespace {

struct InPaths {
    std::string mbx;
    std::string toc;
};

std::optional<InPaths> InMailboxPaths() {
    std::optional<std::string> file = MapNameToFile(dataDirectory(), Text(Str::In));
    if (!file)
        return std::nullopt;
    InPaths paths;
    paths.mbx = FindIgnoringCase(dataDirectory(), *file);
    paths.toc = TocPathFor(paths.mbx);
    return paths;
}

// The offsets of the records of a table of contents read straight from its
// file, and the end of the last message they cover; none when the file is
// missing or not whole.
struct TocCoverage {
    std::set<std::int64_t> offsets;
    std::int64_t end = 0;
};

std::optional<TocCoverage> ReadTocCoverage(const std::string& path) {
    BufferedFile file(64 * 1024, ReportErrors::No);
    if (file.Open(path, ModeRead) < 0)
        return std::nullopt;
    std::array<std::uint8_t, toc::HeaderSize> header{};
    if (file.ReadBytes(header.data(), header.size()) != 1)
        return std::nullopt;
    TocHeader decoded = DecodeTocHeader(header);
    if (file.Size() != toc::RecordPosition(decoded.count))
        return std::nullopt;
    TocCoverage coverage;
    std::array<std::uint8_t, toc::RecordSize> record{};
    for (std::size_t i = 0; i < decoded.count; ++i) {
        if (file.ReadBytes(record.data(), record.size()) != 1)
            return std::nullopt;
        Summary summary;
        DecodeSummaryRecord(record, summary);
        coverage.offsets.insert(summary.offset);
        coverage.end = std::max(coverage.end, summary.offset + summary.length);
    }
    return coverage;
}

}  // namespace

void RecoverInterruptedCheck() {
    const std::string path = UidFilePath();
    UidFile uids = ReadUidFile(path);
    if (uids.journalStart < 0)
        return;
    std::optional<InPaths> in = InMailboxPaths();
    std::set<std::int64_t> stored;
    if (MailboxPtr loaded = in ? FindLoadedMailbox(in->toc) : nullptr;
        loaded && loaded->summariesLoaded) {
        for (const SummaryPtr& summary : loaded->summaries)
            stored.insert(summary->offset);
    } else if (std::optional<TocCoverage> coverage = in ? ReadTocCoverage(in->toc) : std::nullopt) {
        stored = coverage->offsets;
        // What the interrupted check appended past the last recorded message
        // has no record: the server still has it, so it goes, and the table
        // of contents matches the message file again (its time is brought
        // forward so the next open does not take it for a stale one).
        std::int64_t keep = std::max(uids.journalStart, coverage->end);
        struct stat info {};
        if (::stat(in->mbx.c_str(), &info) == 0 && info.st_size > keep) {
            Trace(TraceTocCheck,
                  FormatText("%s: cut back from %lld to %lld after a killed check", in->mbx.c_str(),
                             static_cast<long long>(info.st_size), static_cast<long long>(keep)));
            if (::truncate(in->mbx.c_str(), keep) == 0) {
                (void)::utimensat(AT_FDCWD, in->toc.c_str(), nullptr, 0);
            }
        }
    }
    for (const JournalEntry& entry : uids.journal) {
        if (stored.contains(entry.offset))
            uids.marks[entry.uid] = entry.mark;
    }
    uids.journalStart = -1;
    uids.journal.clear();
    (void)WriteUidFile(path, uids);
}

// ---------------------------------------------------------------------------
// The check

namespace {

enum class CheckStep {
    Password,
    Connection,
    SendFirst,
    Login,
    OpenIn,
    Fetch,
    Quit,
    SendAfter,
    Release,
    Filter,
    Notify,
    Done,
};

constexpr const char* kStepNames[] = {
    "password", "connection", "send first", "log in", "open In", "fetch",
    "quit",     "send after", "release",    "filter", "notify",  "done",
};
static_assert(std::size(kStepNames) == static_cast<std::size_t>(CheckStep::Done) + 1);

// What the server's ids say about one message on it.
struct ServerMessage {
    int number = 0;
    std::string uid;  // empty without UIDL
};

class MailCheck {
public:
    explicit MailCheck(CheckKind kind) : m_kind(kind) {}
    int run();

private:
    CheckStep password();
    CheckStep connection();
    CheckStep sendFirst();
    CheckStep login();
    CheckStep openIn();
    CheckStep fetch();
    CheckStep quit();
    CheckStep sendAfter();
    CheckStep release();
    CheckStep filter();
    CheckStep notify();

    int readUidl();
    int findFirstUnread();
    int fetchMessage(const ServerMessage& message, int n, int i);
    int receiveMessage(int number, std::int32_t size, bool raw, ReceiveState& state,
                       bool& statusSeen);
    int split(std::int64_t start, std::int64_t headEnd, std::int64_t& end,
              std::vector<std::int64_t>& starts);
    int addSummaries(const std::vector<std::int64_t>& starts, std::int64_t end, bool attachments);
    [[nodiscard]] bool commit();
    void deleteMessages();
    void notifyNewMail(bool leftInIn);

    CheckKind m_kind;
    bool m_leaveOnServer = false;
    bool m_skipBig = false;
    bool m_noNewMail = false;
    bool m_gotNewMail = false;
    bool m_sendFirst = false;
    bool m_sendAfter = false;
    bool m_createdConnection = false;
    bool m_skipQuit = false;
    int m_count = 0;
    int m_result = 0;

    MailboxPtr m_in;
    std::vector<SummaryPtr> m_added;
    BufferedFile m_file{64 * 1024};
    std::unique_ptr<FileMessageSink> m_sink;

    bool m_haveUids = false;
    std::vector<std::string> m_uids;  // by message number (index 0 unused)
    UidFile m_uidFile;
    std::string m_uidPath;
    std::vector<int> m_toDelete;
    std::vector<std::string> m_deletedUids;
    bool m_quitAcknowledged = false;
};

int MailCheck::run() {
    CheckStep step = CheckStep::Password;
    while (step != CheckStep::Done) {
        Trace(TraceProgress,
              FormatString(Str::PopStepTrace, kStepNames[static_cast<std::size_t>(step)]));
        switch (step) {
            case CheckStep::Password:
                step = password();
                break;
            case CheckStep::Connection:
                step = connection();
                break;
            case CheckStep::SendFirst:
                step = sendFirst();
                break;
            case CheckStep::Login:
                step = login();
                break;
            case CheckStep::OpenIn:
                step = openIn();
                break;
            case CheckStep::Fetch:
                step = fetch();
                break;
            case CheckStep::Quit:
                step = quit();
                break;
            case CheckStep::SendAfter:
                step = sendAfter();
                break;
            case CheckStep::Release:
                step = release();
                break;
            case CheckStep::Filter:
                step = filter();
                break;
            case CheckStep::Notify:
                step = notify();
                break;
            case CheckStep::Done:
                break;
        }
    }
    if (m_result < 0)
        return transportState().cancelled ? -2 : m_result;
    return static_cast<int>(m_added.size());
}

CheckStep MailCheck::password() {
    // An Escape pressed during an earlier conversation does not cancel this one.
    transportState().cancelled = false;
    transportState().timedOut = false;
    m_leaveOnServer = GetSettingBool(SettingId::LeaveMailOnServer);
    m_skipBig = GetSettingBool(SettingId::SkipBigMessages);
    if ((appState().queueFlags & QueueDueNow) != 0 && GetSettingBool(SettingId::SendOnCheck)) {
        m_sendFirst = true;
        // SMTP sending then waits until the password was asked for and used.
        if (!GetSettingBool(SettingId::UsePOPSend) && PopPassword().empty()) {
            m_sendFirst = false;
            m_sendAfter = true;
        }
    }
    int obtained = GetPopPassword();
    if (obtained < 0) {
        m_result = -2;
        return CheckStep::Done;
    }
    return CheckStep::Connection;
}

CheckStep MailCheck::connection() {
    if (!CurrentConnection()) {
        if (!CreateConnectionWithBuffer(kConnectionBuffer)) {
            m_result = -1;
            ProgressHide();
            return CheckStep::Done;
        }
        m_createdConnection = true;
    }
    return CheckStep::SendFirst;
}

CheckStep MailCheck::sendFirst() {
    if (!GetSettingBool(SettingId::UsePOPSend) && m_sendFirst && !m_sendAfter) {
        const auto& send = appHooks().sendQueuedMessages;
        bool sent = send ? send(SendScope::DueNow) : false;
        if (!sent && GetSettingBool(SettingId::UseDialup))
            return CheckStep::Quit;
    }
    return CheckStep::Login;
}

CheckStep MailCheck::login() {
    m_count = PopConnect();
    if (m_count < 0) {
        m_result = m_count;
        return CheckStep::Quit;
    }
    if (m_sendFirst && GetSettingBool(SettingId::UsePOPSend) && popHooks().sendThroughPop) {
        (void)popHooks().sendThroughPop();
    }
    if (m_count == 0) {
        m_noNewMail = true;
        return CheckStep::Quit;
    }
    return CheckStep::OpenIn;
}

CheckStep MailCheck::openIn() {
    ProgressMessage(Text(Str::CheckingMail), -1, -1);
    RecoverInterruptedCheck();
    const std::string in = Text(Str::In);
    std::optional<InPaths> paths = InMailboxPaths();
    if (!paths || !FindLoadedMailbox(paths->toc)) {
        (void)EnsureMailbox(dataDirectory(), in, EntryType::System);
    }
    m_in = OpenMailbox(dataDirectory(), in);
    if (!m_in) {
        m_result = -1;
        return CheckStep::Quit;
    }
    // The table of contents on disk covers the message file before a single
    // byte is appended, so a killed check can be undone exactly.
    if (m_in->dirty && !WriteToc(*m_in, TocPart::All)) {
        m_result = -1;
        return CheckStep::Quit;
    }
    return CheckStep::Fetch;
}

int MailCheck::readUidl() {
    std::string reply;
    int status = Exchange(Str::PopUidl, {}, reply, OnRefusal::Quiet);
    if (status < 0)
        return status;
    if (status == 0) {
        Trace(TraceReceived, "UIDL refused: " + reply);
        return 0;  // an old server: the "Status:" probes decide
    }
    Connection& connection = *CurrentConnection();
    std::vector<std::string> uids(static_cast<std::size_t>(m_count) + 1);
    std::set<std::string_view> seen;
    bool wellFormed = true;
    int lines = 0;
    std::string line;
    while (true) {
        int read = connection.ReadLine(line, kReplySize);
        if (read < 0)
            return read;
        if (read == 0) {
            (void)ErrorAlert(Text(Str::PopServerClosed));
            return -1;
        }
        if (line == ".\r\n")
            break;
        if (++lines > m_count) {
            // More ids than messages: the listing cannot be trusted, and a
            // server that never ends it is cut off here.
            std::string shown(WithoutLineEnd(line));
            return ReportNonsense(Str::PopUidl, shown);
        }
        std::optional<UidlLine> entry = ParseUidlLine(WithoutLineEnd(line), m_count);
        if (!entry || !uids[static_cast<std::size_t>(entry->number)].empty()) {
            wellFormed = false;
            continue;
        }
        uids[static_cast<std::size_t>(entry->number)] = entry->uid;
    }
    for (int m = 1; m <= m_count && wellFormed; ++m) {
        const std::string& uid = uids[static_cast<std::size_t>(m)];
        if (uid.empty() || !seen.insert(uid).second)
            wellFormed = false;
    }
    if (!wellFormed) {
        // Ids that are missing or repeated cannot tell old from new.
        Trace(TraceReceived, "UIDL listing unusable; falling back to the message numbers");
        return 0;
    }
    m_uids = std::move(uids);
    return 1;
}

// The number of the first message to fetch when mail is left on a server
// without UIDL: old servers add a "Status:" header holding "R" to messages
// once retrieved. count + 1 when there is none; -1 on failure.
int MailCheck::findFirstUnread() {
    const int count = m_count;
    if (GetSettingBool(SettingId::UsePOPLast)) {
        std::string reply;
        if (int r = PopCommand(Str::PopLast, {}, reply); r < 0)
            return r;
        std::optional<std::int32_t> last = ParseLastReply(reply, count);
        if (!last)
            return ReportNonsense(Str::PopLast, reply);
        return *last + 1;
    }
    int hint = std::max<std::int32_t>(GetSettingLong(SettingId::LastReadMessage), 0);
    (void)SetSettingLong(SettingId::LastReadMessage, count);
    // Escape, looked for before every probe, fetches nothing.
    auto probe = [&](int m) -> int {
        if (PumpMessages())
            return -2;
        return HasStatus(m, count, false);
    };
    auto answer = [&](int r, int value) { return r == -2 ? count + 1 : (r < 0 ? -1 : value); };

    int lower = 1;
    if (hint != 0 && hint <= count) {
        int r = probe(hint);
        if (r < 0)
            return answer(r, 0);
        if (r == 1) {
            r = probe(hint + 1);
            if (r < 0)
                return answer(r, 0);
            if (r == 0)
                return hint + 1;
            lower = hint + 2;
        }
    }
    int r = probe(count);
    if (r < 0)
        return answer(r, 0);
    if (r == 1)
        return count + 1;
    if (count == 1)
        return 1;

    ProgressMessage(Text(Str::IgnoringPreviouslyReadMessages), 0, count);
    if (m_skipBig) {
        // Big messages fetched in part stay unread, so read ones need not be
        // contiguous: look downwards for the last one read.
        for (int m = count - 1; m >= 1; --m) {
            r = probe(m);
            if (r < 0)
                return answer(r, 0);
            if (r == 1)
                return m + 1;
            ProgressMessage(static_cast<const char*>(nullptr), count - m, -1);
        }
        return 1;
    }
    int upper = count - 1;
    int last = 0;
    bool lastRead = false;
    while (lower <= upper) {
        int middle = (lower + upper) / 2;
        r = probe(middle);
        if (r < 0)
            return answer(r, 0);
        ProgressMessage(static_cast<const char*>(nullptr), middle, -1);
        last = middle;
        lastRead = r == 1;
        if (lastRead) {
            lower = middle + 1;
        } else {
            upper = middle - 1;
        }
    }
    if (last == 0)
        return count;
    return lastRead ? last + 1 : last;
}

CheckStep MailCheck::fetch() {
    // Which messages are new.
    int uidl = readUidl();
    if (uidl < 0) {
        m_result = uidl;
        return CheckStep::Quit;
    }
    m_haveUids = uidl == 1;
    m_uidPath = UidFilePath();
    m_uidFile = ReadUidFile(m_uidPath);
    const std::string account = GetSetting(SettingId::POPAccount);
    if (m_uidFile.account != account) {
        m_uidFile = UidFile{};
        m_uidFile.account = account;
    }

    std::vector<ServerMessage> wanted;
    if (m_haveUids) {
        std::set<std::string> onServer(m_uids.begin() + 1, m_uids.end());
        std::erase_if(m_uidFile.marks,
                      [&](const auto& entry) { return !onServer.contains(entry.first); });
        for (int m = 1; m <= m_count; ++m) {
            const std::string& uid = m_uids[static_cast<std::size_t>(m)];
            auto known = m_uidFile.marks.find(uid);
            if (known == m_uidFile.marks.end()) {
                wanted.push_back({m, uid});
                continue;
            }
            switch (known->second) {
                case UidMark::Stored:
                    // Stored by a check that ended before the server deleted it.
                    if (!m_leaveOnServer)
                        m_toDelete.push_back(m);
                    break;
                case UidMark::Delete:
                    m_toDelete.push_back(m);
                    break;
                case UidMark::Partial:
                    // Turning Skip Big Messages off fetches the whole thing.
                    if (!m_skipBig)
                        wanted.push_back({m, uid});
                    break;
                case UidMark::Seen:
                    break;
            }
        }
    } else {
        int first = 1;
        if (m_leaveOnServer && !GetSettingBool(SettingId::LinearLMOS)) {
            first = findFirstUnread();
            if (first < 0) {
                m_result = first;
                return CheckStep::Quit;
            }
        }
        for (int m = first; m <= m_count; ++m)
            wanted.push_back({m, {}});
    }
    if (wanted.empty() && m_toDelete.empty()) {
        m_noNewMail = true;
        return CheckStep::Quit;
    }

    // Everything is appended to In's message file as it arrives.
    if (m_file.Open(m_in->mbxPath, ModeReadWriteCreate) < 0) {
        m_result = -1;
        return CheckStep::Quit;
    }
    std::int64_t start = m_file.Seek(0, SeekOrigin::End);
    if (start < 0) {
        m_result = -1;
        return CheckStep::Quit;
    }
    m_uidFile.journalStart = start;
    m_uidFile.journal.clear();
    if (!WriteUidFile(m_uidPath, m_uidFile)) {
        m_result = -1;
        return CheckStep::Quit;
    }
    m_sink = std::make_unique<FileMessageSink>(m_file);
    m_sink->setSeparatorTest([](std::string_view line) { return LooksLikeSeparator(line); });

    m_noNewMail = true;
    int last = 0;
    const int n = static_cast<int>(wanted.size());
    for (int i = 1; i <= n; ++i) {
        last = fetchMessage(wanted[static_cast<std::size_t>(i - 1)], n, i);
        if (last != 0)
            m_noNewMail = false;
        if (last < 0)
            break;
        if (last > 0)
            m_gotNewMail = true;
    }
    m_skipQuit = last < 0;
    if (last < 0)
        m_result = last;
    bool committed = commit();
    if (committed && !m_skipQuit)
        deleteMessages();
    return CheckStep::Quit;
}

// Makes everything stored durable, in the order that loses nothing: the
// message file, its table of contents, then the ids. Nothing is deleted
// from the server unless this succeeded.
bool MailCheck::commit() {
    bool ok = m_sink->flush() >= 0 && m_file.Sync() >= 0;
    ok = m_file.Close() >= 0 && ok;
    m_sink.reset();
    if (ok && m_in->dirty)
        ok = WriteToc(*m_in, TocPart::All);
    m_uidFile.journalStart = -1;
    m_uidFile.journal.clear();
    if (ok)
        (void)WriteUidFile(m_uidPath, m_uidFile);
    if (ok && GetSettingBool(SettingId::FlushDiskCache))
        ::sync();
    return ok;
}

void MailCheck::deleteMessages() {
    Connection* connection = CurrentConnection();
    for (int m : m_toDelete) {
        if (!connection || connection->failed() || !Session().connected)
            return;
        std::string reply;
        // A refused DELE is reported and the check goes on.
        if (PopCommand(Str::PopDele, Number(m), reply) == 1) {
            (void)SetSettingLong(
                SettingId::LastReadMessage,
                std::max<std::int32_t>(GetSettingLong(SettingId::LastReadMessage) - 1, 0));
            if (m_haveUids)
                m_deletedUids.push_back(m_uids[static_cast<std::size_t>(m)]);
        }
    }
}

// One message: 1 or more when stored, 0 when skipped or left, -1 on failure.
int MailCheck::fetchMessage(const ServerMessage& message, int n, int i) {
    const int m = message.number;
    bool raw = false;
    while (true) {
        std::string reply;
        if (int r = PopCommand(Str::PopList, Number(m), reply); r < 0)
            return r;
        std::optional<std::int32_t> listed = ParseListReply(reply);
        if (!listed)
            return ReportNonsense(Str::PopList, reply);
        std::int32_t size = *listed;
        const std::string progress = FormatString(Str::GettingMessageDOfD, i, n);
        if (!MailboxHasRoom(*m_in, std::int64_t{size} + 64, 1))
            return -1;

        if (m_skipBig && size > GetSettingLong(SettingId::BigMessageThreshold)) {
            // Without ids, a "Status:" header at all says it was fetched in
            // part before.
            if (!m_haveUids) {
                int status = HasStatus(m, m_count, true);
                if (status < 0)
                    return status;
                if (status == 1)
                    return 0;
            }
            ProgressMessage(progress, 0, kPartialProgress);
            if (int r = PopCommand(Str::PopTop, FormatString(Str::PopTopFirstLines, m), reply);
                r < 0)
                return r;
            size = -1;
            raw = true;
        } else {
            if (!m_haveUids && m_leaveOnServer && GetSettingBool(SettingId::LinearLMOS)) {
                int status = HasStatus(m, m_count, false);
                if (status < 0)
                    return status;
                if (status == 1)
                    return 0;
            }
            ProgressMessage(progress, 0, size);
            if (int r = PopCommand(Str::PopRetr, Number(m), reply); r < 0)
                return r;
        }

        ReceiveState state;
        bool statusSeen = false;
        int result = receiveMessage(m, size, raw, state, statusSeen);
        if (result < 0)
            return -1;

        bool remove = !m_leaveOnServer;
        std::optional<UidMark> mark;
        if (state.decodeErrors != 0) {
            int answer = Alert(Text(Str::ThereWereErrorsConvertingOne), Text(Str::DownloadAsText),
                               Text(Str::GetRidOfIt), Text(Str::LeaveIt));
            if (answer == 1) {
                raw = true;
                continue;
            }
            result = 0;
            m_in->dirty = true;
            remove = answer == 2;
            if (remove) {
                mark = UidMark::Delete;
            } else if (m_leaveOnServer) {
                mark = UidMark::Seen;  // left there on purpose: not asked again
            }
        } else {
            mark = size < 0 ? UidMark::Partial : UidMark::Stored;
        }
        if (!message.uid.empty() && mark)
            m_uidFile.marks[message.uid] = *mark;
        // A message fetched in part is never deleted.
        if (remove && size > 0)
            m_toDelete.push_back(m);
        return result;
    }
}

int MailCheck::receiveMessage(int number, std::int32_t size, bool raw, ReceiveState& state,
                              bool& statusSeen) {
    MessageSink& sink = *m_sink;
    const std::int64_t start = sink.position();
    if (start < 0)
        return -1;
    auto failed = [&](const MimeHeader* header) {
        std::string from = header ? header->fromValue.substr(0, 31) : std::string();
        std::string subject = header ? header->subjectValue.substr(0, 31) : std::string();
        Trace(TraceReceived,
              FormatString(Str::UnsuccessfullyRetrieved, from.c_str(), subject.c_str()));
        // Half a message is not kept: the server still has it, and so are
        // the files decoded from it.
        (void)sink.truncateTo(start);
        (void)RemoveReceivedFiles(state);
        return -1;
    };
    if (sink.write(SeparatorLine(static_cast<std::int64_t>(std::time(nullptr)))) < 0) {
        return failed(nullptr);
    }

    PopLineSource source(*CurrentConnection(), number, MaxMessageFileSize - start, m_in->name);
    MimeHeader header = createMimeHeader(size, sink);
    TokenKind kind = parseMimeHeader(header, source, sink, raw);
    // A message that ends inside its header (no body at all) is stored as
    // it came, with the blank line the parser added: refusing it would stop
    // every check at the same message.
    if (kind != TokenKind::EndOfHeader && kind != TokenKind::EndOfMessage)
        return failed(&header);
    const std::int64_t headEnd = header.headerEnd;
    ProgressMessage(
        FormatString(Str::FromAndSubject, header.fromValue.c_str(), header.subjectValue.c_str()),
        -1, -1);
    state.receiveAsText = raw;
    state.attachments = AttachmentOptionsFromSettings();
    state.messageSize = size;
    // Raw mode stores the body as received, every delimiter line included.
    if (kind == TokenKind::EndOfHeader) {
        if (decodeBody(header, source, sink, state) == BodyResult::BodyFailed) {
            return failed(&header);
        }
    }
    // Whatever the decoder left unread is kept as it came, guarded like text.
    std::array<char, kPieceSize> line{};
    while (!source.ended()) {
        int read = source.readLine(line.data(), line.size());
        if (read < 0)
            return failed(&header);
        if (read == 0)
            break;
        if (sink.writeText(std::string_view(line.data(), static_cast<std::size_t>(read)),
                           MessageSink::HoldBreak::No) < 0) {
            return failed(&header);
        }
    }
    if (size < 0) {
        if (sink.ensureNewline() < 0 || sink.write(Text(Str::RNRNWARNINGThe)) < 0 ||
            sink.write("\r\n") < 0) {
            return failed(&header);
        }
    }
    if (sink.ensureNewline() < 0 || sink.flush() < 0 || m_file.Flush() < 0)
        return failed(&header);
    statusSeen = !header.statusValue.empty();

    if (state.decodeErrors != 0) {
        // Nothing of the message stays, not even the files already decoded
        // from it; the user decides what happens to it.
        (void)RemoveReceivedFiles(state);
        if (sink.truncateTo(start) < 0)
            return -1;
        return 0;
    }

    std::int64_t end = sink.position();
    std::vector<std::int64_t> starts{start};
    int result = 1;
    if (end - start > kEntryLimit) {
        result = split(start, headEnd, end, starts);
        if (result < 0)
            return failed(&header);
        if (!MailboxHasRoom(*m_in, 0, starts.size()))
            return failed(&header);
    }
    Trace(TraceReceived, FormatString(Str::SuccessfullyRetrieved, header.fromValue.c_str(),
                                      header.subjectValue.c_str()));
    if (addSummaries(starts, end, state.attachmentsSaved != 0) < 0)
        return -1;
    if (!m_uidPath.empty()) {
        std::string uid = m_haveUids ? m_uids[static_cast<std::size_t>(number)] : std::string();
        if (!uid.empty()) {
            UidMark mark = size < 0 ? UidMark::Partial : UidMark::Stored;
            (void)AppendJournalEntry(m_uidPath, {start, mark, uid});
        }
    }
    // A partial message that the server has marked was fetched before.
    if (size < 0 && statusSeen)
        return 0;
    return result;
}

// Splits the entry [start, end) into parts of at most kEntryLimit bytes
// that all begin with its separator line and header. The file is rewritten
// in place from the last part backwards. The number of parts, or -1.
int MailCheck::split(std::int64_t start, std::int64_t headEnd, std::int64_t& end,
                     std::vector<std::int64_t>& starts) {
    BufferedFile& file = m_file;
    // The start of the line after the first line end at or after `from`.
    auto nextLineStart = [&](std::int64_t from) -> std::int64_t {
        if (from >= end)
            return end;
        if (file.Seek(from) < 0)
            return -1;
        std::int64_t position = from;
        std::string line;
        while (position < end) {
            std::int64_t consumed = file.ReadLine(line, 64 * 1024);
            if (consumed < 0)
                return -1;
            if (consumed == 0)
                return end;
            position += consumed;
            if (file.lastLineEnded())
                return std::min(position, end);
        }
        return end;
    };

    std::string head;
    std::int64_t bodyStart = headEnd;
    bool inserted = false;
    if (headEnd - start > kEntryLimit) {
        bodyStart = nextLineStart(start + kHeadCut);
        if (bodyStart < 0)
            return -1;
        inserted = true;
    }
    head.resize(static_cast<std::size_t>(bodyStart - start));
    if (file.Seek(start) < 0 || file.ReadBytes(head.data(), head.size()) != 1)
        return -1;
    if (inserted)
        head += "\r\n";
    const std::int64_t headLength = static_cast<std::int64_t>(head.size());

    const std::int64_t bodyLength = end - bodyStart;
    // A head nearly as long as an entry still leaves some room per part.
    const std::int64_t room = std::max<std::int64_t>(kEntryLimit - headLength, kHeadCut);
    std::int64_t parts = (bodyLength + room - 1) / room;
    if (parts < 1)
        parts = 1;
    const std::int64_t slice = bodyLength / parts;
    std::vector<std::int64_t> cuts{bodyStart};
    for (std::int64_t k = 1; k < parts; ++k) {
        std::int64_t cut = nextLineStart(cuts.back() + slice);
        if (cut < 0)
            return -1;
        if (cut >= end)
            break;
        cuts.push_back(cut);
    }
    cuts.push_back(end);
    const std::size_t n = cuts.size() - 1;

    starts.assign(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        starts[k] = start + static_cast<std::int64_t>(k) * headLength + (cuts[k] - bodyStart);
    }
    // Every part moves towards the end, the later ones further, so working
    // backwards never overwrites a byte before it was moved.
    for (std::size_t k = n; k-- > 0;) {
        const std::int64_t sliceStart = cuts[k];
        const std::int64_t sliceEnd = cuts[k + 1];
        const std::int64_t target = starts[k] + headLength;
        if (sliceEnd > sliceStart && target != sliceStart &&
            file.ShiftRange(sliceStart, sliceEnd - 1, target - 1) < 0)
            return -1;
        if (k == 0) {
            if (inserted && (file.Seek(bodyStart) < 0 || file.WriteBytes("\r\n") != 2))
                return -1;
        } else if (file.Seek(starts[k]) < 0 ||
                   file.WriteBytes(head) != static_cast<std::int64_t>(head.size())) {
            return -1;
        }
    }
    end = starts.back() + headLength + (cuts[n] - cuts[n - 1]);
    if (file.Flush() < 0 || file.Seek(end) != end)
        return -1;
    return static_cast<int>(n);
}

// One summary per stored entry, added to In.
int MailCheck::addSummaries(const std::vector<std::int64_t>& starts, std::int64_t end,
                            bool attachments) {
    BufferedFile reader(16 * 1024);
    if (reader.Open(m_in->mbxPath, ModeRead) < 0)
        return -1;
    const int parts = static_cast<int>(starts.size());
    for (int k = 0; k < parts; ++k) {
        const std::int64_t offset = starts[static_cast<std::size_t>(k)];
        const std::int64_t next = k + 1 < parts ? starts[static_cast<std::size_t>(k) + 1] : end;
        MessageScanner scanner(reader, offset);
        SummaryPtr summary = NewSummary(m_in.get());
        if (scanner.next(*summary, false) < 0)
            return -1;
        // The summary covers the whole entry, even when a line inside looked
        // like a separator to the scanner.
        summary->offset = offset;
        summary->length = next - offset;
        if (parts > 1) {
            std::string suffix = FormatString(Str::PartOfParts, k + 1, parts);
            std::string_view subject = CutToField(summary->subject, SubjectWidth);
            std::size_t keep = SubjectWidth - 1 - suffix.size();
            summary->subject =
                std::string(subject.substr(0, std::min(subject.size(), keep))) + suffix;
        }
        if (attachments)
            summary->flags |= FlagHasAttachments;
        m_in->sortOrder = 0;
        AddSummary(*m_in, summary);
        m_added.push_back(summary);
    }
    m_in->totalSize = end;
    m_in->wastedSize = m_in->totalSize - m_in->usedSize;
    m_in->needsCompaction = m_in->wastedSize != 0;
    return 1;
}

CheckStep MailCheck::quit() {
    m_quitAcknowledged = EndConversation(m_skipQuit ? QuitSkip::Yes : QuitSkip::No);
    // The server has now removed what was deleted: its ids may come back
    // for new messages one day, so they are forgotten.
    if (m_quitAcknowledged && !m_deletedUids.empty()) {
        for (const std::string& uid : m_deletedUids)
            m_uidFile.marks.erase(uid);
        (void)WriteUidFile(m_uidPath, m_uidFile);
    }
    return CheckStep::SendAfter;
}

CheckStep MailCheck::sendAfter() {
    if (m_sendAfter && appHooks().sendQueuedMessages) {
        (void)appHooks().sendQueuedMessages(SendScope::DueNow);
    }
    return CheckStep::Release;
}

CheckStep MailCheck::release() {
    if (m_createdConnection)
        ReleaseConnection();
    return CheckStep::Filter;
}

CheckStep MailCheck::filter() {
    if (!m_gotNewMail || !m_in)
        return CheckStep::Notify;
    bool leftInIn = true;
    if (popHooks().filterIncoming)
        leftInIn = popHooks().filterIncoming(*m_in, m_added);
    if (m_in->dirty)
        (void)WriteToc(*m_in, TocPart::All);
    ProgressHide();
    notifyNewMail(leftInIn);
    return CheckStep::Done;
}

CheckStep MailCheck::notify() {
    ProgressHide();
    if (m_result >= 0 && m_noNewMail && m_kind == CheckKind::Manual &&
        GetSettingBool(SettingId::Alert)) {
        (void)Alert(Text(Str::SorryYouDonTHave), Text(Str::Sorry));
    }
    return CheckStep::Done;
}

void MailCheck::notifyNewMail(bool leftInIn) {
    FrontEnd& ui = frontEnd();
    ui.showHaveMailIcon();
    if (leftInIn && ui.mainWindowInFront() && GetSettingBool(SettingId::OpenInMailbox) &&
        popHooks().openInMailbox) {
        popHooks().openInMailbox(*m_in);
    }
    if (popHooks().redrawInMailbox)
        popHooks().redrawInMailbox(*m_in);
    if (GetSettingBool(SettingId::Sound)) {
        std::string name = GetSetting(SettingId::NewMailSound);
        std::string path;
        if (!name.empty())
            path = ContainsSeparator(name) ? name : dataDirectory() + name;
        // No file: the built-in sound, never the system's default one.
        if (!path.empty() && !IsRegularFile(path))
            path.clear();
        ui.playSound(path);
    }
    if (GetSettingBool(SettingId::Alert))
        (void)Alert(Text(Str::YouHaveNewMail), Text(Str::OK));
}

}  // namespace

int CheckMail(CheckKind kind) {
    BusyScope busy;
    if (!busy.acquired())
        return 0;
    MailCheck check(kind);
    return check.run();
}

void InstallPopHooks() {
    RegisterCommand(kCheckMailCommand, [](bool shift, int) {
        if (shift)
            ScheduleNextCheck();
        (void)CheckMail(CheckKind::Manual);
    });
    AppHooks& hooks = appHooks();
    hooks.checkMail = [](CheckKind kind) { (void)CheckMail(kind); };
    hooks.startUpExtra = [previous = hooks.startUpExtra] {
        if (previous)
            previous();
        RecoverInterruptedCheck();
    };
}

int RunBatchCheck(std::span<const std::string> arguments) {
    if (!arguments.empty()) {
        std::string name = Text(Str::BatchCheck);
        std::string usage = Text(Str::BatchCheckArguments);
        std::fputs(FormatString(Str::BatchCommandUsage, name.c_str(), usage.c_str()).c_str(),
                   stderr);
        return 2;
    }
    ScanMailboxTree(dataDirectory());
    RecoverInterruptedCheck();
    int result = CheckMail(CheckKind::Manual);
    UnloadAllMailboxes();
    (void)SaveSettings();
    return result < 0 ? 1 : 0;
}

}  // namespace nollex
