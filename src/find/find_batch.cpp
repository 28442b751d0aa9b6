/*
 * Drives the find engine from the console, with no window in front. RunBatchFind reads the
 * arguments, installs a BatchHost as the program's find host and calls next() until a call shows
 * no hit or the host has been told of the end. Hits come back through showHit, which prints and
 * counts them, and the count decides the exit status. ResolveMailboxPath turns a typed path of
 * display names into a directory and a name; MailboxPathName goes the other way for the output.
 * The host is a local variable, so it is uninstalled on both ways out after SetFindHost.
 */
#include "find/find_batch.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "core/directories.h"
#include "core/strings.h"
#include "find/find.h"
#include "store/mailbox_tree.h"

namespace nollex {

namespace {

// A field of the output: tabs and line ends would split it.
std::string Field(std::string_view text) {
    std::string field(text);
    for (char& c : field) {
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    }
    return field;
}

// The line of `text` that holds position `at`, without its line end.
std::string_view LineAround(std::string_view text, std::size_t at) {
    // rfind looks at its start position too, so it begins one before `at`: a match on a line end
    // belongs to the line it closes. In "ab\ncd\r\n" with `at` 4, the break at 2 gives begin 3,
    // the next break is at 6, and "cd" is left once the '\r' is dropped.
    std::size_t begin = text.rfind('\n', at == 0 ? 0 : at - 1);
    // Without the test for 0, a text starting with '\n' would give begin 1 and end 0, and the
    // length would wrap.
    begin = (begin == std::string_view::npos || at == 0) ? 0 : begin + 1;
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

class BatchHost : public FindHost {
public:
    explicit BatchHost(FindOptions options) : m_options(options) {}

    // An empty context: there is no window, mailbox or message for the search to start from.
    FrontContext front() override { return {}; }
    FindOptions options() override { return m_options; }
    void showHit(const FindHit& hit) override {
        ++hits;
        Summary& message = *hit.message;
        std::string mailbox;
        // Stays -1, with an empty mailbox field, for a message that is in no mailbox.
        int index = -1;
        if (message.mailbox) {
            std::string path = message.mailbox->mbxPath;
            std::string directory = path.substr(0, path.rfind('/') + 1);
            mailbox = MailboxPathName(directory, message.mailbox->name);
            index = static_cast<int>(IndexOfSummary(*message.mailbox, message));
        }
        // A summary hit carries no text, so the matching column is printed instead. The line is
        // copied here because the hit's text lasts only for this call.
        std::string line = hit.text.empty() ? std::string(hit.column)
                                            : std::string(LineAround(hit.text, hit.textPosition));
        std::fputs(FormatString(Str::BatchFindHitLine, Field(mailbox).c_str(), index,
                                Field(message.sender).c_str(), Field(message.subject).c_str(),
                                Field(line).c_str())
                       .c_str(),
                   stdout);
    }
    void reportEnd(Str message, const std::string& text) override {
        // The end of the listing needs no words; a search that found
        // nothing says so, as the window would.
        if (message == Str::SNotFound)
            std::fputs((FormatChosenString(message, text.c_str()) + "\n").c_str(), stderr);
        // Set for either message, so the loop in RunBatchFind stops even when hits came before.
        ended = true;
    }

    int hits = 0;
    bool ended = false;

private:
    FindOptions m_options;
};

struct MailboxPlace {
    std::string directory, name;
};

// "Folder/Sub/Name" to the directory and display name; none when a part is
// not in the tree.
std::optional<MailboxPlace> ResolveMailboxPath(const std::string& path) {
    std::string directory = dataDirectory();
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
        std::optional<MapEntry> entry = FindMapEntry(directory, part);
        if (!entry)
            return std::nullopt;
        // The last part must name a mailbox and each earlier one a folder: "A/B" needs A to be a
        // folder and B not to be one.
        if (slash == std::string::npos) {
            if (entry->type == EntryType::Folder)
                return std::nullopt;
            return MailboxPlace{directory, entry->name};
        }
        if (entry->type != EntryType::Folder)
            return std::nullopt;
        directory = FolderDirectory(directory, *entry);
        start = slash + 1;
    }
}

}  // namespace

std::string MailboxPathName(const std::string& directory, const std::string& name) {
    const std::string& root = dataDirectory();
    // A mailbox directly in the data directory, or outside it, has no folder part.
    if (directory.size() <= root.size() || directory.compare(0, root.size(), root) != 0)
        return name;
    // Each folder below the data directory by the name its parent's map gives it.
    std::string path;
    std::string at = root;
    std::size_t start = root.size();
    while (start < directory.size()) {
        std::size_t slash = directory.find('/', start);
        if (slash == std::string::npos)
            break;
        // The path grows by one folder a turn, since a folder's name is looked up by its full
        // path: with root "/d/", the directory "/d/a/b/" gives "/d/a/", then "/d/a/b/".
        at = directory.substr(0, slash + 1);
        std::optional<std::string> folder = MapFileToName(at, PathKind::Folder);
        // A folder without a name in the map appears under its directory name.
        path += (folder ? *folder : directory.substr(start, slash - start)) + "/";
        start = slash + 1;
    }
    return path + name;
}

int RunBatchFind(std::span<const std::string> arguments) {
    auto usage = [] {
        std::fputs(FormatString(Str::BatchCommandUsage, GetString(Str::BatchFind).c_str(),
                                GetString(Str::BatchFindArguments).c_str())
                       .c_str(),
                   stderr);
        return 2;
    };
    FindOptions options;
    std::optional<std::string> text;
    std::optional<std::string> only;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == StringText(Id(Str::OptionCase))) {
            options.matchCase = true;
        } else if (argument == StringText(Id(Str::OptionSummaries))) {
            options.summariesOnly = true;
        } else if (argument == StringText(Id(Str::OptionMailbox))) {
            if (i + 1 >= arguments.size() || only)
                return usage();
            // Takes the next argument whatever it looks like, even another option's word, and
            // steps past it.
            only = arguments[++i];
        } else if (!text) {
            text = argument;
        } else {
            return usage();
        }
    }
    // An empty text would match at every position, so it counts as a wrong argument.
    if (!text || text->empty())
        return usage();

    BatchHost host(options);
    // Must come before CurrentFindEngine, which has no engine to give until a host is installed.
    SetFindHost(&host);
    FindEngine& engine = *CurrentFindEngine();
    if (only) {
        std::optional<MailboxPlace> place = ResolveMailboxPath(*only);
        if (!place) {
            std::fputs(FormatString(Str::BatchFindNoMailbox, only->c_str()).c_str(), stderr);
            SetFindHost(nullptr);
            return 1;
        }
        engine.restrictToMailbox(place->directory, place->name);
    }
    engine.setSearchText(*text);
    // Each hit is one step of the search; the round ends it. Escape (Ctrl+C
    // on the console) ends it too.
    bool going = true;
    while (going && !host.ended)
        going = engine.next();
    SetFindHost(nullptr);
    std::fflush(stdout);
    return host.hits > 0 ? 0 : 1;
}

}  // namespace nollex
