// links: nollex_ui nollex_net nollex_message nollex_mime nollex_store nollex_core
// The reading window: the text with its header lines hidden and the
// show-all toggle, the charsets, refused edits, the subject and priority in
// the toolbar, switching with the arrow keys, opening the file of an
// "Attachment Converted: " line (and refusing what lies outside the
// attachment directory), Ctrl+double-click on the title, the sizes, a
// message deleted under its window, and what the window looks like.

#include <sys/stat.h>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QtTest>

#include "core/commands.h"
#include "mail_window_fixture.h"
#include "message/reading.h"
#include "mime/attachment_files.h"
#include "store/mailbox_view.h"
#include "ui/display_text.h"
#include "ui/mailbox_window.h"
#include "ui/reading_window.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::MailWindowEnvironment;
using nollex::test::ReadWholeFile;

// Exercises reading windows on messages appended to a mailbox in a temporary mail environment. A
// typical test calls add() to store a message, open() to get its window, and then sends real key
// and mouse events, checking the shown text, the summary and the mailbox's dirty flag. init()
// replaces the shared file openers with fakes that record their arguments, so opening an
// attachment starts no program; cleanup() puts the saved ones back. Alerts, beeps and scripted
// answers come from the environment's front end.
class ReadingWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MailWindowEnvironment> m_env;
    // Filled by the first add() of a test, so a test that adds nothing leaves it null.
    MailboxPtr m_in;
    // fileOpeners() hands out a reference to state shared between tests, so the original set is
    // kept here for cleanup().
    FileOpeners m_savedOpeners;
    std::vector<std::string> m_opened, m_started, m_chooserTitles;
    // The result of the fake desktop opener; false makes the code under test fall back to the
    // program chooser.
    bool m_desktopWorks = true;
    std::string m_chosenProgram;

    // Returns null when there is no mailbox. open() passes that on as a null window, so one
    // QVERIFY on the window covers both steps.
    SummaryPtr add(const MailWindowEnvironment::Message& message) {
        if (!m_in)
            m_in = m_env->mailbox();
        return m_in ? m_env->append(*m_in, message) : nullptr;
    }
    // OpenMessageWindow only tells whether it worked, so the window itself is looked up by its
    // summary.
    ReadingWindow* open(const SummaryPtr& summary) {
        if (!summary || !OpenMessageWindow(*summary, false))
            return nullptr;
        return FindReadingWindow(*summary);
    }
    QString shown(ReadingWindow* window) { return window->textView()->toPlainText(); }

private slots:
    void initTestCase() { nollex::test::InstallMailWindowsOnce(); }
    void init() {
        m_env = std::make_unique<MailWindowEnvironment>();
        m_savedOpeners = fileOpeners();
        m_opened.clear();
        m_started.clear();
        m_chooserTitles.clear();
        m_desktopWorks = true;
        m_chosenProgram.clear();
        // The path is recorded before the result is chosen, so m_opened also lists attempts that
        // the desktop is made to refuse.
        fileOpeners().openWithDesktop = [this](const std::string& path) {
            m_opened.push_back(path);
            return m_desktopWorks;
        };
        fileOpeners().chooseProgram = [this](const std::string& title) {
            m_chooserTitles.push_back(title);
            return m_chosenProgram;
        };
        fileOpeners().startProgram = [this](const std::string& program, const std::string& path) {
            m_started.push_back(program + " | " + path);
            return true;
        };
    }
    void cleanup() {
        // The openers go back first, then the mailbox reference is dropped while the environment
        // it came from still exists.
        fileOpeners() = m_savedOpeners;
        m_in.reset();
        m_env.reset();
    }

    void hidesTabooHeadersUntilToggled() {
        MailWindowEnvironment::Message message;
        // The Received header is folded over two lines. Hiding it must drop the indented
        // continuation as well, which is why b.example.com is checked separately from the header's
        // name.
        message.extraHeader =
            "Received: from a.example.com\r\n\tby b.example.com; Mon, 3 Jan 1994\r\n"
            "X-Mailer: Mail 1.0\r\n";
        SummaryPtr s = add(message);
        ReadingWindow* window = open(s);
        QVERIFY(window);
        QCOMPARE(window->kind(), int(KindReading));
        QVERIFY(!shown(window).contains("Received"));
        QVERIFY(!shown(window).contains("b.example.com"));
        QVERIFY(!shown(window).contains("X-Mailer"));
        QVERIFY(shown(window).startsWith("From: Joe <joe@example.com>\nSubject: Hello\n"));
        QVERIFY(!window->showAllToggle()->isChecked());

        // Cleared so that the check after the click proves that the toggle itself marked the
        // mailbox as changed. The choice is kept as a flag in the summary, not only in the window.
        m_in->dirty = false;
        QTest::mouseClick(window->showAllToggle(), Qt::LeftButton);
        QVERIFY(window->showAllToggle()->isChecked());
        QVERIFY(s->flags & FlagShowAllHeaders);
        QVERIFY(m_in->dirty);
        QVERIFY(shown(window).contains("Received: from a.example.com\n\tby b.example.com"));
        QVERIFY(shown(window).contains("X-Mailer"));

        QTest::mouseClick(window->showAllToggle(), Qt::LeftButton);
        QVERIFY(!(s->flags & FlagShowAllHeaders));
        QVERIFY(!shown(window).contains("Received"));
    }

    void showsCharsetsAsDeclaredOrDetected() {
        struct Case {
            const char* name;
            std::string body;
            std::string header;
            QString expected;
        };
        // Some literals are split after \x9F because a hex escape swallows every hex digit that
        // follows it: "\x9Fe" would be read as one escape instead of a byte and the letter e.
        const Case cases[] = {
            {"utf-8",
             "gr\xC3\xBC\xC3\x9F"
             "e",
             "", QString::fromUtf8("grüße")},
            {"windows-1252", "\x93quoted\x94 caf\xE9", "", QString::fromUtf8("“quoted” café")},
            // Each line on its own: one stray byte spoils nothing else.
            {"mixed lines", "caf\xE9\r\nna\xC3\xAFve", "", QString::fromUtf8("café\nnaïve")},
            {"declared koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4",
             "Content-Type: text/plain; charset=koi8-r\r\n", QString::fromUtf8("Привет")},
            {"declared latin-1", "\xE9t\xE9", "Content-Type: text/plain; charset=ISO-8859-1\r\n",
             QString::fromUtf8("été")},
            // A wide charset cannot describe the stored (8-bit) text: read as undeclared.
            {"declared utf-16", "plain text", "Content-Type: text/plain; charset=utf-16\r\n",
             QStringLiteral("plain text")},
            // A charset the toolkit does not know: read as undeclared.
            {"unknown charset", "caf\xE9", "Content-Type: text/plain; charset=x-nonesuch\r\n",
             QString::fromUtf8("café")},
        };
        for (const Case& c : cases) {
            // The added CR LF is the empty line that ends a header block. Cases without a header
            // therefore pass an empty block, and the charset has to be found from the bytes.
            QCOMPARE(ui::DisplayText(c.body, DeclaredCharset(c.header + "\r\n")), c.expected);
        }
        // In a window, with the Content-Type header hidden by default.
        MailWindowEnvironment::Message message;
        message.extraHeader = "Content-Type: text/plain; charset=koi8-r\r\n";
        message.body = "\xF0\xD2\xC9\xD7\xC5\xD4\r\n";
        ReadingWindow* window = open(add(message));
        QVERIFY(window);
        // The CR LF stored in the file reaches the view as a single line feed. Only the end is
        // compared because the visible header lines come first.
        QVERIFY(shown(window).endsWith(QString::fromUtf8("Привет\n")));
        QVERIFY(!shown(window).contains("Content-Type"));
        // An undeclared 8-bit sender shows as Windows-1252 in the title.
        MailWindowEnvironment::Message latin;
        latin.from = "Ren\xE9 <rene@example.com>";
        ReadingWindow* second = open(add(latin));
        QVERIFY(second);
        QVERIFY(second->windowTitle().startsWith(QString::fromUtf8("René")));
    }

    void editsAreRefused() {
        ReadingWindow* window = open(add({}));
        QVERIFY(window);
        const QString before = shown(window);
        // Three letters here, then Backspace and Ctrl+V, make up the five attempts counted below.
        QTest::keyClicks(window->textView(), "abc");
        QTest::keyClick(window->textView(), Qt::Key_Backspace);
        QTest::keyClick(window->textView(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(shown(window), before);
        // Five refusals: each beeps, and the fourth also explains itself.
        const auto& alerts = m_env->frontEnd().alerts;
        QCOMPARE(m_env->frontEnd().beeps, 5);
        QCOMPARE(alerts.size(), std::size_t{1});
        QCOMPARE(alerts[0], std::string("That text cannot be modified."));
        // Copying is allowed.
        int beeps = m_env->frontEnd().beeps;
        window->textView()->selectAll();
        QTest::keyClick(window->textView(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(m_env->frontEnd().beeps, beeps);
    }

    void htmlMailReadsAsText() {
        MailWindowEnvironment::Message html;
        html.extraHeader = "Content-Type: text/html; charset=iso-8859-1\r\n";
        html.body =
            "<html><head><style>p{}</style></head><body><p>caf\xE9 &amp; <b>bar</b>"
            "&hellip;</p><script>steal()</script><img src=\"http://x.test/p.gif\">"
            "<p><a href=\"http://x.test/\">site</a></p></body></html>\r\n";
        SummaryPtr s = add(html);
        const std::string before = ReadWholeFile(m_in->mbxPath);
        ReadingWindow* window = open(s);
        QVERIFY(window);
        // The expected text shows the conversion rules: &amp; becomes &, &hellip; becomes U+2026,
        // paragraphs are parted by an empty line, and a link keeps its target in angle brackets.
        // The style, the script and the image leave nothing behind.
        QVERIFY2(shown(window).endsWith(QString::fromUtf8("caf\u00e9 & bar\u2026\n\nsite "
                                                          "<http://x.test/>\n")),
                 qPrintable(shown(window)));
        QVERIFY(!shown(window).contains("<p>"));
        QVERIFY(!shown(window).contains("steal"));
        // Showing all headers still shows the text, not the source.
        QTest::mouseClick(window->showAllToggle(), Qt::LeftButton);
        QVERIFY(shown(window).contains("Content-Type: text/html"));
        QVERIFY(!shown(window).contains("<b>"));
        QTest::mouseClick(window->showAllToggle(), Qt::LeftButton);
        // The stored message is as it came.
        QCOMPARE(ReadWholeFile(m_in->mbxPath), before);

        MailWindowEnvironment::Message alternative;
        alternative.extraHeader =
            "Mime-Version: 1.0\r\n"
            "Content-Type: multipart/alternative; boundary=b\r\n";
        // The stored body has no boundary lines although the header names one: the HTML simply
        // follows the plain text. The view has to recognise where it starts and leave it out.
        alternative.body = "The plain words.\r\n<html><body><p>The rich words.</p></body></html>";
        ReadingWindow* second = open(add(alternative));
        QVERIFY(second);
        QVERIFY(shown(second).endsWith("The plain words.\n"));
        QVERIFY(!shown(second).contains("rich"));
    }

    void escapeClosesTheReadingWindow() {
        ReadingWindow* window = open(add({}));
        QVERIFY(window);
        // A QPointer becomes null when its object is destroyed. QTRY_VERIFY keeps the event loop
        // running meanwhile, so a deletion that is deferred past the key press is also seen.
        QPointer<ReadingWindow> watched(window);
        window->textView()->setFocus();
        QTest::keyClick(window->textView(), Qt::Key_Escape);
        QTRY_VERIFY(watched.isNull());

        // From the subject field as well; an edit there is committed first.
        SummaryPtr s = add({});
        ReadingWindow* next = open(s);
        QVERIFY(next);
        QPointer<ReadingWindow> second(next);
        next->subjectField()->setFocus();
        // setText() does not emit editingFinished(), so the new subject can reach the summary only
        // through what Escape sets off.
        next->subjectField()->setText("Changed");
        QTest::keyClick(next->subjectField(), Qt::Key_Escape);
        QTRY_VERIFY(second.isNull());
        QCOMPARE(s->subject, std::string("Changed"));
    }

    void subjectAndPriorityGoToTheSummary() {
        SummaryPtr s = add({});
        ReadingWindow* window = open(s);
        QVERIFY(window);
        QCOMPARE(window->subjectField()->text(), QStringLiteral("Hello"));
        QCOMPARE(int(window->priorityControl()->priority()), 3);

        m_in->dirty = false;
        window->subjectField()->setText(QString::fromUtf8("Grüße"));
        // Emitted by hand, since setText() does not do it; this stands for the user leaving the
        // field.
        emit window->subjectField()->editingFinished();
        QCOMPARE(s->subject, std::string("Gr\xC3\xBC\xC3\x9F"
                                         "e"));
        QVERIFY(m_in->dirty);
        QVERIFY(window->windowTitle().contains(QString::fromUtf8("Grüße")));

        // A subject longer than the record is cut at a character, never inside one.
        window->subjectField()->setText(QString(62, 'x') + QString::fromUtf8("é"));
        // No editingFinished() this time: closing the window must itself commit the pending text.
        QVERIFY(window->requestClose());
        // 62 letters and a two-byte é make 64 bytes in UTF-8. A cut after 63 bytes would keep half
        // of the é, so the whole character is dropped and 62 letters remain.
        QCOMPARE(s->subject, std::string(62, 'x'));

        window = open(s);
        QVERIFY(window);
        window->priorityControl()->setCurrentIndex(0);
        // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user,
        // so it is emitted here. Index 0 is priority 1.
        emit window->priorityControl()->activated(0);
        QCOMPARE(int(s->priority), 1);
        SetPriority(*s, 4);
        // The other direction: a priority set on the summary must show up in a window that is
        // already open.
        QCOMPARE(int(window->priorityControl()->priority()), 4);
        // Ctrl+2 on the front reading window.
        m_env->mainWindow().bringToFront(window);
        QVERIFY(RunCommand(Command::SetPriority, false, 2));
        QCOMPARE(int(s->priority), 2);
    }

    void arrowKeysSwitchMessages_data() {
        QTest::addColumn<bool>("plain");
        QTest::addColumn<bool>("ctrl");
        QTest::newRow("plain arrows") << true << false;
        QTest::newRow("ctrl arrows") << false << true;
        QTest::newRow("neither") << false << false;
    }
    void arrowKeysSwitchMessages() {
        QFETCH(bool, plain);
        QFETCH(bool, ctrl);
        QVERIFY(SetSettingInt(SettingId::PlainArrows, plain ? 1 : 0));
        QVERIFY(SetSettingInt(SettingId::CtrlArrows, ctrl ? 1 : 0));
        std::vector<SummaryPtr> messages;
        for (int i = 0; i < 3; ++i)
            messages.push_back(add({}));
        MailboxWindow* list = OpenMailboxWindow(m_in);
        QVERIFY(list);
        // The middle of three messages, so that there is a neighbour on either side.
        ReadingWindow* window = open(messages[1]);
        QVERIFY(window);
        // In the row with neither setting the plain arrow is pressed, which must then be left to
        // the text view.
        Qt::KeyboardModifiers mods = ctrl ? Qt::ControlModifier : Qt::NoModifier;

        QTest::keyClick(window->textView(), Qt::Key_Down, mods);
        if (!plain && !ctrl) {
            // The arrows only move the caret.
            QCOMPARE(FindReadingWindow(*messages[1]), window);
            QVERIFY(!FindReadingWindow(*messages[2]));
            return;
        }
        QVERIFY(!FindReadingWindow(*messages[1]));
        // After a switch the window is looked up again by its message, and the earlier pointer is
        // no longer used.
        ReadingWindow* next = FindReadingWindow(*messages[2]);
        QVERIFY(next);
        QCOMPARE(messages[2]->state, MessageState::Read);
        // The list's selection is the message now shown.
        QModelIndexList selected = list->view().selectionModel()->selectedIndexes();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(list->model().summaryAt(selected[0].row()), messages[2]);

        // Left must act like Up here, and Right like Down further on, so both pairs of arrows are
        // covered.
        QTest::keyClick(next->textView(), Qt::Key_Left, mods);
        ReadingWindow* back = FindReadingWindow(*messages[1]);
        QVERIFY(back);
        QVERIFY(!FindReadingWindow(*messages[2]));
        QTest::keyClick(back->textView(), Qt::Key_Up, mods);
        QVERIFY(FindReadingWindow(*messages[0]));

        // From the last message: the window closes and nothing opens.
        ReadingWindow* last = open(messages[2]);
        QVERIFY(last);
        // The windows of the first and the last message are open now. Comparing the count, and not
        // just looking for the last message, also catches a window opened for some other message.
        std::size_t before = ReadingWindows().size();
        QTest::keyClick(last->textView(), Qt::Key_Right, mods);
        QVERIFY(!FindReadingWindow(*messages[2]));
        QCOMPARE(ReadingWindows().size(), before - 1);
    }

    void attachmentLinesOpenOnlyTheirOwnFiles() {
        // File names are appended to this string directly, so it has to end with a slash. mkdir
        // must succeed, which means that the directory may not exist yet.
        const std::string attach = AttachmentOptionsFromSettings().directory;
        QCOMPARE(mkdir(attach.c_str(), 0700), 0);
        test::WriteWholeFile(attach + "REPORT.TXT", "report");
        test::WriteWholeFile(attach + "README", "no extension");
        test::WriteWholeFile(attach + "SETUP.SH", "#!/bin/sh\n");
        QCOMPARE(chmod((attach + "SETUP.SH").c_str(), 0700), 0);
        test::WriteWholeFile(m_env->environment().path("secret.txt"), "outside");

        MailWindowEnvironment::Message message;
        // A paragraph separator (U+2029) starts a block of its own in the view.
        message.body =
            "See below.\r\n"
            "One line\xE2\x80\xA9with a paragraph separator.\r\n"
            "Attachment Converted: " +
            attach +
            "REPORT.TXT\r\n"
            "Attachment Converted: " +
            attach +
            "README\r\n"
            "Attachment Converted: " +
            attach +
            "../secret.txt\r\n"
            "Attachment Converted: " +
            attach +
            "SETUP.SH\r\n"
            "Attachment Converted: " +
            attach + "GONE.TXT\r\n";
        ReadingWindow* window = open(add(message));
        QVERIFY(window);
        QPlainTextEdit* text = window->textView();
        // Double-clicks the first block that begins with the given text and returns false if there
        // is none, so a wrong prefix fails the test. The U+2029 in the body adds a block without a
        // line end, so the attachment lines sit one block lower than their line number in the
        // text; matching a block to a line by number alone would be one off.
        auto doubleClickLine = [&](const QString& start) {
            for (QTextBlock block = text->document()->begin(); block.isValid();
                 block = block.next()) {
                if (!block.text().startsWith(start))
                    continue;
                QTextCursor cursor(block);
                // cursorRect() is in viewport coordinates, so the click goes to the viewport and
                // not to the text view. The 4 pixels move it from the caret position onto the
                // first letter.
                QRect at = text->cursorRect(cursor);
                QTest::mouseDClick(text->viewport(), Qt::LeftButton, {},
                                   at.center() + QPoint(4, 0));
                return true;
            }
            return false;
        };
        auto& alerts = m_env->frontEnd().alerts;

        QVERIFY(
            doubleClickLine("Attachment Converted: " + QString::fromStdString(attach) + "REPORT"));
        QCOMPARE(m_opened, (std::vector<std::string>{attach + "REPORT.TXT"}));
        // No "." is appended to a name without an extension.
        QVERIFY(
            doubleClickLine("Attachment Converted: " + QString::fromStdString(attach) + "README"));
        QCOMPARE(m_opened.back(), attach + "README");
        QVERIFY(alerts.empty());

        // Outside the attachment directory: refused, with a message.
        QVERIFY(doubleClickLine("Attachment Converted: " + QString::fromStdString(attach) + "../"));
        // Still just REPORT.TXT and README: the refused path did not reach the opener.
        QCOMPARE(m_opened.size(), std::size_t{2});
        QCOMPARE(alerts.size(), std::size_t{1});
        QVERIFY(alerts.back().find("is not in the attachment directory") != std::string::npos);

        // A program asks first: Cancel opens nothing, Open opens it.
        m_env->frontEnd().answers = {2};
        QVERIFY(
            doubleClickLine("Attachment Converted: " + QString::fromStdString(attach) + "SETUP"));
        // Answer 2, Cancel, was queued for the question, so the list has not grown.
        QCOMPARE(m_opened.size(), std::size_t{2});
        QVERIFY(alerts.back().find("is a program or a desktop launcher") != std::string::npos);
        // Set again for the second question; 1 stands for the Open button.
        m_env->frontEnd().answers = {1};
        QVERIFY(
            doubleClickLine("Attachment Converted: " + QString::fromStdString(attach) + "SETUP"));
        QCOMPARE(m_opened.back(), attach + "SETUP.SH");

        // A missing file.
        QVERIFY(
            doubleClickLine("Attachment Converted: " + QString::fromStdString(attach) + "GONE"));
        QCOMPARE(alerts.back(), "The file '" + attach + "GONE.TXT' could not be found.");

        // No program for it on the desktop: the user picks one, started with
        // the path as its one argument.
        m_desktopWorks = false;
        m_chosenProgram = "/usr/bin/viewer";
        QVERIFY(
            doubleClickLine("Attachment Converted: " + QString::fromStdString(attach) + "REPORT"));
        // The desktop opener was tried and returned false, which leads to the chooser. Its title
        // names the full path.
        QCOMPARE(m_chooserTitles.back(), "Choose program to open '" + attach + "REPORT.TXT'");
        QCOMPARE(m_started,
                 (std::vector<std::string>{"/usr/bin/viewer | " + attach + "REPORT.TXT"}));

        // Other lines keep the ordinary double click (a word is selected).
        std::size_t alertCount = alerts.size();
        QVERIFY(doubleClickLine("See below."));
        QCOMPARE(alerts.size(), alertCount);
        // The word selection shows that the double click was passed on to the text view and not
        // swallowed by the attachment handling.
        QVERIFY(text->textCursor().hasSelection());
    }

    void ctrlDoubleClickOnTheTitleShowsTheMessageInItsMailbox() {
        std::vector<SummaryPtr> messages;
        for (int i = 0; i < 3; ++i)
            messages.push_back(add({}));
        // Selected beforehand to show that the command replaces the selection instead of adding to
        // it.
        messages[0]->selected = true;
        ReadingWindow* window = open(messages[1]);
        QVERIFY(window);
        auto* frame = qobject_cast<QMdiSubWindow*>(window->parentWidget());
        QVERIFY(frame);
        // No mailbox window is open yet, so the one found after the click must have been opened by
        // it.
        QVERIFY(!FindMailboxWindow(*m_in));
        // Halfway across and 4 pixels down lands on the title bar of the frame, clear of the
        // buttons at its ends.
        QTest::mouseDClick(frame, Qt::LeftButton, Qt::ControlModifier,
                           QPoint(frame->width() / 2, 4));
        MailboxWindow* list = FindMailboxWindow(*m_in);
        QVERIFY(list);
        // A double click on the title of an MDI subwindow normally maximizes it, so with Ctrl held
        // that default must be suppressed.
        QVERIFY(!frame->isMaximized());
        QVERIFY(!messages[0]->selected);
        QModelIndexList selected = list->view().selectionModel()->selectedIndexes();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(list->model().summaryAt(selected[0].row()), messages[1]);
    }

    void sizesAndTheSavedRectangle() {
        MailWindowEnvironment::Message shortMessage;
        QVERIFY(SetSettingInt(SettingId::ZoomWindows, 0));
        SummaryPtr first = add(shortMessage);
        ReadingWindow* plain = open(first);
        QVERIFY(plain);
        // The height without zooming serves as the measure for the fitted window below, which
        // holds an equally short message.
        const int unzoomed = plain->parentWidget()->height();
        QVERIFY(!plain->geometryChanged());
        QVERIFY(plain->requestClose());
        QCOMPARE(first->windowRect.left, std::int16_t{-1});  // never moved: nothing stored

        QVERIFY(SetSettingInt(SettingId::ZoomWindows, 1));
        SummaryPtr second = add(shortMessage);
        ReadingWindow* zoomed = open(second);
        QVERIFY(zoomed);
        QVERIFY(zoomed->parentWidget()->height() < unzoomed);
        // Fitted to the text: all of it shows, the empty line after the last
        // line end included, with nothing to scroll.
        QApplication::processEvents();
        // Pending events are handled first so that the layout has settled. A maximum of 0 means
        // that the scroll bar has no range at all.
        QCOMPARE(zoomed->textView()->verticalScrollBar()->maximum(), 0);
        const int lines =
            DisplayLineCount(LoadMessageText(*second, HeaderMode::AsShown).value(), 80);
        QCOMPARE(lines, 5);

        // Moved by the user: the rectangle is stored and used again.
        QApplication::processEvents();
        // What is still pending from opening the window is processed before this, so that the move
        // stands apart from the window's own placement.
        zoomed->parentWidget()->move(37, 21);
        QVERIFY(zoomed->geometryChanged());
        // Cleared so that the later check shows that storing the rectangle on close marks the
        // mailbox as changed.
        m_in->dirty = false;
        QVERIFY(zoomed->requestClose());
        QCOMPARE(second->windowRect.left, std::int16_t{37});
        QCOMPARE(second->windowRect.top, std::int16_t{21});
        QVERIFY(m_in->dirty);
        ReadingWindow* again = open(second);
        QVERIFY(again);
        // A reopened window takes its position from the summary, even though zooming is still
        // switched on.
        QCOMPARE(again->parentWidget()->pos(), QPoint(37, 21));
    }

    void aMessageDeletedUnderItsWindow() {
        std::vector<SummaryPtr> messages{add({}), add({})};
        ReadingWindow* window = open(messages[0]);
        QVERIFY(window);
        QVERIFY(RemoveSummary(*m_in, *messages[0]));
        // Drops the test's own reference as well. The window must not keep the summary alive, so
        // its summary() has to be null from here on.
        messages[0].reset();
        QVERIFY(!window->summary());
        window->switchMessage(ReadingWindow::Direction::Next);  // nothing to switch from
        // Like the switch before it and the toggle after it, this must cope with a null summary
        // and do nothing.
        window->commitSubject();
        window->toggleShowAllHeaders();
        QVERIFY(window->requestClose());
        // Shows that the switch to the next message opened nothing, although a second message is
        // there.
        QVERIFY(!FindReadingWindow(*messages[1]));
    }

    void windowPicture() {
        MailWindowEnvironment::Message message;
        // Twenty wide letters give plenty of ink at the left, yet the line ends well before the
        // right edge of a window 600 pixels wide.
        message.body = std::string(20, 'M') + "\r\n" + "Second line\r\n";
        ReadingWindow* window = open(add(message));
        QVERIFY(window);
        window->parentWidget()->resize(600, 300);
        QApplication::processEvents();
        QImage picture = window->grab().toImage();
        nollex::test::KeepScreenshot(picture, "reading_window");
        QVERIFY(!picture.isNull());
        // A picture of an empty or unpainted window would have very few colours.
        QVERIFY(nollex::test::ColourCount(picture) > 6);
        // The text view's first line holds ink; its right side is empty.
        QPlainTextEdit* text = window->textView();
        // The picture is of the whole window, while the caret rectangle is relative to the
        // viewport; adding this origin converts one to the other.
        const QPoint origin = text->viewport()->mapTo(window, QPoint(0, 0));
        QRect first = text->cursorRect(QTextCursor(text->document()->begin()));
        const QColor base = text->palette().base().color();
        // Counts the pixels that differ from the background in the first 150 columns, over the
        // height of the first line.
        int ink = 0;
        for (int x = 0; x < 150; ++x) {
            for (int y = first.top(); y <= first.bottom(); ++y) {
                if (picture.pixelColor(origin + QPoint(x, y)) != base)
                    ++ink;
            }
        }
        QVERIFY(ink > 20);
        // A point 5 pixels in from the right edge, level with the middle of the first line, must
        // have the plain background colour.
        QCOMPARE(
            picture.pixelColor(origin + QPoint(text->viewport()->width() - 5, first.center().y())),
            base);
    }
};

QTEST_MAIN(ReadingWindowTest)
#include "test_reading_window.moc"
