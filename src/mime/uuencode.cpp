#include "mime/uuencode.h"

#include <algorithm>

#include "core/strings.h"

namespace nollex {

namespace {

// A data line holds at most 63 bytes: a length character, 21 groups of four,
// up to three characters more and its line end. feed() keeps this much of a
// longer line, which classifies it exactly as the whole line (too long).
constexpr std::size_t kLineKept = 96;

constexpr std::size_t kBeginWordLength = 6;  // "begin " of the begin line text

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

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
}

UuDecoder::Status UuDecoder::decodeLine(std::string_view line) {
    if (m_status != Status::Running)
        return m_status;
    if (IsEndLine(line)) {
        m_status = Status::Finished;
        return m_status;
    }
    int count = uuDataLength(line);
    if (count == UuInvalid || count == UuTooShort) {
        fail();
        return m_status;
    }
    if (count <= 0)
        return m_status;  // an empty line or text between the data

    const std::size_t k = CharactersAfterFirst(line);
    m_decoded.clear();
    for (std::size_t at = 1; count > 0; at += 4, count -= 3) {
        unsigned value[4] = {0, 0, 0, 0};
        for (std::size_t j = 0; j < 4; ++j) {
            // Characters past the end of a shortened last group are never
            // needed for its bytes (uuDataLength checked that).
            if (at + j > k)
                break;
            const auto c = static_cast<unsigned char>(line[at + j]);
            if (c < ' ' || c > '`') {
                fail();
                return m_status;
            }
            value[j] = (c - 32u) & 63u;
        }
        m_decoded.push_back(static_cast<char>((value[0] << 2 | value[1] >> 4) & 0xFF));
        if (count >= 2)
            m_decoded.push_back(static_cast<char>((value[1] << 4 | value[2] >> 2) & 0xFF));
        if (count >= 3)
            m_decoded.push_back(static_cast<char>((value[2] << 6 | value[3]) & 0xFF));
    }
    if (m_sink.write(m_decoded) < 0)
        fail();
    return m_status;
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
    if (m_fileOpen) {
        m_sink.discard();
        m_fileOpen = false;
    }
}

// ---------------------------------------------------------------- scanner

UudecodeScanner::UudecodeScanner(AttachmentSink& sink) : m_sink(sink), m_decoder(sink) {}

UudecodeScanner::~UudecodeScanner() = default;

std::optional<std::string> UudecodeScanner::beginLineName(std::string_view line) {
    const std::string begin = GetString(Str::UuencodeBegin);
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
    m_line.clear();
    m_previous = 0;
    output += "\r\n";
    output += GetString(Str::UuencodeBegin);
    output += ' ';
    output += name;
    output += "\r\n";
}

void UuencodeEncoder::convert(std::string_view input, std::string& output) {
    output.reserve(output.size() + input.size() * 4 / 3 + input.size() / 15 + 8);
    for (char c : input) {
        const auto byte = static_cast<std::uint8_t>(c);
        switch (m_line.size() % 4) {
            case 0:
                m_line.push_back(Encoded(byte >> 2));
                break;
            case 1:
                m_line.push_back(Encoded(((m_previous << 4) & 63) | byte >> 4));
                break;
            default:
                m_line.push_back(Encoded(((m_previous << 2) & 63) | byte >> 6));
                m_line.push_back(Encoded(byte & 63));
                break;
        }
        m_previous = byte;
        if (m_line.size() == 60) {
            output.push_back('M');
            output += m_line;
            output += "\r\n";
            m_line.clear();
        }
    }
}

void UuencodeEncoder::finish(std::string& output) {
    if (!m_line.empty()) {
        const std::size_t count = m_line.size();
        output.push_back(Encoded(static_cast<unsigned>(count / 4 * 3 + count % 4)));
        output += m_line;
        if (count % 4 == 1) {
            output.push_back(Encoded((m_previous << 4) & 63));
            output += "``";
        } else if (count % 4 == 2) {
            output.push_back(Encoded((m_previous << 2) & 63));
            output += "`";
        }
        output += "\r\n";
        m_line.clear();
    }
    output += GetString(Str::UuencodeEnd);
    output += "\r\n";
}

}  // namespace nollex
