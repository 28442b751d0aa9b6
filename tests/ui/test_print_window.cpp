// links: nollex_ui nollex_store nollex_core
// File > Print from the windows, through the real print dialog answered for
// a PDF file and the pages read back with pdftotext: a composition's header
// fields, copies, page ranges, the whole of a long message, each text
// window's title and text, Escape in the middle of a job, Print Setup's
// choice kept for the next Print, and Print grayed with nothing to print.

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>
#include <algorithm>

#include "core/app.h"
#include "core/commands.h"
#include "core/settings.h"
#include "mail_window_fixture.h"
#include "pdf_text.h"
#include "store/mailbox.h"
#include "ui/command_states.h"
#include "ui/composition_commands.h"
#include "ui/composition_window.h"
#include "ui/filter_windows.h"
#include "ui/mailbox_window.h"
#include "ui/ph_window.h"
#include "ui/print_commands.h"
#include "ui/reading_window.h"
#include "ui/text_window.h"
#include "ui/trace_window.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::MailWindowEnvironment;
using nollex::test::PageLines;
using nollex::test::PdfPages;
using nollex::test::WhenModalShows;

namespace {

// What the test answers in the print dialog.
struct DialogAnswer {
    QString file = {};  // the PDF file printed to; empty: keep the dialog's choice
    int copies = 1;     // 0: keep the dialog's number
    int from = 0;       // with `to`, a page range; 0: all pages
    int to = 0;
    QString pages = {};  // a list of pages ("1,3"), when not empty
    bool cancel = false;
};

struct DialogSeen {
    bool shown = false;
    QString title;
    QString accept;  // the label of the button that accepts
    QString file;    // the file name the dialog offered
    int copies = 0;
    bool collateShown = true;
    bool allPagesPreset = false;
};

template <typename T>
T* Child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QString::fromLatin1(name));
}

// Answers the next print dialog (Print's or Print Setup's) as a user would,
// in its own fields.
void AnswerPrintDialog(const DialogAnswer& answer, DialogSeen& seen) {
    WhenModalShows<QPrintDialog>([answer, &seen](QPrintDialog* dialog) {
        seen.shown = true;
        seen.title = dialog->windowTitle();
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
            if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok))
                seen.accept = ok->text();
        }
        auto* printers = Child<QComboBox>(dialog, "printers");
        auto* file = Child<QLineEdit>(dialog, "filename");
        auto* copies = Child<QSpinBox>(dialog, "copies");
        auto* all = Child<QRadioButton>(dialog, "printAll");
        auto* range = Child<QRadioButton>(dialog, "printRange");
        auto* list = Child<QRadioButton>(dialog, "pagesRadioButton");
        auto* pages = Child<QLineEdit>(dialog, "pagesLineEdit");
        auto* from = Child<QSpinBox>(dialog, "from");
        auto* to = Child<QSpinBox>(dialog, "to");
        auto* collate = Child<QWidget>(dialog, "collate");
        if (!printers || !file || !copies || !all || !range || !from || !to || !list || !pages) {
            qWarning("the print dialog has not got the fields this test knows");
            dialog->reject();
            return;
        }
        seen.file = file->text();
        seen.copies = copies->value();
        seen.collateShown = collate && !collate->isHidden();
        seen.allPagesPreset = all->isChecked() && from->value() == 1 && to->maximum() == 65535;
        if (answer.cancel) {
            dialog->reject();
            return;
        }
        // With no printer installed the file is the one choice; with some,
        // it comes after them.
        printers->setCurrentIndex(printers->count() - 1);
        if (!answer.file.isEmpty())
            file->setText(answer.file);
        if (answer.copies > 0)
            copies->setValue(answer.copies);
        if (!answer.pages.isEmpty()) {
            list->setChecked(true);
            pages->setText(answer.pages);
        } else if (answer.from > 0) {
            range->setChecked(true);
            from->setValue(answer.from);
            to->setValue(answer.to);
        } else {
            all->setChecked(true);
        }
        dialog->accept();
    });
}

QString PageHeader(const QString& page) {
    const QStringList lines = PageLines(page);
    return lines.isEmpty() ? QString() : lines.front();
}
QString PageFooter(const QString& page) {
    const QStringList lines = PageLines(page);
    return lines.isEmpty() ? QString() : lines.back();
}
// The page number at the right end of a header or footer line.
int PageNumber(const QString& line) {
    return line.section(u' ', -1).toInt();
}

std::string Lines(int count, const std::string& what) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += what + " " + std::to_string(i) + " of the text.\r\n";
    return text;
}

// Each kind of text window, with a text in it.
enum class TextKind { Signature, TextFile, Trace, Ph, FilterReport };

}  // namespace

class PrintWindowTest : public QObject {
    Q_OBJECT

private:
    MainWindow& main() { return m_env->mainWindow(); }
    QString pdf(const char* name) {
        return QString::fromStdString(m_env->environment().path(name));
    }
    // Runs Print as the menu item does, the dialog answered.
    DialogSeen print(const DialogAnswer& answer) {
        DialogSeen seen;
        AnswerPrintDialog(answer, seen);
        appHooks().updateCommandStates();
        main().action(Command::Print)->trigger();
        return seen;
    }
    bool printEnabled() {
        appHooks().updateCommandStates();
        return main().action(Command::Print)->isEnabled();
    }
    TextWindow* textWindow(const std::string& text) {
        TextWindow* window = OpenTextFile(std::string());
        if (window)
            window->editor()->setPlainText(QString::fromStdString(text));
        return window;
    }

private slots:
    void initTestCase() {
        nollex::test::InstallMailWindowsOnce();
        InstallTextWindows();
        InstallCompositionWindows();
        InstallPrintCommands();
        InstallEditCommands();
    }
    void init() {
        m_env = std::make_unique<MailWindowEnvironment>();
        // The dialog asks whether to replace a file that is there: yes.
        connect(&m_questions, &QTimer::timeout, [] {
            if (auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (QAbstractButton* yes = question->button(QMessageBox::Yes))
                    yes->click();
            }
        });
        m_questions.start(10);
        SetSetting(SettingId::RealName, "Pat Printer");
        SetSetting(SettingId::POPAccount, "pat@example.org");
    }
    void cleanup() {
        m_questions.stop();
        m_questions.disconnect();
        m_env->frontEnd().onProgress = nullptr;
        m_env.reset();
    }

    void aCompositionPrintsItsHeaderFields() {
        CompositionFields fields;
        fields.to = "ann@example.org";
        fields.subject = "Quarterly (final) figures";
        fields.cc = "   ";
        fields.bcc = "boss@example.org";
        fields.body = "The figures are in.\r\nSee you on Monday.\r\n";
        CompositionWindow* window = OpenNewComposition(fields);
        QVERIFY(window);
        QVERIFY(printEnabled());
        const QString file = pdf("composition.pdf");
        DialogSeen seen = print({.file = file});
        QVERIFY(seen.shown);
        // The dialog starts at all pages of 1 to 65535 and offers no collating.
        QVERIFY(seen.allPagesPreset);
        QVERIFY(!seen.collateShown);
        const QStringList pages = PdfPages(file);
        QCOMPARE(pages.size(), 1);
        const QStringList lines = PageLines(pages[0]);
        QVERIFY2(lines.contains("To: ann@example.org"), qPrintable(pages[0]));
        QVERIFY(lines.contains("From: pat@example.org (Pat Printer)"));
        QVERIFY2(lines.contains("Subject: Quarterly (final) figures"), qPrintable(pages[0]));
        QVERIFY(lines.contains("Bcc: boss@example.org"));
        // A field of blanks prints no line.
        QVERIFY(!pages[0].contains("Cc:"));
        QVERIFY(lines.contains("The figures are in."));
        QVERIFY(lines.contains("See you on Monday."));
        // The fields come first, then the text.
        QVERIFY(pages[0].indexOf("To: ann") < pages[0].indexOf("The figures"));
        QVERIFY2(PageFooter(pages[0]).startsWith("Printed for pat@example.org (Pat Printer)"),
                 qPrintable(PageFooter(pages[0])));
        QCOMPARE(PageNumber(PageFooter(pages[0])), 1);
        QVERIFY(m_env->frontEnd().alerts.empty());
        // The spooler's name for it: the subject, parentheses made blanks.
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {file});
        QVERIFY(info.waitForFinished(30000));
        QVERIFY2(info.readAllStandardOutput().contains("Quarterly  final  figures"),
                 "the document's name");
    }

    void copiesAreWholeDocumentsEachCountedFromOne() {
        MailboxPtr in = m_env->mailbox();
        MailWindowEnvironment::Message message;
        message.subject = "Three times";
        SummaryPtr summary = m_env->append(*in, message);
        QVERIFY(summary);
        QVERIFY(OpenMessageWindow(*summary, false));
        const QString file = pdf("copies.pdf");
        DialogSeen seen = print({.file = file, .copies = 3});
        QVERIFY(seen.shown);
        const QStringList pages = PdfPages(file);
        QCOMPARE(pages.size(), 3);
        for (const QString& page : pages) {
            QVERIFY2(PageHeader(page).contains("Three times"), qPrintable(page));
            QCOMPARE(PageNumber(PageHeader(page)), 1);
            QVERIFY(page.contains("Hello there."));
        }
        // The next dialog offers the copies chosen last.
        DialogSeen again = print({.cancel = true});
        QCOMPARE(again.copies, 3);
    }

    void aPageRangeDrawsOnlyItsPages_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QList<int>>("numbers");
        QTest::newRow("pages 2 to 3") << 2 << 3 << QString() << QList<int>{2, 3};
        QTest::newRow("pages 1 and 3") << 0 << 0 << QString("1,3") << QList<int>{1, 3};
        QTest::newRow("past the end") << 9 << 12 << QString() << QList<int>{};
    }
    void aPageRangeDrawsOnlyItsPages() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, list);
        QFETCH(QList<int>, numbers);
        // About four pages of numbered lines.
        TextWindow* window = textWindow(Lines(200, "Line"));
        QVERIFY(window);
        const QString file = pdf("range.pdf");
        QFile::remove(file);
        DialogSeen seen = print({.file = file, .from = from, .to = to, .pages = list});
        QVERIFY(seen.shown);
        if (numbers.isEmpty()) {
            // Nothing to draw: no file, and nothing said.
            QVERIFY(!QFile::exists(file));
            QVERIFY(m_env->frontEnd().alerts.empty());
            return;
        }
        const QStringList pages = PdfPages(file);
        QCOMPARE(pages.size(), numbers.size());
        int lastLine = 0;
        for (int i = 0; i < pages.size(); ++i) {
            QCOMPARE(PageNumber(PageHeader(pages[i])), numbers[i]);
            QCOMPARE(PageNumber(PageFooter(pages[i])), numbers[i]);
            // The lines of a later page follow those of an earlier one, and
            // the first page printed is not the document's first when it was
            // left out.
            const QString first = PageLines(pages[i]).value(1);
            const int line = first.section(u' ', 1, 1).toInt();
            QVERIFY2(line > lastLine, qPrintable(first));
            QCOMPARE(line == 1, numbers[i] == 1);
            lastLine = line;
        }
    }

    void aReadingWindowPrintsTheWholeMessage() {
        MailboxPtr in = m_env->mailbox();
        MailWindowEnvironment::Message message;
        message.subject = "Long";
        message.body = Lines(950, std::string(50, '-') + " Row") + "The very last line.\r\n";
        QVERIFY(message.body.size() > static_cast<std::size_t>(DisplayLimit));
        SummaryPtr summary = m_env->append(*in, message);
        QVERIFY(summary);
        QVERIFY(OpenMessageWindow(*summary, false));
        // The window shows a shortened copy (and says so).
        auto* reading = qobject_cast<ReadingWindow*>(main().frontWindow());
        QVERIFY(reading);
        QVERIFY(!reading->textView()->toPlainText().contains("The very last line."));
        m_env->frontEnd().alerts.clear();
        const QString file = pdf("long.pdf");
        QVERIFY(print({.file = file}).shown);
        const QStringList pages = PdfPages(file);
        QVERIFY(pages.size() > 10);
        QVERIFY(pages.back().contains("The very last line."));
        QVERIFY(pages.join(QString()).contains("Row 950 of"));
        QCOMPARE(PageNumber(PageHeader(pages.back())), pages.size());
        QVERIFY(m_env->frontEnd().alerts.empty());
    }

    // A message prints as its reading window shows it: the hidden header
    // lines hidden unless all headers are shown, the body in its charset,
    // HTML as text.
    void aMessagePrintsAsItsWindowShowsIt_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("allHeaders");
        QTest::addColumn<QString>("present");
        QTest::addColumn<QString>("absent");
        QTest::newRow("hidden header lines") << QByteArray("Received: from relay.example.net\r\n")
                                             << QByteArray("Plain.\r\n") << false << "Plain."
                                             << "relay.example.net";
        QTest::newRow("all headers shown")
            << QByteArray("Received: from relay.example.net\r\n") << QByteArray("Plain.\r\n")
            << true << "Received: from relay.example.net" << QString();
        QTest::newRow("a declared charset")
            << QByteArray("Content-Type: text/plain; charset=koi8-r\r\n")
            << QByteArray("\xF0\xD2\xC9\xD7\xC5\xD4\r\n") << false
            << QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82") << QString();
        QTest::newRow("HTML") << QByteArray("Content-Type: text/html\r\n")
                              << QByteArray(
                                     "<html><body><p>Hello <b>world</b></p></body></html>\r\n")
                              << false << "Hello world"
                              << "<b>";
    }
    void aMessagePrintsAsItsWindowShowsIt() {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, body);
        QFETCH(bool, allHeaders);
        QFETCH(QString, present);
        QFETCH(QString, absent);
        MailboxPtr in = m_env->mailbox();
        MailWindowEnvironment::Message message;
        message.subject = "Shown";
        message.extraHeader = header.toStdString();
        message.body = body.toStdString();
        SummaryPtr summary = m_env->append(*in, message);
        QVERIFY(summary);
        QVERIFY(OpenMessageWindow(*summary, false));
        auto* reading = qobject_cast<ReadingWindow*>(main().frontWindow());
        QVERIFY(reading);
        if (allHeaders)
            reading->toggleShowAllHeaders();
        const QString file = pdf("shown.pdf");
        QVERIFY(print({.file = file}).shown);
        const QStringList pages = PdfPages(file);
        QCOMPARE(pages.size(), 1);
        QVERIFY2(pages[0].contains(present), qPrintable(pages[0]));
        if (!absent.isEmpty())
            QVERIFY2(!pages[0].contains(absent), qPrintable(pages[0]));
        // What the window shows is what is printed.
        for (const QString& line : reading->textView()->toPlainText().split(u'\n')) {
            if (!line.trimmed().isEmpty())
                QVERIFY2(pages[0].contains(line.trimmed()), qPrintable(line));
        }
    }

    void severalMessagesAreDocumentsOfTheirOwn() {
        MailboxPtr in = m_env->mailbox();
        for (const char* subject : {"First", "Second", "Third"}) {
            MailWindowEnvironment::Message message;
            message.subject = subject;
            message.body = Lines(70, subject);  // two pages each
            QVERIFY(m_env->append(*in, message));
        }
        MailboxWindow* window = OpenMailboxWindow(in);
        QVERIFY(window);
        window->view().selectAll();
        QCOMPARE(window->kind(), int(KindMailboxWithSelection));
        const QString file = pdf("three.pdf");
        QVERIFY(print({.file = file}).shown);
        const QStringList pages = PdfPages(file);
        QCOMPARE(pages.size(), 6);
        const char* subjects[] = {"First", "First", "Second", "Second", "Third", "Third"};
        for (int i = 0; i < 6; ++i) {
            QVERIFY2(PageHeader(pages[i]).contains(subjects[i]), qPrintable(PageHeader(pages[i])));
            QCOMPARE(PageNumber(PageHeader(pages[i])), i % 2 + 1);
        }
    }

    void escapeStopsTheJobAndKeepsNoPages() {
        MailboxPtr in = m_env->mailbox();
        for (const char* subject : {"First", "Second", "Third"}) {
            MailWindowEnvironment::Message message;
            message.subject = subject;
            message.body = Lines(70, subject);
            QVERIFY(m_env->append(*in, message));
        }
        MailboxWindow* window = OpenMailboxWindow(in);
        QVERIFY(window);
        window->view().selectAll();
        // A file of that name is there already: a cancelled job leaves it be.
        const QString file = pdf("cancelled.pdf");
        test::WriteWholeFile(file.toStdString(), "the old file\n");
        // Escape is typed while the second message is being printed.
        std::vector<std::string> progress;
        m_env->frontEnd().onProgress = [this, &progress](const ProgressView& view) {
            progress.push_back(view.text);
            if (view.text.find("Second") != std::string::npos) {
                QCoreApplication::postEvent(
                    &main(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
            }
        };
        QVERIFY(print({.file = file}).shown);
        QVERIFY(std::find(progress.begin(), progress.end(), "Printing document 'First'...") !=
                progress.end());
        // The job stopped there: the third was never begun, nothing was said,
        // and the old file is as it was, with no temporary file beside it.
        for (const std::string& text : progress)
            QVERIFY2(text.find("Third") == std::string::npos, text.c_str());
        QVERIFY(m_env->frontEnd().alerts.empty());
        QCOMPARE(test::ReadWholeFile(file.toStdString()), "the old file\n");
        QCOMPARE(QDir(pdf("")).entryList({"cancelled.pdf*"}, QDir::Files | QDir::Hidden).size(), 1);
        QVERIFY(!ProgressActive());
    }

    void nothingElseStartsWhileAJobPrints() {
        TextWindow* window = textWindow(Lines(120, "Line"));
        QVERIFY(window);
        const QString file = pdf("busy.pdf");
        // Print and Print Setup chosen while the job runs (its pages pump the
        // events) neither show a dialog nor change the printer under it.
        int dialogs = 0;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&dialogs] {
            if (auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
                ++dialogs;
                dialog->reject();
            }
        });
        m_env->frontEnd().onProgress = [&watch](const ProgressView& view) {
            if (view.text.empty() || watch.isActive())
                return;
            watch.start(10);
            RunCommand(Command::Print);
            RunCommand(Command::PrintSetup);
        };
        QVERIFY(print({.file = file}).shown);
        watch.stop();
        QCOMPARE(dialogs, 0);
        QCOMPARE(PdfPages(file).size(), 3);
        QVERIFY(m_env->frontEnd().alerts.empty());
    }

    void eachTextWindowPrintsItsTitleAndText_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("signature") << int(TextKind::Signature);
        QTest::newRow("text file") << int(TextKind::TextFile);
        QTest::newRow("trace") << int(TextKind::Trace);
        QTest::newRow("Ph") << int(TextKind::Ph);
        QTest::newRow("filter report") << int(TextKind::FilterReport);
    }
    void eachTextWindowPrintsItsTitleAndText() {
        QFETCH(int, kind);
        DocumentWindow* window = nullptr;
        const std::string text = "Printed words\r\nand a second line\r\n";
        switch (static_cast<TextKind>(kind)) {
            case TextKind::Signature: {
                TextWindow* signature = OpenSignatureWindow(1);
                QVERIFY(signature);
                signature->editor()->setPlainText(QString::fromStdString(text));
                window = signature;
                break;
            }
            case TextKind::TextFile:
                window = textWindow(text);
                break;
            case TextKind::Trace:
                m_env->frontEnd().openTraceWindow();
                m_env->frontEnd().appendTraceWindowLine("Printed words", 100);
                m_env->frontEnd().appendTraceWindowLine("and a second line", 100);
                window = main().frontWindow();
                break;
            case TextKind::Ph: {
                auto* ph = new PhWindow;
                main().addDocumentWindow(ph);
                ph->response()->setPlainText(QString::fromStdString(text));
                window = ph;
                break;
            }
            case TextKind::FilterReport: {
                auto* report = new FilterReportWindow;
                main().addDocumentWindow(report);
                report->append(text);
                window = report;
                break;
            }
        }
        QVERIFY(window);
        QCOMPARE(main().frontWindow(), window);
        QVERIFY(printEnabled());
        const QString file = pdf("text.pdf");
        QVERIFY(print({.file = file}).shown);
        const QStringList pages = PdfPages(file);
        QCOMPARE(pages.size(), 1);
        const QString title = QString::fromStdString(window->title());
        QVERIFY2(PageHeader(pages[0]).startsWith(title), qPrintable(PageHeader(pages[0])));
        QVERIFY(pages[0].contains("Printed words"));
        QVERIFY(pages[0].contains("and a second line"));
        QVERIFY(PageFooter(pages[0]).startsWith("Printed for pat@example.org"));
    }

    void printGraysWithNothingToPrint() {
        // No window, a mailbox without a selection, empty text windows.
        QVERIFY(!printEnabled());
        MailboxPtr in = m_env->mailbox();
        QVERIFY(m_env->append(*in, {}));
        MailboxWindow* list = OpenMailboxWindow(in);
        QVERIFY(list);
        list->view().clearSelection();
        QVERIFY(!printEnabled());
        list->view().selectAll();
        QVERIFY(printEnabled());
        TextWindow* text = textWindow("");
        QVERIFY(text);
        QVERIFY(!printEnabled());
        text->editor()->setPlainText("now there is something");
        QVERIFY(printEnabled());
        auto* ph = new PhWindow;
        main().addDocumentWindow(ph);
        QVERIFY(!printEnabled());
        ph->response()->setPlainText("an answer");
        QVERIFY(printEnabled());
        m_env->frontEnd().openTraceWindow();
        QVERIFY(!printEnabled());
        // Print Setup is always there.
        appHooks().updateCommandStates();
        QVERIFY(main().action(Command::PrintSetup)->isEnabled());
        // A grayed Print does nothing, even when its key reaches it. (A
        // dialog shown all the same is closed by the watch and counted.)
        bool shown = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&shown] {
            if (auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
                shown = true;
                dialog->reject();
            }
        });
        watch.start(10);
        PrintCommand();
        watch.stop();
        QVERIFY(!shown);
    }

    void printSetupChoosesThePrinterPrintUses() {
        TextWindow* window = textWindow("Set up first\r\n");
        QVERIFY(window);
        const QString file = pdf("chosen.pdf");
        DialogSeen setup;
        AnswerPrintDialog({.file = file, .copies = 2}, setup);
        main().action(Command::PrintSetup)->trigger();
        QVERIFY(setup.shown);
        QCOMPARE(setup.title, "Print Setup");
        QCOMPARE(setup.accept, "&OK");
        // Setting up prints nothing.
        QVERIFY(!QFile::exists(file));
        // Print offers the file and copies chosen there, and prints to it.
        DialogSeen seen = print({.copies = 0});
        QCOMPARE(seen.file, file);
        QCOMPARE(seen.copies, 2);
        const QStringList pages = PdfPages(file);
        QCOMPARE(pages.size(), 2);
        QVERIFY(pages[1].contains("Set up first"));
    }

    void cancellingTheDialogPrintsNothing() {
        TextWindow* window = textWindow("Never printed\r\n");
        QVERIFY(window);
        const QString file = pdf("never.pdf");
        DialogSeen seen = print({.file = file, .cancel = true});
        QVERIFY(seen.shown);
        QVERIFY(!QFile::exists(file));
        QVERIFY(m_env->frontEnd().alerts.empty());
        QVERIFY(!ProgressActive());
    }

private:
    std::unique_ptr<MailWindowEnvironment> m_env;
    QTimer m_questions;
};

QTEST_MAIN(PrintWindowTest)
#include "test_print_window.moc"
