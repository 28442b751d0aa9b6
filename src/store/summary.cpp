#include "store/summary.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/buffered_file.h"
#include "core/encoded_words.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "store/dates.h"
#include "store/mailbox.h"
#include "store/mapping_guard.h"

namespace nollex {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAscii(text[i]) != LowerAscii(prefix[i])) {
            return false;
        }
    }
    return true;
}

void NotifyChanged(Summary& summary) {
    summary.displayLine.clear();
    if (summary.mailbox != nullptr) {
        summary.mailbox->dirty = true;
    }
    if (storeHooks().summaryChanged) {
        storeHooks().summaryChanged(summary);
    }
}

void SetText(Summary& summary, std::string& field, std::string_view text, std::size_t width) {
    text = CutToField(text, width);
    if (field != text) {
        field.assign(text);
        NotifyChanged(summary);
    }
}

// The number at the start of `text` the way atoi reads it (blanks, a sign,
// digits); none when there are no digits.
bool ReadDecimal(std::string_view text, long& value) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::size_t digits = 0;
    long result = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (result < 100000) {  // enough to tell 1-5 from anything else
            result = result * 10 + (text[i] - '0');
        }
        ++i;
        ++digits;
    }
    value = negative ? -result : result;
    return digits > 0;
}

std::uint16_t ValidPriority(long value) {
    return (value >= PriorityHighest && value <= PriorityLowest) ? static_cast<std::uint16_t>(value)
                                                                 : PriorityNormal;
}

}  // namespace

char StatusCharacter(MessageState state) {
    std::string_view table = StringText(Id(Str::StatusCharacters));
    auto index = static_cast<std::size_t>(state);
    return index < table.size() ? table[index] : '?';
}

SummaryPtr NewSummary(Mailbox* mailbox) {
    auto summary = std::make_shared<Summary>();
    summary->mailbox = mailbox;
    if (GetSettingBool(SettingId::ShowAllHeaders)) {
        summary->flags = FlagShowAllHeaders;
    }
    return summary;
}

std::string_view CutToField(std::string_view text, std::size_t width) {
    // The record keeps a NUL-terminated text: a NUL ends it there too. A
    // UTF-8 character is never cut in two.
    text = text.substr(0, text.find('\0'));
    return text.substr(0, Utf8CutPoint(text, width - 1));
}

void SetState(Summary& summary, MessageState state) {
    if (summary.state != state) {
        summary.state = state;
        NotifyChanged(summary);
    }
}

void SetPriority(Summary& summary, std::uint16_t priority) {
    priority = ValidPriority(priority);
    if (summary.priority != priority) {
        summary.priority = priority;
        NotifyChanged(summary);
        if (storeHooks().priorityChanged) {
            storeHooks().priorityChanged(summary);
        }
    }
}

void SetSender(Summary& summary, std::string_view sender) {
    SetText(summary, summary.sender, sender, SenderWidth);
}

void SetSubject(Summary& summary, std::string_view subject) {
    SetText(summary, summary.subject, subject, SubjectWidth);
}

void SetDateText(Summary& summary, std::string_view dateText) {
    SetText(summary, summary.dateText, dateText, DateTextWidth);
}

const std::string& DescribeMessage(Summary& summary) {
    // Tables written before summaries were decoded may hold encoded words.
    std::string sender = DecodeEncodedWords(summary.sender);
    if (sender.empty()) {
        sender = GetString(IsOutgoingState(summary.state) ? Str::NoRecipient : Str::NoSender);
    }
    std::string subject =
        summary.subject.empty() ? GetString(Str::NoSubject) : DecodeEncodedWords(summary.subject);
    // The format keeps 19 bytes of the sender and 30 of the subject: cut them
    // first where no character is split.
    sender.resize(Utf8CutPoint(sender, 19));
    subject.resize(Utf8CutPoint(subject, 30));
    summary.displayLine =
        FormatString(Str::DescriptionFormat, sender.c_str(), summary.dateText.empty() ? "" : ", ",
                     summary.dateText.c_str(), subject.c_str());
    return summary.displayLine;
}

std::string DisplayNameOf(std::string_view headerValue) {
    std::string_view text = headerValue;
    if (std::size_t byWayOf = text.find("(by way of "); byWayOf != std::string_view::npos) {
        text = text.substr(0, byWayOf);
    }
    text = TrimBlanks(text);

    // One pass keeping a parenthesis depth, a quote flag (toggled only
    // outside parentheses and angle brackets) and an angle flag; `start` and
    // `end` bracket the name found so far.
    std::size_t start = 0;
    std::size_t end = text.size();
    std::size_t angleAt = std::string_view::npos;
    int depth = 0;
    bool inQuotes = false;
    std::string name;
    bool haveName = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool inAngle = angleAt != std::string_view::npos;
        if (c == '"' && depth == 0 && !inAngle) {
            inQuotes = !inQuotes;
        } else if (inQuotes) {
            continue;
        } else if (c == '<' && depth == 0 && !inAngle) {
            if (i != 0) {
                end = i;
            }
            angleAt = i;
        } else if (c == '>' && inAngle) {
            if (angleAt == 0 && i + 1 == text.size()) {
                name.assign(text.substr(1, i - 1));  // "<addr>" alone
            } else if (angleAt == 0) {
                name.assign(text.substr(i + 1));  // "<addr> Name"
            } else {
                name.assign(text.substr(start, end - start));  // "Name <addr> more"
                name.append(text.substr(i + 1));
            }
            haveName = true;
            break;
        } else if (c == '(' && !inAngle) {
            if (depth == 0) {
                start = i + 1;
            }
            ++depth;
        } else if (c == ')' && depth > 0) {
            if (depth == 1) {
                end = i;
                break;
            }
            --depth;
        }
    }
    if (!haveName) {
        name.assign(text.substr(start, end >= start ? end - start : 0));
    }

    std::string_view result = TrimBlanks(name);
    if (!result.empty() && (result.front() == '"' || result.front() == '(')) {
        result.remove_prefix(1);
        if (!result.empty() && (result.back() == '"' || result.back() == ')')) {
            result.remove_suffix(1);
        }
        result = TrimBlanks(result);
    }
    return std::string(result);
}

// ---- MessageScanner --------------------------------------------------------

namespace {

constexpr std::size_t ReadChunk = 128 * 1024;

// Header names and flag settings, read from the tables once per scanner.
struct ScanTexts {
    std::string date = GetString(Str::DateHeader);
    std::string from = GetString(Str::From);
    std::string to = GetString(Str::To);
    std::string cc = GetString(Str::Cc);
    std::string bcc = GetString(Str::Bcc);
    std::string subject = GetString(Str::Subject);
    std::string status = GetString(Str::Status);
    std::string replyTo = GetString(Str::ReplyTo);
    std::string priority = GetString(Str::XPriority);
    std::string xAttachments = GetString(Str::XAttachments);
    std::string attachments = GetString(Str::AttachmentsHeader);
    std::string attachmentConverted = GetString(Str::AttachmentConverted);

    // Bytes (either case) that begin one of the header names above. Most
    // header lines (Received:, Message-ID:, continuation lines) begin with
    // none of them, and the chain of name tests is skipped for them.
    std::array<bool, 256> headerFirstBytes = [this] {
        std::array<bool, 256> bytes{};
        for (const std::string* name : {&date, &from, &to, &cc, &bcc, &subject, &status, &replyTo,
                                        &priority, &xAttachments, &attachments}) {
            if (name->empty()) {
                bytes.fill(true);  // an empty name would match every line
                break;
            }
            auto first = static_cast<unsigned char>(LowerAscii((*name)[0]));
            bytes[first] = true;
            bytes[first >= 'a' && first <= 'z' ? first - 32 : first] = true;
        }
        return bytes;
    }();

    [[nodiscard]] bool mayNameHeader(char first) const {
        return headerFirstBytes[static_cast<unsigned char>(first)];
    }
};

const ScanTexts& scanTexts() {
    static const ScanTexts texts;
    return texts;
}

std::uint16_t OptionFlagsFromSettings() {
    struct Option {
        SettingId setting;
        std::uint16_t flag;
    };
    static constexpr Option options[] = {
        {SettingId::UseSignature, FlagUseSignature}, {SettingId::SendMIME, FlagMime},
        {SettingId::SendUuencode, FlagUuencode},     {SettingId::UseQP, FlagQuotedPrintable},
        {SettingId::WordWrap, FlagWordWrap},         {SettingId::TabsInBody, FlagTabsInBody},
        {SettingId::KeepCopies, FlagKeepCopy},       {SettingId::TextAsDoc, FlagTextAsDocument},
    };
    std::uint16_t flags = 0;
    for (const Option& option : options) {
        if (GetSettingBool(option.setting)) {
            flags |= option.flag;
        }
    }
    return flags;
}

}  // namespace

MessageScanner::MessageScanner(BufferedFile& file, std::int64_t start, Source source)
    : m_file(file),
      m_lineStart(start),
      m_nextPosition(start),
      m_data(nullptr),
      m_capacity(ReadChunk + PieceCapacity + 2),
      m_bufferPosition(start),
      m_rebuildFlags(OptionFlagsFromSettings()) {
    // Bytes a writer left in the file's own buffer must reach the file
    // before the scanner reads past them.
    (void)m_file.Flush();
    struct stat info {};
    if (source == Source::Mapped && ::fstat(m_file.handle(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size > start && start >= 0) {
        const auto size = static_cast<std::size_t>(info.st_size);
        void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, m_file.handle(), 0);
        if (at != MAP_FAILED) {
            // One pass front to back: read ahead, and drop what was read.
            (void)::madvise(at, size, MADV_SEQUENTIAL);
            m_data = static_cast<const char*>(at);
            m_mappedSize = size;
            m_guard = std::make_unique<MappingGuard>(at, size);
            m_bufferPosition = 0;
            m_cursor = static_cast<std::size_t>(start);
            m_end = size;
            return;
        }
    }
    m_buffer.reset(new char[m_capacity]);
    m_data = m_buffer.get();
}

namespace {

// What an in-memory scanner refers to as its file: nothing is read from it.
BufferedFile& NoFile() {
    static BufferedFile none;
    return none;
}

}  // namespace

MessageScanner::MessageScanner(std::string_view bytes)
    : m_file(NoFile()),
      m_lineStart(0),
      m_nextPosition(0),
      m_data(bytes.data()),
      m_capacity(0),
      m_bufferPosition(0),
      m_rebuildFlags(0),
      m_inMemory(true) {
    m_end = bytes.size();
}

MessageScanner::~MessageScanner() {
    m_guard.reset();
    if (m_mappedSize != 0) {
        ::munmap(const_cast<char*>(m_data), m_mappedSize);
    }
}

int MessageScanner::fill() {
    if (m_inMemory) {
        return 0;
    }
    if (m_mappedSize != 0) {
        // The whole file is in view, unless another program cut it short
        // meanwhile: what was read of it then cannot be trusted.
        if (m_guard->cutShort()) {
            ErrorAlert(FormatString(Str::CouldNotReadFromFile, m_file.path().c_str()));
            return -1;
        }
        return 0;
    }
    if (m_cursor > 0) {
        std::memmove(m_buffer.get(), m_buffer.get() + m_cursor, m_end - m_cursor);
        m_bufferPosition += static_cast<std::int64_t>(m_cursor);
        m_end -= m_cursor;
        m_cursor = 0;
    }
    ssize_t got;
    do {
        got = ::pread(m_file.handle(), m_buffer.get() + m_end, m_capacity - m_end,
                      m_bufferPosition + static_cast<std::int64_t>(m_end));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        ErrorAlert(FormatString(Str::CouldNotReadFromFile, m_file.path().c_str()));
        return -1;
    }
    m_end += static_cast<std::size_t>(got);
    return got > 0 ? 1 : 0;
}

namespace {

// A piece needs up to 512 bytes of text plus CR LF in view.
constexpr std::size_t PieceWindow = MessageScanner::PieceCapacity + 2;

struct PieceExtent {
    std::size_t length;    // of the text, CR LF / LF removed
    std::size_t consumed;  // bytes up to the next piece
    bool endsLine;
};

// Where the piece beginning at `begin` ends, with `available` bytes in view
// (at least PieceWindow of them unless the file ends sooner).
PieceExtent MeasurePiece(const char* begin, std::size_t available) {
    constexpr std::size_t capacity = MessageScanner::PieceCapacity;
    std::size_t look = std::min(available, PieceWindow);
    const void* lf = std::memchr(begin, '\n', look);
    if (lf != nullptr) {
        std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
        std::size_t consumed = length + 1;
        if (length > 0 && begin[length - 1] == '\r') {
            --length;
        }
        if (length > capacity) {
            return {capacity, capacity, false};
        }
        return {length, consumed, true};
    }
    if (available <= capacity) {
        // The last line of the file, without a line end.
        std::size_t length = available;
        if (length > 0 && begin[length - 1] == '\r') {
            --length;
        }
        return {length, available, true};
    }
    return {capacity, capacity, false};
}

}  // namespace

int MessageScanner::readPiece(Piece& piece) {
    m_lineStart = m_nextPosition;
    bool atEnd = false;
    while (!atEnd && m_end - m_cursor < PieceWindow) {
        int filled = fill();
        if (filled < 0) {
            return filled;
        }
        atEnd = filled == 0;
    }
    std::size_t available = m_end - m_cursor;
    if (available == 0) {
        return 0;
    }
    const char* begin = m_data + m_cursor;
    PieceExtent extent = MeasurePiece(begin, available);
    piece.text = std::string_view(begin, extent.length);
    piece.beginsLine = m_nextBeginsLine;
    m_nextBeginsLine = extent.endsLine;
    m_cursor += extent.consumed;
    m_nextPosition += static_cast<std::int64_t>(extent.consumed);
    return 1;
}

namespace {

// Which line starts the body scan stops at for a closer look: "Fr" (every
// separator begins "From ") and, with attachment lines, the first two
// letters of the attachment text in either case. Testing two bytes instead
// of one lets the scan pass over the many ordinary lines that begin with an
// F or an A. A text whose first two characters are not both letters cannot
// use the case-bit test; the scan then stops at every line.
struct LineFilter {
    bool everyLine = false;
    char attachmentFirst = 0;  // lower case; 0 (which no byte with the case bit equals): none
    char attachmentSecond = 0;
};

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

LineFilter FilterFor(bool attachmentLines) {
    LineFilter filter;
    if (attachmentLines) {
        const std::string& text = scanTexts().attachmentConverted;
        if (text.size() < 2 || !IsLetter(text[0]) || !IsLetter(text[1])) {
            filter.everyLine = true;
        } else {
            filter.attachmentFirst = LowerAscii(text[0]);
            filter.attachmentSecond = LowerAscii(text[1]);
        }
    }
    return filter;
}

// The filter on the first bytes of a line; `second` is -1 when the byte is
// not in view yet (the line is then looked at).
bool Accepts(const LineFilter& filter, char first, int second) {
    constexpr char caseBit = 0x20;
    auto is = [&](char wanted, bool ignoreCase) {
        return second < 0 || (ignoreCase ? static_cast<char>(second | caseBit)
                                         : static_cast<char>(second)) == wanted;
    };
    return filter.everyLine || (first == 'F' && is('r', false)) ||
           (static_cast<char>(first | caseBit) == filter.attachmentFirst &&
            is(filter.attachmentSecond, true));
}

#if defined(__SSE2__)
// The vector forms test 32 positions at a time: a LF at i, and the filter's
// pair at i + 1 and i + 2. They return the first such LF, or where fewer
// than 34 bytes remain in view (the caller finishes one byte at a time).
std::size_t FindFilteredSse2(const char* data, std::size_t at, std::size_t end,
                             const LineFilter& filter) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i upperF = _mm_set1_epi8('F');
    const __m128i lowerR = _mm_set1_epi8('r');
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i first = _mm_set1_epi8(filter.attachmentFirst);
    const __m128i second = _mm_set1_epi8(filter.attachmentSecond);
    auto hits = [&](std::size_t offset) {
        auto load = [&](std::size_t from) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
        };
        __m128i here = load(offset);
        __m128i next = load(offset + 1);
        __m128i after = load(offset + 2);
        __m128i separator =
            _mm_and_si128(_mm_cmpeq_epi8(next, upperF), _mm_cmpeq_epi8(after, lowerR));
        __m128i attachment = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(next, caseBit), first),
                                           _mm_cmpeq_epi8(_mm_or_si128(after, caseBit), second));
        return _mm_and_si128(_mm_cmpeq_epi8(here, lf), _mm_or_si128(separator, attachment));
    };
    for (; at + 34 <= end; at += 32) {
        __m128i low = hits(at);
        __m128i high = hits(at + 16);
        if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) {
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(low)) |
                        (static_cast<unsigned>(_mm_movemask_epi8(high)) << 16);
            return at + static_cast<std::size_t>(__builtin_ctz(mask));
        }
    }
    return at;
}
#endif

#if defined(__x86_64__)
#define NOLLEX_SCAN_AVX2 1
// The same on 256-bit vectors, for processors that have them (chosen when
// the program runs; the build itself targets plain x86-64).
__attribute__((target("avx2"))) std::size_t FindFilteredAvx2(const char* data, std::size_t at,
                                                             std::size_t end,
                                                             const LineFilter& filter) {
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i upperF = _mm256_set1_epi8('F');
    const __m256i lowerR = _mm256_set1_epi8('r');
    const __m256i caseBit = _mm256_set1_epi8(0x20);
    const __m256i first = _mm256_set1_epi8(filter.attachmentFirst);
    const __m256i second = _mm256_set1_epi8(filter.attachmentSecond);
    for (; at + 34 <= end; at += 32) {
        // (A lambda here would not inherit the function's target.)
        __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 1));
        __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 2));
        __m256i separator =
            _mm256_and_si256(_mm256_cmpeq_epi8(next, upperF), _mm256_cmpeq_epi8(after, lowerR));
        __m256i attachment =
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(next, caseBit), first),
                             _mm256_cmpeq_epi8(_mm256_or_si256(after, caseBit), second));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(here, lf), _mm256_or_si256(separator, attachment))));
        if (mask != 0) {
            return at + static_cast<std::size_t>(__builtin_ctz(mask));
        }
    }
    return at;
}

bool HaveAvx2() {
    static const bool have = [] {
        __builtin_cpu_init();  // in case a scan runs before the constructors that set it up
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
}
#endif

// The first position in (from, end) that begins a line (follows a LF) and
// passes the filter, or `end`. The byte at `from` itself is not tested.
std::size_t FindFilteredLine(const char* data, std::size_t from, std::size_t end,
                             const LineFilter& filter) {
    std::size_t at = from;  // tests data[at] == LF and the bytes after it
    if (!filter.everyLine) {
#if defined(NOLLEX_SCAN_AVX2)
        at = HaveAvx2() ? FindFilteredAvx2(data, at, end, filter)
                        : FindFilteredSse2(data, at, end, filter);
#elif defined(__SSE2__)
        at = FindFilteredSse2(data, at, end, filter);
#endif
    }
    for (; at + 1 < end; ++at) {
        int second = at + 2 < end ? static_cast<unsigned char>(data[at + 2]) : -1;
        if (data[at] == '\n' && Accepts(filter, data[at + 1], second)) {
            return at + 1;
        }
    }
    return end;
}

bool Agrees(std::string_view view, std::string_view text, bool ignoreCase) {
    std::size_t n = std::min(view.size(), text.size());
    for (std::size_t i = 0; i < n; ++i) {
        char a = ignoreCase ? LowerAscii(view[i]) : view[i];
        char b = ignoreCase ? LowerAscii(text[i]) : text[i];
        if (a != b) {
            return false;
        }
    }
    return true;
}

// What the body scan makes of a line that passed the filter.
struct LineLook {
    enum Kind { Pass, Stop, Separator } kind = Pass;
    PieceExtent extent{};      // of the separator line
    std::int64_t seconds = 0;  // its time
};

// Looks at the line beginning at `begin` with `available` bytes in view. A
// separator is tested in full when its whole piece is in view (the body
// lines beginning "From " that are message text, common in some mail, then
// cost no more than the test); an attachment line, or a line whose bytes run
// out before the test can tell, stops the scan so that readPiece and the
// full tests take it. A piece is a prefix of the bytes in view, so a line
// whose bytes differ from both texts is passed over exactly as its piece
// would be.
LineLook LookAtLine(const char* begin, std::size_t available, bool attachmentLines) {
    constexpr std::string_view separator = "From ";
    std::string_view view(begin, available);
    LineLook look;
    if (Agrees(view, separator, false)) {
        if (available < PieceWindow) {
            look.kind = LineLook::Stop;
            return look;
        }
        PieceExtent extent = MeasurePiece(begin, available);
        if (std::int64_t seconds = ParseSeparator(view.substr(0, extent.length)); seconds != 0) {
            look.kind = LineLook::Separator;
            look.extent = extent;
            look.seconds = seconds;
            return look;
        }
    }
    if (attachmentLines && Agrees(view, scanTexts().attachmentConverted, true)) {
        look.kind = LineLook::Stop;
    }
    return look;
}

// Senders and subjects are kept readable: encoded words decoded to UTF-8,
// cut at a character boundary (an encoded word cut in its middle could
// never be read again).
constexpr std::size_t MaxFoldedField = 2048;

// Whether decoding can change the text: only a line break (unfolding) or
// an encoded word's "=?" does. Most senders and subjects have neither, and
// are then taken as they are.
bool NeedsDecoding(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n' || (c == '=' && i + 1 < text.size() && text[i + 1] == '?'))
            return true;
    }
    return false;
}

std::string ReadableSender(std::string_view value) {
    const std::string name = DisplayNameOf(value);
    if (!NeedsDecoding(name))
        return std::string(CutToField(TrimBlanks(name), SenderWidth));
    return std::string(CutToField(TrimBlanks(DecodeEncodedWords(name)), SenderWidth));
}

std::string ReadableSubject(std::string_view value) {
    const std::string_view trimmed = TrimBlanks(value);
    if (!NeedsDecoding(trimmed))
        return std::string(CutToField(TrimBlanks(trimmed), SubjectWidth));
    return std::string(CutToField(TrimBlanks(DecodeEncodedWords(trimmed)), SubjectWidth));
}

}  // namespace

// A separator line found here is read as readPiece would read it, and its
// time is left in m_pendingSeparator for next() (which keeps it 0 while it
// reads a message).
int MessageScanner::skipBody(bool attachmentLines) {
    for (;;) {
        if (m_cursor < m_end) {
            const char* data = m_data;
            auto lookAt = [&](std::size_t at) {
                return LookAtLine(data + at, m_end - at, attachmentLines);
            };
            std::size_t found = m_cursor;
            LineLook look;
            if (m_nextBeginsLine) {
                look = lookAt(found);
            }
            if (look.kind == LineLook::Pass) {
                const LineFilter filter = FilterFor(attachmentLines);
                do {
                    found = FindFilteredLine(data, found, m_end, filter);
                } while (found < m_end && (look = lookAt(found)).kind == LineLook::Pass);
            }
            // Without a line that may matter, everything in view is passed
            // over; whether the next byte begins a line depends on the last one.
            bool beginsLine = found < m_end || data[m_end - 1] == '\n';
            m_nextPosition += static_cast<std::int64_t>(found - m_cursor);
            m_cursor = found;
            m_nextBeginsLine = beginsLine;
            if (look.kind == LineLook::Separator) {
                m_lineStart = m_nextPosition;
                m_cursor += look.extent.consumed;
                m_nextPosition += static_cast<std::int64_t>(look.extent.consumed);
                m_nextBeginsLine = look.extent.endsLine;
                m_pendingSeparator = look.seconds;
            }
            if (found < m_end) {
                return 1;
            }
        }
        int filled = fill();
        if (filled <= 0) {
            return filled;
        }
    }
}

int MessageScanner::next(Summary& summary, bool rebuild) {
    const ScanTexts& texts = scanTexts();
    MailboxType type = summary.mailbox != nullptr ? summary.mailbox->type : MailboxType::Other;
    bool isOut = type == MailboxType::Out;
    bool isIn = type == MailboxType::In;

    Piece piece;
    if (m_pendingSeparator == 0) {
        int result = readPiece(piece);
        if (result < 1) {
            return result;
        }
        summary.seconds =
            (piece.beginsLine && piece.text.starts_with("From ")) ? ParseSeparator(piece.text) : 0;
    } else {
        summary.seconds = m_pendingSeparator;  // the separator that ended the last message
        m_pendingSeparator = 0;
    }
    if (isOut) {
        summary.state = MessageState::NotSendable;
    } else if (rebuild) {
        summary.state = isIn ? MessageState::Unread : MessageState::Read;
    }
    summary.offset = m_lineStart;
    bool inHeaders = true;
    bool sawHeaderLine = false;
    // The sender or subject field whose continuation lines may follow, and
    // its value so far.
    enum class Folding { None, Sender, Subject } folding = Folding::None;
    std::string& folded = m_folded;  // its capacity is kept from message to message

    // The separator line at m_lineStart (its time in m_pendingSeparator)
    // begins the next message.
    auto endBeforeSeparator = [&] {
        if (summary.dateText.empty()) {
            ApplyDateAndZone(summary, std::nullopt);
        }
        summary.length = m_lineStart - summary.offset;
        return 1;
    };
    int result;
    while ((result = readPiece(piece)) == 1) {
        std::string_view line = piece.text;
        if (piece.beginsLine && line.starts_with("From ")) {
            if (std::int64_t seconds = ParseSeparator(line); seconds != 0) {
                m_pendingSeparator = seconds;
                return endBeforeSeparator();
            }
        }
        if (inHeaders && !line.empty()) {
            if (!piece.beginsLine) {
                continue;  // the rest of a long header line
            }
            sawHeaderLine = true;
            // A folded sender or subject goes on over its continuation lines.
            if (line.front() == ' ' || line.front() == '\t') {
                if (folding != Folding::None && folded.size() < MaxFoldedField) {
                    folded.append("\r\n").append(line);
                    if (folding == Folding::Subject) {
                        summary.subject = ReadableSubject(folded);
                    } else {
                        summary.sender = ReadableSender(folded);
                    }
                }
                continue;
            }
            folding = Folding::None;
            if (!texts.mayNameHeader(line.front())) {
                continue;  // none of the names below begins with this byte
            }
            if (summary.dateText.empty() && StartsWithNoCase(line, texts.date)) {
                summary.seconds = ParseDateHeader(line.substr(texts.date.size()));
                ApplyDateAndZone(summary, line);
            } else if (!isOut && StartsWithNoCase(line, texts.from)) {
                folding = Folding::Sender;
                folded.assign(line.substr(texts.from.size()));
                summary.sender = ReadableSender(folded);
            } else if (summary.sender.empty() && isOut &&
                       (StartsWithNoCase(line, texts.to) || StartsWithNoCase(line, texts.cc) ||
                        StartsWithNoCase(line, texts.bcc))) {
                std::string_view value = line.substr(line.find(':') + 1);
                summary.sender = ReadableSender(value);
                if (!summary.sender.empty() && !rebuild) {
                    summary.state = MessageState::Sendable;
                }
            } else if (summary.subject.empty() && StartsWithNoCase(line, texts.subject)) {
                folding = Folding::Subject;
                folded.assign(line.substr(texts.subject.size()));
                summary.subject = ReadableSubject(folded);
            } else if (StartsWithNoCase(line, texts.status)) {
                std::string_view value = TrimBlanks(line.substr(texts.status.size()));
                if (!value.empty() && LowerAscii(value.front()) == 'r') {
                    summary.state = MessageState::Read;
                }
            } else if (!isOut && StartsWithNoCase(line, texts.replyTo)) {
                folding = Folding::Sender;
                folded.assign(line.substr(texts.replyTo.size()));
                summary.sender = ReadableSender(folded);
            } else if (StartsWithNoCase(line, std::string_view(texts.priority).substr(0, 7))) {
                long value = 0;
                bool have = line.size() > 11 && ReadDecimal(line.substr(11), value);
                summary.priority = have ? ValidPriority(value) : PriorityNormal;
            } else if ((StartsWithNoCase(line, texts.xAttachments) ||
                        StartsWithNoCase(line, texts.attachments)) &&
                       line.size() > 16) {
                summary.flags |= FlagHasAttachments;
            }
            continue;
        }
        // The empty line that ends the header, and every body line.
        if (rebuild) {
            if (summary.flags == 0) {
                summary.flags = m_rebuildFlags;
            }
            if (piece.beginsLine && StartsWithNoCase(line, texts.attachmentConverted)) {
                summary.flags |= FlagHasAttachments;
            }
        }
        inHeaders = false;
        // Only a separator (or during a rebuild an attachment line) matters
        // in the body: pass over the other lines without making pieces.
        if (int skipped = skipBody(rebuild); skipped <= 0) {
            m_lineStart = m_nextPosition;
            result = skipped;
            break;
        }
        if (m_pendingSeparator != 0) {
            return endBeforeSeparator();
        }
    }

    // The end of the file, or a read error.
    m_pendingSeparator = 0;
    if (result < 0) {
        return result;
    }
    // A message whose header runs to the end of the file is summarised all
    // the same when it has any header line: leaving it without a summary
    // would hide it, and the next compaction would drop its bytes. Only a
    // separator line with nothing after it is left out.
    if (inHeaders && !sawHeaderLine) {
        return 0;
    }
    summary.length = m_nextPosition - summary.offset;
    m_lineStart = m_nextPosition;
    if (summary.dateText.empty()) {
        ApplyDateAndZone(summary, std::nullopt);
    }
    return 1;
}

std::int64_t SeparatorLineAt(std::string_view bytes) {
    if (!bytes.starts_with("From "))
        return 0;
    PieceExtent extent = MeasurePiece(bytes.data(), bytes.size());
    return ParseSeparator(bytes.substr(0, extent.length));
}

}  // namespace nollex
