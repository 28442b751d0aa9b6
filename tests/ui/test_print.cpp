// links: nollex_core
// The printed pages: `nollex --batch print` writes messages whole to a PDF
// with the framed header and footer boxes, and the text read back with
// pdftotext shows the texts, the page numbers and the page count; the page
// layout itself ends on any text, paper and font.

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <random>

#include "pdf_text.h"
#include "program_runner.h"
#include "ui/print_layout.h"

namespace {

using Run = nollex::test::ProgramRun;

// Runs the program once in batch mode on the given mail directory and returns its exit status and
// output. The fixed time zone and locale are there so that dates and texts do not follow the
// settings of the machine the test runs on.
Run Batch(const QString& directory, const QStringList& command) {
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    extra.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return nollex::test::RunProgram(QStringList{"--batch", "--dir", directory} + command,
                                    nollex::test::ProgramEnvironment(extra));
}

QByteArray Message(const QByteArray& subject, const QByteArray& body) {
    return "From ???@??? Mon Jan 03 21:05:00 1994\r\nFrom: Alice Example <alice@example.com>\r\n"
           "Subject: " +
           subject + "\r\nDate: Mon, 3 Jan 1994 21:05:00 -0500\r\n\r\n" + body;
}

QByteArray Lines(int count) {
    QByteArray body;
    for (int i = 1; i <= count; ++i)
        body += "Body line " + QByteArray::number(i) + " of the message.\r\n";
    return body;
}

using nollex::test::PdfPages;

}  // namespace

// Some tests run the whole program on a mailbox written once for them all, others drive
// ComputePageLayout and PagePrinter directly on a PDF writer. Both kinds put their files in the
// same temporary directory, so a new test needs a file name of its own unless it means to share
// one.
class PrintTest : public QObject {
    Q_OBJECT

private slots:
    // Writes the mailbox and the settings before the first test. A failed check here makes Qt Test
    // skip the test functions, so none of them runs on half a mailbox.
    void initTestCase() {
        QVERIFY(m_mail.isValid());
        QByteArray box;
        // The order of these entries fixes the numbers the tests pass to print, counted from 0:
        // the empty body is 0, the sixty-one lines are 3 and the unbroken line is 4. Add new
        // messages at the end, or the numbers in the tests below have to change too.
        box += Message("Empty body", "");
        box += Message("One line", Lines(1));
        box += Message("Two lines", Lines(2));
        box += Message("Sixty-one lines", Lines(61));
        box += Message("Unbroken", QByteArray(10000, 'w') + "\r\n");
        QFile file(m_mail.path() + "/In.mbx");
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(box) == box.size());
        // The file is closed before the program is run, so that nothing of the mailbox is still in
        // this process's buffer when the other process reads it.
        file.close();
        QCOMPARE(Batch(m_mail.path(), {"set", "RealName", "Pat Printer"}).status, 0);
        QCOMPARE(Batch(m_mail.path(), {"set", "POPAccount", "pat@example.org"}).status, 0);
    }

    void messagesPrintWithTheirFramesAndPageNumbers_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("lastText");
        // With no body the last text looked for is the subject line, which shows that the
        // message's header lines are printed on the sheet as well as in the framed box.
        QTest::newRow("no body lines") << 0 << "Empty body" << 1 << "Subject: Empty body";
        QTest::newRow("one line") << 1 << "One line" << 1 << "Body line 1 of";
        QTest::newRow("two lines") << 2 << "Two lines" << 1 << "Body line 2 of";
        QTest::newRow("sixty-one lines") << 3 << "Sixty-one lines" << 2 << "Body line 61 of";
        QTest::newRow("an unbroken line") << 4 << "Unbroken" << 3 << "wwww";
    }
    void messagesPrintWithTheirFramesAndPageNumbers() {
        QFETCH(int, index);
        QFETCH(QString, subject);
        QFETCH(int, pages);
        QFETCH(QString, lastText);
        // The message number is part of the file name; out1.pdf is used again by theBoxesAreDrawn.
        const QString pdf = m_mail.path() + QStringLiteral("/out%1.pdf").arg(index);
        Run run = Batch(m_mail.path(), {"print", "In", QString::number(index), "--pdf", pdf});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        const QStringList text = PdfPages(pdf);
        // The page count is checked first because the loop below indexes the sheets by page
        // number.
        QCOMPARE(text.size(), pages);
        for (int page = 1; page <= pages; ++page) {
            const QString& sheet = text[page - 1];
            // Dropping the empty lines makes the first entry the header box's line and the last
            // the footer's. At least two must be left, or front and back would be the same line.
            const QStringList lines = sheet.split(u'\n', Qt::SkipEmptyParts);
            QVERIFY(lines.size() >= 2);
            // The header box: the description (sender, date, subject) and the number.
            QVERIFY2(lines.front().contains(subject) && lines.front().contains("Alice Example"),
                     qPrintable(lines.front()));
            QVERIFY2(lines.front().trimmed().endsWith(QString::number(page)),
                     qPrintable(lines.front()));
            // The footer box: who it was printed for, and the number again.
            QVERIFY2(lines.back().contains("Printed for pat@example.org (Pat Printer)"),
                     qPrintable(lines.back()));
            QVERIFY2(lines.back().trimmed().endsWith(QString::number(page)),
                     qPrintable(lines.back()));
        }
        QVERIFY2(text.back().contains(lastText), qPrintable(text.back()));
        if (index == 3) {
            // Nothing lost at the page break, and the lines in order.
            const QString all = text.join(QString());
            int at = 0;
            for (int line = 1; line <= 61; ++line) {
                at = all.indexOf(QStringLiteral("Body line %1 of").arg(line), at);
                QVERIFY2(at >= 0, qPrintable(QString::number(line)));
            }
        }
        // The count can be exact because neither the header lines and boxes nor the footer of this
        // message contain a small w; each one found comes from the body.
        if (index == 4) {
            // A word wider than the page is broken by characters, none lost:
            // the whole message is printed, not a window's shortened copy.
            QCOMPARE(text.join(QString()).count(u'w'), 10000);
        }
    }

    // The messages are asked for as 3 and then 1, and come out in that order, not in the
    // mailbox's. Two sheets and one sheet make three; the last must end in 1, where a count
    // running through the job would give 3.
    void severalMessagesEachCountTheirPagesFromOne() {
        const QString pdf = m_mail.path() + "/several.pdf";
        Run run = Batch(m_mail.path(), {"print", "In", "3", "1", "--pdf", pdf});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        const QStringList text = PdfPages(pdf);
        QCOMPARE(text.size(), 3);
        QVERIFY(text[0].contains("Sixty-one lines"));
        QVERIFY(text[1].contains("Sixty-one lines"));
        QVERIFY(text[2].contains("One line"));
        QVERIFY(text[2].split(u'\n', Qt::SkipEmptyParts).front().trimmed().endsWith(u'1'));
    }

    void theBoxesAreDrawn() {
        const QString pdf = m_mail.path() + "/out1.pdf";
        // The PDF is left by the earlier test when the whole class runs. When this function is run
        // alone it is not there yet and is printed here.
        if (!QFile::exists(pdf))
            QVERIFY(Batch(m_mail.path(), {"print", "In", "1", "--pdf", pdf}).status == 0);
        QProcess render;
        // At 72 dots per inch one pixel is one point. Only the first page is rendered, as a gray
        // picture.
        render.start(QStringLiteral("pdftoppm"),
                     {"-gray", "-r", "72", "-f", "1", "-l", "1", pdf, m_mail.path() + "/page"});
        // The wait also fails when the tool could not be started, so a missing pdftoppm ends the
        // test here.
        QVERIFY(render.waitForFinished(30000));
        QCOMPARE(render.exitCode(), 0);
        // The tool adds a page number to the name it is given, so the picture is found by pattern.
        const QStringList pictures = QDir(m_mail.path()).entryList({"page*.pgm"});
        QCOMPARE(pictures.size(), 1);
        QImage page(m_mail.path() + "/" + pictures.front());
        QVERIFY(!page.isNull());
        // One byte per pixel, which the loops below rely on when they index a row by x.
        page = page.convertToFormat(QImage::Format_Grayscale8);
        // Rows that are dark across most of the page are the boxes' top and
        // bottom edges: two in the upper part, two in the lower.
        QList<int> ruled;
        for (int y = 0; y < page.height(); ++y) {
            int dark = 0;
            const uchar* row = page.constScanLine(y);
            for (int x = 0; x < page.width(); ++x)
                dark += row[x] < 160 ? 1 : 0;
            // A row counts when more than six tenths of it is dark: on a page 600 pixels wide,
            // more than 360, which a line of text does not reach. An edge two rows thick counts
            // once: with rows 50 and 51 dark, 51 finds 50 at the end of the list and is left out.
            if (dark > page.width() * 6 / 10 && (ruled.isEmpty() || ruled.back() != y - 1))
                ruled.append(y);
        }
        QCOMPARE(ruled.size(), 4);
        // The rows were collected from top to bottom, so checking the inner edge of each box is
        // enough: the outer one lies nearer to the paper's edge.
        QVERIFY(ruled[1] < page.height() / 4);
        QVERIFY(ruled[2] > page.height() * 3 / 4);
        // Both upright edges of the header box.
        const int middle = (ruled[0] + ruled[1]) / 2;
        // Halfway between the header box's top and bottom the row crosses its upright edges. Text
        // may darken pixels too, but it lies between them, and only the first and the last dark
        // pixel are kept.
        const uchar* row = page.constScanLine(middle);
        int left = -1, right = -1;
        for (int x = 0; x < page.width(); ++x) {
            if (row[x] < 160) {
                if (left < 0)
                    left = x;
                right = x;
            }
        }
        // The edges must be near the sides but not on the outermost pixels, so the box is seen to
        // stand clear of the paper's edge. A row with nothing dark leaves left at -1 and fails
        // here.
        QVERIFY(left > 0 && left < page.width() / 8);
        QVERIFY(right > page.width() * 7 / 8 && right < page.width() - 1);
    }

    void badArgumentsAreRefused() {
        const QString pdf = m_mail.path() + "/never.pdf";
        // Status 2 answers a command line that is incomplete, here without --pdf. Status 1 answers
        // a complete one that cannot be carried out: the mailbox holds messages 0 to 4, so 9 does
        // not exist.
        QCOMPARE(Batch(m_mail.path(), {"print", "In", "0"}).status, 2);
        QCOMPARE(Batch(m_mail.path(), {"print", "In", "9", "--pdf", pdf}).status, 1);
        QCOMPARE(Batch(m_mail.path(), {"print", "Nowhere", "0", "--pdf", pdf}).status, 1);
        // The two refused jobs named this file, and neither may leave even an empty one behind.
        QVERIFY(!QFile::exists(pdf));
        Run unwritable = Batch(m_mail.path(), {"print", "In", "0", "--pdf", "/nonexistent/x.pdf"});
        QCOMPARE(unwritable.status, 1);
        QVERIFY(unwritable.err.contains("/nonexistent/x.pdf"));
        Run help = nollex::test::RunProgram({"--help"});
        QVERIFY(help.out.contains("print MAILBOX INDEX... --pdf FILE"));
    }

    // The layout ends for every text on every paper: an empty text draws no
    // sheet, and a tiny paper or a huge font still moves the text on.
    void theLayoutAlwaysEnds_data() {
        QTest::addColumn<double>("millimetres");
        QTest::addColumn<int>("points");
        QTest::addColumn<QString>("text");
        // The fewest sheets the text may take; 0 is stricter and means that none at all may be
        // drawn.
        QTest::addColumn<int>("minimumSheets");
        QTest::newRow("empty text") << 210.0 << 12 << QString() << 0;
        QTest::newRow("only line ends") << 210.0 << 12 << QString("\r\n\n\r") << 1;
        QTest::newRow("a NUL") << 210.0 << 12 << QString(QChar(0)) + "after" << 1;
        // Five millimetres at 300 dots per inch are about 59 pixels, and 12 points are 50, so
        // there is hardly room for one line before any margin is taken.
        QTest::newRow("tiny paper") << 5.0 << 12 << QString("one two\tthree") << 1;
        // 2000 points are about 8333 pixels at this resolution, on a paper of about 1181.
        QTest::newRow("huge font") << 100.0 << 2000 << QString("W") << 1;
        QTest::newRow("zero size means twelve") << 210.0 << 0 << QString("text") << 1;
    }
    void theLayoutAlwaysEnds() {
        QFETCH(double, millimetres);
        QFETCH(int, points);
        QFETCH(QString, text);
        QFETCH(int, minimumSheets);
        QPdfWriter writer(m_mail.path() + "/layout.pdf");
        // Size, margins and resolution are set before the painter opens the writer, so that they
        // hold for the first page. ExactMatch keeps Qt from replacing the size by a standard one
        // close to it.
        writer.setPageSize(QPageSize(QSizeF(millimetres, millimetres), QPageSize::Millimeter, {},
                                     QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF());
        writer.setResolution(300);
        QPainter painter(&writer);
        nollex::ui::PageLayout layout = nollex::ui::ComputePageLayout(writer, "Monospace", points);
        // Holds even where the paper is smaller than a line: the box then has to be larger than
        // the paper, since a box with room for no line could never move the text on.
        QVERIFY(layout.bodyBox.height() >= layout.lineHeight);
        QVERIFY(layout.bodyBox.width() >= 1);
        nollex::ui::PagePrinter printer(writer, painter, layout, {1, 200});
        printer.beginDocument("Header", "Footer");
        // Text goes between beginDocument and finishDocument, and 1 means that the call succeeded;
        // the hooks test below shows the negative results.
        QCOMPARE(printer.printText(text), 1);
        QCOMPARE(printer.finishDocument(), 1);
        painter.end();
        QVERIFY(printer.sheets() >= minimumSheets);
        if (minimumSheets == 0)
            QCOMPARE(printer.sheets(), 0);
    }

    // Whatever the text, paper and font, every character that is not blank
    // is printed once and in order: word wrapping and cutting lose nothing.
    // Random texts of words, runs of blanks and every kind of line end, on
    // papers from tiny to large (fixed seeds, so a failure repeats).
    void noCharacterIsLostOnAnyPaper() {
        // One generator serves all rounds, so adding, removing or reordering a pick changes every
        // text and paper after it.
        std::mt19937 random(20261226);
        // Both ends are included, so pick(0, 3) reaches each of the four line ends below.
        auto pick = [&random](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        for (int round = 0; round < 16; ++round) {
            QString text;
            // What must come out again: the letters of the text without the blanks, tabs, line
            // ends and NULs between them.
            QString letters;
            const int pieces = pick(1, 60);
            for (int i = 0; i < pieces; ++i) {
                // Two of the six cases make a word, so about a third of the pieces are words. Two
                // in a row have no blank between them and form one longer word.
                switch (pick(0, 5)) {
                    case 0:
                    case 1: {
                        // A word, now and then one wider than any page.
                        const int length = pick(0, 9) == 0 ? pick(40, 300) : pick(1, 12);
                        for (int c = 0; c < length; ++c) {
                            const QChar letter(u'a' + pick(0, 25));
                            text += letter;
                            letters += letter;
                        }
                        break;
                    }
                    case 2:
                        text += QString(pick(1, 3), u' ');
                        break;
                    case 3:
                        text += u'\t';
                        break;
                    case 4: {
                        const char* ends[] = {"\r\n", "\n", "\r", "\n\n"};
                        text += QString::fromLatin1(ends[pick(0, 3)]);
                        break;
                    }
                    default:
                        text += QChar(0);
                        break;
                }
            }
            // A paper with room for one line at least: a tiny one with a
            // small font, an ordinary one, or a large one with a huge font.
            double millimetres = pick(60, 300);
            int points = pick(6, 14);
            // One round in five, on average, gets the tiny paper and one in five the large one;
            // the rest keep the ordinary values picked above.
            if (const int size = pick(0, 4); size == 0) {
                millimetres = pick(15, 40);
                points = pick(6, 10);
            } else if (size == 1) {
                millimetres = pick(200, 300);
                points = pick(30, 90);
            }
            const QString file = m_mail.path() + "/random.pdf";
            int sheets = 0;
            {
                // The writer and painter live in a block of their own. At its end the painter goes
                // first and then the writer, which completes the PDF before pdftotext opens it.
                QPdfWriter writer(file);
                writer.setPageSize(QPageSize(QSizeF(millimetres, millimetres * 1.3),
                                             QPageSize::Millimeter, {}, QPageSize::ExactMatch));
                writer.setPageMargins(QMarginsF());
                writer.setResolution(300);
                QPainter painter(&writer);
                nollex::ui::PageLayout layout =
                    nollex::ui::ComputePageLayout(writer, "Monospace", points);
                nollex::ui::PagePrinter printer(writer, painter, layout, {});
                // Header and footer are empty because their letters would be mixed with those of
                // the text read back.
                printer.beginDocument(QString(), QString());
                QCOMPARE(printer.printText(text), 1);
                QCOMPARE(printer.finishDocument(), 1);
                sheets = printer.sheets();
            }
            QProcess extract;
            extract.start(QStringLiteral("pdftotext"), {"-layout", file, "-"});
            QVERIFY(extract.waitForFinished(30000));
            QString printed;
            // Keeping only small letters drops the line ends and page breaks that wrapping put in,
            // so the result can be compared whatever the layout was.
            for (QChar c : QString::fromUtf8(extract.readAllStandardOutput())) {
                if (c >= u'a' && c <= u'z')
                    printed += c;
            }
            const QString where =
                QStringLiteral("round %1: %2 mm, %3 points, %4 sheets\nwant %5\ngot  %6")
                    .arg(round)
                    .arg(millimetres)
                    .arg(points)
                    .arg(sheets)
                    .arg(letters, printed);
            // Comparing the whole strings finds a letter lost, printed twice or moved, where a
            // count would miss the last.
            QVERIFY2(printed == letters, qPrintable(where));
        }
    }

    // A paper smaller than the usual margins keeps its text on the paper,
    // one character to a line when it must.
    void aTinyPaperStillShowsTheText() {
        const QString file = m_mail.path() + "/tiny.pdf";
        {
            // 15 millimetres are about 177 pixels at 300 dots per inch, and 8 points about 33, so
            // only a few characters fit side by side even without margins.
            QPdfWriter writer(file);
            writer.setPageSize(
                QPageSize(QSizeF(15, 20), QPageSize::Millimeter, {}, QPageSize::ExactMatch));
            writer.setPageMargins(QMarginsF());
            writer.setResolution(300);
            QPainter painter(&writer);
            nollex::ui::PagePrinter printer(
                writer, painter, nollex::ui::ComputePageLayout(writer, "Monospace", 8), {});
            printer.beginDocument(QString(), QString());
            QCOMPARE(printer.printText("tiny words"), 1);
            QCOMPARE(printer.finishDocument(), 1);
        }
        QString printed;
        for (const QString& page : PdfPages(file))
            printed += page;
        // Blanks and breaks go, so "tiny words" is expected as "tinywords" however it was cut.
        printed.remove(QRegularExpression(QStringLiteral("[^a-z]")));
        QCOMPARE(printed, "tinywords");
    }

    void aMissingPrinterFontFallsBackToAFixedPitch() {
        QPdfWriter writer(m_mail.path() + "/font.pdf");
        writer.setResolution(300);
        const nollex::ui::PageLayout missing =
            nollex::ui::ComputePageLayout(writer, "No Such Face At All", 12);
        // QFontInfo describes the font really used, while QFont would only give back the name
        // asked for.
        QVERIFY(QFontInfo(missing.normal).fixedPitch());
        QVERIFY(QFontInfo(missing.bold).fixedPitch());
        QVERIFY(QFontInfo(missing.bold).bold());
        // A face that is there is used as it is.
        const QString family = QFontInfo(QFont("DejaVu Sans")).family();
        const nollex::ui::PageLayout present = nollex::ui::ComputePageLayout(writer, family, 12);
        QCOMPARE(QFontInfo(present.normal).family(), family);
    }

    void aPageRangeDrawsOnlyItsPages() {
        QPdfWriter writer(m_mail.path() + "/range.pdf");
        writer.setResolution(300);
        QPainter painter(&writer);
        nollex::ui::PageLayout layout = nollex::ui::ComputePageLayout(writer, "Monospace", 12);
        // Whole lines to a page. Five times as many are written, so there are pages both before
        // and after the range.
        const int perPage = layout.bodyBox.height() / layout.lineHeight;
        QString text;
        for (int line = 0; line < perPage * 5; ++line)
            text += QStringLiteral("line %1\n").arg(line);
        nollex::ui::PagePrinter printer(writer, painter, layout, {2, 3});
        printer.beginDocument("Ranged", "Footer");
        QCOMPARE(printer.printText(text), 1);
        QCOMPARE(printer.finishDocument(), 1);
        painter.end();
        QCOMPARE(printer.sheets(), 2);
        const QStringList pages = PdfPages(m_mail.path() + "/range.pdf");
        QCOMPARE(pages.size(), 2);
        QVERIFY(pages[0].split(u'\n', Qt::SkipEmptyParts).front().trimmed().endsWith(u'2'));
        QVERIFY(pages[1].split(u'\n', Qt::SkipEmptyParts).front().trimmed().endsWith(u'3'));
        QVERIFY(
            pages[0].contains(QRegularExpression(QStringLiteral("\\bline %1\\b").arg(perPage))));
    }

    // A job stops where its hooks say: an output that cannot be started
    // (nothing drawn, the failure named), and Escape before any page or
    // after the first.
    void theJobStopsWhereItsHooksSay_data() {
        QTest::addColumn<bool>("startFails");
        QTest::addColumn<int>("cancelAtPage");  // 0: never
        // What printText returns: 1 when done, -1 when the output could not be started, -2 when
        // cancelled.
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("sheets");
        QTest::newRow("the output cannot start") << true << 0 << -1 << 0;
        QTest::newRow("Escape before the first page") << false << 1 << -2 << 0;
        QTest::newRow("Escape after the first page") << false << 2 << -2 << 1;
        QTest::newRow("no Escape") << false << 0 << 1 << 3;
    }
    void theJobStopsWhereItsHooksSay() {
        QFETCH(bool, startFails);
        QFETCH(int, cancelAtPage);
        QFETCH(int, result);
        QFETCH(int, sheets);
        QPdfWriter writer(m_mail.path() + "/hooks.pdf");
        writer.setResolution(300);
        // Left without a device: the start hook opens it, and the layout needs only the writer.
        QPainter painter;
        nollex::ui::PageLayout layout = nollex::ui::ComputePageLayout(writer, "Monospace", 12);
        const int perPage = layout.bodyBox.height() / layout.lineHeight;
        QString text;
        // One line less than three full pages, so that even an empty line after the last line end
        // would still fit on the third.
        for (int line = 0; line < perPage * 3 - 1; ++line)
            text += QStringLiteral("line %1\n").arg(line);
        int asked = 0;
        // Tells whether the start hook was called at all. It must stay false when Escape comes
        // before the first page, but be true when the start fails.
        bool started = false;
        nollex::ui::PageHooks hooks;
        // The count is raised before it is compared, so the first question is number 1 and a
        // cancelAtPage of 0 never matches. The answer is true for one question only, so the
        // printer has to stop at it and not ask again.
        hooks.cancelled = [&asked, cancelAtPage] { return ++asked == cancelAtPage; };
        hooks.start = [&] {
            started = true;
            // When the start is to fail, the painter is not opened at all; that is why it is asked
            // whether it is active before it is ended.
            return !startFails && painter.begin(&writer);
        };
        nollex::ui::PagePrinter printer(writer, painter, layout, {}, hooks);
        printer.beginDocument("Hooked", "Footer");
        const int printed = printer.printText(text);
        QCOMPARE(printed, result);
        // The document is finished only when its text went through; a stopped job goes straight to
        // the checks.
        if (printed == 1)
            QCOMPARE(printer.finishDocument(), 1);
        if (painter.isActive())
            painter.end();
        QCOMPARE(printer.sheets(), sheets);
        QCOMPARE(printer.cancelled(), result == -2);
        // Escape is not a failure: a cancelled job reports None here and is told apart by
        // cancelled().
        QCOMPARE(printer.failure(),
                 startFails ? nollex::ui::PrintFailure::Start : nollex::ui::PrintFailure::None);
        // The output is started only for a sheet to draw on.
        QCOMPARE(started, startFails || sheets > 0);
    }

private:
    // Holds the mailbox, the settings and the PDFs and pictures made from them; it is deleted
    // together with the test object.
    QTemporaryDir m_mail;
};

// The macro also creates the application object, which Qt needs before fonts can be used. The moc
// file is included below because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(PrintTest)
#include "test_print.moc"
