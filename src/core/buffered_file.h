#pragma once
// BufferedFile: a buffered file over the POSIX byte calls, with the program's
// uniform error messages. Bytes are raw: no newline translation anywhere.
// Results follow the program's convention: >= 0 success, negative failure
// (already reported to the user when the object reports errors).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nollex {

enum OpenMode : unsigned {
    ModeRead = 0,
    ModeWrite = 1,
    ModeReadWrite = 2,
    ModeAppend = 8,
    ModeCreate = 0x100,
    ModeTruncate = 0x200,
    ModeReadWriteAppend = 0x0A,
    ModeWriteCreate = 0x101,
    ModeReadWriteCreate = 0x102,
    ModeAppendCreate = 0x109,
    ModeReadWriteAppendCreate = 0x10A,
    ModeWriteCreateTruncate = 0x301,
};

enum class ReportErrors { No, Yes };
enum class SeekOrigin { Start, Current, End };

class BufferedFile {
public:
    explicit BufferedFile(std::size_t bufferSize = 4096, ReportErrors report = ReportErrors::Yes);
    ~BufferedFile();  // closes (flushing) when open
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // Files are created with the given permission bits (0600 for mail data).
    // "." and ".." components of the path are resolved lexically first.
    int Open(const std::string& path, unsigned mode, unsigned permissions = 0600);
    // Takes over a descriptor opened elsewhere (for example by mkstemp) as if
    // Open had opened `path` read-write. Returns the handle.
    int Attach(int fd, const std::string& path);
    int Close();
    // Closes without writing the pending bytes (a file being abandoned).
    void CloseDiscarding();
    int Flush();
    int Sync();  // Flush, then fsync
    std::int64_t Seek(std::int64_t position, SeekOrigin origin = SeekOrigin::Start);
    [[nodiscard]] std::int64_t Tell();
    [[nodiscard]] std::int64_t Size();  // current length, pending bytes included

    // 1 when all bytes were read, 0 at end of file, negative on error.
    int ReadBytes(void* buffer, std::size_t count);
    // Reads one line into `line` (CR removed, LF removed), at most `capacity`
    // bytes consumed. Returns the bytes consumed (0 at end of file), -1 on error.
    // A CR directly before the LF is removed; a line cut by `capacity`
    // continues at the next call (see lastLineEnded).
    std::int64_t ReadLine(std::string& line, std::size_t capacity);
    // Whether the last ReadLine stopped at a line feed (false when it was cut
    // by its capacity or by the end of the file).
    [[nodiscard]] bool lastLineEnded() const { return m_lineEnded; }
    std::int64_t WriteBytes(const void* data, std::size_t count);
    std::int64_t WriteBytes(std::string_view text) { return WriteBytes(text.data(), text.size()); }
    // Writes CR LF unless the last byte written through this object since the
    // last Open, Seek or Truncate is a line feed. (Flushing changes nothing:
    // the answer never depends on where the buffer happened to be written out.)
    int EnsureNewline();
    int SkipToNextLine(std::int64_t position, std::int64_t& next);
    // Copies count bytes from source at sourcePosition to this file's position.
    int CopyRange(BufferedFile& source, std::int64_t sourcePosition, std::int64_t count);
    // Moves bytes first..last (inclusive) to start at destination + 1. Chunks
    // are copied from the end backwards when the range moves towards the end
    // and from the front when it moves towards the start, so overlapping
    // ranges are safe both ways.
    int ShiftRange(std::int64_t first, std::int64_t last, std::int64_t destination);
    // Flushes, cuts the file at `position` and continues writing there.
    int Truncate(std::int64_t position);
    int Delete();
    // Closes the file and renames it: 0 on success; across file systems the
    // file is copied (through a temporary file beside the new path, synced and
    // renamed into place) and the old one removed: 1. Negative on failure, the
    // old file then untouched. path() stays the old path.
    int Rename(const std::string& newPath);

    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    [[nodiscard]] int handle() const { return m_fd; }
    [[nodiscard]] const std::string& path() const { return m_path; }

private:
    int m_fd = -1;
    std::vector<char> m_buffer;
    std::size_t m_cursor = 0;
    std::int64_t m_pending = 0;  // > 0 bytes to write; < 0 minus bytes read and not consumed
    std::string m_path;
    ReportErrors m_report;
    bool m_lastWrittenLf = false;  // for EnsureNewline
    bool m_lineEnded = false;      // for lastLineEnded
    // A write error is reported once per open file and every later write is
    // refused: a full disk fails every write that follows, and the trace of
    // the alert may itself write to this file. Reopening clears it.
    bool m_writeFailed = false;

    void ResetState();
    int ReportWriteError();
    int ReportReadError();
    bool WriteOut(const char* data, std::size_t count);  // the whole count or an error
    int DropReadAhead();
    int Fill(std::size_t limit);  // bytes now available, 0 at end of file, -1 error
};

// Writes a file that replaces another: a temporary file in the same directory,
// fsync, then rename over the target. Destroying it without Commit() removes
// the temporary file and leaves the target as it was.
class ReplacementFile {
public:
    explicit ReplacementFile(std::string targetPath, std::size_t bufferSize = 8192);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    [[nodiscard]] bool ok() const { return m_ok; }  // the temporary file exists
    BufferedFile& file() { return m_file; }
    // Flush, fsync, rename over the target, fsync the directory. 0 or -1.
    int Commit();
    // The temporary file takes these permission bits (by default those of the
    // target when it exists, else 0600).
    void setPermissions(unsigned permissions);
    [[nodiscard]] const std::string& targetPath() const { return m_target; }

private:
    std::string m_target;
    BufferedFile m_file;
    bool m_ok = false;
    bool m_committed = false;
};

}  // namespace nollex
