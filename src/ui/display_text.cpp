#include "ui/display_text.h"

#include <QStringDecoder>
#include <array>

#include "ui/qt_text.h"

namespace nollex::ui {

namespace {

// Windows-1252 at 0x80-0x9F; the rest of the upper half is Latin-1.
constexpr std::array<char16_t, 32> kHighControls{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The length of the UTF-8 sequence at `i`: 0 when it is invalid or cut short
// by the end of the text.
int SequenceLength(std::string_view bytes, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = at(i);
    int length;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (int k = 1; k < length; ++k) {
        std::size_t position = i + static_cast<std::size_t>(k);
        if (position >= bytes.size())
            return 0;
        unsigned char c = at(position);
        if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF))
            return 0;
    }
    return length;
}

bool IsAscii(std::string_view bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

QString FromUtf8(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// One line (or any piece) without a declared charset.
QString Undeclared(std::string_view bytes) {
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return IsValidUtf8(bytes) ? FromUtf8(bytes) : FromWindows1252(bytes);
}

// The charsets read line by line: UTF-8 as it is declared (a message that
// says so but holds other bytes is still shown whole), ASCII and Latin-1,
// whose common mislabelling is Windows-1252.
// So are the wide charsets: a stored text has ASCII header lines whatever
// its body says, and read as UTF-16 it would be nonsense.
bool ReadLineByLine(std::string_view charset) {
    return charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii" ||
           charset == "ascii" || charset == "iso-8859-1" || charset == "latin1" ||
           charset == "windows-1252" || charset == "cp1252" || charset.starts_with("utf-16") ||
           charset.starts_with("utf-32") || charset.starts_with("ucs");
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        int length = SequenceLength(bytes, i);
        if (length == 0)
            return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

QString FromWindows1252(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        text += (byte >= 0x80 && byte < 0xA0) ? QChar(kHighControls[byte - 0x80]) : QChar(byte);
    }
    return text;
}

QString DisplayText(std::string_view bytes, std::string_view charset) {
    QString text;
    if (!ReadLineByLine(charset)) {
        QStringDecoder decoder(QByteArray(charset.data(), static_cast<qsizetype>(charset.size())));
        if (decoder.isValid()) {
            text =
                decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            return text;
        }
    }
    if (IsAscii(bytes))
        return ToQt(bytes);
    text.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = bytes.size();
        text += Undeclared(bytes.substr(start, end - start));
        if (end < bytes.size()) {
            text += QLatin1Char('\n');
            if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n')
                ++end;
            ++end;
        }
        start = end;
    }
    return text;
}

}  // namespace nollex::ui
