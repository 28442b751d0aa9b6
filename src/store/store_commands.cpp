#include "store/store_commands.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/encoded_words.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "store/compaction.h"
#include "store/mailbox_tree.h"
#include "store/mapping_guard.h"

namespace nollex {

namespace {

// `skipped`: set when a mailbox was left as it was (a damaged table that was
// not rebuilt, a table that could not be read).
int CompactTree(const std::string& directory, bool& skipped) {
    CompactionRun run;
    if (!run.ok())
        return 0;
    MailboxWalk walk(directory);
    if (!walk.rootReadable())
        return 0;
    while (std::optional<TreeMailbox> mailbox = walk.next()) {
        int result =
            CompactMailboxFile(mailbox->directory, mailbox->entry.file, mailbox->entry.name);
        if (result == CompactStop)
            return CompactStop;
        if (result == CompactSkipped)
            skipped = true;
    }
    return 1;
}

}  // namespace

int CompactAll(const std::string& directory) {
    bool skipped = false;
    return CompactTree(directory, skipped);
}

int BatchCompact(const std::optional<std::string>& name, std::FILE* out) {
    struct Report {
        explicit Report(std::FILE* out) {
            compactionHooks().compacted = [out](Mailbox& mailbox, std::int64_t sizeBefore) {
                std::fputs(FormatString(Str::BatchCompacted, mailbox.name.c_str(),
                                        static_cast<long long>(sizeBefore),
                                        static_cast<long long>(mailbox.totalSize))
                               .c_str(),
                           out);
                std::fputc('\n', out);
            };
        }
        ~Report() { compactionHooks().compacted = nullptr; }
        Report(const Report&) = delete;
        Report& operator=(const Report&) = delete;
    } report(out);

    ScanMailboxTree(dataDirectory());
    if (!name) {
        bool skipped = false;
        return CompactTree(dataDirectory(), skipped) == 1 && !skipped ? 0 : 1;
    }
    MailboxPtr mailbox = OpenMailbox(dataDirectory(), *name, OpenScope::Full);
    if (!mailbox)
        return 1;
    return CompactMailbox(*mailbox) == CompactDone ? 0 : 1;
}

namespace {

// The listing line as the string table gives it ("%c %d  %-20.63s ..."),
// parsed once: literal text and conversions for the five values of a line.
// The summaries are written straight from the table's records into one
// buffer, without a printf call or an allocation per line.
// The lines of a listing, gathered and written in large pieces.
class ListOutput {
public:
    explicit ListOutput(std::FILE* out) : m_out(out), m_buffer(kPiece) {}

    // Room for `size` more bytes, the lines gathered so far written first
    // when it is short; commit() then takes the bytes written up to `end`.
    char* reserve(std::size_t size) {
        if (m_used + size > m_buffer.size()) {
            flush();
            if (size > m_buffer.size())
                m_buffer.resize(size);
        }
        return m_buffer.data() + m_used;
    }
    void commit(const char* end) { m_used = static_cast<std::size_t>(end - m_buffer.data()); }
    // False when anything could not be written.
    bool flush() {
        if (m_used > 0 && std::fwrite(m_buffer.data(), 1, m_used, m_out) != m_used)
            m_failed = true;
        m_used = 0;
        return !m_failed;
    }

private:
    static constexpr std::size_t kPiece = 256 << 10;
    std::FILE* m_out;
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
    bool m_failed = false;
};

class ListLineWriter {
public:
    // False when the format holds a conversion other than one %c, one %d and
    // then %s for each text (each with an optional '-', width and precision).
    bool parse(std::string_view format) {
        static constexpr char kExpected[] = {'c', 'd', 's', 's', 's'};
        std::size_t next = 0;
        std::string literal;
        for (std::size_t i = 0; i < format.size(); ++i) {
            if (format[i] != '%') {
                literal += format[i];
                continue;
            }
            if (i + 1 < format.size() && format[i + 1] == '%') {
                literal += '%';
                ++i;
                continue;
            }
            Conversion conversion;
            conversion.literal = std::move(literal);
            literal.clear();
            ++i;
            if (i < format.size() && format[i] == '-') {
                conversion.left = true;
                ++i;
            }
            while (i < format.size() && format[i] >= '0' && format[i] <= '9')
                conversion.width =
                    conversion.width * 10 + static_cast<std::size_t>(format[i++] - '0');
            if (i < format.size() && format[i] == '.') {
                conversion.precision = 0;
                ++i;
                while (i < format.size() && format[i] >= '0' && format[i] <= '9')
                    conversion.precision =
                        conversion.precision * 10 + static_cast<std::size_t>(format[i++] - '0');
            }
            if (i >= format.size() || next >= std::size(kExpected) || format[i] != kExpected[next])
                return false;
            ++next;
            m_conversions.push_back(std::move(conversion));
        }
        m_tail = std::move(literal);
        // The literals, the widths' room and the line end.
        m_fixedLength = m_tail.size() + 1;
        for (const Conversion& c : m_conversions)
            m_fixedLength += c.literal.size() + c.width;
        return next == std::size(kExpected);
    }

    // Appends one line (without its line end). `cutAtNul`: the texts may
    // hold a NUL, where printf's %s would end them.
    void write(ListOutput& out, char status, unsigned priority, std::string_view sender,
               std::string_view dateText, std::string_view subject, bool cutAtNul) const {
        char digits[12];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + priority % 10);
            priority /= 10;
        } while (priority != 0);
        std::reverse(digits, digits + n);
        std::string_view values[] = {std::string_view(&status, 1), std::string_view(digits, n),
                                     sender, dateText, subject};
        std::size_t needed = m_fixedLength;
        for (std::size_t i = 0; i < m_conversions.size(); ++i) {
            if (i >= 2) {
                // printf's precision counts bytes.
                if (cutAtNul)
                    values[i] = values[i].substr(0, values[i].find('\0'));
                values[i] = values[i].substr(0, m_conversions[i].precision);
            }
            needed += values[i].size();
        }
        char* at = out.reserve(needed);
        // (An empty view may have no data pointer at all.)
        auto put = [&at](std::string_view text) {
            if (!text.empty()) {
                std::memcpy(at, text.data(), text.size());
                at += text.size();
            }
        };
        for (std::size_t i = 0; i < m_conversions.size(); ++i) {
            const Conversion& c = m_conversions[i];
            put(c.literal);
            const std::string_view value = values[i];
            const std::size_t pad = c.width > value.size() ? c.width - value.size() : 0;
            if (!c.left) {
                std::memset(at, ' ', pad);
                at += pad;
            }
            put(value);
            if (c.left) {
                std::memset(at, ' ', pad);
                at += pad;
            }
        }
        put(m_tail);
        *at++ = '\n';
        out.commit(at);
    }

private:
    struct Conversion {
        std::string literal;  // the text before it
        bool left = false;
        std::size_t width = 0;
        std::size_t precision = std::string_view::npos;
    };
    std::vector<Conversion> m_conversions;
    std::string m_tail;
    std::size_t m_fixedLength = 1;
};

// A text field of a record: up to its NUL, at most width - 1 bytes. The
// fields are 32 or 64 bytes wide: looked at 16 bytes at a time in place,
// cheaper than a call for every field of every record.
std::string_view FieldText(const std::uint8_t* at, std::size_t width) {
    const char* text = reinterpret_cast<const char*>(at);
#if defined(__SSE2__)
    if (width % 16 == 0) {
        for (std::size_t i = 0; i < width; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
            if (const int nuls = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())))
                return {text,
                        std::min(i + static_cast<std::size_t>(__builtin_ctz(nuls)), width - 1)};
        }
        return {text, width - 1};
    }
#endif
    const void* nul = std::memchr(text, 0, width);
    return {text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : width - 1};
}

// The signed 32-bit little-endian number at `at`.
std::int64_t Int32At(const std::uint8_t* at) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
        static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24);
}

bool NeedsDecoding(std::string_view text);

// A sender or subject field of a record: its text, and whether decoding
// can change it (NeedsDecoding), found in one pass over the field.
struct FieldFacts {
    std::string_view text;
    bool needsDecoding = false;
};
FieldFacts FieldAt(const std::uint8_t* at, std::size_t width) {
    FieldFacts facts;
    facts.text = FieldText(at, width);
#if defined(__SSE2__)
    if (width % 16 == 0) {
        // A line break, or "=" followed by "?" (the byte after the field is
        // the next field's, or the record's reserved bytes: in the table).
        unsigned long long marks = 0;
        for (std::size_t i = 0; i < width; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i + 1));
            const __m128i hits =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                             _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('=')),
                                           _mm_cmpeq_epi8(next, _mm_set1_epi8('?'))));
            marks |= static_cast<unsigned long long>(_mm_movemask_epi8(hits)) << i;
        }
        // Only marks inside the text count; an "=" that ends the text has
        // no "?" after it there.
        const std::size_t n = facts.text.size();
        const unsigned long long inside = n >= 64 ? ~0ull : (1ull << n) - 1;
        unsigned long long found = marks & inside;
        if (n > 0 && n < width && ((found >> (n - 1)) & 1) != 0 && facts.text[n - 1] == '=')
            found &= ~(1ull << (n - 1));
        facts.needsDecoding = found != 0;
        return facts;
    }
#endif
    facts.needsDecoding = NeedsDecoding(facts.text);
    return facts;
}

// What the listing shows of a stored sender or subject: encoded words
// decoded (tables written before summaries were decoded may hold them). A
// text with no encoded word and no line break is shown as it is stored, with
// the sender's blanks trimmed, which is what decoding would give.
bool NeedsDecoding(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n' || (c == '=' && i + 1 < text.size() && text[i + 1] == '?'))
            return true;
    }
    return false;
}
std::string_view TrimmedBlanks(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A read-only mapping of a whole file of a known size.
class MappedFile {
public:
    MappedFile(const std::string& path, std::int64_t size)
        : m_size(static_cast<std::size_t>(size)) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info {};
        if (fstat(fd, &info) == 0 && info.st_size == size && size > 0) {
            void* at = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (at != MAP_FAILED) {
                (void)madvise(at, m_size, MADV_SEQUENTIAL);
                m_data = static_cast<const std::uint8_t*>(at);
                m_guard = std::make_unique<MappingGuard>(at, m_size);
            }
        }
        close(fd);
    }
    ~MappedFile() {
        m_guard.reset();
        if (m_data)
            munmap(const_cast<std::uint8_t*>(m_data), m_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    [[nodiscard]] bool ok() const { return m_data != nullptr; }
    // Whether another program cut the file short while it was read.
    [[nodiscard]] bool cutShort() const { return m_guard && m_guard->cutShort(); }
    [[nodiscard]] const std::uint8_t* data() const { return m_data; }

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size;
    std::unique_ptr<MappingGuard> m_guard;
};

struct FileStat {
    std::int64_t size = 0;
    std::int64_t modified = 0;
};
std::optional<FileStat> StatOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStat{info.st_size, info.st_mtim.tv_sec};
}

// The listing could not be written: nothing to go on with.
constexpr int kListWriteFailed = -2;

// Lists a mailbox that is not loaded straight from its table of contents
// when the table passes every check a full read makes (its version, its
// size against its count, every record inside the message file, not older
// than the message file beyond the leeway). -1 when it does not, or cannot
// be read: the caller then opens the mailbox, which asks and recovers;
// kListWriteFailed when the listing could not be written.
int ListFromTable(const std::string& mbxPath, std::FILE* out) {
    const std::string tocPath = TocPathFor(mbxPath);
    if (FindLoadedMailbox(tocPath))
        return -1;
    std::optional<FileStat> mbx = StatOf(mbxPath);
    std::optional<FileStat> toc = StatOf(tocPath);
    if (!mbx || !toc || toc->size < static_cast<std::int64_t>(toc::HeaderSize))
        return -1;
    if (mbx->modified > toc->modified + GetSettingLong(SettingId::TocDateLeeway))
        return -1;
    ListLineWriter writer;
    if (!writer.parse(StringText(Id(Str::ListLineFormat))))
        return -1;

    // The table is mapped rather than read: it is walked once, front to back.
    MappedFile table(tocPath, toc->size);
    if (!table.ok())
        return -1;
    const std::uint8_t* bytes = table.data();
    TocHeader header =
        DecodeTocHeader(std::span<const std::uint8_t, toc::HeaderSize>(bytes, toc::HeaderSize));
    if (header.version != toc::CurrentVersion || toc->size != toc::RecordPosition(header.count))
        return -1;
    const std::string_view states = StringText(Id(Str::StatusCharacters));
    // Every record is checked before anything is written: a damaged table
    // goes to the full open, which reports it and lists what it recovers.
    for (std::size_t i = 0; i < header.count; ++i) {
        const std::uint8_t* record = bytes + toc::RecordPosition(i);
        const std::int64_t offset = Int32At(record + toc::RecordOffsetOffset);
        const std::int64_t length = Int32At(record + toc::RecordLengthOffset);
        if (offset < 0 || length <= 0 || offset + length > mbx->size)
            return -1;
    }
    if (table.cutShort())
        return -1;
    // Written in pieces: a buffer for the whole list would cost more in
    // fresh pages than the writes do.
    ListOutput lines(out);
    std::string sender, subject;
    for (std::size_t i = 0; i < header.count; ++i) {
        const std::uint8_t* record = bytes + toc::RecordPosition(i);
        std::uint16_t state = static_cast<std::uint16_t>(record[toc::RecordStateOffset] |
                                                         (record[toc::RecordStateOffset + 1] << 8));
        unsigned priority = static_cast<unsigned>(record[toc::RecordPriorityOffset] |
                                                  (record[toc::RecordPriorityOffset + 1] << 8));
        const FieldFacts storedSender = FieldAt(record + toc::RecordSenderOffset, SenderWidth);
        const FieldFacts storedSubject = FieldAt(record + toc::RecordSubjectOffset, SubjectWidth);
        std::string_view shownSender = TrimmedBlanks(storedSender.text);
        if (storedSender.needsDecoding) {
            sender = ReadableHeaderText(storedSender.text, SenderWidth - 1);
            shownSender = sender;
        }
        std::string_view shownSubject = storedSubject.text;
        if (storedSubject.needsDecoding) {
            subject = DecodeEncodedWords(storedSubject.text);
            shownSubject = subject;
        }
        writer.write(lines, state < states.size() ? states[state] : '?', priority, shownSender,
                     FieldText(record + toc::RecordDateTextOffset, DateTextWidth), shownSubject,
                     false);
    }
    if (!lines.flush())
        return kListWriteFailed;
    if (table.cutShort()) {
        ErrorAlert(FormatString(Str::CouldNotReadFromFile, tocPath.c_str()));
        return kListWriteFailed;
    }
    return static_cast<int>(header.count);
}

}  // namespace

int ListMailboxSummaries(const std::string& name, std::FILE* out) {
    MailboxPtr mailbox;
    if (ContainsSeparator(name)) {
        // A path. The mailbox keeps its display name (the one its directory
        // maps the file to, else the one in its table's header, else the
        // base name), never the file name: a table of contents rewritten
        // while it is open (a recovery, a stale table) stores that name.
        std::string directory = DirectoryOf(name);
        std::string file = FileNameOf(FindIgnoringCase(directory, FileNameOf(name)));
        if (int listed = ListFromTable(directory + file, out); listed != -1)
            return listed >= 0 ? listed : -1;
        std::optional<std::string> mapped = MapFileToName(directory + file, PathKind::File);
        if (!mapped) {
            std::string base = file.substr(0, file.rfind('.'));
            mailbox = OpenMailboxFile(directory, file, base, OpenScope::HeaderOnly);
            if (!mailbox) {
                return -1;
            }
            mapped = mailbox->name.empty() ? base : mailbox->name;
        }
        mailbox = OpenMailboxFile(directory, file, *mapped);
    } else {
        std::optional<std::string> file = MapNameToFile(dataDirectory(), name);
        if (file) {
            std::string mbxPath = FindIgnoringCase(dataDirectory(), *file);
            if (int listed = ListFromTable(mbxPath, out); listed != -1)
                return listed >= 0 ? listed : -1;
        }
        mailbox = OpenMailbox(dataDirectory(), name);
    }
    if (!mailbox) {
        return -1;
    }
    // The same lines as a listing from the table (a table just rebuilt
    // lists as it will list from the file).
    ListLineWriter writer;
    const bool direct = writer.parse(StringText(Id(Str::ListLineFormat)));
    ListOutput lines(out);
    std::string sender, subject;
    for (const SummaryPtr& summary : mailbox->summaries) {
        // Tables written before summaries were decoded may hold encoded words.
        std::string_view shownSender = TrimmedBlanks(summary->sender);
        shownSender = shownSender.substr(0, Utf8CutPoint(shownSender, SenderWidth - 1));
        if (NeedsDecoding(summary->sender)) {
            sender = ReadableHeaderText(summary->sender, SenderWidth - 1);
            shownSender = sender;
        }
        std::string_view shownSubject = summary->subject;
        if (NeedsDecoding(summary->subject)) {
            subject = DecodeEncodedWords(summary->subject);
            shownSubject = subject;
        }
        if (direct) {
            writer.write(lines, StatusCharacter(summary->state), summary->priority, shownSender,
                         summary->dateText, shownSubject, true);
            continue;
        }
        std::string line =
            FormatString(Str::ListLineFormat, StatusCharacter(summary->state),
                         int{summary->priority}, std::string(shownSender).c_str(),
                         summary->dateText.c_str(), std::string(shownSubject).c_str());
        std::fprintf(out, "%s\n", line.c_str());
    }
    if (!lines.flush())
        return -1;
    return static_cast<int>(mailbox->summaries.size());
}

}  // namespace nollex
