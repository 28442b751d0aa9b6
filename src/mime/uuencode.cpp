#include "mime/uuencode.h"

#include <algorithm>
#include <array>

#include "core/ascii.h"
#include "core/strings.h"

namespace nollex {

namespace {

// A data line holds at most 63 bytes: a length character, 21 groups of four,
// up to three characters more and its line end. feed() keeps this much of a
// longer line, which classifies it exactly as the whole line (too long).
constexpr std::size_t kLineKept = 96;

constexpr std::size_t kBeginWordLength = 6;  // "begin " of the begin line text

// The 6-bit value of a data character (space to grave accent); 255 for any
// other byte.
constexpr std::array<std::uint8_t, 256> MakeValueTable() {
    std::array<std::uint8_t, 256> table{};
    table.fill(255);
    for (unsigned c = ' '; c <= '`'; ++c)
        table[c] = static_cast<std::uint8_t>((c - 32) & 63);
    return table;
}
constexpr std::array<std::uint8_t, 256> kValue = MakeValueTable();

std::size_t CharactersAfterFirst(std::string_view line) {
    std::size_t k = line.size() - 1;
    if (k > 0 && line.back() == '\n')
        --k;
    if (k > 0 && line[k] == '\r')
        --k;
    return k;
}

bool IsEndLine(std::string_view line) {
    // "end", "end" CR, "end" CR LF, in any case. An "end" with a lone LF is
    // not the end: it fails as a data line.
    constexpr std::string_view end = "end\r\n";
    if (line.size() < 3 || line.size() > end.size())
        return false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (LowerAscii(line[i]) != end[i])
            return false;
    }
    return true;
}

char Encoded(unsigned value) {
    return value == 0 ? '`' : static_cast<char>(value + 32);
}

}  // namespace

int uuDataLength(std::string_view line) {
    if (line.empty() || line[0] == '\r' || line[0] == '\n')
        return 0;
    const auto first = static_cast<unsigned char>(line[0]);
    if (first < ' ' || first >= 'a')
        return UuInvalid;
    const int bytes = (first - 32) & 63;
    const std::size_t k = CharactersAfterFirst(line);
    const std::size_t groups = (static_cast<std::size_t>(bytes) + 2) / 3;
    // More groups than needed: a text line that happens to begin like data
    // (an encoder's extra checksum character still fits in the last group).
    if (k / 4 > groups)
        return UuTooLong;
    // Fewer characters than the bytes need: data is missing (a line cut short,
    // or blanks stripped from its end on the way).
    if (k < (4 * static_cast<std::size_t>(bytes) + 2) / 3)
        return UuTooShort;
    return bytes;
}

// ---------------------------------------------------------------- decoder

UuDecoder::UuDecoder(AttachmentSink& sink) : m_sink(sink) {}

UuDecoder::~UuDecoder() {
    if (m_fileOpen && m_status == Status::Running)
        m_sink.discard();
}

void UuDecoder::start() {
    if (m_fileOpen && m_status == Status::Running)
        m_sink.discard();
    m_status = Status::Running;
    m_fileOpen = true;
    m_line.clear();
    m_buffered = 0;
}

UuDecoder::Status UuDecoder::decodeLine(std::string_view line) {
    if (m_status != Status::Running)
        return m_status;
    if (IsEndLine(line)) {
        flush();
        if (m_status == Status::Running)
            m_status = Status::Finished;
        return m_status;
    }
    const int count = uuDataLength(line);
    if (count == UuInvalid || count == UuTooShort) {
        fail();
        return m_status;
    }
    if (count <= 0)
        return m_status;  // an empty line or text between the data

    if (m_buffered + static_cast<std::size_t>(count) > m_buffer.size()) {
        flush();
        if (m_status != Status::Running)
            return m_status;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(line.data()) + 1;
    auto* out = reinterpret_cast<unsigned char*>(m_buffer.data()) + m_buffered;
    const std::size_t whole = static_cast<std::size_t>(count) / 3;
    for (std::size_t group = 0; group < whole; ++group, in += 4) {
        const unsigned v0 = kValue[in[0]], v1 = kValue[in[1]], v2 = kValue[in[2]],
                       v3 = kValue[in[3]];
        if ((v0 | v1 | v2 | v3) > 63) {
            fail();
            return m_status;
        }
        *out++ = static_cast<unsigned char>(v0 << 2 | v1 >> 4);
        *out++ = static_cast<unsigned char>(v1 << 4 | v2 >> 2);
        *out++ = static_cast<unsigned char>(v2 << 6 | v3);
    }
    const std::size_t rest = static_cast<std::size_t>(count) % 3;
    if (rest > 0) {
        // The last group may stop after the characters its bytes need
        // (uuDataLength checked that they are there).
        const std::size_t present =
            std::min<std::size_t>(4, CharactersAfterFirst(line) - whole * 4);
        unsigned value[4] = {0, 0, 0, 0};
        for (std::size_t j = 0; j < present; ++j) {
            value[j] = kValue[in[j]];
            if (value[j] > 63) {
                fail();
                return m_status;
            }
        }
        *out++ = static_cast<unsigned char>(value[0] << 2 | value[1] >> 4);
        if (rest == 2)
            *out++ = static_cast<unsigned char>(value[1] << 4 | value[2] >> 2);
    }
    m_buffered = static_cast<std::size_t>(out - reinterpret_cast<unsigned char*>(m_buffer.data()));
    return m_status;
}

void UuDecoder::flush() {
    if (m_buffered == 0)
        return;
    const int written = m_sink.write(std::span<const char>(m_buffer.data(), m_buffered));
    m_buffered = 0;
    if (written < 0)
        fail();
}

UuDecoder::Status UuDecoder::feed(std::string_view bytes) {
    while (!bytes.empty() && m_status == Status::Running) {
        const std::size_t lineFeed = bytes.find('\n');
        const std::size_t take = lineFeed == std::string_view::npos ? bytes.size() : lineFeed + 1;
        const std::size_t room = kLineKept - std::min(kLineKept, m_line.size());
        m_line.append(bytes.substr(0, std::min(take, room)));
        bytes.remove_prefix(take);
        if (lineFeed != std::string_view::npos) {
            decodeLine(m_line);
            m_line.clear();
        }
    }
    return m_status;
}

UuDecoder::Status UuDecoder::endOfInput() {
    if (!m_line.empty()) {
        decodeLine(m_line);
        m_line.clear();
    }
    if (m_status == Status::Running)
        fail();
    return m_status;
}

void UuDecoder::abandon() {
    if (m_status == Status::Running && m_fileOpen)
        fail();
}

void UuDecoder::fail() {
    m_status = Status::Failed;
    m_buffered = 0;
    if (m_fileOpen) {
        m_sink.discard();
        m_fileOpen = false;
    }
}

// ---------------------------------------------------------------- scanner

UudecodeScanner::UudecodeScanner(AttachmentSink& sink) : m_sink(sink), m_decoder(sink) {}

UudecodeScanner::~UudecodeScanner() = default;

std::optional<std::string> UudecodeScanner::beginLineName(std::string_view line) {
    const std::string_view begin = StringText(Id(Str::UuencodeBegin));
    if (line.size() <= 10 ||
        line.substr(0, kBeginWordLength) != begin.substr(0, kBeginWordLength)) {
        return std::nullopt;
    }
    // The mode: the character after "begin " and the octal digits after it;
    // its space must come no later than the 11th character.
    std::size_t space = kBeginWordLength + 1;
    while (space < line.size() && line[space] >= '0' && line[space] <= '7')
        ++space;
    if (space > 10 || line[space] != ' ')
        return std::nullopt;
    if (space + 1 < line.size() && line[space + 1] == '\r')
        return std::nullopt;
    std::string_view name = line.substr(space + 1, 12);
    name = name.substr(0, name.find_first_of("\r\n"));
    return std::string(name);
}

LineScan UudecodeScanner::scanLine(std::string_view line) {
    LineScan result;
    switch (m_state) {
        case State::Idle:
            if (auto name = beginLineName(line)) {
                m_name = std::move(*name);
                m_beginPosition = m_sink.outputPosition();
                m_state = State::BeginSeen;
                result.claimed = true;
            }
            return result;
        case State::BeginSeen: {
            // Only a begin line followed by a data line is a file; otherwise both
            // lines stay as text.
            m_state = State::Idle;
            if (uuDataLength(line) < 0)
                return result;
            AttachmentRequest request;
            request.source = AttachmentSource::Uuencode;
            request.name = m_name;
            if (m_sink.open(request) <= 0)
                return result;
            m_decoder.start();
            if (m_sink.cutOutput(m_beginPosition) < 0) {
                m_decoder.abandon();
                result.failed = true;
                return result;
            }
            m_state = State::Decoding;
            break;
        }
        case State::Decoding:
            break;
    }

    result.store = false;
    switch (m_decoder.decodeLine(line)) {
        case UuDecoder::Status::Running:
            m_sink.advanceProgress(static_cast<std::int64_t>(line.size()));
            result.claimed = true;
            break;
        case UuDecoder::Status::Finished: {
            m_state = State::Idle;
            const int kept = m_sink.keep();
            if (kept == 0)
                m_sink.conversionError({});
            if (kept < 0)
                result.failed = true;
            break;
        }
        case UuDecoder::Status::Failed:
            // The file is gone; the count makes the mail check ask what to do
            // with the message, which is kept on the server or fetched as text.
            m_state = State::Idle;
            m_sink.conversionError({});
            break;
    }
    return result;
}

int UudecodeScanner::endOfPart() {
    if (m_state == State::Decoding && m_decoder.status() == UuDecoder::Status::Running) {
        m_decoder.abandon();
        m_sink.conversionError({});
    }
    m_state = State::Idle;
    return 1;
}

// ---------------------------------------------------------------- encoder

void UuencodeEncoder::begin(std::string_view name, std::string& output) {
    m_length = 0;
    m_previous = 0;
    output += "\r\n";
    output += GetString(Str::UuencodeBegin);
    output += ' ';
    // A line break in a local file name would end the begin line early.
    for (char c : name)
        output.push_back(c == '\r' || c == '\n' ? '_' : c);
    output += "\r\n";
}

void UuencodeEncoder::convert(std::string_view input, std::string& output) {
    output.reserve(output.size() + input.size() * 4 / 3 + input.size() / 15 + 8);
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t size = input.size();
    std::size_t i = 0;
    while (i < size) {
        // Whole groups of three while the line is at a group boundary.
        while (m_length % 4 == 0 && m_length < kLineCharacters && i + 3 <= size) {
            const unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
            m_line[m_length++] = Encoded(b0 >> 2);
            m_line[m_length++] = Encoded(((b0 << 4) & 63) | b1 >> 4);
            m_line[m_length++] = Encoded(((b1 << 2) & 63) | b2 >> 6);
            m_line[m_length++] = Encoded(b2 & 63);
            m_previous = static_cast<std::uint8_t>(b2);
            i += 3;
        }
        if (m_length < kLineCharacters && i < size) {
            const unsigned byte = in[i++];
            switch (m_length % 4) {
                case 0:
                    m_line[m_length++] = Encoded(byte >> 2);
                    break;
                case 1:
                    m_line[m_length++] = Encoded(((m_previous << 4) & 63) | byte >> 4);
                    break;
                default:
                    m_line[m_length++] = Encoded(((m_previous << 2) & 63) | byte >> 6);
                    m_line[m_length++] = Encoded(byte & 63);
                    break;
            }
            m_previous = static_cast<std::uint8_t>(byte);
        }
        if (m_length == kLineCharacters) {
            output.push_back('M');
            output.append(m_line.data(), kLineCharacters);
            output += "\r\n";
            m_length = 0;
        }
    }
}

void UuencodeEncoder::finish(std::string& output) {
    if (m_length > 0) {
        const std::size_t count = m_length;
        output.push_back(Encoded(static_cast<unsigned>(count / 4 * 3 + count % 4)));
        output.append(m_line.data(), count);
        if (count % 4 == 1) {
            output.push_back(Encoded((m_previous << 4) & 63));
            output += "``";
        } else if (count % 4 == 2) {
            output.push_back(Encoded((m_previous << 2) & 63));
            output += "`";
        }
        output += "\r\n";
        m_length = 0;
    }
    output += GetString(Str::UuencodeEnd);
    output += "\r\n";
}

}  // namespace nollex
