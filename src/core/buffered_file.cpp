/*
 * Reads and writes files through one buffer that serves both directions, and replaces whole files
 * by way of a temporary one. Reads, writes and seeks first bring the buffer into the state they
 * need: pending writes go out before a read, and read-ahead is given back before a write. A write
 * error sticks to the open file, so later writes and the final close fail too. ReplacementFile
 * builds on this: it hands out a BufferedFile on a temporary file, and its Commit syncs, closes
 * and renames that file over the target, while destruction without a commit removes it.
 */
#include "core/buffered_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/notify.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/trace.h"

namespace nollex {

namespace {

// While one read or write error alert waits for the user, errors of the same
// kind from other files are not shown again: they usually follow from the first.
bool g_showingWriteError = false;
bool g_showingReadError = false;

// The flag is set for as long as ErrorAlert runs, so a call made from inside that alert returns at
// once. The callers trace first, so a suppressed error still reaches the trace.
void ShowOnce(bool& showing, const std::string& message) {
    if (showing)
        return;
    showing = true;
    (void)ErrorAlert(message);
    showing = false;
}

void TraceSystemError(const std::string& path, int error) {
    Trace(TraceAlert, FormatText("%s: %s", path.c_str(), std::strerror(error)));
}

// The whole count at `offset`, or false (errno set; 0 when the file ended).
bool ReadAt(int fd, char* data, std::size_t count, std::int64_t offset) {
    // pread may deliver less than asked for, so the loop goes on from where it stopped. It does
    // not move the descriptor's position.
    while (count > 0) {
        ssize_t n = pread(fd, data, count, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = 0;
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Writes all of `count` bytes at `offset`, or at the current position when
// `offset` is negative. A write that takes nothing is a full disk.
bool WriteAt(int fd, const char* data, std::size_t count, std::int64_t offset) {
    while (count > 0) {
        // write moves the descriptor's position and pwrite does not, which is why only the second
        // case advances offset below.
        ssize_t n = offset < 0 ? write(fd, data, count) : pwrite(fd, data, count, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
        if (offset >= 0)
            offset += n;
    }
    return true;
}

// A rename lasts through a power failure only once the directory that holds the name is on disk as
// well. Failure here is ignored.
void SyncDirectory(const std::string& directory) {
    int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)fsync(fd);  // some file systems refuse to sync a directory; the rename stands
    close(fd);
}

// Gives path back unchanged when it does not exist, is no link, or is a link that cannot be
// resolved.
std::string ResolveSymlink(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    // Replacing a link would put a file where the user keeps a link to one;
    // replace the file it points to instead.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// BufferedFile
//
// The buffer is either empty (m_pending == 0), holds bytes written and not yet
// on disk ([0, m_pending), m_cursor == m_pending), or holds bytes read ahead
// and not yet consumed ([m_cursor, m_cursor - m_pending)). In both non-empty
// states the logical position is the descriptor's position plus m_pending.

BufferedFile::BufferedFile(std::size_t bufferSize, ReportErrors report)
    : m_buffer(std::max<std::size_t>(bufferSize, 16)), m_report(report) {}

BufferedFile::~BufferedFile() {
    (void)Close();
}

// Run by Open and Attach but not by Close, so the write error mark lasts until another file is
// taken on.
void BufferedFile::ResetState() {
    m_cursor = 0;
    m_pending = 0;
    m_lastWrittenLf = false;
    m_lineEnded = false;
    m_writeFailed = false;
}

// Reads errno first, before tracing or an alert can change it. Only the first write error of an
// open file is traced and shown; the result is -1 either way, so callers can return it directly.
int BufferedFile::ReportWriteError() {
    const int error = errno;
    if (m_writeFailed)
        return -1;
    m_writeFailed = true;  // before the alert: its trace may write to this very file
    TraceSystemError(m_path, error);
    ShowOnce(g_showingWriteError, FormatString(Str::CouldNotWriteToFile, m_path.c_str()));
    return -1;
}

// Unlike a write error this leaves no mark, so a later read may be tried again.
int BufferedFile::ReportReadError() {
    TraceSystemError(m_path, errno);
    ShowOnce(g_showingReadError, FormatString(Str::CouldNotReadFromFile, m_path.c_str()));
    return -1;
}

int BufferedFile::Open(const std::string& path, unsigned mode, unsigned permissions) {
    if (isOpen())
        (void)Close();
    const std::string normal = NormalizePath(path);
    int flags = O_CLOEXEC;
    // The low two bits choose the access: 0 reads, 1 writes, 2 and 3 do both. The other mode bits
    // are tested one by one below.
    switch (mode & 3u) {
        case 0:
            flags |= O_RDONLY;
            break;
        case 1:
            flags |= O_WRONLY;
            break;
        default:
            flags |= O_RDWR;
            break;
    }
    if (mode & ModeCreate)
        flags |= O_CREAT;
    if (mode & ModeTruncate)
        flags |= O_TRUNC;

    int fd = -1;
    // An empty path fails like a missing file, so both take the same error branch.
    if (normal.empty()) {
        errno = ENOENT;
    } else {
        fd = open(normal.c_str(), flags, static_cast<mode_t>(permissions));
        struct stat info {};
        if (fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            close(fd);  // a directory opens for reading on POSIX, but it is no file
            fd = -1;
            errno = EISDIR;
        }
    }
    if (fd < 0) {
        TraceSystemError(normal, errno);
        if (m_report == ReportErrors::Yes) {
            (void)ErrorAlert(
                FormatString(Str::CouldNotOpenTheFile, path.c_str(),
                             GetString(mode != 0 ? Str::Writing : Str::Reading).c_str()));
        }
        return -1;
    }
    // Only a successful open changes m_path; the normalized form kept here is what messages,
    // Delete and Rename use.
    m_fd = fd;
    m_path = normal;
    ResetState();
    // The position is moved to the end once, here. O_APPEND is not set, so a later Seek can still
    // direct writes elsewhere.
    if ((mode & ModeAppend) && lseek(m_fd, 0, SEEK_END) < 0)
        return ReportReadError();
    return m_fd;
}

// Takes over the descriptor: Close, or the destructor, closes it. The path is stored as given, for
// messages and for Delete and Rename.
int BufferedFile::Attach(int fd, const std::string& path) {
    if (isOpen())
        (void)Close();
    m_fd = fd;
    m_path = path;
    ResetState();
    return m_fd;
}

bool BufferedFile::WriteOut(const char* data, std::size_t count) {
    return WriteAt(m_fd, data, count, -1);
}

int BufferedFile::Flush() {
    // Read-ahead makes m_pending negative and is left alone here; DropReadAhead deals with that
    // state.
    if (!isOpen() || m_pending <= 0)
        return 0;
    const bool written = WriteOut(m_buffer.data(), static_cast<std::size_t>(m_pending));
    m_pending = 0;
    m_cursor = 0;
    // Bytes that could not be written are dropped: they have been reported,
    // and keeping them would only make every later flush fail again.
    return written ? 0 : ReportWriteError();
}

int BufferedFile::Sync() {
    if (!isOpen())
        return -1;
    // An earlier write error counts even when nothing is pending now, so a file with lost bytes is
    // not reported as synced. ReplacementFile::Commit depends on this to keep such a file from
    // replacing the target.
    if (Flush() < 0 || m_writeFailed)
        return -1;
    if (fsync(m_fd) != 0)
        return ReportWriteError();
    return 0;
}

// Moves the descriptor back over the bytes that were read but not consumed. After a read of 100
// bytes of which 30 were used, m_pending is -70 and the seek by -70 puts the descriptor where the
// caller believes it is.
int BufferedFile::DropReadAhead() {
    if (m_pending >= 0)
        return 0;
    const std::int64_t back = m_pending;
    m_pending = 0;
    m_cursor = 0;
    if (lseek(m_fd, back, SEEK_CUR) < 0)
        return ReportReadError();
    return 0;
}

// Overwrites the buffer from its start, so it must be empty on entry. Returns the bytes read, 0 at
// the end of the file, or -1 after reporting.
int BufferedFile::Fill(std::size_t limit) {
    limit = std::min(limit, m_buffer.size());
    for (;;) {
        ssize_t n = read(m_fd, m_buffer.data(), limit);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ReportReadError();
        m_cursor = 0;
        m_pending = -n;
        return static_cast<int>(n);
    }
}

int BufferedFile::Close() {
    if (!isOpen())
        return 0;
    int result = Flush();
    // An earlier failed write has already been reported, but the caller that closes the file still
    // has to learn of it.
    if (m_writeFailed)
        result = -1;
    if (close(m_fd) != 0 && result == 0) {
        result = ReportWriteError();  // network file systems report late write errors here
    }
    // m_path is kept on purpose: Delete and Rename close the file first and then work on that
    // path.
    m_fd = -1;
    m_pending = 0;
    m_cursor = 0;
    return result;
}

// Pending bytes are thrown away without being written, and no error is reported; this suits a
// temporary file about to be removed.
void BufferedFile::CloseDiscarding() {
    if (!isOpen())
        return;
    close(m_fd);
    m_fd = -1;
    m_pending = 0;
    m_cursor = 0;
}

std::int64_t BufferedFile::Seek(std::int64_t position, SeekOrigin origin) {
    if (!isOpen())
        return -1;
    // With both states emptied, the descriptor stands at the logical position, which a seek
    // relative to the current position needs.
    if (Flush() < 0 || DropReadAhead() < 0)
        return -1;
    const int whence = origin == SeekOrigin::Start     ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    const off_t result = lseek(m_fd, position, whence);
    if (result < 0)
        return ReportReadError();
    // What stands before the new position is unknown, so EnsureNewline will write a line break
    // there.
    m_lastWrittenLf = false;
    return result;
}

std::int64_t BufferedFile::Tell() {
    if (!isOpen())
        return -1;
    const off_t position = lseek(m_fd, 0, SEEK_CUR);
    if (position < 0)
        return ReportReadError();
    // Works for both states: descriptor at 100 with 20 bytes unwritten gives 120; descriptor at
    // 8192 with m_pending at -8000 gives 192.
    return position + m_pending;
}

std::int64_t BufferedFile::Size() {
    if (!isOpen())
        return -1;
    struct stat info {};
    if (fstat(m_fd, &info) != 0)
        return ReportReadError();
    std::int64_t size = info.st_size;
    // Unwritten bytes may reach past the end on disk. With 500 bytes on disk and 20 pending at 490
    // the size is 510; pending at 100 they end at 120, and it stays 500.
    if (m_pending > 0)
        size = std::max(size, Tell());
    return size;
}

// Returns 1 when the whole count was read, 0 when the file ended first and -1 on an error. After a
// 0 the start of the caller's memory may already be filled.
int BufferedFile::ReadBytes(void* buffer, std::size_t count) {
    if (!isOpen())
        return -1;
    if (m_pending > 0 && Flush() < 0)
        return -1;
    char* out = static_cast<char*>(buffer);
    while (count > 0) {
        if (m_pending < 0) {
            const std::size_t take = std::min(count, static_cast<std::size_t>(-m_pending));
            std::memcpy(out, m_buffer.data() + m_cursor, take);
            out += take;
            count -= take;
            m_cursor += take;
            m_pending += static_cast<std::int64_t>(take);
            continue;
        }
        // The buffer is empty at this point, so reading past it cannot skip or reorder bytes.
        if (count >= m_buffer.size()) {
            // Large reads go straight into the caller's memory.
            ssize_t n = read(m_fd, out, count);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return ReportReadError();
            if (n == 0)
                return 0;
            out += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        const int n = Fill(m_buffer.size());
        if (n <= 0)
            return n;
    }
    return 1;
}

// Returns the bytes consumed, line end included, while line is given without it: "abc" with CR LF
// returns 5. So an empty line still returns more than 0, which is left for the end of the file. A
// line longer than capacity comes in pieces, and m_lineEnded is set only with the last.
std::int64_t BufferedFile::ReadLine(std::string& line, std::size_t capacity) {
    line.clear();
    m_lineEnded = false;
    if (!isOpen())
        return -1;
    if (m_pending > 0 && Flush() < 0)
        return -1;
    // A capacity of 0 would return 0 and look like the end of the file.
    capacity = std::max<std::size_t>(capacity, 1);
    std::size_t consumed = 0;
    while (consumed < capacity) {
        if (m_pending == 0) {
            const int n = Fill(m_buffer.size());
            if (n < 0)
                return -1;
            if (n == 0)
                break;
        }
        const char* start = m_buffer.data() + m_cursor;
        const std::size_t available =
            std::min(static_cast<std::size_t>(-m_pending), capacity - consumed);
        const void* lf = std::memchr(start, '\n', available);
        const std::size_t take =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : available;
        line.append(start, take);
        m_cursor += take;
        m_pending += static_cast<std::int64_t>(take);
        consumed += take;
        if (lf) {
            m_lineEnded = true;
            break;
        }
    }
    if (m_lineEnded) {
        line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    }
    return static_cast<std::int64_t>(consumed);
}

// Returns count once the bytes are accepted; they may still be in the buffer, so an error can
// surface at a later Flush, Sync or Close.
std::int64_t BufferedFile::WriteBytes(const void* data, std::size_t count) {
    if (!isOpen() || m_writeFailed)
        return -1;
    if (count == 0)
        return 0;
    if (DropReadAhead() < 0)
        return -1;
    const char* in = static_cast<const char*>(data);
    std::size_t remaining = count;
    while (remaining > 0) {
        // Writing directly is allowed only with an empty buffer, or older bytes would land after
        // newer ones. With a 16-byte buffer holding 10, a write of 40 first copies 6 and flushes,
        // then sends the other 34 directly.
        if (m_pending == 0 && remaining >= m_buffer.size()) {
            if (!WriteOut(in, remaining))
                return ReportWriteError();
            break;
        }
        const std::size_t room = m_buffer.size() - static_cast<std::size_t>(m_pending);
        const std::size_t take = std::min(room, remaining);
        std::memcpy(m_buffer.data() + m_pending, in, take);
        m_pending += static_cast<std::int64_t>(take);
        m_cursor = static_cast<std::size_t>(m_pending);
        in += take;
        remaining -= take;
        // Flushing as soon as the buffer is full keeps room above zero on the next turn, so the
        // loop always advances.
        if (static_cast<std::size_t>(m_pending) == m_buffer.size() && Flush() < 0)
            return -1;
    }
    m_lastWrittenLf = static_cast<const char*>(data)[count - 1] == '\n';
    return static_cast<std::int64_t>(count);
}

// Knows only about writes since the last open, seek or truncation; without one it writes CR LF,
// whatever the file holds before this point.
int BufferedFile::EnsureNewline() {
    if (m_lastWrittenLf)
        return 1;
    return WriteBytes("\r\n") < 0 ? -1 : 1;
}

// Returns 1 with next set just after the first line feed found from position on, 0 with next
// untouched when the file ends before one, and -1 on an error. On success the file is left at
// next, ready for ReadLine.
int BufferedFile::SkipToNextLine(std::int64_t position, std::int64_t& next) {
    if (Seek(position) < 0)
        return -1;
    for (;;) {
        if (m_pending == 0) {
            const int n = Fill(m_buffer.size());
            if (n <= 0)
                return n;
        }
        const char* start = m_buffer.data() + m_cursor;
        const std::size_t available = static_cast<std::size_t>(-m_pending);
        const void* lf = std::memchr(start, '\n', available);
        const std::size_t take =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : available;
        m_cursor += take;
        m_pending += static_cast<std::int64_t>(take);
        if (lf) {
            next = Tell();
            return next < 0 ? -1 : 1;
        }
    }
}

// Writes at this file's current position and leaves the source just after the range. A file cannot
// be its own source, since both sides would share one buffer and one position.
int BufferedFile::CopyRange(BufferedFile& source, std::int64_t sourcePosition, std::int64_t count) {
    if (!isOpen() || !source.isOpen() || &source == this || count < 0)
        return -1;
    // The copy bypasses this file's buffer, so earlier writes must be on their way to disk and
    // read-ahead given back first.
    if (Flush() < 0 || DropReadAhead() < 0 || m_writeFailed)
        return -1;
    if (source.Seek(sourcePosition) < 0)
        return -1;
    char last = 0;
    while (count > 0) {
        if (source.m_pending >= 0) {
            const int n = source.Fill(source.m_buffer.size());
            if (n < 0)
                return -1;
            if (n == 0) {
                // The source ends before the range does: its length was wrong.
                errno = 0;
                return source.ReportReadError();
            }
        }
        // Fill may have read beyond the range. The surplus stays in the source as ordinary
        // read-ahead.
        const auto take = static_cast<std::size_t>(std::min(-source.m_pending, count));
        const char* start = source.m_buffer.data() + source.m_cursor;
        // Straight to this file's descriptor: the chunk is already buffered once.
        if (!WriteOut(start, take))
            return ReportWriteError();
        last = start[take - 1];
        source.m_cursor += take;
        source.m_pending += static_cast<std::int64_t>(take);
        count -= static_cast<std::int64_t>(take);
        m_lastWrittenLf = last == '\n';
    }
    return 1;
}

// Moves the bytes first to last, both included, so that they begin right after destination. The
// file is not shortened and the descriptor's position does not change, because ReadAt and WriteAt
// get explicit offsets here. The emptied buffer serves as scratch space.
int BufferedFile::ShiftRange(std::int64_t first, std::int64_t last, std::int64_t destination) {
    if (!isOpen())
        return -1;
    if (Flush() < 0 || DropReadAhead() < 0 || m_writeFailed)
        return -1;
    if (last < first)
        return 1;
    const std::int64_t count = last - first + 1;
    const std::int64_t target = destination + 1;
    if (target == first)
        return 1;
    const std::int64_t chunkSize = static_cast<std::int64_t>(m_buffer.size());
    // Towards the end: copy the last chunk first, so no byte is overwritten
    // before it has been read; towards the start: the first chunk first.
    const bool backwards = target > first;
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t chunk = std::min(chunkSize, count - done);
        // Moving 100..299 to 150 with a 128-byte buffer goes backwards: offset 72 first, taking
        // 172..299 to 222..349, then offset 0, taking 100..171 to 150..221. The other order would
        // overwrite 150..277 before it was all read.
        const std::int64_t offset = backwards ? count - done - chunk : done;
        if (!ReadAt(m_fd, m_buffer.data(), static_cast<std::size_t>(chunk), first + offset)) {
            return ReportReadError();
        }
        if (!WriteAt(m_fd, m_buffer.data(), static_cast<std::size_t>(chunk), target + offset)) {
            return ReportWriteError();
        }
        done += chunk;
    }
    return 1;
}

int BufferedFile::Truncate(std::int64_t position) {
    if (!isOpen())
        return -1;
    // Allowed after a write error: cutting a file back to what it was before
    // a failed append is how callers undo the partial write.
    const int flushed = Flush();
    // A failed flush does not stop the cut; it only turns the final result into -1. The write
    // error mark stays set, so WriteBytes keeps refusing until the file is opened again.
    if (DropReadAhead() < 0)
        return -1;
    if (ftruncate(m_fd, position) != 0)
        return ReportWriteError();
    if (lseek(m_fd, position, SEEK_SET) < 0)
        return ReportReadError();
    m_lastWrittenLf = false;
    return flushed < 0 ? -1 : 0;
}

// Also works on a file that is already closed, as long as it has once been opened.
int BufferedFile::Delete() {
    (void)Close();
    if (m_path.empty())
        return -1;
    if (unlink(m_path.c_str()) != 0) {
        TraceSystemError(m_path, errno);
        (void)ErrorAlert(FormatString(Str::CouldNotDeleteFileS, m_path.c_str()));
        return -1;
    }
    return 0;
}

// Returns 0 after a plain rename, 1 when the file had to be copied to another file system, and -1
// on failure. The file ends up closed, and m_path keeps the old name.
int BufferedFile::Rename(const std::string& newPath) {
    (void)Close();
    if (m_path.empty())
        return -1;
    const std::string target = NormalizePath(newPath);
    if (rename(m_path.c_str(), target.c_str()) == 0)
        return 0;
    if (errno != EXDEV) {
        TraceSystemError(m_path, errno);
        if (m_report == ReportErrors::Yes) {
            (void)ErrorAlert(
                FormatString(Str::CouldNotRenameFileFrom, m_path.c_str(), target.c_str()));
        }
        return -1;
    }

    // Another file system: copy into a temporary file beside the target,
    // make it durable and rename it into place; only then remove the old
    // file. A failure anywhere leaves the old file as it was and no partial
    // copy behind.
    BufferedFile source(m_buffer.size(), m_report);
    if (source.Open(m_path, ModeRead) < 0)
        return -1;
    const std::int64_t length = source.Size();
    if (length < 0)
        return -1;
    {
        // The inner block matters: a return from inside it destroys copy, which removes the
        // temporary file unless it was committed.
        ReplacementFile copy(target, m_buffer.size());
        if (!copy.ok())
            return -1;
        struct stat info {};
        // The old file's permissions win over those taken from an existing target, as they would
        // with a plain rename.
        if (fstat(source.handle(), &info) == 0)
            copy.setPermissions(info.st_mode & 0777);
        if (length > 0 && copy.file().CopyRange(source, 0, length) < 0)
            return -1;
        if (copy.Commit() < 0)
            return -1;
    }
    (void)source.Close();
    // The new file is already in place here, so on failure both names exist.
    if (unlink(m_path.c_str()) != 0) {
        TraceSystemError(m_path, errno);
        (void)ErrorAlert(FormatString(Str::CouldNotDeleteFileS, m_path.c_str()));
        return -1;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// ReplacementFile

ReplacementFile::ReplacementFile(std::string targetPath, std::size_t bufferSize)
    : m_target(ResolveSymlink(NormalizePath(targetPath))), m_file(bufferSize) {
    // The temporary file is put in the target's own directory, so that the final rename stays
    // within one file system. mkostemp writes the name it chose back into pattern.
    std::string pattern = DirectoryOf(m_target) +
                          FormatString(Str::TemporaryFilePattern, FileNameOf(m_target).c_str());
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) {
        TraceSystemError(pattern, errno);
        (void)ErrorAlert(FormatString(Str::CouldNotOpenTheFile, m_target.c_str(),
                                      GetString(Str::Writing).c_str()));
        return;
    }
    // An existing target hands its permissions on to its replacement; a new one keeps the narrow
    // mode of the temporary file.
    struct stat info {};
    if (stat(m_target.c_str(), &info) == 0)
        (void)fchmod(fd, info.st_mode & 0777);
    (void)m_file.Attach(fd, pattern);
    m_ok = true;
}

// A Commit that fails to sync or close leaves m_committed false, so the temporary file is removed
// here and the target stays as it was.
ReplacementFile::~ReplacementFile() {
    if (!m_ok || m_committed)
        return;
    const std::string temporary = m_file.path();
    m_file.CloseDiscarding();
    (void)unlink(temporary.c_str());
}

void ReplacementFile::setPermissions(unsigned permissions) {
    if (m_file.isOpen())
        (void)fchmod(m_file.handle(), static_cast<mode_t>(permissions));
}

// Can succeed only once. The order is the point: the bytes reach the disk before the rename, or a
// crash could leave the target's name on incomplete contents.
int ReplacementFile::Commit() {
    if (!m_ok || m_committed)
        return -1;
    if (m_file.Sync() < 0)
        return -1;
    const std::string temporary = m_file.path();
    if (m_file.Close() < 0)
        return -1;
    if (rename(temporary.c_str(), m_target.c_str()) != 0) {
        TraceSystemError(m_target, errno);
        (void)ErrorAlert(
            FormatString(Str::CouldNotRenameFileFrom, temporary.c_str(), m_target.c_str()));
        (void)unlink(temporary.c_str());
        m_committed = true;  // nothing left to remove
        return -1;
    }
    m_committed = true;
    SyncDirectory(DirectoryOf(m_target));
    return 0;
}

}  // namespace nollex
