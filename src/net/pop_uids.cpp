/*
 * Turns the id file into a UidFile and back, and appends single journal lines to it while a check
 * runs. Reading passes each complete line to ParseLine, which keeps its state in the UidFile
 * itself: attachment paths gather in pendingFiles until an entry line claims them or an "X" drops
 * them. Writing the whole file goes through UidFileText, whose line order the reader depends on.
 * The append functions need a file that already exists, and their lines count on reading only
 * after a "C" line.
 */
#include "net/pop_uids.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/strings.h"
#include "core/trace.h"

namespace nollex {

namespace {

constexpr std::size_t kMaxUidLength = 70;

std::optional<UidMark> MarkOf(char c) {
    // The enum has char as its underlying type, so any character may be cast to it; the cases
    // decide which ones are marks. A new mark must be added here too, or its lines are skipped on
    // reading.
    switch (static_cast<UidMark>(c)) {
        case UidMark::Stored:
        case UidMark::Partial:
        case UidMark::Seen:
        case UidMark::Delete:
            return static_cast<UidMark>(c);
    }
    return std::nullopt;
}

std::optional<std::int64_t> ParseOffset(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits, so "12x" fails. Negative values are refused because -1 stands
    // for "not known" in sizes and "no journal" in journalStart.
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// "<uid>" or "<uid> <size>".
bool ParseIdAndSize(std::string_view text, std::string& uid, std::int64_t& size) {
    // Without a second word the size stays -1, as in files that recorded none. "abc 4518" gives
    // the id "abc" and 4518; "abc 4518 9" fails, since everything after the first blank must be
    // one number.
    size = -1;
    std::size_t space = text.find(' ');
    if (space != std::string_view::npos) {
        auto parsed = ParseOffset(text.substr(space + 1));
        if (!parsed)
            return false;
        size = *parsed;
        text = text.substr(0, space);
    }
    if (!IsValidUid(text))
        return false;
    uid = std::string(text);
    return true;
}

// The first character tells the kinds of line apart. A, C, F, X and + are taken by the account and
// the journal, so no mark may use these letters.
void ParseLine(std::string_view line, bool first, UidFile& file) {
    if (first) {
        // "A account"; an old file without it is read as belonging to no account.
        if (line.starts_with("A ")) {
            file.account = std::string(line.substr(2));
            return;
        }
    }
    if (line.size() >= 2 && line[0] == 'C' && line[1] == ' ') {
        if (auto offset = ParseOffset(line.substr(2))) {
            // A further "C" line starts the journal over and drops the entries and files gathered
            // so far, while the marks stay. One with an unreadable offset changes nothing.
            file.journalStart = *offset;
            file.journal.clear();
            file.pendingFiles.clear();
        }
        return;
    }
    if (file.journalStart >= 0 && line.size() > 2 && line[0] == 'F' && line[1] == ' ') {
        file.pendingFiles.emplace_back(line.substr(2));
        return;
    }
    if (file.journalStart >= 0 && line == "X") {
        file.pendingFiles.clear();
        return;
    }
    if (line.starts_with('+')) {
        // "+<offset> <mark>[ <uid>[ <size>]]", only inside a journal.
        std::size_t space = line.find(' ');
        // The length test makes sure that a mark character follows the blank. In "+120 S abc 4518"
        // the blank is at 4, the offset is "120", the mark is at 5 and the id begins at 7.
        if (file.journalStart < 0 || space == std::string_view::npos || line.size() < space + 2)
            return;
        auto offset = ParseOffset(line.substr(1, space - 1));
        auto mark = MarkOf(line[space + 1]);
        if (!offset || !mark)
            return;
        JournalEntry entry{*offset, *mark, {}, -1, {}};
        if (line.size() > space + 2) {
            if (line[space + 2] != ' ' ||
                !ParseIdAndSize(line.substr(space + 3), entry.uid, entry.size))
                return;
        }
        // The files named since the last entry belong to this one. A moved-from vector has no
        // guaranteed content, so it is cleared explicitly before the next message's files are
        // gathered.
        entry.files = std::move(file.pendingFiles);
        file.pendingFiles.clear();
        file.journal.push_back(std::move(entry));
        return;
    }
    if (line.size() < 3 || line[1] != ' ')
        return;
    auto mark = MarkOf(line[0]);
    std::string uid;
    std::int64_t size = -1;
    // A later line for the same id replaces the earlier one.
    if (mark && ParseIdAndSize(line.substr(2), uid, size))
        file.marks[uid] = UidEntry{*mark, size};
}

std::string EntryLine(const JournalEntry& entry) {
    std::string line = "+" + std::to_string(entry.offset) + ' ' + static_cast<char>(entry.mark);
    if (!entry.uid.empty()) {
        line += ' ' + entry.uid;
        // The size is written only behind an id, because the reader takes the first word after the
        // mark as the id. An unknown size is left out and reads back as -1.
        if (entry.size >= 0)
            line += ' ' + std::to_string(entry.size);
    }
    return line + "\r\n";
}

bool AppendLine(const std::string& path, const std::string& line) {
    // Without O_CREAT a missing file is a failure, so the file must have been written whole before
    // journal lines are added. O_APPEND puts each line at the current end, and O_NOFOLLOW refuses
    // a symbolic link as the last part of the path.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // A short write counts as a failure too.
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok;
}

}  // namespace

bool IsValidUid(std::string_view uid) {
    if (uid.empty() || uid.size() > kMaxUidLength)
        return false;
    // Leaving out the blank (0x20) and control characters lets an id stand as one word on a line
    // of the file. Bytes above 0x7F fail whether char is signed, where they are negative, or
    // unsigned.
    for (char c : uid) {
        if (c < 0x21 || c > 0x7E)
            return false;
    }
    return true;
}

std::string UidFileText(const UidFile& file) {
    std::string text = "A " + file.account + "\r\n";
    for (const auto& [uid, entry] : file.marks) {
        text += static_cast<char>(entry.mark);
        text += ' ' + uid;
        if (entry.size >= 0)
            text += ' ' + std::to_string(entry.size);
        text += "\r\n";
    }
    // With journalStart at -1 no journal is written, even if entries are present. Otherwise "C"
    // must come first and each entry's "F" lines directly before it; files still pending go last,
    // so that no entry claims them on reading.
    if (file.journalStart >= 0) {
        text += "C " + std::to_string(file.journalStart) + "\r\n";
        for (const JournalEntry& entry : file.journal) {
            for (const std::string& path : entry.files)
                text += "F " + path + "\r\n";
            text += EntryLine(entry);
        }
        for (const std::string& path : file.pendingFiles)
            text += "F " + path + "\r\n";
    }
    return text;
}

UidFile ParseUidFileText(std::string_view text) {
    UidFile file;
    bool first = true;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        if (lf == std::string_view::npos)
            break;  // cut short by a kill
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf + 1);
        // The CR is optional, so text with bare LF line ends reads the same.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ParseLine(line, first, file);
        // Cleared even if the first line named no account, so an "A" line further down is not
        // taken as one.
        first = false;
    }
    return file;
}

std::string UidFilePath() {
    return dataDirectory() + GetString(Str::PopUidFileName);
}

UidFile ReadUidFile(const std::string& path) {
    // Before the first check there is no file: nothing to say about that.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT)
        return {};
    BufferedFile in(8192, ReportErrors::No);
    if (in.Open(path, ModeRead) < 0)
        return {};
    std::string text;
    std::int64_t size = in.Size();
    if (size > 0) {
        text.resize(static_cast<std::size_t>(size));
        if (in.ReadBytes(text.data(), text.size()) != 1) {
            Trace(TraceReceived, "could not read " + path);
            return {};
        }
    }
    return ParseUidFileText(text);
}

bool WriteUidFile(const std::string& path, const UidFile& file) {
    ReplacementFile replacement(path);
    if (!replacement.ok())
        return false;
    replacement.setPermissions(0600);
    std::string text = UidFileText(file);
    // Commit is reached only once the full length has been written, so an incomplete text is not
    // committed over the old file.
    if (replacement.file().WriteBytes(text) != static_cast<std::int64_t>(text.size()))
        return false;
    return replacement.Commit() == 0;
}

bool AppendJournalEntry(const std::string& path, const JournalEntry& entry) {
    return AppendLine(path, EntryLine(entry));
}

bool AppendJournalFile(const std::string& path, std::string_view file) {
    // A name with a line break would end the line; attachment names never
    // hold one, and such a file is simply not journaled.
    if (file.empty() || file.find_first_of("\r\n") != std::string_view::npos)
        return false;
    return AppendLine(path, "F " + std::string(file) + "\r\n");
}

bool AppendJournalDropped(const std::string& path) {
    // On reading, this line empties pendingFiles; otherwise the dropped message's files would be
    // credited to the next entry.
    return AppendLine(path, "X\r\n");
}

}  // namespace nollex
