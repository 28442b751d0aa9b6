/*
 * Decodes and encodes BinHex 4.0 attachments in message text. BinHexScanner receives the message
 * line by line, recognises the preamble and feeds what follows the opening colon to BinHexDecoder,
 * which turns characters into bytes, expands runs and steps through header, forks and CRCs,
 * writing to the sink both share. At the closing colon, or in endOfPart, the scanner settles
 * whether the file is kept. BinHexEncoder goes the other way and needs begin, then convert for the
 * data, then finish; its group position, column and CRC carry over from call to call.
 */
#include "mime/binhex.h"

#include <algorithm>

#include "core/strings.h"

namespace nollex {

namespace {

constexpr std::string_view kAlphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
// The decoder treats table entries of 64 and above as markers, and the encoder indexes with six
// bits, so the alphabet must have exactly 64 characters.
static_assert(kAlphabet.size() == 64);

constexpr std::uint8_t kLineEnd = 64;  // CR and LF between the characters are skipped
constexpr std::uint8_t kColon = 65;
constexpr std::uint8_t kIllegal = 66;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kIllegal);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    table['\r'] = kLineEnd;
    table['\n'] = kLineEnd;
    table[':'] = kColon;
    return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

// Entry n is the CRC of the single byte n with polynomial 0x1021, high bit first. Bits shifted
// above bit 15 are not tested again and fall away in the final cast; entry 1 is 0x1021.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        }
        table[byte] = static_cast<std::uint16_t>(crc);
    }
    return table;
}
constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

inline std::uint16_t CrcStep(std::uint16_t crc, std::uint8_t byte) {
    // crc has 16 bits, so the index is at most 255. The cast drops the old high byte, which the
    // table entry has already accounted for.
    return static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[(crc >> 8) ^ byte]);
}

// Marks a run: the byte after it is the total number of times the preceding byte occurs, or 0 for
// a literal 0x90. 41 90 04 stands for four bytes 41.
constexpr std::uint8_t kEscape = 0x90;

// Every BinHex 4.0 encoder begins its preamble with these words; the rest of
// the line differs between encoders (one writes "converted; you knew that
// already."), so only they are compared, in exact case.
constexpr std::size_t kPreambleWords = 28;  // "(This file must be converted"

std::uint32_t BigEndian32(const std::uint8_t* bytes) {
    // Widening before the shift keeps a first byte of 0x80 or more out of the sign bit of an int.
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace

// Continues from the given crc, so data can be passed in pieces; start with 0. "123456789" from 0
// gives 0x31C3.
std::uint16_t binHexCrc(std::uint16_t crc, std::span<const char> bytes) {
    for (char c : bytes)
        crc = CrcStep(crc, static_cast<std::uint8_t>(c));
    return crc;
}

// ---------------------------------------------------------------- decoder

BinHexDecoder::BinHexDecoder(AttachmentSink& sink) : m_sink(sink) {}

void BinHexDecoder::reset() {
    // A file of an unfinished stream is incomplete; a finished one belongs to
    // the caller, who has kept it.
    if (m_fileOpen && m_status != Status::Finished)
        m_sink.discard();
    m_status = Status::Running;
    m_error = BinHexError::None;
    m_badCharacter = 0;
    m_phase = Phase::NameLength;
    m_groupPosition = 0;
    m_carry = 0;
    m_lastByte = 0;
    m_escaped = false;
    m_nameLength = 0;
    m_headerCount = 0;
    m_header = BinHexHeader{};
    m_isText = false;
    m_remaining = 0;
    m_crc = 0;
    m_expectedCrc = 0;
    m_fileOpen = false;
    m_buffered = 0;
}

// Takes text in pieces of any length, since group position, carry and escape state are members. It
// stops at the first status other than Running; *used then includes the character that caused it.
BinHexDecoder::Status BinHexDecoder::feed(std::string_view text, std::size_t* used) {
    std::size_t i = 0;
    while (i < text.size() && m_status == Status::Running) {
        // The fast path needs a group boundary. When it stops short, the loop below takes
        // characters one at a time until the next boundary and then tries again.
        if (m_groupPosition == 0 && inPlainFork())
            i += decodeGroups(text.substr(i));
        // decodeGroups may have used up the text, or a flush inside it may have failed.
        if (i == text.size() || m_status != Status::Running)
            break;
        const auto c = static_cast<unsigned char>(text[i++]);
        const std::uint8_t value = kDecode[c];
        if (value >= 64) {
            if (value == kLineEnd)
                continue;
            // While the status is Running the last CRC has not arrived yet, so a colon here comes
            // too early.
            if (value == kColon) {
                fail(BinHexError::PrematureEnd);
            } else {
                m_badCharacter = static_cast<char>(c);
                fail(BinHexError::IllegalCharacter);
            }
            break;
        }
        std::uint8_t byte = 0;
        // The first character of a group yields no byte, only six carried bits; each of the other
        // three completes one byte. Values 16, 20, 4 and 3 give 0x41, 0x41, 0x03.
        switch (m_groupPosition) {
            case 0:
                m_carry = static_cast<std::uint8_t>(value << 2);
                m_groupPosition = 1;
                continue;
            case 1:
                byte = static_cast<std::uint8_t>(m_carry | value >> 4);
                m_carry = static_cast<std::uint8_t>((value & 0x0F) << 4);
                m_groupPosition = 2;
                break;
            case 2:
                byte = static_cast<std::uint8_t>(m_carry | value >> 2);
                m_carry = static_cast<std::uint8_t>((value & 0x03) << 6);
                m_groupPosition = 3;
                break;
            default:
                byte = static_cast<std::uint8_t>(m_carry | value);
                m_groupPosition = 0;
                break;
        }
        // The escape flag is checked before the byte is compared with kEscape, so a count of 0x90
        // is read as a count and not as a new escape.
        if (m_escaped) {
            m_escaped = false;
            if (byte == 0) {
                // A literal 0x90; a count after it repeats the 0x90.
                m_lastByte = kEscape;
                decodeByte(kEscape);
            } else {
                // The byte itself was already decoded when it arrived, so a count of 4 adds three
                // more and a count of 1 adds none.
                repeatByte(m_lastByte, byte - 1u);
            }
        } else if (byte == kEscape) {
            m_escaped = true;
        } else {
            m_lastByte = byte;
            decodeByte(byte);
        }
    }
    if (used)
        *used = i;
    return m_status;
}

// Text files are kept off the fast path because forkByte has to add a line feed after each CR.
bool BinHexDecoder::inPlainFork() const {
    return (m_phase == Phase::DataFork || m_phase == Phase::ResourceFork) && !m_escaped &&
           !m_isText;
}

std::size_t BinHexDecoder::decodeGroups(std::string_view text) {
    // The common case, whole groups of fork data without escapes, line ends
    // or text conversion, three bytes at a time; everything else is left to
    // the character loop.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    // Requiring three remaining bytes keeps a group from running over the end of the fork into its
    // CRC.
    while (i + 4 <= text.size() && m_remaining >= 3) {
        const unsigned v0 = kDecode[p[i]], v1 = kDecode[p[i + 1]], v2 = kDecode[p[i + 2]],
                       v3 = kDecode[p[i + 3]];
        // Real values use only the low six bits, so the OR reaches 64 exactly when at least one of
        // the four is a marker.
        if ((v0 | v1 | v2 | v3) >= 64)
            break;
        const auto b0 = static_cast<std::uint8_t>(v0 << 2 | v1 >> 4);
        const auto b1 = static_cast<std::uint8_t>(v1 << 4 | v2 >> 2);
        const auto b2 = static_cast<std::uint8_t>(v2 << 6 | v3);
        // The group is left unconsumed, and the character loop decodes it again with its escape
        // handling.
        if (b0 == kEscape || b1 == kEscape || b2 == kEscape)
            break;
        // The flush comes before the group is stored or counted, so a failed write leaves i at the
        // start of this group.
        if (m_buffered + 3 > m_buffer.size()) {
            flush();
            if (m_status != Status::Running)
                break;
        }
        m_buffer[m_buffered++] = static_cast<char>(b0);
        m_buffer[m_buffered++] = static_cast<char>(b1);
        m_buffer[m_buffered++] = static_cast<char>(b2);
        m_crc = CrcStep(CrcStep(CrcStep(m_crc, b0), b1), b2);
        m_remaining -= 3;
        // An escape that opens the next group repeats this byte.
        m_lastByte = b2;
        i += 4;
    }
    return i;
}

// Used when the text ends early. Without an open file there is nothing to discard, and the status
// stays as it is.
void BinHexDecoder::abandon() {
    if (m_status != Status::Running || !m_fileOpen)
        return;
    fail(BinHexError::PrematureEnd);
}

void BinHexDecoder::repeatByte(std::uint8_t value, unsigned count) {
    // Bytes beyond the last CRC are never produced: the decoder stops at Done,
    // so a hostile count cannot grow the output past the declared forks.
    while (count > 0 && m_status == Status::Running) {
        // A run may start in the header or cross the end of a fork. With 2 bytes remaining and a
        // count of 5, two go to the fork and three pass through decodeByte, the first two of them
        // as the CRC.
        if ((m_phase == Phase::DataFork || m_phase == Phase::ResourceFork) && m_remaining > 0) {
            const std::uint32_t run = std::min<std::uint32_t>(count, m_remaining);
            for (std::uint32_t k = 0; k < run; ++k)
                forkByte(value);
            count -= run;
        } else {
            decodeByte(value);
            --count;
        }
    }
}

void BinHexDecoder::forkByte(std::uint8_t value) {
    // One fork byte can become two in the buffer, CR and LF, so room for both is needed before it
    // is stored.
    if (m_buffered + 2 > m_buffer.size()) {
        flush();
        if (m_status != Status::Running)
            return;
    }
    // CRC and m_remaining cover the fork as it was sent; the added line feed enters neither. The
    // caller must make sure m_remaining is above zero, or the decrement would wrap.
    m_crc = CrcStep(m_crc, value);
    m_buffer[m_buffered++] = static_cast<char>(value);
    // A Macintosh text file ends its lines with CR alone.
    if (m_isText && value == '\r')
        m_buffer[m_buffered++] = '\n';
    --m_remaining;
}

// Takes one byte after run expansion and moves the phase on. Header, name and CRC bytes come this
// way too, because runs and escapes apply to the whole stream.
void BinHexDecoder::decodeByte(std::uint8_t value) {
    switch (m_phase) {
        case Phase::NameLength:
            m_crc = CrcStep(m_crc, value);
            m_nameLength = value;
            // An empty name has no bytes to wait for, and the Name phase would otherwise take the
            // version byte as part of it.
            m_phase = value > 0 ? Phase::Name : Phase::Version;
            break;
        case Phase::Name:
            m_crc = CrcStep(m_crc, value);
            m_header.name.push_back(static_cast<char>(value));
            if (m_header.name.size() == m_nameLength)
                m_phase = Phase::Version;
            break;
        case Phase::Version:
            // The name is read by its length byte, so a name that does not end
            // where the header says is a damaged header, not a longer name.
            m_crc = CrcStep(m_crc, value);
            if (value != 0) {
                fail(BinHexError::HeaderDamaged);
                break;
            }
            m_phase = Phase::Header;
            m_headerCount = 0;
            break;
        case Phase::Header:
            m_headerBytes[m_headerCount++] = value;
            // Type, creator, flags and the two lengths make 18 bytes; the two after them are the
            // CRC itself and must stay out of the sum.
            if (m_headerCount <= 18)
                m_crc = CrcStep(m_crc, value);
            if (m_headerCount == m_headerBytes.size())
                headerComplete();
            break;
        case Phase::DataFork:
        case Phase::ResourceFork:
            // With nothing remaining this byte is the high half of the fork's CRC. An empty fork
            // gets here with its first byte, and its CRC has to be 0.
            if (m_remaining > 0) {
                forkByte(value);
                break;
            }
            // The tail of the fork goes to the sink before the CRC is checked; if the check fails,
            // the whole file is discarded.
            flush();
            m_expectedCrc = static_cast<std::uint16_t>(value << 8);
            m_phase = m_phase == Phase::DataFork ? Phase::DataCrc : Phase::ResourceCrc;
            break;
        case Phase::DataCrc:
            m_expectedCrc |= value;
            checkCrc();
            if (m_status != Status::Running)
                break;
            // The file opened in headerComplete is still open and empty, so the resource fork goes
            // into it.
            if (m_header.dataLength == 0) {
                // An empty data fork: the resource fork is saved instead.
                m_phase = Phase::ResourceFork;
                m_remaining = m_header.resourceLength;
            } else {
                // The resource fork of a file with data is not decoded.
                m_phase = Phase::Done;
                m_status = Status::Finished;
            }
            break;
        case Phase::ResourceCrc:
            m_expectedCrc |= value;
            checkCrc();
            if (m_status != Status::Running)
                break;
            m_phase = Phase::Done;
            m_status = Status::Finished;
            break;
        case Phase::Done:
            break;
    }
}

// The CRC is checked before the lengths and type are acted on, so a damaged header opens no file.
void BinHexDecoder::headerComplete() {
    const std::uint8_t* bytes = m_headerBytes.data();
    std::copy(bytes, bytes + 4, m_header.macType.begin());
    std::copy(bytes + 4, bytes + 8, m_header.creator.begin());
    m_header.flags = static_cast<std::uint16_t>(bytes[8] << 8 | bytes[9]);
    m_header.dataLength = BigEndian32(bytes + 10);
    m_header.resourceLength = BigEndian32(bytes + 14);
    m_expectedCrc = static_cast<std::uint16_t>(bytes[18] << 8 | bytes[19]);
    checkCrc();
    if (m_status != Status::Running)
        return;

    m_isText = std::string_view(m_header.macType.data(), 4) == StringText(Id(Str::MacTypeText));
    AttachmentRequest request;
    request.source = AttachmentSource::BinHex;
    request.name = m_header.name;
    request.macType = m_header.macType;
    request.creator = m_header.creator;
    // One fork is saved: the data fork if it has bytes, otherwise the resource fork.
    const std::uint32_t saved =
        m_header.dataLength > 0 ? m_header.dataLength : m_header.resourceLength;
    // Progress is counted in characters, as scanLine reports it: 300 bytes make 400 characters.
    // The 64-bit type is needed because four times a 32-bit length can overflow 32 bits.
    request.progressTotal = static_cast<std::int64_t>(saved) * 4 / 3;
    if (m_sink.open(request) <= 0) {
        // No file (cancelled or not created): the text stays in the message.
        m_phase = Phase::Done;
        // Declined is kept apart from Failed so that the scanner reports no error for it.
        m_status = Status::Declined;
        return;
    }
    m_fileOpen = true;
    m_phase = Phase::DataFork;
    m_remaining = m_header.dataLength;
}

// Header, data fork and resource fork each have their own CRC, so the sum starts again at 0
// afterwards.
void BinHexDecoder::checkCrc() {
    if (m_crc != m_expectedCrc)
        fail(BinHexError::CrcError);
    m_crc = 0;
}

// Ends decoding for good until reset. Clearing m_fileOpen keeps reset and the destructor from
// discarding the same file a second time.
void BinHexDecoder::fail(BinHexError error) {
    m_error = error;
    m_status = Status::Failed;
    m_phase = Phase::Done;
    m_buffered = 0;
    if (m_fileOpen) {
        m_sink.discard();
        m_fileOpen = false;
    }
}

void BinHexDecoder::flush() {
    if (m_buffered == 0)
        return;
    // After a failure the rest of a run can still land in the buffer; with no file open it is
    // dropped.
    if (!m_fileOpen) {
        m_buffered = 0;
        return;
    }
    const int written = m_sink.write(std::span<const char>(m_buffer.data(), m_buffered));
    // The buffer is emptied whether or not the write succeeded, so the same bytes are not written
    // twice.
    m_buffered = 0;
    if (written < 0)
        fail(BinHexError::WriteFailed);
}

std::string BinHexDecoder::errorMessage() const {
    switch (m_error) {
        case BinHexError::None:
        case BinHexError::WriteFailed:  // the file layer has said so
            return {};
        case BinHexError::IllegalCharacter: {
            // A control or 8-bit byte is not shown as it is.
            const auto c = static_cast<unsigned char>(m_badCharacter);
            return FormatString(Str::IllegalBinHexCharacterFoundC,
                                (c >= 0x20 && c < 0x7F) ? c : '?');
        }
        case BinHexError::PrematureEnd:
            return GetString(Str::PrematureEndOfBinHexAttachment);
        case BinHexError::HeaderDamaged:
            return GetString(Str::BinHexHeaderDamaged);
        case BinHexError::CrcError:
            return GetString(Str::CRCErrorEncounteredWhileDecoding);
    }
    return {};
}

// Follows the same rule as reset: a finished file is left alone, an open unfinished one is
// discarded.
BinHexDecoder::~BinHexDecoder() {
    if (m_fileOpen && m_status != Status::Finished)
        m_sink.discard();
}

// ---------------------------------------------------------------- scanner

BinHexScanner::BinHexScanner(AttachmentSink& sink) : m_sink(sink), m_decoder(sink) {}

// A line shorter than the compared words can't match, since substr then returns fewer characters.
bool BinHexScanner::isPreambleLine(std::string_view line) {
    const std::string_view preamble = StringText(Id(Str::BinHexPreamble));
    return line.substr(0, kPreambleWords) == preamble.substr(0, kPreambleWords);
}

LineScan BinHexScanner::scanLine(std::string_view line) {
    LineScan result;
    switch (m_phase) {
        case Phase::Idle:
            if (!isPreambleLine(line))
                return result;
            m_decoder.reset();
            m_reported = false;
            // Remembers where the attachment's text begins in the output, so that a successful
            // decode can cut it out again.
            m_start = m_sink.outputPosition();
            m_phase = Phase::WaitingForColon;
            result.claimed = true;
            return result;
        case Phase::WaitingForColon: {
            // The colon is looked for from the line after the preamble on. It is removed along
            // with what precedes it, because the search below would take it for the closing one.
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                result.claimed = true;
                return result;
            }
            m_phase = Phase::Decoding;
            line.remove_prefix(colon + 1);
            break;
        }
        case Phase::Decoding:
            break;
    }

    // Once the decoder has finished, failed or been declined, later lines are not fed to it and
    // are only searched for the closing colon.
    if (m_decoder.status() == BinHexDecoder::Status::Running) {
        std::size_t used = 0;
        m_decoder.feed(line, &used);
        if (m_decoder.fileOpen())
            m_sink.advanceProgress(static_cast<std::int64_t>(used));
    }
    // The status stays Failed until the closing colon, so the flag limits the message to one per
    // attachment.
    if (m_decoder.status() == BinHexDecoder::Status::Failed && !m_reported) {
        m_reported = true;
        m_sink.conversionError(m_decoder.errorMessage());
    }
    // Until the closing colon every line is stored as it came.
    if (m_decoder.status() == BinHexDecoder::Status::Running ||
        line.find(':') == std::string_view::npos) {
        result.claimed = true;
        return result;
    }

    // The closing line. Only a complete, correct file replaces the text.
    if (m_decoder.status() == BinHexDecoder::Status::Finished) {
        result.store = false;
        // The text is cut before the file is kept. If the cut fails, the file is discarded and the
        // message still has the attachment as text. A negative m_start means there is no position
        // to cut back to.
        if (m_start >= 0 && m_sink.cutOutput(m_start) < 0) {
            m_sink.discard();
            result.failed = true;
        } else {
            const int kept = m_sink.keep();
            if (kept == 0)
                m_sink.conversionError({});
            if (kept < 0)
                result.failed = true;
        }
    }
    // Runs after keep or discard. A Finished status makes reset leave the file alone, so a kept
    // file is not thrown away here.
    m_decoder.reset();
    m_phase = Phase::Idle;
    m_start = -1;
    return result;
}

// Call this when a message part ends, so that an attachment without its closing colon is settled.
// It returns 1, or the negative result of a failed keep.
int BinHexScanner::endOfPart() {
    int result = 1;
    if (m_phase == Phase::Decoding) {
        switch (m_decoder.status()) {
            case BinHexDecoder::Status::Running:
                // If the text ended inside the header, no file was opened and nothing is reported.
                if (m_decoder.fileOpen()) {
                    m_decoder.abandon();
                    m_sink.conversionError(m_decoder.errorMessage());
                }
                break;
            case BinHexDecoder::Status::Finished:
                // Complete and checked, only the closing colon is missing: the
                // file is kept and the text stays in the message.
                result = m_sink.keep();
                if (result == 0) {
                    m_sink.conversionError({});
                    result = 1;
                }
                break;
            // scanLine has already reported a failure, and a declined file needs no message.
            case BinHexDecoder::Status::Failed:
            case BinHexDecoder::Status::Declined:
                break;
        }
    }
    m_decoder.reset();
    m_phase = Phase::Idle;
    m_start = -1;
    return result;
}

BinHexScanner::~BinHexScanner() = default;

// ---------------------------------------------------------------- encoder

int BinHexEncoder::begin(std::string_view name, std::uint64_t dataForkLength,
                         std::string_view macType, std::string_view creator, BinHexText text,
                         std::string& output) {
    // The header stores the length in 32 bits. A larger file is refused before the output or any
    // member changes.
    if (dataForkLength > 0xFFFFFFFFu)
        return 0;
    m_position = 0;
    m_carry = 0;
    m_crc = 0;
    m_text = text == BinHexText::Yes;
    m_previousCr = false;
    m_declared = static_cast<std::uint32_t>(dataForkLength);
    m_count = 0;

    output += GetString(Str::BinHexPreamble);  // ends with the opening colon
    // The opening colon takes the first column of the line, so 63 characters follow before the
    // break.
    m_column = 1;

    // Only the last path component goes into the header, with either kind of slash as separator.
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    name = name.substr(0, 255);  // the length is one byte

    std::string header;
    header.push_back(static_cast<char>(name.size()));
    header += name;
    header.push_back(0);  // version
    // Writes exactly four bytes: a shorter code is filled up with zero bytes and a longer one is
    // cut.
    auto fourBytes = [&header](std::string_view code) {
        for (std::size_t i = 0; i < 4; ++i)
            header.push_back(i < code.size() ? code[i] : '\0');
    };
    fourBytes(macType);
    fourBytes(creator);
    header.append(2, '\0');  // Finder flags
    for (int shift = 24; shift >= 0; shift -= 8) {
        header.push_back(static_cast<char>((m_declared >> shift) & 0xFF));
    }
    header.append(4, '\0');  // no resource fork
    // The sum covers everything from the name length to the resource length. It is kept in a local
    // variable, so m_crc is still 0 when the data starts.
    const std::uint16_t crc = binHexCrc(0, header);
    header.push_back(static_cast<char>(crc >> 8));
    header.push_back(static_cast<char>(crc & 0xFF));
    for (char c : header)
        encodeEscaped(static_cast<std::uint8_t>(c), output);
    return 1;
}

// In text mode CR LF and a lone LF both become CR: "a\r\nb\nc" is sent as "a\rb\rc". The length
// given to begin must be the length after this change, 5 here, or finish returns 0.
void BinHexEncoder::convert(std::string_view input, std::string& output) {
    // Three bytes make four characters, and 48 bytes fill a line that needs two more for CR LF,
    // hence the 24. Escapes may need more, and the string then grows by itself.
    output.reserve(output.size() + input.size() * 4 / 3 + input.size() / 24 + 16);
    if (!m_text)
        input.remove_prefix(encodeGroups(input, output));
    for (char c : input) {
        auto byte = static_cast<std::uint8_t>(c);
        if (m_text) {
            // The flag is a member, so a CR LF pair split between two calls still counts as one
            // line end.
            const bool afterCr = m_previousCr;
            m_previousCr = byte == '\r';
            if (byte == '\n') {
                if (afterCr)
                    continue;
                byte = '\r';
            }
        }
        ++m_count;
        m_crc = CrcStep(m_crc, byte);
        encodeEscaped(byte, output);
    }
}

std::size_t BinHexEncoder::encodeGroups(std::string_view input, std::string& output) {
    // Whole groups of three bytes without an escape, four characters at a
    // time; the rest goes byte by byte.
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    std::size_t i = 0;
    // The header, or the previous call, may have ended inside a group. Whole groups can be written
    // directly only from position 0.
    while (m_position != 0 && i < input.size()) {
        const std::uint8_t byte = in[i++];
        ++m_count;
        m_crc = CrcStep(m_crc, byte);
        encodeEscaped(byte, output);
    }
    while (i + 3 <= input.size()) {
        const std::uint8_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        // Such a group takes more than three bytes of output once escaped, so it goes through
        // encodeEscaped. CRC and count still take the three original bytes.
        if (b0 == kEscape || b1 == kEscape || b2 == kEscape) {
            for (int k = 0; k < 3; ++k) {
                ++m_count;
                m_crc = CrcStep(m_crc, in[i]);
                encodeEscaped(in[i++], output);
            }
            // An escape shifts the group position; realign byte by byte.
            while (m_position != 0 && i < input.size()) {
                const std::uint8_t byte = in[i++];
                ++m_count;
                m_crc = CrcStep(m_crc, byte);
                encodeEscaped(byte, output);
            }
            continue;
        }
        m_crc = CrcStep(CrcStep(CrcStep(m_crc, b0), b1), b2);
        m_count += 3;
        const char group[4] = {kAlphabet[b0 >> 2], kAlphabet[((b0 & 0x03) << 4) | b1 >> 4],
                               kAlphabet[((b1 & 0x0F) << 2) | b2 >> 6], kAlphabet[b2 & 0x3F]};
        // At column 59 the four characters end at 63 and fit without a break. At column 60 they
        // reach 64, so the loop has to add the line end.
        if (m_column + 4 < 64) {
            output.append(group, 4);
            m_column += 4;
        } else {
            for (char c : group) {
                output.push_back(c);
                if (++m_column == 64) {
                    output += "\r\n";
                    m_column = 0;
                }
            }
        }
        i += 3;
    }
    // Fewer than three bytes are left over, and convert sends them one at a time.
    return i;
}

// Writes the end of the stream even if the count is wrong; a return of 0 tells the caller that the
// header declares a different length than was sent.
int BinHexEncoder::finish(std::string& output) {
    encodeEscaped(static_cast<std::uint8_t>(m_crc >> 8), output);
    encodeEscaped(static_cast<std::uint8_t>(m_crc & 0xFF), output);
    encodeEscaped(0, output);  // the CRC of the empty resource fork
    encodeEscaped(0, output);
    // An unfinished group ends with the character of its carried bits (the
    // bits of a zero byte completing it), not with a whole padding byte that
    // decoders would count as an excess byte after the last CRC.
    if (m_position != 0)
        put(m_carry, output);
    output += ":\r\n";
    m_column = 0;
    m_crc = 0;
    return m_count == m_declared ? 1 : 0;
}

// Runs are not compressed here; a 0x90 is merely followed by a zero byte. That zero is encoding,
// so neither the CRC nor m_count includes it.
void BinHexEncoder::encodeEscaped(std::uint8_t byte, std::string& output) {
    encodeByte(byte, output);
    if (byte == kEscape)
        encodeByte(0, output);
}

void BinHexEncoder::encodeByte(std::uint8_t byte, std::string& output) {
    // The carry is already shifted into place for the next character. Byte 0x41 writes value 16
    // and carries 0x10, and a second 0x41 then writes 0x10 | 4 = 20.
    switch (m_position) {
        case 0:
            put(byte >> 2, output);
            m_carry = static_cast<std::uint8_t>((byte & 0x03) << 4);
            m_position = 1;
            break;
        case 1:
            put(m_carry | byte >> 4, output);
            m_carry = static_cast<std::uint8_t>((byte & 0x0F) << 2);
            m_position = 2;
            break;
        default:
            put(m_carry | byte >> 6, output);
            put(byte & 0x3F, output);
            m_position = 0;
            break;
    }
}

// value must be below 64. The break follows the 64th character at once, so m_column is between 0
// and 63 on return.
void BinHexEncoder::put(std::uint8_t value, std::string& output) {
    output.push_back(kAlphabet[value]);
    if (++m_column == 64) {
        output += "\r\n";
        m_column = 0;
    }
}

}  // namespace nollex
