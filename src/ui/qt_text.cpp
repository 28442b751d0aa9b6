#include "ui/qt_text.h"

#include "core/strings.h"
#include "ui/display_text.h"

namespace nollex::ui {

QString ToQt(std::string_view text) {
    // Bytes that are not UTF-8 (a mailbox name or a sender from another
    // system) read as Windows-1252, line by line, as message texts do.
    if (!IsValidUtf8(text))
        return DisplayText(text);
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            lines += text[i];
        }
    }
    return QString::fromUtf8(lines.data(), static_cast<qsizetype>(lines.size()));
}

std::string FromQt(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    std::string result;
    result.reserve(static_cast<std::size_t>(utf8.size()));
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        char c = utf8[i];
        if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
            continue;
        if (c == '\n') {
            result += "\r\n";
        } else {
            result += c;
        }
    }
    return result;
}

QString QtString(std::uint16_t id) {
    return ToQt(StringText(id));
}

QString MenuSafe(std::string_view name) {
    QString text = ToQt(name);
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

}  // namespace nollex::ui
