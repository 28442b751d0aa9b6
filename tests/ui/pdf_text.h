#pragma once
// Reading printed pages back: the text of each page of a PDF file as
// pdftotext lays it out, and the first and last lines of a page (where the
// header and footer boxes are).

#include <QProcess>
#include <QString>
#include <QStringList>

namespace nollex::test {

// The pages of a PDF as `pdftotext -layout` gives them; none when the file
// could not be read.
inline QStringList PdfPages(const QString& pdf) {
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {"-layout", pdf, "-"});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    QStringList pages = QString::fromUtf8(process.readAllStandardOutput()).split(u'\f');
    // pdftotext ends every page with a form feed.
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// The non-empty lines of a page, trimmed.
inline QStringList PageLines(const QString& page) {
    QStringList lines;
    for (const QString& line : page.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    return lines;
}

}  // namespace nollex::test
