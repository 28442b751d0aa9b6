#include "store/store_commands.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/encoded_words.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "store/compaction.h"
#include "store/mailbox_tree.h"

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
        return next == std::size(kExpected);
    }

    void write(std::string& out, char status, unsigned priority, std::string_view sender,
               std::string_view dateText, std::string_view subject) const {
        char digits[8];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + priority % 10);
            priority /= 10;
        } while (priority != 0);
        std::reverse(digits, digits + n);
        const std::string_view values[] = {std::string_view(&status, 1),
                                           std::string_view(digits, n), sender, dateText, subject};
        for (std::size_t i = 0; i < m_conversions.size(); ++i) {
            const Conversion& c = m_conversions[i];
            out += c.literal;
            std::string_view value = values[i];
            if (i >= 2) {
                // printf's %s ends at a NUL and its precision counts bytes.
                value = value.substr(0, std::min(value.find('\0'), c.precision));
            }
            std::size_t pad = c.width > value.size() ? c.width - value.size() : 0;
            if (!c.left)
                out.append(pad, ' ');
            out += value;
            if (c.left)
                out.append(pad, ' ');
        }
        out += m_tail;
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
};

// A text field of a record: up to its NUL, at most width - 1 bytes.
std::string_view FieldText(const std::uint8_t* at, std::size_t width) {
    const char* text = reinterpret_cast<const char*>(at);
    const void* nul = std::memchr(text, 0, width);
    return {text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : width - 1};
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
            }
        }
        close(fd);
    }
    ~MappedFile() {
        if (m_data)
            munmap(const_cast<std::uint8_t*>(m_data), m_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    [[nodiscard]] bool ok() const { return m_data != nullptr; }
    [[nodiscard]] const std::uint8_t* data() const { return m_data; }

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size;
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

// Lists a mailbox that is not loaded straight from its table of contents
// when the table passes every check a full read makes (its version, its
// size against its count, every record inside the message file, not older
// than the message file beyond the leeway). -1 when it does not, or cannot
// be read: the caller then opens the mailbox, which asks and recovers.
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
    std::string text;
    text.reserve(std::size_t{header.count} * 100);
    std::string sender, subject;
    for (std::size_t i = 0; i < header.count; ++i) {
        const std::uint8_t* record = bytes + toc::RecordPosition(i);
        RecordExtent extent = DecodeRecordExtent(
            std::span<const std::uint8_t, toc::RecordSize>(record, toc::RecordSize));
        if (extent.offset < 0 || extent.length <= 0 || extent.offset + extent.length > mbx->size)
            return -1;  // damaged: the full open reports it
        std::uint16_t state = static_cast<std::uint16_t>(record[toc::RecordStateOffset] |
                                                         (record[toc::RecordStateOffset + 1] << 8));
        unsigned priority = static_cast<unsigned>(record[toc::RecordPriorityOffset] |
                                                  (record[toc::RecordPriorityOffset + 1] << 8));
        std::string_view storedSender = FieldText(record + toc::RecordSenderOffset, SenderWidth);
        std::string_view storedSubject = FieldText(record + toc::RecordSubjectOffset, SubjectWidth);
        std::string_view shownSender = TrimmedBlanks(storedSender);
        if (NeedsDecoding(storedSender)) {
            sender = ReadableHeaderText(storedSender, SenderWidth - 1);
            shownSender = sender;
        }
        std::string_view shownSubject = storedSubject;
        if (NeedsDecoding(storedSubject)) {
            subject = DecodeEncodedWords(storedSubject);
            shownSubject = subject;
        }
        writer.write(text, state < states.size() ? states[state] : '?', priority, shownSender,
                     FieldText(record + toc::RecordDateTextOffset, DateTextWidth), shownSubject);
        text += '\n';
    }
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size())
        return -1;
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
        if (int listed = ListFromTable(directory + file, out); listed >= 0)
            return listed;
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
            if (int listed = ListFromTable(mbxPath, out); listed >= 0)
                return listed;
        }
        mailbox = OpenMailbox(dataDirectory(), name);
    }
    if (!mailbox) {
        return -1;
    }
    for (const SummaryPtr& summary : mailbox->summaries) {
        // Tables written before summaries were decoded may hold encoded words.
        std::string sender = ReadableHeaderText(summary->sender, SenderWidth - 1);
        std::string subject = DecodeEncodedWords(summary->subject);
        std::string line = FormatString(Str::ListLineFormat, StatusCharacter(summary->state),
                                        int{summary->priority}, sender.c_str(),
                                        summary->dateText.c_str(), subject.c_str());
        std::fprintf(out, "%s\n", line.c_str());
    }
    return static_cast<int>(mailbox->summaries.size());
}

}  // namespace nollex
