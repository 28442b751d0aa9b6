/*
 * Converts bytes to base64 text and back in chunks, with the unfinished group held in the encoder
 * or decoder object between calls. The decoder takes plain groups of four characters through
 * shifted tables and leaves a group with anything else in it to decodeSlowly, which hands back
 * once a group boundary is reached. The encoder first completes bytes left over from the previous
 * chunk, then fills lines group by group; finishBase64 must follow the last convert, or the
 * remainder is lost. The two text functions run one whole stream through a local object.
 */
#include "mime/base64.h"

#include <array>
#include <cstring>

namespace nollex {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte value falls into one of four groups for decoding.
constexpr std::uint8_t kPad = 64;
constexpr std::uint8_t kIgnored = 65;
constexpr std::uint8_t kInvalid = 66;

// The markers start at 64, so one comparison with 64 separates real values from the rest. The loop
// over the alphabet stops before its terminating NUL, which leaves a zero byte kInvalid.
constexpr std::array<std::uint8_t, 256> MakeValues() {
    std::array<std::uint8_t, 256> values{};
    for (auto& v : values)
        v = kInvalid;
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    values['='] = kPad;
    values['\t'] = kIgnored;
    values['\n'] = kIgnored;
    values['\r'] = kIgnored;
    values[' '] = kIgnored;
    return values;
}
constexpr std::array<std::uint8_t, 256> kValues = MakeValues();

// The fast path decodes four characters with four lookups into tables that
// hold each value already shifted into place; any non-value byte sets bit 24,
// so one test finds a group that needs the careful path.
constexpr std::uint32_t kNotValue = 1u << 24;

// The largest shifted value is 63 << 18, which stays below bit 24, so OR-ing four real values
// can't look like kNotValue.
constexpr std::array<std::uint32_t, 256> MakeShifted(int shift) {
    std::array<std::uint32_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        std::uint8_t v = kValues[static_cast<std::size_t>(i)];
        table[static_cast<std::size_t>(i)] =
            v < 64 ? static_cast<std::uint32_t>(v) << shift : kNotValue;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kShift18 = MakeShifted(18);
constexpr std::array<std::uint32_t, 256> kShift12 = MakeShifted(12);
constexpr std::array<std::uint32_t, 256> kShift6 = MakeShifted(6);
constexpr std::array<std::uint32_t, 256> kShift0 = MakeShifted(0);

// Two output characters for every 12-bit value, so a group of three bytes
// takes two lookups.
constexpr std::array<std::array<char, 2>, 4096> MakePairs() {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (int i = 0; i < 4096; ++i) {
        pairs[static_cast<std::size_t>(i)] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    }
    return pairs;
}
constexpr std::array<std::array<char, 2>, 4096> kPairs = MakePairs();

inline void EncodeGroup(const unsigned char* in, char* out) {
    // "Man" is 0x4D616E: the upper 12 bits, 0x4D6, pick the pair "TW" (19 and 22), the lower 12,
    // 0x16E, pick "Fu" (5 and 46).
    std::uint32_t n = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, kPairs[n >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[n & 0xFFF].data(), 2);
}

}  // namespace

void Base64Decoder::reset() {
    // Bits of an unfinished group are dropped here, so call this between streams, not between
    // chunks of one stream.
    m_phase = 0;
    m_bits = 0;
    m_padCount = 0;
}

// Byte by byte, exactly as the stream rules say; stops as soon as a fresh
// group could start on the fast path again.
int Base64Decoder::decodeSlowly(const unsigned char* input, std::size_t count,
                                unsigned char* output, std::size_t& written,
                                std::size_t& consumed) {
    int errors = 0;
    while (consumed < count) {
        std::uint8_t v = kValues[input[consumed++]];
        if (v == kIgnored) {
            // A line end between groups lets the fast path resume. With padding seen the loop must
            // go on, because the next data character still has to count those "=" as errors.
            if (m_phase == 0 && m_padCount == 0)
                break;
            continue;
        }
        if (v == kInvalid) {
            ++errors;
            continue;
        }
        if (v == kPad) {
            ++m_padCount;
            continue;
        }
        // Data after padding: one error for every "=" seen; decoding goes on
        // from the phase the padding left alone.
        if (m_padCount != 0) {
            errors += static_cast<int>(m_padCount);
            m_padCount = 0;
        }
        // Each character completes the byte begun by the one before and keeps its spare low bits.
        // For "TWFu" (19, 22, 5, 46): 19 << 2 is 76, 76 | 1 gives 77 "M"; 96 | 1 gives 97 "a"; 64
        // | 46 gives 110 "n".
        switch (m_phase) {
            case 0:
                m_bits = static_cast<std::uint8_t>(v << 2);
                break;
            case 1:
                output[written++] = static_cast<unsigned char>(m_bits | (v >> 4));
                m_bits = static_cast<std::uint8_t>((v & 15) << 4);
                break;
            case 2:
                output[written++] = static_cast<unsigned char>(m_bits | (v >> 2));
                m_bits = static_cast<std::uint8_t>((v & 3) << 6);
                break;
            case 3:
                output[written++] = static_cast<unsigned char>(m_bits | v);
                break;
        }
        m_phase = (m_phase + 1) & 3;
        // m_bits needs no clearing at the end of a group, since phase 0 overwrites it.
        if (m_phase == 0)
            break;
    }
    return errors;
}

int Base64Decoder::convert(const char* input, std::size_t count, char* output,
                           std::size_t& outputCount) {
    const auto* in = reinterpret_cast<const unsigned char*>(input);
    auto* out = reinterpret_cast<unsigned char*>(output);
    std::size_t read = 0;
    std::size_t written = 0;
    int errors = 0;
    while (read < count) {
        // The fast path knows nothing of a carried phase or of pending "=", so both must be zero
        // before it may run.
        if (m_phase == 0 && m_padCount == 0) {
            // Whole groups; the output index never passes the input index, so
            // decoding in place is safe.
            while (count - read >= 4) {
                std::uint32_t n = kShift18[in[read]] | kShift12[in[read + 1]] |
                                  kShift6[in[read + 2]] | kShift0[in[read + 3]];
                // Nothing of this group has been consumed yet; decodeSlowly reads it again from
                // its first character.
                if (n & kNotValue)
                    break;
                out[written] = static_cast<unsigned char>(n >> 16);
                out[written + 1] = static_cast<unsigned char>(n >> 8);
                out[written + 2] = static_cast<unsigned char>(n);
                read += 4;
                written += 3;
            }
            if (read == count)
                break;
        }
        // At least one byte is consumed here because read is below count, so the outer loop makes
        // progress. A tail of fewer than four characters also ends up here and leaves its phase
        // for the next chunk.
        errors += decodeSlowly(in, count, out, written, read);
    }
    outputCount = written;
    return errors;
}

void Base64Encoder::reset() {
    m_pendingCount = 0;
    m_lineLength = 0;
}

std::size_t Base64Encoder::MaxOutput(std::size_t count) {
    // The extra group covers bytes still pending from an earlier call. For 57 bytes this gives 20
    // groups, 80 characters and room for two line breaks, 84 in total.
    std::size_t groups = (count + 2) / 3 + 1;
    std::size_t characters = groups * 4;
    return characters + 2 * (characters / LineLength + 1);
}

int Base64Encoder::convert(const char* input, std::size_t count, char* output,
                           std::size_t& outputCount) {
    const auto* in = reinterpret_cast<const unsigned char*>(input);
    char* out = output;
    auto startGroup = [&] {
        // LineLength is a multiple of 4 and the length grows by 4, so it hits 76 exactly. Breaking
        // before a group rather than after one keeps a line break off the end of the output.
        if (m_lineLength == LineLength) {
            *out++ = '\r';
            *out++ = '\n';
            m_lineLength = 0;
        }
    };
    if (m_pendingCount > 0) {
        // Too little for a group: the sum is at most 2 here, which m_pending can hold.
        if (m_pendingCount + count < 3) {
            std::memcpy(m_pending + m_pendingCount, in, count);
            m_pendingCount += static_cast<int>(count);
            outputCount = 0;
            return 0;
        }
        unsigned char group[3];
        std::memcpy(group, m_pending, static_cast<std::size_t>(m_pendingCount));
        std::size_t taken = 3 - static_cast<std::size_t>(m_pendingCount);
        std::memcpy(group + m_pendingCount, in, taken);
        in += taken;
        count -= taken;
        m_pendingCount = 0;
        startGroup();
        EncodeGroup(group, out);
        out += 4;
        m_lineLength += 4;
    }
    while (count >= 3) {
        startGroup();
        // After startGroup at least one group fits on the line, so this is not zero and the loop
        // advances.
        std::size_t groups = static_cast<std::size_t>(LineLength - m_lineLength) / 4;
        if (groups > count / 3)
            groups = count / 3;
        for (std::size_t g = 0; g < groups; ++g) {
            EncodeGroup(in, out);
            in += 3;
            out += 4;
        }
        count -= groups * 3;
        m_lineLength += static_cast<int>(groups * 4);
    }
    // At most two bytes are left at this point, the size of m_pending.
    std::memcpy(m_pending, in, count);
    m_pendingCount = static_cast<int>(count);
    outputCount = static_cast<std::size_t>(out - output);
    return 0;
}

void Base64Encoder::finishBase64(char* output, std::size_t& outputCount) {
    char* out = output;
    if (m_pendingCount > 0) {
        if (m_lineLength == LineLength) {
            *out++ = '\r';
            *out++ = '\n';
            m_lineLength = 0;
        }
        // A single "M" (77) gives 19 "T", then (77 & 3) << 4 = 16 "Q", then "==". With two bytes
        // the third character carries the low four bits of the second.
        unsigned a = m_pending[0];
        unsigned b = m_pendingCount == 2 ? m_pending[1] : 0;
        *out++ = kAlphabet[a >> 2];
        *out++ = kAlphabet[((a & 3) << 4) | (b >> 4)];
        *out++ = m_pendingCount == 2 ? kAlphabet[(b & 15) << 2] : '=';
        *out++ = '=';
        m_lineLength += 4;
        m_pendingCount = 0;
    }
    outputCount = static_cast<std::size_t>(out - output);
}

std::string encodeBase64Text(std::string_view text) {
    Base64Encoder encoder;
    // The 8 extra bytes leave room for finishBase64, which writes up to 6 after the converted
    // part.
    std::string result(Base64Encoder::MaxOutput(text.size()) + 8, '\0');
    std::size_t written = 0;
    std::size_t tail = 0;
    encoder.convert(text.data(), text.size(), result.data(), written);
    encoder.finishBase64(result.data() + written, tail);
    result.resize(written + tail);
    return result;
}

std::string decodeBase64Text(std::string_view text) {
    Base64Decoder decoder;
    // The copy is decoded in place. Bits of an incomplete last group are dropped, so "TQ" and
    // "TQ==" both give "M".
    std::string result(text);
    std::size_t written = 0;
    (void)decoder.convert(result.data(), result.size(), result.data(), written);
    result.resize(written);
    return result;
}

}  // namespace nollex
