#include "store/import_export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/trace.h"
#include "store/append_guard.h"
#include "store/dates.h"
#include "store/incoming.h"
#include "store/mailbox_file.h"
#include "store/mailbox_tree.h"
#include "store/mapping_guard.h"
#include "store/toc_recovery.h"

namespace nollex {

namespace {

// Sources are read, and mailboxes written, through buffers of this size.
constexpr std::size_t kBufferSize = 1 << 20;
// Of a header, this much is kept for the duplicate key and the fields the
// import reads; a longer header is stored whole all the same.
constexpr std::size_t kKeptHeader = 64 * 1024;
// Progress is shown, and Escape looked for, after this many bytes.
constexpr std::int64_t kProgressStep = 4 << 20;

constexpr std::string_view kCrLf = "\r\n";

// Whether a line begins "From " (spelt out: this runs for every line).
inline bool BeginsFrom(std::string_view text) {
    return text.size() >= 5 && text[0] == 'F' && text[1] == 'r' && text[2] == 'o' &&
           text[3] == 'm' && text[4] == ' ';
}

// The first line feed in [at, end), or none: memchr, but cheaper for the
// short distances between the line ends of mail (a call per line was a
// fifth of an import's time).
inline const char* FindLineFeed(const char* at, const char* end) {
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi8('\n');
    for (; end - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeed)));
        if (mask != 0)
            return at + __builtin_ctz(mask);
    }
#endif
    return static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a + 32);
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b + 32);
        if (a != b)
            return false;
    }
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A line that an mboxrd writer quoted: one or more '>' before "From ".
bool IsQuotedFrom(std::string_view text) {
    std::size_t quotes = 0;
    while (quotes < text.size() && text[quotes] == '>')
        ++quotes;
    return quotes > 0 && BeginsFrom(text.substr(quotes));
}

// "From " after any number of '>': what mboxrd quotes.
bool IsFromLine(std::string_view text) {
    while (!text.empty() && text.front() == '>')
        text.remove_prefix(1);
    return BeginsFrom(text);
}

// Whether a line (the start of it) would pass the store's separator test.
bool WouldSeparate(std::string_view text) {
    return BeginsFrom(text) && LooksLikeSeparator(text);
}

// Whether an imported line is stored with a ">" more: one that would pass
// for a separator, as the mail check stores it, and also one that is such a
// line behind ">"s already. Escaping the quoted ones too keeps the escape
// reversible, so that export gives back exactly the ">"s a message had
// (mboxrd quoting, applied to the store's one kind of line).
bool NeedsStoreEscape(std::string_view text) {
    if (text.empty() || (text.front() != 'F' && text.front() != '>'))
        return false;
    while (!text.empty() && text.front() == '>')
        text.remove_prefix(1);
    return WouldSeparate(text);
}

std::uint64_t Fnv(std::string_view text, std::uint64_t hash = 14695981039346656037ull) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// ---------------------------------------------------------------------------
// Reading a source

// A line of the source, or a piece of one longer than the buffer.
struct Piece {
    std::string_view text;  // without its line end
    bool beginsLine = true;
    bool endsLine = true;     // a line end followed it
    std::int64_t offset = 0;  // source offset of its first byte
    std::int64_t next = 0;    // source offset after it and its line end
};

class SourceReader {
public:
    // A regular file is mapped and read in place; anything else (a pipe)
    // is read through a buffer.
    explicit SourceReader(int fd) : m_fd(fd) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            const auto size = static_cast<std::size_t>(info.st_size);
            void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (at != MAP_FAILED) {
                (void)::madvise(at, size, MADV_SEQUENTIAL);
                m_map = static_cast<const char*>(at);
                m_end = size;
                m_guard = std::make_unique<MappingGuard>(at, size);
                return;
            }
        }
        m_buffer.resize(kBufferSize);
    }
    ~SourceReader() {
        m_guard.reset();
        if (m_map != nullptr)
            ::munmap(const_cast<char*>(m_map), m_end);
    }
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // 1 with a piece, 0 at the end, -1 on a read error (error(); 0 when the
    // file was cut short while it was read).
    int next(Piece& piece) {
        if (m_map != nullptr)
            return nextMapped(piece);
        for (;;) {
            const char* start = m_buffer.data() + m_begin;
            const std::size_t available = m_end - m_begin;
            const void* found = available != 0 ? std::memchr(start, '\n', available) : nullptr;
            if (found != nullptr) {
                const std::size_t length =
                    static_cast<std::size_t>(static_cast<const char*>(found) - start);
                std::size_t textLength = length;
                if (textLength > 0 && start[textLength - 1] == '\r')
                    --textLength;
                return give(piece, start, textLength, length + 1, true);
            }
            if (!m_eof && available < m_buffer.size()) {
                if (fill() < 0)
                    return -1;
                continue;
            }
            if (available == 0)
                return 0;
            // A line longer than the buffer, or the last one without a line
            // end. A CR at the end of the buffer may be half of a CR LF.
            std::size_t length = available;
            if (!m_eof && start[length - 1] == '\r')
                --length;
            return give(piece, start, length, length, false);
        }
    }
    // The bytes ahead, whole lines from here, when the reading stands at the
    // start of a line (none otherwise): for a caller that takes many
    // lines at once, then says how many bytes it took (whole lines).
    [[nodiscard]] std::string_view ahead() const {
        if (!m_atLineStart)
            return {};
        const char* base = m_map != nullptr ? m_map : m_buffer.data();
        return std::string_view(base + m_begin, std::min(m_end - m_begin, kBufferSize));
    }
    void consume(std::size_t count) {
        m_begin += count;
        if (m_map != nullptr)
            dropBehind();
    }
    // Why the last next() failed, for the user.
    [[nodiscard]] std::string failure() const {
        return m_error != 0 ? ErrnoText(m_error) : GetString(Str::ImportSourceCut);
    }

private:
    // Pieces as the buffered reading gives them, with the whole file in view.
    int nextMapped(Piece& piece) {
        dropBehind();
        const char* start = m_map + m_begin;
        const std::size_t available = m_end - m_begin;
        if (available == 0) {
            if (m_guard->cutShort()) {
                m_error = 0;
                return -1;
            }
            return 0;
        }
        const std::size_t look = std::min(available, kBufferSize);
        const void* found = std::memchr(start, '\n', look);
        if (found != nullptr) {
            const std::size_t length =
                static_cast<std::size_t>(static_cast<const char*>(found) - start);
            std::size_t textLength = length;
            if (textLength > 0 && start[textLength - 1] == '\r')
                --textLength;
            return give(piece, start, textLength, length + 1, true);
        }
        std::size_t length = look;
        const bool last = look == available;
        if (!last && start[length - 1] == '\r')
            --length;
        return give(piece, start, length, length, false);
    }
    // The pages already read leave the process's memory (they stay in the
    // page cache), so a large source never makes it large.
    void dropBehind() {
        constexpr std::size_t kDropStep = 2 << 20;
        if (m_begin - m_dropped < kDropStep)
            return;
        static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t until = m_begin / page * page;
        (void)::madvise(const_cast<char*>(m_map) + m_dropped, until - m_dropped, MADV_DONTNEED);
        m_dropped = until;
    }
    int give(Piece& piece, const char* start, std::size_t textLength, std::size_t consumed,
             bool ended) {
        piece.text = std::string_view(start, textLength);
        piece.beginsLine = m_atLineStart;
        piece.endsLine = ended;
        piece.offset = m_offset + static_cast<std::int64_t>(m_begin);
        m_begin += consumed;
        piece.next = m_offset + static_cast<std::int64_t>(m_begin);
        m_atLineStart = ended;
        return 1;
    }
    int fill() {
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_offset += static_cast<std::int64_t>(m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        for (;;) {
            ssize_t got = ::read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                m_error = errno;
                return -1;
            }
            if (got == 0)
                m_eof = true;
            m_end += static_cast<std::size_t>(got);
            return 1;
        }
    }

    int m_fd;
    const char* m_map = nullptr;  // the mapped file, or none
    std::unique_ptr<MappingGuard> m_guard;
    std::size_t m_dropped = 0;  // of the mapping, given back up to here
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;      // of the buffer's bytes, or the mapping's size
    std::int64_t m_offset = 0;  // source offset of m_buffer[0]
    bool m_eof = false;
    bool m_atLineStart = true;
    int m_error = 0;
};

// A descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// What the import reads from a message's header.
struct HeaderFacts {
    std::string messageId;
    bool seen = false;      // Status: R
    bool answered = false;  // X-Status: A
    std::optional<std::int64_t> contentLength;
};

// `header`: CR LF lines, the blank line included.
HeaderFacts ReadHeaderFacts(std::string_view header) {
    HeaderFacts facts;
    enum class Field { None, MessageId, Status, XStatus, ContentLength } field = Field::None;
    std::string value;
    auto finish = [&] {
        std::string_view v = Trim(value);
        switch (field) {
            case Field::None:
                break;
            case Field::MessageId:
                if (facts.messageId.empty())
                    facts.messageId = std::string(v);
                break;
            case Field::Status:
                facts.seen = facts.seen || v.find_first_of("Rr") != std::string_view::npos;
                break;
            case Field::XStatus:
                facts.answered = facts.answered || v.find_first_of("Aa") != std::string_view::npos;
                break;
            case Field::ContentLength: {
                std::int64_t n = 0;
                bool digits = !v.empty();
                for (char c : v) {
                    if (c < '0' || c > '9' || n > (std::int64_t{1} << 40)) {
                        digits = false;
                        break;
                    }
                    n = n * 10 + (c - '0');
                }
                if (digits)
                    facts.contentLength = n;
                break;
            }
        }
        field = Field::None;
        value.clear();
    };
    while (!header.empty()) {
        std::size_t end = header.find('\n');
        std::string_view line = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            if (field != Field::None)
                value.append(" ").append(line);
            continue;
        }
        finish();
        struct Name {
            std::string_view text;
            Field field;
        };
        static constexpr Name kNames[] = {{"message-id:", Field::MessageId},
                                          {"status:", Field::Status},
                                          {"x-status:", Field::XStatus},
                                          {"content-length:", Field::ContentLength}};
        for (const Name& name : kNames) {
            if (StartsWithNoCase(line, name.text)) {
                field = name.field;
                value.assign(line.substr(name.text.size()));
                break;
            }
        }
    }
    finish();
    return facts;
}

// ---------------------------------------------------------------------------
// Duplicates

// A message's key: its Message-ID (without one, its header) and its size in
// the store's form, separator line left out.
std::uint64_t MessageKey(const HeaderFacts& facts, std::string_view header, std::int64_t size) {
    std::uint64_t hash =
        facts.messageId.empty() ? Fnv(header, Fnv("H")) : Fnv(facts.messageId, Fnv("I"));
    hash ^= static_cast<std::uint64_t>(size) + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
    return hash;
}

// The subject's " k/n" of a split message's part; none for a whole message.
std::optional<std::pair<int, int>> PartOfParts(std::string_view subject) {
    std::size_t space = subject.rfind(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    std::string_view tail = subject.substr(space + 1);
    std::size_t slash = tail.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == tail.size())
        return std::nullopt;
    int k = 0, n = 0;
    for (char c : tail.substr(0, slash)) {
        if (c < '0' || c > '9' || k > 100000)
            return std::nullopt;
        k = k * 10 + (c - '0');
    }
    for (char c : tail.substr(slash + 1)) {
        if (c < '0' || c > '9' || n > 100000)
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (k < 1 || k > n || n < 2)
        return std::nullopt;
    return std::pair{k, n};
}

// Keeps a header's bytes for the duplicate key and the header facts:
// exactly its first kKeptHeader bytes however its lines arrive, so that a
// message read back from a mailbox gives the key it was stored with. False
// when some had to be left out.
bool KeepHeaderBytes(std::string& header, std::string_view bytes) {
    const std::size_t room = kKeptHeader - std::min(kKeptHeader, header.size());
    header.append(bytes.substr(0, room));
    return bytes.size() <= room;
}

// The head of a stored entry: its separator line, header and blank line.
struct StoredHead {
    std::int64_t separatorLength = 0;
    std::int64_t headLength = 0;
    std::string header;  // CR LF lines after the separator, at most kKeptHeader kept
};

bool ReadStoredHead(BufferedFile& file, const Summary& summary, StoredHead& head) {
    head = StoredHead{};
    if (file.Seek(summary.offset) < 0)
        return false;
    std::string line;
    std::int64_t consumed = 0;
    bool first = true;
    bool lineStart = true;
    while (consumed < summary.length) {
        std::int64_t got = file.ReadLine(line, static_cast<std::size_t>(std::min<std::int64_t>(
                                                   64 * 1024, summary.length - consumed)));
        if (got < 0)
            return false;
        if (got == 0)
            break;
        consumed += got;
        const bool ended = file.lastLineEnded();
        if (first) {
            if (ended) {
                head.separatorLength = consumed;
                first = false;
            }
            continue;
        }
        if (lineStart && ended && line.empty()) {
            head.header.append("\r\n");
            head.headLength = consumed;
            return true;
        }
        (void)KeepHeaderBytes(head.header, line);
        if (ended)
            (void)KeepHeaderBytes(head.header, kCrLf);
        lineStart = ended;
    }
    head.headLength = consumed;
    return true;
}

// The keys of the messages a mailbox holds. The parts of a split message
// (" 1/n" ... " n/n" after their subjects, in a row) count as the message
// they were cut from.
bool AddStoredKeys(const Mailbox& mailbox, std::unordered_set<std::uint64_t>& keys) {
    // Only heads are read, each after a seek: a small buffer.
    BufferedFile file(8 * 1024);
    if (mailbox.summaries.empty())
        return true;
    if (file.Open(mailbox.mbxPath, ModeRead) < 0)
        return false;
    const std::vector<SummaryPtr>& list = mailbox.summaries;
    StoredHead head;
    for (std::size_t i = 0; i < list.size();) {
        const Summary& first = *list[i];
        if (!ReadStoredHead(file, first, head))
            return false;
        std::int64_t size = first.length - head.separatorLength;
        std::size_t taken = 1;
        std::optional<std::pair<int, int>> part = PartOfParts(first.subject);
        if (part && part->first == 1 && i + static_cast<std::size_t>(part->second) <= list.size()) {
            const int n = part->second;
            bool whole = true;
            for (int k = 2; k <= n && whole; ++k) {
                std::optional<std::pair<int, int>> next =
                    PartOfParts(list[i + static_cast<std::size_t>(k) - 1]->subject);
                whole = next && next->first == k && next->second == n;
            }
            if (whole) {
                StoredHead later;
                for (int k = 2; k <= n; ++k) {
                    const Summary& summary = *list[i + static_cast<std::size_t>(k) - 1];
                    if (!ReadStoredHead(file, summary, later))
                        return false;
                    size += summary.length - later.headLength;
                }
                taken = static_cast<std::size_t>(n);
            }
        }
        keys.insert(MessageKey(ReadHeaderFacts(head.header), head.header, size));
        i += taken;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Writing a mailbox

// A file made beside its target and renamed over it when complete; removed
// when abandoned.
class BesideFile {
public:
    explicit BesideFile(const std::string& directory, std::size_t bufferSize = kBufferSize)
        : m_file(bufferSize) {
        std::string pattern =
            JoinPath(directory, FormatString(Str::TemporaryFilePattern, "import"));
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            (void)ErrorAlert(FormatString(Str::ExportWriteFailed, pattern, ErrnoText(errno)));
            return;
        }
        (void)m_file.Attach(fd, pattern);
        m_path = pattern;
    }
    ~BesideFile() { abandon(); }
    BesideFile(const BesideFile&) = delete;
    BesideFile& operator=(const BesideFile&) = delete;

    [[nodiscard]] bool ok() const { return !m_path.empty(); }
    BufferedFile& file() { return m_file; }
    [[nodiscard]] const std::string& path() const { return m_path; }

    // Flush, optionally set the time, fsync; then rename over `target`.
    int commit(const std::string& target, const struct timespec* modified = nullptr) {
        if (m_path.empty() || m_file.Flush() < 0)
            return -1;
        if (modified != nullptr) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, *modified};
            (void)::futimens(m_file.handle(), times);
        }
        if (m_file.Sync() < 0 || m_file.Close() < 0)
            return -1;
        if (::rename(m_path.c_str(), target.c_str()) != 0) {
            (void)ErrorAlert(FormatString(Str::ExportWriteFailed, target, ErrnoText(errno)));
            return -1;
        }
        m_path.clear();
        return 0;
    }
    void abandon() {
        if (m_path.empty())
            return;
        m_file.CloseDiscarding();
        (void)::unlink(m_path.c_str());
        m_path.clear();
    }

private:
    BufferedFile m_file;
    std::string m_path;
};

void SyncDirectory(const std::string& directory) {
    Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0)
        (void)::fsync(dir.fd);
}

// Appends `count` bytes of the file `in`, from its start, to the file `out`
// at `at`: in the kernel where it can, else through a buffer.
bool CopyFileBytes(int in, int out, std::int64_t at, std::int64_t count) {
    loff_t from = 0;
    loff_t to = at;
    while (from < count) {
        const ssize_t moved = ::copy_file_range(
            in, &from, out, &to,
            static_cast<std::size_t>(std::min<std::int64_t>(count - from, 1 << 30)), 0);
        if (moved > 0)
            continue;
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved == 0)
            return false;  // the source is shorter than it should be
        // Not offered between these files: copy through a buffer.
        std::vector<char> buffer(kBufferSize);
        while (from < count) {
            const ssize_t got =
                ::pread(in, buffer.data(),
                        static_cast<std::size_t>(std::min<std::int64_t>(
                            count - from, static_cast<std::int64_t>(buffer.size()))),
                        from);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            std::size_t done = 0;
            while (done < static_cast<std::size_t>(got)) {
                const ssize_t put =
                    ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(got) - done, to);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    return false;
                done += static_cast<std::size_t>(put);
                to += put;
            }
            from += got;
        }
    }
    return true;
}

// The mailboxes one source goes into: the named one, and when it fills up
// (65535 messages or 2 GB), "NAME 2", "NAME 3", ... Each one's new messages
// are written beside it, with their table records in a second file; a new
// mailbox is then renamed into place, an existing one gets them appended
// (GuardedAppend) when it is committed: when it is full or the source ends.
class MailboxGroup {
public:
    MailboxGroup(std::string directory, std::string name, ImportTotals& totals)
        : m_directory(std::move(directory)),
          m_base(std::move(name)),
          m_totals(totals),
          m_block(kBufferSize),
          m_fresh(*NewSummary()) {}

    // Loads the keys of the mailboxes of the group that exist already.
    [[nodiscard]] int prepare();
    [[nodiscard]] int beginMessage(std::int64_t when);
    // Writes a piece of the message. `headerEnded` is set when the piece
    // was the blank line that ends the header.
    [[nodiscard]] int piece(const Piece& piece, bool& headerEnded);
    // Writes a whole body line that needs no escape (it begins with neither
    // "F" nor ">"): the common case, kept short.
    [[nodiscard]] bool bodyLine(std::string_view text) {
        m_anyText = true;
        m_lineOpen = false;
        const std::size_t size = text.size() + 2;
        if (size > m_block.size() - m_used)
            return write(text) && write(kCrLf);
        char* at = m_block.data() + m_used;
        std::memcpy(at, text.data(), text.size());
        at[text.size()] = '\r';
        at[text.size() + 1] = '\n';
        m_used += size;
        m_chunk.position += static_cast<std::int64_t>(size);
        return true;
    }
    // Writes the body lines at the start of `bytes` that need no look (as
    // bodyLine), up to the first that does or the first without its line
    // end in view. The bytes taken, or -1.
    [[nodiscard]] std::int64_t plainLines(std::string_view bytes);
    [[nodiscard]] const HeaderFacts& facts() const { return m_facts; }
    [[nodiscard]] bool inHeader() const { return m_inHeader; }
    // Ends the message: a duplicate or an empty one is taken back, a long
    // one split. 1 stored, 0 taken back, -1 failed.
    [[nodiscard]] int endMessage(MessageState state);
    // Commits the mailbox being written. 1, or -1.
    [[nodiscard]] int finish();

private:
    // A mailbox of the group being written.
    struct Chunk {
        std::string name;
        // The new messages, from offset 0 (an existing mailbox's come after
        // its old end when they are appended).
        std::unique_ptr<BesideFile> out;
        // Their table records, in order, with offsets into `out`.
        std::unique_ptr<BesideFile> records;
        std::int64_t position = 0;  // the end of `out`, the block included
        std::size_t added = 0;      // records written
        MailboxPtr existing;        // the mailbox being added to, or none
        bool wasLoaded = false;
        std::int64_t oldSize = 0;
        std::size_t oldCount = 0;
    };
    [[nodiscard]] std::string nameOf(int index) const;
    [[nodiscard]] int openNext();  // the next mailbox of the group with room
    [[nodiscard]] int commit(Chunk& chunk);
    [[nodiscard]] int commitNew(Chunk& chunk, BesideFile& toc);
    [[nodiscard]] int commitAppend(Chunk& chunk);

    // The message file is written front to back in large blocks: a write
    // per line would cost a system call per line.
    [[nodiscard]] bool write(std::string_view bytes) {
        if (bytes.empty())
            return true;  // an empty view may have no bytes to point at
        m_chunk.position += static_cast<std::int64_t>(bytes.size());
        if (bytes.size() <= m_block.size() - m_used) {
            std::memcpy(m_block.data() + m_used, bytes.data(), bytes.size());
            m_used += bytes.size();
            return true;
        }
        return writePastBlock(bytes);
    }
    [[nodiscard]] bool writePastBlock(std::string_view bytes);
    [[nodiscard]] bool flushBlock();
    // Takes back everything written from `position` on.
    [[nodiscard]] bool takeBack(std::int64_t position);
    // The summaries of the message just stored, one per entry, to the
    // records file.
    [[nodiscard]] bool addRecords(const std::vector<std::int64_t>& starts, std::int64_t end,
                                  MessageState state);

    std::string m_directory;
    std::string m_base;
    ImportTotals& m_totals;
    std::unordered_set<std::uint64_t> m_keys;
    int m_index = 0;  // of the chunk in the group, from 1
    Chunk m_chunk;
    std::vector<char> m_block;  // bytes of m_chunk.out not yet written to it
    std::size_t m_used = 0;
    const Summary m_fresh;  // a summary as new ones begin
    Mailbox m_kind;         // the type of the mailbox being summarised

    // The message being written.
    std::int64_t m_start = 0;
    std::string m_separator;
    std::int64_t m_headEnd = 0;
    bool m_inHeader = true;
    bool m_lineOpen = false;   // the last piece did not end its line
    bool m_anyText = false;    // something was written after the separator
    bool m_headerCut = false;  // the header is longer than m_header keeps
    std::string m_header;      // as stored: CR LF lines, escapes included
    std::string m_head;        // the separator line and m_header, for the summary
    HeaderFacts m_facts;
};

std::string MailboxGroup::nameOf(int index) const {
    if (index <= 1)
        return m_base;
    std::string suffix = FormatString(Str::ContinuedMailboxName, "", index);
    std::string base = m_base.substr(0, MaxDisplayName - std::min(MaxDisplayName, suffix.size()));
    return FormatString(Str::ContinuedMailboxName, base, index);
}

// Whether the mailbox is loaded with its summaries (a window may show it).
bool LoadedWithSummaries(const std::string& directory, const MapEntry& entry) {
    MailboxPtr loaded = FindLoadedMailbox(TocPathFor(FindIgnoringCase(directory, entry.file)));
    return loaded && loaded->summariesLoaded;
}

// What a killed import left behind: its files beside the mailboxes, which
// no map names. The data directory is locked, so no other import is
// writing them now.
void RemoveLeftovers(const std::string& directory) {
    const std::string pattern = FormatString(Str::TemporaryFilePattern, "import");
    const std::string prefix = pattern.substr(0, pattern.find('X'));
    const std::size_t length = pattern.size();
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> leftovers;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view file = entry->d_name;
        if (file.size() == length && file.starts_with(prefix))
            leftovers.emplace_back(file);
    }
    ::closedir(dir);
    for (const std::string& file : leftovers)
        (void)::unlink(JoinPath(directory, file).c_str());
}

int MailboxGroup::prepare() {
    RemoveLeftovers(m_directory);
    for (int index = 1;; ++index) {
        std::optional<MapEntry> entry = FindMapEntry(m_directory, nameOf(index));
        if (!entry || entry->type == EntryType::Folder)
            return 1;
        const bool wasLoaded = LoadedWithSummaries(m_directory, *entry);
        MailboxPtr mailbox = OpenMailbox(m_directory, entry->name);
        if (!mailbox || !AddStoredKeys(*mailbox, m_keys))
            return -1;
        if (!wasLoaded && MayUnload(*mailbox))
            UnloadMailbox(*mailbox);
    }
}

int MailboxGroup::openNext() {
    for (;;) {
        ++m_index;
        m_chunk = Chunk{};
        m_used = 0;
        m_chunk.name = nameOf(m_index);
        std::optional<MapEntry> entry = FindMapEntry(m_directory, m_chunk.name);
        if (entry && entry->type == EntryType::Folder) {
            (void)ErrorAlert(FormatString(Str::ImportNameTaken, m_chunk.name));
            return -1;
        }
        if (entry) {
            m_chunk.wasLoaded = LoadedWithSummaries(m_directory, *entry);
            MailboxPtr mailbox = OpenMailbox(m_directory, entry->name);
            if (!mailbox || !VerifyTocForWriting(*mailbox))
                return -1;
            if (mailbox->dirty && !WriteToc(*mailbox, TocPart::All))
                return -1;
            if (mailbox->summaries.size() >= MaxSummaries ||
                mailbox->totalSize > MaxMessageFileSize - IncomingEntryLimit) {
                if (!m_chunk.wasLoaded && MayUnload(*mailbox))
                    UnloadMailbox(*mailbox);
                continue;  // full: the next of the group
            }
            m_chunk.existing = mailbox;
            m_chunk.oldCount = mailbox->summaries.size();
            m_chunk.oldSize = mailbox->totalSize;
        }
        // Its bytes come in blocks of their own (m_block), which pass the
        // file's small buffer by.
        m_chunk.out = std::make_unique<BesideFile>(m_directory, 64 * 1024);
        if (!m_chunk.out->ok())
            return -1;
        m_chunk.records = std::make_unique<BesideFile>(m_directory);
        if (!m_chunk.records->ok())
            return -1;
        return 1;
    }
}

bool MailboxGroup::writePastBlock(std::string_view bytes) {
    if (!flushBlock())
        return false;
    if (bytes.size() >= m_block.size())
        return m_chunk.out->file().WriteBytes(bytes) >= 0;
    std::memcpy(m_block.data(), bytes.data(), bytes.size());
    m_used = bytes.size();
    return true;
}

std::int64_t MailboxGroup::plainLines(std::string_view bytes) {
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        const char first = *at;
        if (first == 'F' || first == '>' || first == '\n' ||
            (first == '\r' && at + 1 < end && at[1] == '\n'))
            break;
        const char* lf = FindLineFeed(at, end);
        if (lf == nullptr)
            break;
        std::size_t length = static_cast<std::size_t>(lf - at);
        if (lf[-1] == '\r')
            --length;
        if (length + 2 > m_block.size() - m_used && !flushBlock())
            return -1;
        if (length + 2 > m_block.size())
            break;  // longer than a block: the line goes the ordinary way
        char* to = m_block.data() + m_used;
        std::memcpy(to, at, length);
        to[length] = '\r';
        to[length + 1] = '\n';
        m_used += length + 2;
        m_chunk.position += static_cast<std::int64_t>(length + 2);
        at = lf + 1;
    }
    if (at != bytes.data()) {
        m_anyText = true;
        m_lineOpen = false;
    }
    return at - bytes.data();
}

bool MailboxGroup::flushBlock() {
    if (m_used == 0)
        return true;
    const std::size_t count = m_used;
    m_used = 0;
    return m_chunk.out->file().WriteBytes(m_block.data(), count) >= 0;
}

bool MailboxGroup::takeBack(std::int64_t position) {
    const std::int64_t blockStart = m_chunk.position - static_cast<std::int64_t>(m_used);
    if (position >= blockStart) {
        m_used -= static_cast<std::size_t>(m_chunk.position - position);
        m_chunk.position = position;
        return true;
    }
    m_used = 0;
    m_chunk.position = position;
    return m_chunk.out->file().Truncate(position) >= 0;
}

int MailboxGroup::beginMessage(std::int64_t when) {
    if (!m_chunk.out && openNext() < 0)
        return -1;
    m_start = m_chunk.position;
    m_separator = SeparatorLine(when);
    m_headEnd = 0;
    m_inHeader = true;
    m_lineOpen = false;
    m_anyText = false;
    m_headerCut = false;
    m_header.clear();
    m_facts = HeaderFacts{};
    return write(m_separator) ? 1 : -1;
}

int MailboxGroup::piece(const Piece& piece, bool& headerEnded) {
    headerEnded = false;
    m_anyText = true;
    const std::string_view text = piece.text;
    // A line that would pass for a separator gets ">" in front, as the mail
    // check stores it.
    const bool escaped = piece.beginsLine && NeedsStoreEscape(text);
    if (escaped && !write(">"))
        return -1;
    if (!write(text))
        return -1;
    if (piece.endsLine && !write(kCrLf))
        return -1;
    m_lineOpen = !piece.endsLine;
    if (!m_inHeader)
        return 1;
    if (piece.beginsLine && piece.endsLine && text.empty()) {
        m_header.append("\r\n");
        m_inHeader = false;
        m_headEnd = m_chunk.position;
        m_facts = ReadHeaderFacts(m_header);
        headerEnded = true;
        return 1;
    }
    bool kept = !escaped || KeepHeaderBytes(m_header, ">");
    kept = KeepHeaderBytes(m_header, text) && kept;
    if (piece.endsLine)
        kept = KeepHeaderBytes(m_header, kCrLf) && kept;
    m_headerCut = m_headerCut || !kept;
    return 1;
}

bool MailboxGroup::addRecords(const std::vector<std::int64_t>& starts, std::int64_t end,
                              MessageState state) {
    m_kind.type = m_chunk.existing ? m_chunk.existing->type : MailboxType::Other;
    Summary summary = m_fresh;
    summary.mailbox = &m_kind;
    int scanned;
    if (!m_headerCut) {
        // The head is all here: the summary is made from it as the store's
        // scanner makes it from the file (only the head matters for that).
        m_head.assign(m_separator).append(m_header);
        MessageScanner scanner(m_head);
        scanned = scanner.next(summary, false);
    } else {
        // A head too long to keep is read back from the file.
        BufferedFile reader(64 * 1024);
        if (!flushBlock() || m_chunk.out->file().Flush() < 0 ||
            reader.Open(m_chunk.out->path(), ModeRead) < 0)
            return false;
        MessageScanner scanner(reader, starts.front());
        scanned = scanner.next(summary, false);
    }
    summary.mailbox = nullptr;
    if (scanned < 0)
        return false;
    // Every part of a split message is summarised as its first part: the
    // later ones begin with the same head, or with none when the head
    // alone fills an entry.
    std::array<std::uint8_t, toc::RecordSize> record{};
    const int parts = static_cast<int>(starts.size());
    for (int k = 0; k < parts; ++k) {
        Summary entry = summary;
        entry.offset = starts[static_cast<std::size_t>(k)];
        entry.length =
            (k + 1 < parts ? starts[static_cast<std::size_t>(k) + 1] : end) - entry.offset;
        entry.state = state;
        if (parts > 1)
            MarkPartOfParts(entry, k + 1, parts);
        EncodeSummaryRecord(entry, record);
        if (m_chunk.records->file().WriteBytes(record.data(), record.size()) < 0)
            return false;
    }
    m_chunk.added += static_cast<std::size_t>(parts);
    return true;
}

int MailboxGroup::endMessage(MessageState state) {
    if (!m_anyText) {
        // A separator with nothing after it is no message.
        return takeBack(m_start) ? 0 : -1;
    }
    if (m_lineOpen) {
        // The last line ends as stored, in the kept header too.
        if (!write(kCrLf))
            return -1;
        if (m_inHeader && !KeepHeaderBytes(m_header, kCrLf))
            m_headerCut = true;
        m_lineOpen = false;
    }
    if (m_inHeader) {
        // A header that never ends gets the blank line the mail check adds.
        bool ended = false;
        if (piece(Piece{}, ended) < 0)
            return -1;
    }
    std::int64_t end = m_chunk.position;
    const std::uint64_t key = MessageKey(
        m_facts, m_header, end - m_start - static_cast<std::int64_t>(m_separator.size()));
    if (m_keys.contains(key)) {
        ++m_totals.duplicates;
        return takeBack(m_start) ? 0 : -1;
    }
    std::vector<std::int64_t> starts{m_start};
    bool headInFirstOnly = false;
    if (end - m_start > IncomingEntryLimit) {
        if (!flushBlock() || SplitIncomingEntry(m_chunk.out->file(), m_start, m_headEnd, end,
                                                starts, headInFirstOnly) < 0)
            return -1;
        m_chunk.position = end;
    }
    const std::size_t count = m_chunk.oldCount + m_chunk.added;
    if (count + starts.size() > MaxSummaries || m_chunk.oldSize + end > MaxMessageFileSize) {
        if (m_chunk.added == 0 && !m_chunk.existing) {
            (void)ErrorAlert(FormatString(Str::MailboxTooLarge, m_chunk.name,
                                          static_cast<long long>(MaxMessageFileSize)));
            return -1;
        }
        // The mailbox is full: the message moves on to the next of the
        // group, and the full one is committed once the message is there.
        if (!flushBlock())
            return -1;
        Chunk full = std::move(m_chunk);
        if (openNext() < 0)
            return -1;
        const std::int64_t delta = m_chunk.position - m_start;
        if (full.out->file().Flush() < 0 ||
            m_chunk.out->file().CopyRange(full.out->file(), m_start, end - m_start) < 0 ||
            full.out->file().Truncate(m_start) < 0)
            return -1;
        m_chunk.position += end - m_start;
        full.position = m_start;
        for (std::int64_t& offset : starts)
            offset += delta;
        m_start += delta;
        end += delta;
        if (full.added > 0 && commit(full) < 0)
            return -1;
    }
    if (!addRecords(starts, end, state))
        return -1;
    m_keys.insert(key);
    ++m_totals.messages;
    return 1;
}

// The table of contents of a chunk: its header, the summaries the mailbox
// has (none for a new one), and the new records with their offsets moved
// by `base`, where the new messages begin in the message file.
bool WriteChunkToc(BufferedFile& toc, const TocHeader& header, const Mailbox* existing,
                   BufferedFile& records, std::size_t added, std::int64_t base) {
    std::array<std::uint8_t, toc::HeaderSize> bytes{};
    EncodeTocHeader(header, bytes);
    if (toc.WriteBytes(bytes.data(), bytes.size()) < 0)
        return false;
    std::array<std::uint8_t, toc::RecordSize> record{};
    if (existing) {
        for (const SummaryPtr& summary : existing->summaries) {
            EncodeSummaryRecord(*summary, record);
            if (toc.WriteBytes(record.data(), record.size()) < 0)
                return false;
        }
    }
    if (records.Flush() < 0)
        return false;
    if (base == 0)
        return toc.CopyRange(records, 0, static_cast<std::int64_t>(added * toc::RecordSize)) >= 0;
    if (records.Seek(0) < 0)
        return false;
    for (std::size_t i = 0; i < added; ++i) {
        if (records.ReadBytes(record.data(), record.size()) != 1)
            return false;
        Summary summary;
        DecodeSummaryRecord(record, summary);
        summary.offset += base;
        EncodeSummaryRecord(summary, record);
        if (toc.WriteBytes(record.data(), record.size()) < 0)
            return false;
    }
    return true;
}

int MailboxGroup::commit(Chunk& chunk) {
    const int result = chunk.existing ? commitAppend(chunk) : [&] {
        BesideFile toc(m_directory);
        return toc.ok() ? commitNew(chunk, toc) : -1;
    }();
    if (result > 0)
        ++m_totals.mailboxes;
    return result;
}

int MailboxGroup::commitNew(Chunk& chunk, BesideFile& toc) {
    TocHeader header;
    header.name = chunk.name;
    header.count = static_cast<std::uint16_t>(chunk.added);
    if (chunk.out->file().Flush() < 0 ||
        !WriteChunkToc(toc.file(), header, nullptr, chunk.records->file(), chunk.added, 0))
        return -1;
    const std::string file = GenerateFileName(m_directory, chunk.name, EntryType::Mailbox);
    const std::string mbxPath = JoinPath(m_directory, file);
    // The table is complete on disk before either file is renamed.
    if (toc.file().Sync() < 0 || chunk.out->commit(mbxPath) < 0)
        return -1;
    chunk.out.reset();
    if (toc.commit(TocPathFor(mbxPath)) < 0)
        return -1;
    SyncDirectory(m_directory);
    return AddMapping(m_directory, chunk.name, EntryType::Mailbox, FileNameChoice::UseGiven, file)
               ? 1
               : -1;
}

int MailboxGroup::commitAppend(Chunk& chunk) {
    Mailbox& mailbox = *chunk.existing;
    // Nothing pumps events from here to the end, so the mailbox cannot
    // change under the append; what changed while the source was read
    // (a check adding to In, say) is written out first.
    if (!mailbox.summariesLoaded || !VerifyTocForWriting(mailbox))
        return -1;
    if (mailbox.dirty && !WriteToc(mailbox, TocPart::All))
        return -1;
    const std::size_t oldCount = mailbox.summaries.size();
    const std::size_t count = oldCount + chunk.added;
    struct stat info {};
    if (::stat(mailbox.mbxPath.c_str(), &info) != 0) {
        (void)ErrorAlert(FormatString(Str::ImportUnreadable, mailbox.mbxPath, ErrnoText(errno)));
        return -1;
    }
    // The new messages go after the file's end: bytes there that no
    // record covers stay as they are.
    const std::int64_t base = info.st_size;
    if (count > MaxSummaries || base + chunk.position > MaxMessageFileSize) {
        (void)ErrorAlert(FormatString(Str::ImportMailboxChanged, mailbox.name));
        return -1;
    }
    BesideFile toc(m_directory);
    if (!toc.ok() || chunk.out->file().Flush() < 0)
        return -1;
    TocHeader header = TocHeaderOf(mailbox);
    header.needsCompaction = mailbox.wastedSize != 0 || base != mailbox.totalSize ? 1 : 0;
    header.sortOrder = 0;
    header.count = static_cast<std::uint16_t>(count);
    if (!WriteChunkToc(toc.file(), header, &mailbox, chunk.records->file(), chunk.added, base) ||
        toc.file().Sync() < 0)
        return -1;

    GuardedAppend append;
    if (!append.begin(mailbox.mbxPath, base, info.st_mtim))
        return -1;
    {
        Descriptor mbx(::open(mailbox.mbxPath.c_str(), O_WRONLY | O_CLOEXEC));
        if (mbx.fd < 0 ||
            !CopyFileBytes(chunk.out->file().handle(), mbx.fd, base, chunk.position) ||
            ::fsync(mbx.fd) != 0) {
            (void)ErrorAlert(
                FormatString(Str::ExportWriteFailed, mailbox.mbxPath, ErrnoText(errno)));
            return -1;  // the append is undone
        }
    }
    if (toc.commit(mailbox.tocPath) < 0)
        return -1;
    SyncDirectory(m_directory);
    append.finished();
    chunk.out.reset();
    chunk.records.reset();

    if (!chunk.wasLoaded && MayUnload(mailbox)) {
        UnloadMailbox(mailbox);
        return 1;
    }
    // A window shows it: the new summaries join the loaded list.
    BufferedFile reader(64 * 1024);
    if (reader.Open(mailbox.tocPath, ModeRead) < 0 ||
        reader.Seek(toc::RecordPosition(oldCount)) < 0)
        return -1;
    std::array<std::uint8_t, toc::RecordSize> record{};
    for (std::size_t i = oldCount; i < count; ++i) {
        if (reader.ReadBytes(record.data(), record.size()) != 1)
            return -1;
        SummaryPtr summary = NewSummary(&mailbox);
        DecodeSummaryRecord(record, *summary);
        AddSummary(mailbox, summary);
    }
    mailbox.totalSize = base + chunk.position;
    mailbox.wastedSize = mailbox.totalSize - mailbox.usedSize;
    mailbox.needsCompaction = mailbox.wastedSize != 0;
    mailbox.sortOrder = 0;
    mailbox.dirty = false;
    return 1;
}

int MailboxGroup::finish() {
    if (!m_chunk.out) {
        // A source with no message still gives its mailbox.
        if (m_index > 0 || FindMapEntry(m_directory, m_base))
            return 1;
        if (openNext() < 0)
            return -1;
    }
    if (m_chunk.existing && m_chunk.added == 0)
        return 1;  // nothing new: the mailbox stays as it is
    if (!flushBlock())
        return -1;
    return commit(m_chunk);
}

// ---------------------------------------------------------------------------
// The sources

class Importer {
public:
    explicit Importer(ImportTotals& totals) : m_totals(totals) {}

    [[nodiscard]] int importMbox(const std::string& path, const std::string& directory,
                                 const std::string& name);
    [[nodiscard]] int importMaildir(const std::string& path, const std::string& directory,
                                    const std::string& name);
    [[nodiscard]] int importTree(const std::string& path, const std::string& directory);

private:
    // Shows progress and looks for Escape now and then: -2 when cancelled.
    int progress(const std::string& label, std::int64_t done, std::int64_t total) {
        if (done - m_lastProgress < kProgressStep && done != total)
            return 1;
        m_lastProgress = done;
        auto kb = [](std::int64_t bytes) {
            return static_cast<std::int32_t>(std::min<std::int64_t>(bytes / 1024, 0x7FFFFFFF));
        };
        ProgressMessage(label, kb(done), total > 0 ? kb(total) : -1);
        return PumpMessages() ? -2 : 1;
    }
    void problem(const std::string& text) {
        ++m_totals.problems;
        (void)ErrorAlert(text);
    }

    ImportTotals& m_totals;
    std::int64_t m_lastProgress = 0;
};

// Mailbox and folder names from file names: as names are entered, and at
// most as long as a table of contents keeps them.
std::string NameFromFile(std::string_view fileName) {
    while (!fileName.empty() && fileName.back() == '/')
        fileName.remove_suffix(1);
    std::size_t slash = fileName.rfind('/');
    if (slash != std::string_view::npos)
        fileName.remove_prefix(slash + 1);
    for (std::string_view extension : {".mbox", ".mbx"}) {
        if (fileName.size() > extension.size() &&
            StartsWithNoCase(fileName.substr(fileName.size() - extension.size()), extension))
            fileName.remove_suffix(extension.size());
    }
    std::string name = CleanDisplayName(fileName);
    if (name.size() > MaxDisplayName) {
        std::size_t cut = MaxDisplayName;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name.empty() ? std::string(GetString(Str::BatchImport)) : name;
}

bool IsMaildir(const std::string& path) {
    return IsDirectory(JoinPath(path, "cur")) || IsDirectory(JoinPath(path, "new"));
}

// Whether a first line can begin a message: a header field name and colon.
bool LooksLikeHeaderLine(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    for (char c : line.substr(0, colon)) {
        if (c <= ' ' || c > '~')
            return false;
    }
    return true;
}

// A byte range of a regular file, for the Content-Length check.
bool ReadAt(int fd, std::int64_t offset, char* buffer, std::size_t count, std::size_t& got) {
    got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd, buffer + got, count - got, offset + static_cast<std::int64_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Whether a Content-Length of `length` after `bodyStart` ends the body
// where the file ends or the next envelope line begins.
bool ContentLengthFits(int fd, std::int64_t fileSize, std::int64_t bodyStart, std::int64_t length) {
    const std::int64_t end = bodyStart + length;
    if (end > fileSize)
        return false;
    std::array<char, 8> bytes{};
    std::size_t got = 0;
    const std::int64_t from = length > 0 ? end - 1 : end;
    if (!ReadAt(fd, from, bytes.data(), bytes.size(), got))
        return false;
    std::string_view view(bytes.data(), got);
    if (length > 0) {
        if (view.empty() || view.front() != '\n')
            return false;
        view.remove_prefix(1);
    }
    if (view.empty())
        return true;  // the end of the file
    if (view.starts_with("\r\n"))
        view.remove_prefix(2);
    else if (view.starts_with("\n"))
        view.remove_prefix(1);
    return view.starts_with("From ");
}

MessageState StateOf(bool seen, bool answered) {
    if (answered)
        return MessageState::Replied;
    return seen ? MessageState::Read : MessageState::Unread;
}

int Importer::importMbox(const std::string& path, const std::string& directory,
                         const std::string& name) {
    Descriptor source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.fd < 0) {
        problem(FormatString(Str::ImportUnreadable, path, ErrnoText(errno)));
        return 0;
    }
    struct stat info {};
    (void)::fstat(source.fd, &info);
    const bool seekable = S_ISREG(info.st_mode);
    const std::int64_t size = seekable ? info.st_size : -1;
    const std::string label = FormatString(Str::ImportingFrom, path);
    m_lastProgress = -kProgressStep;
    if (progress(label, 0, size) < 0)
        return -2;

    SourceReader reader(source.fd);
    MailboxGroup group(directory, name, m_totals);
    if (group.prepare() < 0)
        return -1;
    Piece piece;
    bool started = false;  // the first envelope line was met
    bool inMessage = false;
    bool headerDone = false;
    bool pendingBlank = false;  // an empty line that may belong to the next envelope
    bool lastEnded = true;
    std::optional<std::int64_t> bodyEnd;  // a trusted Content-Length's end
    const Piece blank;

    auto begin = [&](const Piece& envelope) {
        std::int64_t when = envelope.endsLine ? ParseSeparator(envelope.text) : 0;
        if (when == 0)
            when = static_cast<std::int64_t>(std::time(nullptr));
        inMessage = true;
        headerDone = false;
        pendingBlank = false;
        bodyEnd.reset();
        return group.beginMessage(when);
    };
    auto end = [&] {
        inMessage = false;
        const HeaderFacts& facts = group.facts();
        return group.endMessage(StateOf(facts.seen, facts.answered));
    };

    bool skipRest = false;  // the rest of an envelope line longer than the buffer
    int result;
    for (;;) {
        // Runs of body lines with nothing to look at (neither an envelope,
        // a quoted one, nor a blank line that may end the message) are
        // taken many at a time.
        if (inMessage && headerDone && !bodyEnd && !pendingBlank && !skipRest) {
            const std::int64_t taken = group.plainLines(reader.ahead());
            if (taken < 0)
                return -1;
            if (taken > 0) {
                reader.consume(static_cast<std::size_t>(taken));
                lastEnded = true;
            }
        }
        if ((result = reader.next(piece)) != 1)
            break;
        if (progress(label, piece.offset, size) < 0)
            return -2;
        // Most lines are body lines with nothing to look at: neither an
        // envelope, a quoted one, nor a blank line that may end the message.
        if (inMessage && headerDone && !bodyEnd && !pendingBlank && !skipRest && piece.beginsLine &&
            piece.endsLine && !piece.text.empty() && piece.text[0] != 'F' && piece.text[0] != '>') {
            lastEnded = true;
            if (!group.bodyLine(piece.text))
                return -1;
            continue;
        }
        lastEnded = piece.endsLine;
        if (skipRest) {
            skipRest = !piece.endsLine;
            continue;
        }
        if (bodyEnd && piece.offset >= *bodyEnd) {
            bodyEnd.reset();
            if (inMessage && end() < 0)
                return -1;
        }
        const bool lineStart = piece.beginsLine;
        const bool fromLine = lineStart && BeginsFrom(piece.text);
        if (!inMessage) {
            if (lineStart && piece.endsLine && piece.text.empty())
                continue;  // blank lines before an envelope
            if (fromLine) {
                started = true;
                if (begin(piece) < 0)
                    return -1;
                skipRest = !piece.endsLine;
                continue;
            }
            if (!started) {
                problem(FormatString(Str::ImportNotMail, path));
                return 0;
            }
            // Text after a Content-Length body that no envelope begins is
            // kept, as a message of its own.
            if (begin(blank) < 0)
                return -1;
        }
        if (inMessage && fromLine && !bodyEnd && (pendingBlank || IsSeparatorLine(piece.text))) {
            if (end() < 0 || begin(piece) < 0)
                return -1;
            skipRest = !piece.endsLine;
            continue;
        }
        bool ended = false;
        if (pendingBlank) {
            pendingBlank = false;
            if (group.piece(blank, ended) < 0)
                return -1;
        }
        if (headerDone && !bodyEnd && lineStart && piece.endsLine && piece.text.empty()) {
            pendingBlank = true;
            continue;
        }
        Piece text = piece;
        if (!bodyEnd && lineStart && IsQuotedFrom(text.text))
            text.text.remove_prefix(1);
        if (group.piece(text, ended) < 0)
            return -1;
        if (ended) {
            headerDone = true;
            const HeaderFacts& facts = group.facts();
            if (facts.contentLength && seekable &&
                ContentLengthFits(source.fd, size, piece.next, *facts.contentLength)) {
                bodyEnd = piece.next + *facts.contentLength;
                if (*facts.contentLength == 0) {
                    bodyEnd.reset();
                    if (end() < 0)
                        return -1;
                }
            }
        }
    }
    if (result < 0) {
        problem(FormatString(Str::ImportUnreadable, path, reader.failure()));
        return -1;
    }
    if (inMessage) {
        const bool cutShort = !lastEnded || !headerDone || bodyEnd.has_value();
        bool ended = false;
        if (pendingBlank && group.piece(blank, ended) < 0)
            return -1;
        if (end() < 0)
            return -1;
        if (cutShort)
            problem(FormatString(Str::ImportTruncated, path));
    }
    if (progress(label, size, size) < 0)
        return -2;
    return group.finish();
}

int Importer::importMaildir(const std::string& path, const std::string& directory,
                            const std::string& name) {
    struct Item {
        std::string file;  // "cur/NAME" or "new/NAME"
        std::string order;
    };
    std::vector<Item> items;
    std::vector<std::string> subfolders;
    for (const char* sub : {"new", "cur"}) {
        DIR* dir = ::opendir(JoinPath(path, sub).c_str());
        if (dir == nullptr)
            continue;
        while (dirent* entry = ::readdir(dir)) {
            std::string file = entry->d_name;
            if (file.empty() || file[0] == '.')
                continue;
            std::string order = file.substr(0, file.find(':'));
            items.push_back(Item{std::string(sub) + "/" + file, std::move(order)});
        }
        ::closedir(dir);
    }
    // Maildir++ keeps subfolders as ".NAME" directories of the root.
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string file = entry->d_name;
            if (file.size() > 1 && file[0] == '.' && file != ".." &&
                IsMaildir(JoinPath(path, file)))
                subfolders.push_back(file);
        }
        ::closedir(dir);
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.order < b.order; });
    std::sort(subfolders.begin(), subfolders.end());

    const std::string label = FormatString(Str::ImportingFrom, path);
    MailboxGroup group(directory, name, m_totals);
    if (group.prepare() < 0)
        return -1;
    m_lastProgress = -kProgressStep;
    std::int64_t done = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string file = JoinPath(path, items[i].file);
        if (progress(label, done, -1) < 0)
            return -2;
        Descriptor source(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat info {};
        if (source.fd < 0 || ::fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            problem(FormatString(Str::ImportNotMessage, file, name));
            continue;
        }
        SourceReader reader(source.fd);
        Piece piece;
        int result = reader.next(piece);
        std::int64_t when = info.st_mtim.tv_sec;
        if (result == 1 && piece.text.starts_with("From ") && piece.endsLine) {
            // An envelope line some programs leave at the top.
            if (std::int64_t seconds = ParseSeparator(piece.text); seconds != 0)
                when = seconds;
            result = reader.next(piece);
        }
        if (result < 0) {
            problem(FormatString(Str::ImportUnreadable, file, reader.failure()));
            continue;
        }
        if (result == 0 || !LooksLikeHeaderLine(piece.text)) {
            problem(FormatString(Str::ImportNotMessage, file, name));
            continue;
        }
        if (group.beginMessage(when) < 0)
            return -1;
        do {
            bool ended = false;
            if (group.piece(piece, ended) < 0)
                return -1;
            done += piece.next - piece.offset;
        } while ((result = reader.next(piece)) == 1);
        if (result < 0) {
            problem(FormatString(Str::ImportUnreadable, file, reader.failure()));
            return -1;
        }
        std::string_view flags;
        if (std::size_t info2 = items[i].file.find(":2,"); info2 != std::string::npos)
            flags = std::string_view(items[i].file).substr(info2 + 3);
        const bool answered = flags.find('R') != std::string_view::npos;
        const bool seen = flags.find('S') != std::string_view::npos;
        if (group.endMessage(StateOf(seen, answered)) < 0)
            return -1;
    }
    if (group.finish() < 0)
        return -1;
    for (const std::string& sub : subfolders) {
        int result = importMaildir(JoinPath(path, sub), directory, NameFromFile(sub.substr(1)));
        if (result < 0)
            return result;
    }
    return 1;
}

// The folder `name` of `directory`, made when missing; none after an alert.
std::optional<std::string> EnsureFolder(const std::string& directory, const std::string& name) {
    std::optional<MapEntry> entry = FindMapEntry(directory, name);
    if (!entry) {
        if (CreateMailboxOrFolder(directory, name, CreateKind::Folder) < 0)
            return std::nullopt;
        entry = FindMapEntry(directory, name);
        if (!entry)
            return std::nullopt;
    }
    if (entry->type != EntryType::Folder) {
        (void)ErrorAlert(FormatString(Str::ImportNameTaken, name));
        return std::nullopt;
    }
    return FolderDirectory(directory, *entry);
}

int Importer::importTree(const std::string& path, const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string file = entry->d_name;
            if (!file.empty() && file[0] != '.')
                names.push_back(file);
        }
        ::closedir(dir);
    } else {
        problem(FormatString(Str::ImportUnreadable, path, ErrnoText(errno)));
        return 0;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& file : names) {
        const std::string child = JoinPath(path, file);
        struct stat info {};
        if (::lstat(child.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
            continue;  // links are not followed: no loops, nothing outside the tree
        int result = 1;
        if (S_ISREG(info.st_mode)) {
            // Only a file that begins like an mbox file becomes a mailbox.
            Descriptor fd(::open(child.c_str(), O_RDONLY | O_CLOEXEC));
            std::array<char, 5> head{};
            std::size_t got = 0;
            if (fd.fd < 0 || !ReadAt(fd.fd, 0, head.data(), head.size(), got) ||
                std::string_view(head.data(), got) != "From ") {
                problem(FormatString(Str::ImportNotMail, child));
                continue;
            }
            result = importMbox(child, directory, NameFromFile(file));
        } else if (S_ISDIR(info.st_mode)) {
            if (IsMaildir(child)) {
                result = importMaildir(child, directory, NameFromFile(file));
            } else {
                std::optional<std::string> folder = EnsureFolder(directory, NameFromFile(file));
                if (!folder) {
                    ++m_totals.problems;
                    continue;
                }
                result = importTree(child, *folder);
            }
        }
        if (result < 0)
            return result;
    }
    return 1;
}

}  // namespace

int ImportMail(const std::string& source, const ImportOptions& options, ImportTotals& totals) {
    const std::string directory =
        options.directory.empty() ? dataDirectory() : WithTrailingSeparator(options.directory);
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) {
        (void)ErrorAlert(FormatString(Str::ImportUnreadable, source, ErrnoText(errno)));
        return -1;
    }
    WaitCursor wait;
    ProgressShow();
    Importer importer(totals);
    int result;
    if (!S_ISDIR(info.st_mode)) {
        const std::string name = options.name.empty() ? NameFromFile(source) : options.name;
        result = importer.importMbox(source, directory, name);
    } else if (IsMaildir(source)) {
        const std::string name = options.name.empty() ? NameFromFile(source) : options.name;
        result = importer.importMaildir(source, directory, name);
    } else {
        const std::string name = options.name.empty() ? NameFromFile(source) : options.name;
        std::optional<std::string> folder = EnsureFolder(directory, name);
        result = folder ? importer.importTree(source, *folder) : -1;
    }
    ProgressHide();
    // A source with nothing to import was reported (totals.problems).
    return result == 0 ? 1 : result;
}

// ---------------------------------------------------------------------------
// Export

namespace {

// The address of a header value: what <...> holds, else the first word
// with an '@'.
std::string AddressOf(std::string_view value) {
    std::size_t open = value.find('<');
    if (open != std::string_view::npos) {
        std::size_t close = value.find('>', open);
        if (close != std::string_view::npos)
            return std::string(Trim(value.substr(open + 1, close - open - 1)));
    }
    while (!value.empty()) {
        value = Trim(value);
        std::size_t end = value.find_first_of(" \t,");
        std::string_view word = value.substr(0, end);
        if (word.find('@') != std::string_view::npos)
            return std::string(word);
        if (end == std::string_view::npos)
            break;
        value.remove_prefix(end);
    }
    return {};
}

// The envelope sender of a message: Return-Path, else From, else
// MAILER-DAEMON; never with a blank in it.
std::string EnvelopeSender(const std::vector<std::string>& header) {
    std::string from;
    std::string returnPath;
    for (const std::string& line : header) {
        if (returnPath.empty() && StartsWithNoCase(line, "return-path:"))
            returnPath = AddressOf(std::string_view(line).substr(12));
        else if (from.empty() && StartsWithNoCase(line, "from:"))
            from = AddressOf(std::string_view(line).substr(5));
    }
    std::string sender = !returnPath.empty() ? returnPath : from;
    if (sender.empty() || sender.find_first_of(" \t") != std::string::npos)
        sender = "MAILER-DAEMON";
    return sender;
}

// The asctime part of a stored separator line ("Wed Dec 23 08:27:55 2026");
// `fallback` when the line is none.
std::string EnvelopeDate(std::string_view separator, std::int64_t seconds) {
    if (separator.starts_with("From ")) {
        std::string_view rest = separator.substr(5);
        rest = Trim(rest);
        std::size_t blank = rest.find_first_of(" \t");
        if (blank != std::string_view::npos) {
            std::string_view date = Trim(rest.substr(blank));
            if (!date.empty())
                return std::string(date);
        }
    }
    std::string line = SeparatorLine(seconds > 0 ? seconds : std::time(nullptr));
    std::string_view view = line;
    while (!view.empty() && (view.back() == '\n' || view.back() == '\r'))
        view.remove_suffix(1);
    return std::string(view.substr(std::string_view("From ???@??? ").size()));
}

// A stored line as other programs read it: the ">" the store put before a
// line that would pass for a separator (behind any number of ">"s) comes
// off again.
std::string_view Unescaped(std::string_view line) {
    if (line.size() > 1 && line.front() == '>' && NeedsStoreEscape(line.substr(1)))
        return line.substr(1);
    return line;
}

// Reads one stored entry line by line (in pieces for very long lines).
class EntryReader {
public:
    // `position`: where the file stands (-1: unknown); entries read in a
    // row need no seek, which would drop the read-ahead.
    EntryReader(BufferedFile& file, const Summary& summary, std::int64_t& position)
        : m_file(file), m_left(summary.length), m_position(position) {
        m_ok = position == summary.offset || file.Seek(summary.offset) >= 0;
        position = m_ok ? summary.offset : -1;
    }
    // 1 with a piece, 0 at the end of the entry, -1 on error.
    int next(std::string& line, bool& beginsLine, bool& ended) {
        if (!m_ok)
            return -1;
        if (m_left <= 0)
            return 0;
        std::int64_t got = m_file.ReadLine(
            line, static_cast<std::size_t>(std::min<std::int64_t>(m_left, 64 * 1024)));
        if (got <= 0) {
            m_position = -1;
            return got < 0 ? -1 : 0;
        }
        m_left -= got;
        m_position += got;
        beginsLine = m_lineStart;
        ended = m_file.lastLineEnded();
        m_lineStart = ended;
        return 1;
    }

private:
    BufferedFile& m_file;
    std::int64_t m_left;
    std::int64_t& m_position;
    bool m_ok = false;
    bool m_lineStart = true;
};

struct StoredLine {
    std::string text;
    bool beginsLine = true;
    bool ended = true;
};

// Reads the separator line and the header (kept up to kKeptHeader bytes;
// the rest of a longer header stays to be read as body). 1, 0, -1.
int ReadEntryHead(EntryReader& reader, std::string& separator, std::vector<StoredLine>& header,
                  bool& headerComplete) {
    header.clear();
    separator.clear();
    headerComplete = false;
    StoredLine line;
    int result = reader.next(line.text, line.beginsLine, line.ended);
    if (result <= 0)
        return result;
    separator = line.text;
    while (line.ended == false &&
           (result = reader.next(line.text, line.beginsLine, line.ended)) == 1) {
    }
    std::size_t kept = 0;
    while ((result = reader.next(line.text, line.beginsLine, line.ended)) == 1) {
        header.push_back(line);
        kept += line.text.size();
        if (line.beginsLine && line.ended && line.text.empty()) {
            headerComplete = true;
            return 1;
        }
        if (kept > kKeptHeader)
            return 1;
    }
    return result < 0 ? -1 : 1;
}

bool IsStatusLine(const StoredLine& line) {
    return line.beginsLine &&
           (StartsWithNoCase(line.text, "status:") || StartsWithNoCase(line.text, "x-status:"));
}

std::string_view MaildirFlags(MessageState state) {
    switch (state) {
        case MessageState::Unread:
            return "";
        case MessageState::Read:
        case MessageState::Sent:
        case MessageState::Unsent:
            return "S";
        case MessageState::Replied:
            return "RS";
        case MessageState::Forwarded:
        case MessageState::Redirected:
            return "PS";
        case MessageState::NotSendable:
        case MessageState::Sendable:
        case MessageState::Queued:
            return "D";
    }
    return "";
}

class Exporter {
public:
    Exporter(Mailbox& mailbox, const std::string& path) : m_mailbox(mailbox), m_path(path) {}

    long long toMbox(ReplaceExisting replace);
    long long toMaildir();

private:
    int progress(std::size_t done) {
        if (done % 256 != 0)
            return 1;
        ProgressMessage(m_label, static_cast<std::int32_t>(done),
                        static_cast<std::int32_t>(m_mailbox.summaries.size()));
        return PumpMessages() ? -2 : 1;
    }

    Mailbox& m_mailbox;
    std::string m_path;
    std::string m_label = FormatString(Str::ExportingTo, m_path);
};

long long Exporter::toMbox(ReplaceExisting replace) {
    if (replace == ReplaceExisting::No && FileExists(m_path)) {
        (void)ErrorAlert(FormatString(Str::ExportExists, m_path));
        return -1;
    }
    std::string directory = DirectoryOf(m_path);
    if (directory.empty())
        directory = "./";
    BesideFile out(directory);
    if (!out.ok())
        return -1;
    BufferedFile source(kBufferSize);
    if (source.Open(m_mailbox.mbxPath, ModeRead) < 0)
        return -1;
    BufferedFile& file = out.file();
    std::int64_t position = 0;
    std::string separator;
    std::vector<StoredLine> header;
    StoredLine line;
    long long written = 0;
    auto put = [&](const StoredLine& piece) {
        std::string_view text = piece.text;
        // mboxrd: a line of ">"s and "From " gets one ">" more. The store's
        // own escape of a separator-like line already is that ">".
        if (piece.beginsLine && Unescaped(text).size() == text.size() && IsFromLine(text) &&
            file.WriteBytes(">") < 0)
            return false;
        return file.WriteBytes(text) >= 0 && (!piece.ended || file.WriteBytes("\n") >= 0);
    };
    for (const SummaryPtr& summary : m_mailbox.summaries) {
        if (progress(static_cast<std::size_t>(written)) < 0)
            return -2;
        EntryReader reader(source, *summary, position);
        bool complete = false;
        int result = ReadEntryHead(reader, separator, header, complete);
        if (result < 0)
            return -1;
        std::vector<std::string> fields;
        for (const StoredLine& field : header)
            fields.push_back(field.text);
        std::string envelope = "From " + EnvelopeSender(fields) + " " +
                               EnvelopeDate(separator, summary->seconds) + "\n";
        if (written > 0 && file.WriteBytes("\n") < 0)
            return -1;
        if (file.WriteBytes(envelope) < 0)
            return -1;
        // The state as mbox readers keep it: the message's own Status and
        // X-Status lines when they say the same, new ones otherwise.
        const MessageState state = summary->state;
        const bool seen = state != MessageState::Unread && state != MessageState::Sendable &&
                          state != MessageState::NotSendable && state != MessageState::Queued;
        const bool answered = state == MessageState::Replied;
        std::string headerText;
        for (const StoredLine& field : header)
            headerText.append(field.text).append("\r\n");
        const HeaderFacts facts = ReadHeaderFacts(headerText);
        const bool rewrite = complete && (facts.seen != seen || facts.answered != answered);
        bool skipping = false;  // the continuation lines of a dropped status field
        for (std::size_t i = 0; i < header.size(); ++i) {
            const StoredLine& field = header[i];
            const bool last = complete && i + 1 == header.size();
            if (last && rewrite) {
                if (seen && file.WriteBytes("Status: RO\n") < 0)
                    return -1;
                if (answered && file.WriteBytes("X-Status: A\n") < 0)
                    return -1;
            } else if (rewrite && IsStatusLine(field)) {
                skipping = true;
                continue;
            } else if (skipping && field.beginsLine && !field.text.empty() &&
                       (field.text[0] == ' ' || field.text[0] == '\t')) {
                continue;
            }
            skipping = false;
            if (!put(field))
                return -1;
        }
        bool beginsLine = true, ended = true;
        while ((result = reader.next(line.text, beginsLine, ended)) == 1) {
            line.beginsLine = beginsLine;
            line.ended = ended;
            if (!put(line))
                return -1;
        }
        if (result < 0)
            return -1;
        ++written;
    }
    if (out.commit(m_path) < 0)
        return -1;
    SyncDirectory(directory);
    return written;
}

long long Exporter::toMaildir() {
    for (const char* sub : {"", "tmp", "new", "cur"}) {
        std::string dir = *sub ? JoinPath(m_path, sub) : m_path;
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            (void)ErrorAlert(FormatString(Str::ExportWriteFailed, dir, ErrnoText(errno)));
            return -1;
        }
    }
    BufferedFile source(kBufferSize);
    if (source.Open(m_mailbox.mbxPath, ModeRead) < 0)
        return -1;
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) != 0)
        std::strcpy(host.data(), "localhost");
    // '/' and ':' have meanings in Maildir names.
    for (char& c : host) {
        if (c == '/' || c == ':')
            c = '_';
    }
    const long long now = static_cast<long long>(std::time(nullptr));
    long long written = 0;
    std::int64_t position = 0;
    std::string line;
    for (const SummaryPtr& summary : m_mailbox.summaries) {
        if (progress(static_cast<std::size_t>(written)) < 0)
            return -2;
        std::string unique = FormatText("%lld.P%dQ%lld.%s", now, static_cast<int>(::getpid()),
                                        written + 1, host.data());
        std::string temporary = JoinPath(JoinPath(m_path, "tmp"), unique);
        BufferedFile out(kBufferSize);
        if (out.Open(temporary, ModeWriteCreateTruncate) < 0)
            return -1;
        EntryReader reader(source, *summary, position);
        bool beginsLine = true, ended = true;
        bool first = true;
        int result;
        while ((result = reader.next(line, beginsLine, ended)) == 1) {
            if (first) {
                // The separator line is the store's, not the message's.
                first = !ended;
                continue;
            }
            std::string_view text = beginsLine ? Unescaped(line) : std::string_view(line);
            if (out.WriteBytes(text) < 0 || (ended && out.WriteBytes("\n") < 0))
                return -1;
        }
        if (result < 0 || out.Sync() < 0 || out.Close() < 0) {
            (void)::unlink(temporary.c_str());
            return -1;
        }
        const std::string_view flags = MaildirFlags(summary->state);
        const bool unread = summary->state == MessageState::Unread;
        std::string target =
            unread ? JoinPath(JoinPath(m_path, "new"), unique)
                   : JoinPath(JoinPath(m_path, "cur"), unique + ":2," + std::string(flags));
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            (void)ErrorAlert(FormatString(Str::ExportWriteFailed, target, ErrnoText(errno)));
            (void)::unlink(temporary.c_str());
            return -1;
        }
        ++written;
    }
    SyncDirectory(JoinPath(m_path, "new"));
    SyncDirectory(JoinPath(m_path, "cur"));
    return written;
}

}  // namespace

long long ExportMailbox(Mailbox& mailbox, ExportFormat format, const std::string& path,
                        ReplaceExisting replace) {
    if (!mailbox.summariesLoaded && !ReadToc(mailbox, TocPart::All))
        return -1;
    WaitCursor wait;
    ProgressShow();
    Exporter exporter(mailbox, path);
    long long result =
        format == ExportFormat::Mboxrd ? exporter.toMbox(replace) : exporter.toMaildir();
    ProgressHide();
    return result;
}

// ---------------------------------------------------------------------------
// Batch commands

namespace {

std::string OptionText(Str id) {
    return std::string(StringText(Id(id)));
}

int UsageOf(Str name, Str arguments) {
    std::string command = OptionText(name);
    std::string words = OptionText(arguments);
    std::fputs(FormatString(Str::BatchCommandUsage, command, words).c_str(), stderr);
    return 2;
}

}  // namespace

int RunBatchImport(std::span<const std::string> arguments, std::FILE* out) {
    std::string source;
    ImportOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == OptionText(Str::OptionTo) && i + 1 < arguments.size()) {
            options.name = CleanDisplayName(arguments[++i]);
        } else if (word == OptionText(Str::OptionDecodeAttachments)) {
            // Decoding is the mail check's, in a library the store is not
            // built on; rather than store the mail otherwise than asked,
            // the import is refused.
            std::fputs(GetString(Str::ImportNoDecoding).c_str(), stderr);
            return 2;
        } else if (source.empty() && !word.starts_with("--")) {
            source = word;
        } else {
            return UsageOf(Str::BatchImport, Str::BatchImportArguments);
        }
    }
    if (source.empty())
        return UsageOf(Str::BatchImport, Str::BatchImportArguments);
    ImportTotals totals;
    const int result = ImportMail(source, options, totals);
    const std::string shown = options.name.empty() ? NameFromFile(source) : options.name;
    if (result > 0) {
        std::fputs(FormatString(Str::ImportDone, totals.messages, shown, totals.duplicates).c_str(),
                   out);
    }
    UnloadAllMailboxes();
    if (result < 0)
        return 1;
    return totals.problems > 0 ? 1 : 0;
}

int RunBatchExport(std::span<const std::string> arguments, std::FILE* out) {
    std::string name;
    std::string target;
    std::optional<ExportFormat> format;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if ((word == OptionText(Str::OptionMbox) || word == OptionText(Str::OptionMaildir)) &&
            i + 1 < arguments.size() && !format) {
            format =
                word == OptionText(Str::OptionMbox) ? ExportFormat::Mboxrd : ExportFormat::Maildir;
            target = arguments[++i];
        } else if (name.empty() && !word.starts_with("--")) {
            name = word;
        } else {
            return UsageOf(Str::BatchExport, Str::BatchExportArguments);
        }
    }
    if (name.empty())
        return UsageOf(Str::BatchExport, Str::BatchExportArguments);
    if (!format) {
        std::fputs(GetString(Str::ExportNeedsTarget).c_str(), stderr);
        return 2;
    }
    // The mailbox by its name anywhere in the tree, as list finds it.
    MailboxPtr mailbox;
    MailboxWalk walk(dataDirectory());
    while (std::optional<TreeMailbox> found = walk.next()) {
        if (found->entry.name == name) {
            mailbox = OpenMailbox(found->directory, found->entry.name);
            break;
        }
    }
    if (!mailbox) {
        std::fputs(FormatString(Str::BatchFindNoMailbox, name).c_str(), stderr);
        return 1;
    }
    long long written = ExportMailbox(*mailbox, *format, target);
    if (written >= 0)
        std::fputs(FormatString(Str::ExportDone, written, name, target).c_str(), out);
    UnloadAllMailboxes();
    return written >= 0 ? 0 : 1;
}

}  // namespace nollex
