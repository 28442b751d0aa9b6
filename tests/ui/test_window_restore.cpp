// links: nollex_ui nollex_filters nollex_net nollex_message nollex_mime nollex_store nollex_core
// The windows of one session opened again at the next start. In process:
// one window of each kind is recorded and closed as at quit, then opened
// again from the list, and compared with what was open (kind, order, state,
// object); a damaged or stale list opens only what is still there, without
// an alert; a composition whose closing is refused stops the quit. Then the
// real program, started on a list, quits with the same list.

#include <signal.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QtTest>

#include "core/app.h"
#include "core/commands.h"
#include "core/window_records.h"
#include "mail_window_fixture.h"
#include "message/composition.h"
#include "program_runner.h"
#include "ui/composition_commands.h"
#include "ui/composition_window.h"
#include "ui/filters_window.h"
#include "ui/find_window.h"
#include "ui/mailbox_window.h"
#include "ui/mailboxes_window.h"
#include "ui/ph_window.h"
#include "ui/reading_window.h"
#include "ui/text_window.h"
#include "ui/window_restore.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::MailWindowEnvironment;

namespace {

// What a window shows, in words a comparison can print.
std::string Describe(DocumentWindow* window) {
    auto* frame = qobject_cast<QMdiSubWindow*>(window->parentWidget());
    std::string state = !frame                 ? "?"
                        : frame->isMinimized() ? "minimized"
                        : frame->isMaximized() ? "maximized"
                                               : "normal";
    std::string text = std::to_string(window->kind()) + " " + state;
    auto indexOf = [](const SummaryPtr& summary) {
        const auto& list = summary->mailbox->summaries;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i] == summary)
                return std::to_string(i);
        }
        return std::string("?");
    };
    if (auto* list = qobject_cast<MailboxWindow*>(window)) {
        text += " " + list->mailbox()->tocPath;
    } else if (auto* reading = qobject_cast<ReadingWindow*>(window)) {
        text += " " + reading->summary()->mailbox->tocPath + " " + indexOf(reading->summary());
    } else if (auto* composition = qobject_cast<CompositionWindow*>(window)) {
        SummaryPtr summary = composition->summary();
        text += summary ? " " + summary->mailbox->tocPath + " " + indexOf(summary) : " new";
    } else if (auto* file = qobject_cast<TextWindow*>(window)) {
        text += " " + file->path() + " " + std::to_string(file->variant());
    }
    return text;
}

QStringList Entries() {
    QStringList entries;
    for (int n = 1;; ++n) {
        std::optional<std::string> value =
            ReadProfileString("Open Windows", "OpenWindow" + std::to_string(n));
        if (!value)
            break;
        entries << QString::fromStdString(*value);
    }
    return entries;
}

}  // namespace

class WindowRestoreTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MailWindowEnvironment> m_env;

    MainWindow& main() { return m_env->mainWindow(); }
    std::string dataDir() { return m_env->environment().dataDir(); }
    // Back-most first, as the list is recorded.
    QStringList shown() {
        QStringList windows;
        for (DocumentWindow* window : main().documentWindows())
            windows.prepend(QString::fromStdString(Describe(window)));
        return windows;
    }
    SummaryPtr storedInOut(const std::string& subject) {
        std::unique_ptr<Composition> c = CreateComposition({.to = std::string("bob@example.org"),
                                                            .subject = subject,
                                                            .body = std::string("x\r\n")});
        if (!c || SaveComposition(*c, ForQueueing::No) != 1)
            return nullptr;
        return c->lockSummary();
    }
    QMdiSubWindow* frameOf(DocumentWindow* window) {
        return qobject_cast<QMdiSubWindow*>(window->parentWidget());
    }

private slots:
    void initTestCase() {
        test::InstallMailWindowsOnce();
        InstallCompositionWindows();
        InstallFindWindows();
        InstallPhWindow();
        InstallFiltersWindow();
        InstallTextWindows();
        InstallWindowRestore();
    }
    void init() {
        m_env = std::make_unique<MailWindowEnvironment>();
        (void)SetSetting(SettingId::POPAccount, "alice@example.org");
    }
    void cleanup() { m_env.reset(); }

    void everyKindComesBackInItsOrderStateAndObject() {
        MailboxPtr in = m_env->mailbox("In");
        QVERIFY(in);
        QVERIFY(m_env->append(*in, {}));
        MailWindowEnvironment::Message second;
        second.subject = "Second";
        QVERIFY(m_env->append(*in, second));
        for (const char* subject : {"one", "two", "three", "four"})
            QVERIFY(storedInOut(subject));
        QCOMPARE(CreateMailboxOrFolder(dataDirectory(), "Archive", CreateKind::Folder), 1);
        std::optional<std::string> folder = MapNameToFile(dataDirectory(), "Archive");
        QVERIFY(folder);
        const std::string archive = dataDirectory() + *folder + "/";
        QCOMPARE(CreateMailboxOrFolder(archive, "Lists", CreateKind::Mailbox), 1);
        const std::string notes = dataDir() + "notes.txt";
        test::WriteWholeFile(notes, "a note\r\n");

        QVERIFY(OpenNamedMailbox(dataDirectory(), "In"));
        QVERIFY(OpenNamedMailbox(archive, "Lists"));
        QVERIFY(OpenMessageWindow(*in->summaries[1], false));
        MailboxPtr out = m_env->mailbox("Out");
        QVERIFY(OpenMessageWindow(*out->summaries[3], false));
        QVERIFY(RunCommand(Command::Find));
        main().addDocumentWindow(new MailboxesWindow);
        QVERIFY(RunCommand(Command::Ph));
        QVERIFY(RunCommand(Command::Filters));
        QVERIFY(OpenSignatureWindow(2));
        QVERIFY(OpenTextFile(notes));
        m_env->frontEnd().openTraceWindow();
        // Untitled: nothing to open again.
        QVERIFY(OpenTextFile(std::string()));
        // A new message left empty is discarded as its window closes: no entry.
        QVERIFY(RunCommand(Command::NewMessage));
        // In front of the untitled one, so the order shows it was left out.
        QVERIFY(OpenSignatureWindow(1));
        DocumentWindow* front = main().frontWindow();
        for (DocumentWindow* window : main().documentWindows()) {
            if (window->kind() == KindPh)
                frameOf(window)->showMinimized();
        }
        main().bringToFront(front);
        frameOf(front)->showMaximized();

        QStringList expected = shown();
        QCOMPARE(expected.size(), 14);
        expected.removeIf([](const QString& line) {
            return line.startsWith("12 ") || line.startsWith("13 normal  ") ||
                   line.endsWith("Out.toc 4");
        });
        QVERIFY2(expected.size() == 11, qPrintable(expected.join('|')));

        QVERIFY(RecordOpenWindows(true));
        QTRY_VERIFY(main().documentWindows().empty());
        const QStringList entries = Entries();
        // The trace window is recorded but not opened again.
        QVERIFY2(entries.size() == 12, qPrintable(entries.join('|')));
        // A minimized window lies behind all others.
        QCOMPARE(entries[0], "9,128");
        QCOMPARE(entries[1], "1,0,,In");
        QCOMPARE(entries[2], QString::fromStdString("1,0," + *folder + "\\,Lists"));
        QCOMPARE(entries[3], "3,0,,In,1");
        QCOMPARE(entries[4], "4,0,,Out,3");
        QVERIFY(entries.contains(QString::fromStdString("13,0," + notes)));
        QVERIFY(entries.contains("12,0"));
        QCOMPARE(entries.last(), "7,64,1");

        // The closed windows go, as they would before the next start.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RestoreOpenWindows();
        QVERIFY2(shown() == expected, qPrintable(shown().join('|') + "\n" + entries.join('|')));
        QCOMPARE(m_env->frontEnd().alerts, std::vector<std::string>{});
        QCOMPARE(main().frontWindow()->kind(), static_cast<int>(KindSignature));
    }

    void aDamagedOrStaleListOpensOnlyWhatIsThere() {
        MailboxPtr in = m_env->mailbox("In");
        QVERIFY(m_env->append(*in, {}));
        const std::string fifo = dataDir() + "pipe";
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        const QStringList list = {
            "1,0,,Gone",                                  // no such mailbox
            "1,0,NOPE.FOL\\,In",                          // no such folder
            "1,0,..\\,In",                                // out of the mail directory
            "3,0,,In,1",                                  // past the end of In
            "4,0,,Out,0",                                 // Out is empty
            "42,0",                                       // an unknown kind
            "11,0",                                       // a filter report
            "12,0",                                       // the trace
            QString::fromStdString("13,0," + dataDir()),  // a directory
            QString::fromStdString("13,0," + fifo),       // a pipe: never read
            QString::fromStdString("13,0," + dataDir() + "gone.txt"),
            "13,0,relative.txt",
            "13,0,/" + QString(5000, 'x'),  // too long to be a path
            "garbage",
            "3,0,,In,0",  // these two open
            "1,128,,Trash",
        };
        for (int n = 0; n < list.size(); ++n) {
            QVERIFY(WriteProfileString("Open Windows", "OpenWindow" + std::to_string(n + 1),
                                       list[n].toStdString()));
        }
        RestoreOpenWindows();
        const QStringList windows = shown();
        QCOMPARE(windows.size(), 2);
        QCOMPARE(windows[0], QString::fromStdString("3 normal " + in->tocPath + " 0"));
        QVERIFY(windows[1].startsWith("1 minimized "));
        QVERIFY(windows[1].endsWith("Trash.toc"));
        QCOMPARE(m_env->frontEnd().alerts, std::vector<std::string>{});
    }

    void aCompositionThatRefusesToCloseStopsTheQuit() {
        SummaryPtr message = storedInOut("draft");
        QVERIFY(message);
        QVERIFY(OpenNamedMailbox(dataDirectory(), "In"));
        QVERIFY(OpenMessageWindow(*message, false));
        auto* composition = qobject_cast<CompositionWindow*>(main().frontWindow());
        QVERIFY(composition);
        composition->bodyView()->setFocus();
        QTest::keyClicks(composition->bodyView(), "more");
        QVERIFY(composition->modified());

        m_env->frontEnd().answers = {1};  // Cancel in "Save changes?"
        QVERIFY(!RecordOpenWindows(true));
        QCOMPARE(main().documentWindows().size(), std::size_t{2});

        m_env->frontEnd().answers = {3};  // Save
        QVERIFY(RecordOpenWindows(true));
        QTRY_VERIFY(main().documentWindows().empty());
        QCOMPARE(Entries(), (QStringList{"1,0,,In", "4,0,,Out,0"}));

        // Only recorded (Shift+Exit): the windows stay, the file has the list.
        QVERIFY(OpenNamedMailbox(dataDirectory(), "Trash"));
        QVERIFY(RecordOpenWindows(false));
        QCOMPARE(main().documentWindows().size(), std::size_t{1});
        QVERIFY(m_env->environment().readFile("NOLLEX.INI").find("OpenWindow1=1,0,,Trash") !=
                std::string::npos);
    }

    // The real program, started on a list of windows and ended as a desktop
    // session ends it, writes the same list back: every entry was opened.
    void theProgramQuitsWithTheWindowsItStartedWith() {
        m_env.reset();
        const std::string directory = test::MakeTempDirectory("nollex-restore-");
        struct Remove {
            std::string path;
            ~Remove() { test::RemoveTree(path); }
        } remove{directory};
        const QString data = QString::fromStdString(directory).chopped(1);
        const std::string notes = directory + "notes.txt";
        test::WriteWholeFile(notes, "a note\r\n");
        test::WriteWholeFile(directory + "In.MBX",
                             "From ???@??? Mon Jan 03 21:05:00 1994\r\n"
                             "From: Joe <joe@example.com>\r\nSubject: First\r\n\r\nOne.\r\n"
                             "From ???@??? Mon Jan 03 21:06:00 1994\r\n"
                             "From: Joe <joe@example.com>\r\nSubject: Second\r\n\r\nTwo.\r\n");
        // A minimized window lies behind the others, so it comes first.
        const QStringList list = {
            "9,128",   "1,0,,Trash", "10,0", "3,0,,In,1",
            "7,0,2",   "6,0",        "5,0",  QString::fromStdString("13,0," + notes),
            "1,64,,In"};
        QByteArray ini =
            "[Configurations]\r\nPOPAccount=alice@example.org\r\n"
            "[Open Windows]\r\n";
        for (int n = 0; n < list.size(); ++n)
            ini += "OpenWindow" + QByteArray::number(n + 1) + "=" + list[n].toUtf8() + "\r\n";
        test::WriteWholeFile(directory + "NOLLEX.INI", ini.toStdString());

        QProcessEnvironment extra;
        extra.insert("QT_QPA_PLATFORM", "offscreen");
        extra.insert("NOLLEX_TEST_ALERT_ANSWER", "1");
        extra.insert("NOLLEX_NO_SECRET_SERVICE", "1");
        QProcess process;
        test::PrepareProgram(process, test::ProgramEnvironment(extra));
        process.start(test::NollexProgramPath(), {data});
        QVERIFY(process.waitForStarted(10000));
        // The lock is taken before start-up opens the windows: wait for it,
        // then give start-up time to end and the loop to idle.
        QElapsedTimer clock;
        clock.start();
        while (!QFile::exists(data + "/nollex.lck") && clock.elapsed() < 30000 &&
               process.state() == QProcess::Running) {
            process.waitForFinished(20);
        }
        process.waitForFinished(1000);
        QCOMPARE(process.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        test::ProgramRun run = test::FinishProgram(process, 30000);
        QCOMPARE(run.status, 0);

        const std::string after = test::ReadWholeFile(directory + "NOLLEX.INI");
        QString written;
        for (int n = 0; n < list.size(); ++n)
            written += "OpenWindow" + QString::number(n + 1) + "=" + list[n] + "\r\n";
        QVERIFY2(QString::fromStdString(after).contains("[Open Windows]\r\n" + written),
                 after.c_str());
        QVERIFY(!QString::fromStdString(after).contains("OpenWindow" +
                                                        QString::number(list.size() + 1)));
    }
};

QTEST_MAIN(WindowRestoreTest)
#include "test_window_restore.moc"
