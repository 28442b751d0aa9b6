/*
 * Makes an append to a message file reversible, both within the running program and by the next
 * run after a kill. Before any byte is added, begin writes the file's length and modification time
 * to a small record beside it; finished deletes that record, while undo, or the destructor of a
 * guard still active, first cuts the file back. RecoverInterruptedAppend handles a record left on
 * disk and uses the table of contents to tell a completed append from a broken one. Callers
 * therefore need the order begin, append, write the table, finished.
 */
#include "store/append_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include "core/notify.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/trace.h"
#include "store/toc_format.h"

namespace nollex {

namespace {

constexpr std::string_view kTag = "append";

// The message files this program is appending to now: their records are
// not left-overs.
std::set<std::string>& activeAppends() {
    // Paths are compared as text, so begin and recovery must be given the same spelling of a
    // mailbox path.
    static std::set<std::string> paths;
    return paths;
}

// Syncing a new file does not guarantee that its name survives a crash; the directory holding it
// must be synced too. An empty directory part means the current one.
void SyncDirectoryOf(const std::string& path) {
    const std::string directory = DirectoryOf(path);
    const int fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

struct AppendRecord {
    std::int64_t length = 0;
    struct timespec modified {};
};

// "append LENGTH SECONDS NANOSECONDS" and CR LF, nothing else.
std::string FormatRecord(std::int64_t length, const struct timespec& modified) {
    return std::string(kTag) + " " + std::to_string(length) + " " +
           std::to_string(static_cast<long long>(modified.tv_sec)) + " " +
           std::to_string(static_cast<long long>(modified.tv_nsec)) + "\r\n";
}

// For "append 5120 1700000000 250" and CR LF, the tag and line end are stripped, then each pass
// takes one space and one number. The line end proves the record complete: without it, a last
// number cut from 250 to 2 would still parse.
bool ParseRecord(std::string_view text, AppendRecord& record) {
    if (!text.starts_with(kTag) || !text.ends_with("\r\n"))
        return false;
    text.remove_prefix(kTag.size());
    text.remove_suffix(2);
    long long values[3] = {};
    for (long long& value : values) {
        if (!text.starts_with(' '))
            return false;
        text.remove_prefix(1);
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // A number too large for long long is also reported as an error here.
        if (error != std::errc() || value < 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    }
    if (!text.empty() || values[2] >= 1000000000)
        return false;
    record.length = values[0];
    record.modified.tv_sec = static_cast<time_t>(values[1]);
    record.modified.tv_nsec = static_cast<long>(values[2]);
    return true;
}

// The result is none both for no record and for a malformed one; `exists` tells them apart,
// because the caller deletes the malformed one.
std::optional<AppendRecord> ReadRecord(const std::string& path, bool& exists) {
    exists = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    exists = true;
    std::array<char, 128> bytes{};
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
        if (got == bytes.size())
            break;
    }
    ::close(fd);
    AppendRecord record;
    // A valid record is at most 58 bytes long, so a full buffer means other content.
    if (got == bytes.size() || !ParseRecord(std::string_view(bytes.data(), got), record))
        return std::nullopt;
    return record;
}

// The end of the last message the table at `tocPath` records; none when the
// file is missing or not whole.
std::optional<std::int64_t> TocCoverageEnd(const std::string& tocPath) {
    const int fd = ::open(tocPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::int64_t> result;
    std::array<std::uint8_t, toc::HeaderSize> header{};
    struct stat info {};
    if (::fstat(fd, &info) == 0 &&
        ::pread(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size())) {
        const TocHeader decoded = DecodeTocHeader(header);
        // The position after the last counted record must equal the file size, so a table cut
        // short or with extra bytes is not trusted.
        if (info.st_size == toc::RecordPosition(decoded.count)) {
            std::int64_t end = 0;
            std::array<std::uint8_t, toc::RecordSize> record{};
            bool whole = true;
            for (std::size_t i = 0; i < decoded.count && whole; ++i) {
                whole = ::pread(fd, record.data(), record.size(), toc::RecordPosition(i)) ==
                        static_cast<ssize_t>(record.size());
                if (whole) {
                    const RecordExtent extent = DecodeRecordExtent(record);
                    // The maximum is kept because records need not follow file order. Offset 4000
                    // with length 1120 gives 5120; an empty table gives 0.
                    end = std::max(end, extent.offset + extent.length);
                }
            }
            if (whole)
                result = end;
        }
    }
    ::close(fd);
    return result;
}

// Cuts the message file back to the recorded length and time.
bool CutBack(const std::string& mbxPath, const AppendRecord& record) {
    struct stat info {};
    if (::stat(mbxPath.c_str(), &info) != 0)
        return false;
    bool cut = false;
    // Only ever shrinks: truncating to a greater length would pad the file with zero bytes.
    if (info.st_size > record.length) {
        if (::truncate(mbxPath.c_str(), record.length) != 0)
            return false;
        cut = true;
    }
    const int fd = ::open(mbxPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        // Set after the truncation, which itself changes the modification time. The access time is
        // left alone.
        const struct timespec times[2] = {{0, UTIME_OMIT}, record.modified};
        (void)::futimens(fd, times);
        ::close(fd);
    }
    return cut;
}

}  // namespace

std::string AppendRecordPath(const std::string& mbxPath) {
    std::string directory = DirectoryOf(mbxPath);
    std::string name = FileNameOf(mbxPath);
    // Only the last extension goes: "Work.old.mbx" becomes "Work.old" plus the record extension.
    if (std::size_t dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    return directory + name + std::string(StringText(Id(Str::AppendRecordExtension)));
}

GuardedAppend::~GuardedAppend() {
    if (m_active)
        undo();
}

// On false the failure has been reported and no guard is active, so the caller must not append.
bool GuardedAppend::begin(const std::string& mbxPath, std::int64_t length,
                          const struct timespec& modified) {
    m_mbxPath = mbxPath;
    m_recordPath = AppendRecordPath(mbxPath);
    m_length = length;
    m_modified = modified;
    const std::string text = FormatRecord(length, modified);
    const int fd =
        ::open(m_recordPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool written =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    written = written && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!written) {
        (void)::unlink(m_recordPath.c_str());
        (void)ErrorAlert(FormatString(Str::ExportWriteFailed, m_recordPath,
                                      std::string(std::strerror(error != 0 ? error : EIO))));
        return false;
    }
    // The record's name must be on disk before the first appended byte, or a crash could leave a
    // partial message with nothing to undo it.
    SyncDirectoryOf(m_recordPath);
    activeAppends().insert(m_mbxPath);
    m_active = true;
    return true;
}

void GuardedAppend::finished() {
    if (!m_active)
        return;
    (void)::unlink(m_recordPath.c_str());
    activeAppends().erase(m_mbxPath);
    m_active = false;
}

// The cut comes before the record is deleted, so a kill in between leaves the record for recovery
// to repeat the cut.
void GuardedAppend::undo() {
    if (!m_active)
        return;
    (void)CutBack(m_mbxPath, AppendRecord{m_length, m_modified});
    finished();
}

bool RecoverInterruptedAppend(const std::string& mbxPath, const std::string& tocPath) {
    const std::string recordPath = AppendRecordPath(mbxPath);
    if (activeAppends().contains(mbxPath))
        return false;
    bool exists = false;
    std::optional<AppendRecord> record = ReadRecord(recordPath, exists);
    if (!exists)
        return false;
    bool cut = false;
    // A malformed record causes no cut: begin allows the append only after the whole record is
    // synced.
    if (record) {
        // With 5120 recorded, a table ending at 5120 predates the append and the file is cut; one
        // ending at 6200 includes the new message and the file stays.
        const std::optional<std::int64_t> covered = TocCoverageEnd(tocPath);
        // A table that reaches past the recorded length is the new one:
        // the append was complete. Any other is the old one (or none).
        if (!covered || *covered <= record->length) {
            cut = CutBack(mbxPath, *record);
            Trace(TraceTocCheck,
                  FormatText("%s: an append stopped half-way was undone, back to %lld bytes",
                             mbxPath.c_str(), static_cast<long long>(record->length)));
        }
    }
    (void)::unlink(recordPath.c_str());
    return cut;
}

}  // namespace nollex
