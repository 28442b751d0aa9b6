// links: nollex_core
// The program as a user starts it: --version, --help, the batch commands,
// and a missing mail directory, which shows its alert and ends the program
// before any main window opens. The windowed program is started in each
// form of its command line, left to idle and ended the way a desktop session
// ends it (SIGTERM), which quits as Exit does.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "program_runner.h"

namespace {

using Run = nollex::test::ProgramRun;
using nollex::test::NollexProgramPath;

// Runs the program to its end and returns its exit status and both outputs. The environment comes
// from ProgramEnvironment, with the offscreen platform put on top so that no test needs a display.
Run Start(const QStringList& arguments, const QProcessEnvironment& extra = {}) {
    QProcessEnvironment environment = nollex::test::ProgramEnvironment(extra);
    // The test is on the caller's own variables, not on the finished environment: a platform
    // inherited from the desktop session is replaced too, and only one that a test asks for by
    // name stays.
    if (!extra.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return nollex::test::RunProgram(arguments, environment);
}

// A file that cannot be opened gives the same empty array as an empty file. The callers compare
// with text that is not empty, so a missing file fails their check.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent directories first, so a test can name a path in a mail directory that does
// not exist yet. The file is opened without text translation, so "\r\n" arrives as given, and it
// is closed on return, before the program is started.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Lets a test tell a file left alone from one replaced by a new file with equal contents. 0 stands
// for a file that cannot be examined.
ino_t InodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Starts the windowed program, waits until it has taken the lock of its mail
// directory `data` and had time to idle, then sends SIGTERM and waits for the
// end. Every alert is answered at once (and shows on standard error).
Run StartAndQuit(const QStringList& arguments, const QString& data,
                 const QProcessEnvironment& extra) {
    QProcessEnvironment fixed;
    fixed.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    fixed.insert(QStringLiteral("NOLLEX_TEST_ALERT_ANSWER"), QStringLiteral("1"));
    fixed.insert(QStringLiteral("NOLLEX_NO_SECRET_SERVICE"), QStringLiteral("1"));
    QProcessEnvironment environment = nollex::test::ProgramEnvironment(fixed);
    // The caller's variables go in last and therefore win over the fixed ones and over whatever
    // ProgramEnvironment supplied.
    for (const QString& key : extra.keys())
        environment.insert(key, extra.value(key));
    QProcess process;
    nollex::test::PrepareProgram(process, environment);
    process.start(NollexProgramPath(), arguments);
    Run run;
    if (!process.waitForStarted(10000))
        return run;
    QElapsedTimer clock;
    clock.start();
    const QString lock = data + QStringLiteral("/nollex.lck");
    // Ends at whichever comes first: the lock file is there, 30 seconds have passed, or the
    // program has ended by itself. The last case keeps a failed start-up from costing the full
    // wait.
    while (!QFile::exists(lock) && clock.elapsed() < 30000 &&
           process.state() == QProcess::Running) {
        // Serves as the pause between two looks at the lock, and also lets QProcess notice the end
        // of the program; without it state() would go on saying Running.
        process.waitForFinished(20);
    }
    process.waitForFinished(500);  // start-up ends, the loop idles
    // The state has to be checked first: processId() is 0 once the program has ended, and kill()
    // with 0 would send the signal to the test's own process group.
    if (process.state() == QProcess::Running)
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    return nollex::test::FinishProgram(process, 30000);
}

}  // namespace

// The class keeps no fields. Tests start the program as a separate process and judge it by exit
// status, output and the files it leaves, so they do not depend on their order. Qt Test calls a
// slot ending in _data first and then runs the slot of the same name once for each row.
class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void versionPrintsTheVersionString() {
        Run run = Start({"--version"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QStringLiteral("0.1.0\n"));
    }

    void helpListsTheFormsAndTheBatchCommands() {
        Run run = Start({"--help"});
        QCOMPARE(run.status, 0);
        // Only the usage line is tied to its place; the other checks look for a piece of text
        // anywhere, so the help can gain lines without breaking this test.
        QVERIFY(run.out.startsWith(QStringLiteral("Usage: nollex [DIRECTORY] [SETTINGS.INI]\n")));
        QVERIFY(run.out.contains(QStringLiteral("--batch [--dir DIRECTORY] COMMAND")));
        QVERIFY(run.out.contains(QStringLiteral("  settings [KEY...]")));
        QVERIFY(run.out.contains(QStringLiteral("  set KEY VALUE")));
    }

    void unknownOptionsAndCommandsAreRefused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("option") << QStringList{"--frobnicate"} << "unknown option '--frobnicate'";
        QTest::newRow("no command") << QStringList{"--batch"} << "--batch needs a command";
        QTest::newRow("unknown command")
            << QStringList{"--batch", "explode"} << "unknown batch command 'explode'";
        QTest::newRow("dir without value")
            << QStringList{"--batch", "--dir"} << "--dir needs a value";
    }
    void unknownOptionsAndCommandsAreRefused() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        Run run = Start(arguments);
        // Status 2 means that the command line itself is wrong. A command that is well formed but
        // cannot be carried out ends with 1, as in batchRefusesBadSettings.
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }

    // Setting and reading are two separate runs, so the value has to travel through the file on
    // disk.
    void batchSetAndReadSettings() {
        QTemporaryDir mail;
        QVERIFY(mail.isValid());
        Run set = Start({"--batch", "--dir", mail.path(), "set", "popaccount", "fred@example.com"});
        QCOMPARE(set.status, 0);
        Run read = Start({"--batch", "--dir", mail.path(), "settings", "POPAccount", "TabStop"});
        QCOMPARE(read.status, 0);
        // The key was set as "popaccount" and comes back as "POPAccount": case does not matter on
        // input, and the program's own spelling is printed. TabStop was never set, so its 8 is the
        // default.
        QCOMPARE(read.out, QStringLiteral("POPAccount=fred@example.com\nTabStop=8\n"));

        QFile settings(mail.path() + "/NOLLEX.INI");
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(settings.readAll().contains("POPAccount=fred@example.com\r\n"));
    }

    void batchRefusesBadSettings_data() {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown key")
            << QStringList{"settings", "NoSuchKey"} << 1 << "no setting called 'NoSuchKey'";
        // The settings file holds one key on a line, so a value such as "a\nb" would leave "b"
        // behind as a line of its own.
        QTest::newRow("line break in value")
            << QStringList{"set", "RealName", "a\nb"} << 1 << "cannot hold a line break";
        QTest::newRow("password") << QStringList{"set", "SavePasswordText", "secret"} << 1
                                  << "never written to the settings file";
        // The only row with status 2: the value is missing from the command line, while the other
        // rows are complete commands whose key or value is refused.
        QTest::newRow("missing value")
            << QStringList{"set", "RealName"} << 2 << "usage: nollex --batch set KEY VALUE";
    }
    void batchRefusesBadSettings() {
        QFETCH(QStringList, command);
        QFETCH(int, status);
        QFETCH(QString, message);
        QTemporaryDir mail;
        Run run = Start(QStringList{"--batch", "--dir", mail.path()} + command);
        QCOMPARE(run.status, status);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // The directory started out empty, so a refused command must not even create the settings
        // file.
        QVERIFY(!QFile::exists(mail.path() + "/NOLLEX.INI"));
    }

    void batchNeverPrintsASavedPassword() {
        QTemporaryDir mail;
        QFile settings(mail.path() + "/NOLLEX.INI");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[Miscellaneous]\r\nSavePasswordText=hunter2\r\n");
        // QFile buffers what is written; closing it here puts the bytes on disk before the program
        // reads them.
        settings.close();
        Run run = Start({"--batch", "--dir", mail.path(), "settings"});
        QCOMPARE(run.status, 0);
        // The key must still be listed, with its value masked. Leaving the key out would pass the
        // next check but fail this one.
        QVERIFY(run.out.contains(QStringLiteral("SavePasswordText=(hidden)\n")));
        QVERIFY(!run.out.contains(QStringLiteral("hunter2")));
    }

    void aMissingDirectoryShowsTheAlertAndEnds() {
        QProcessEnvironment test;
        test.insert(QStringLiteral("NOLLEX_TEST_ALERT_ANSWER"), QStringLiteral("1"));
        Run run = Start({"/no/such/dir"}, test);
        QCOMPARE(run.status, 1);
        QVERIFY2(
            run.err.contains(QStringLiteral("NOLLEX_TEST_ALERT_ANSWER: The directory specified "
                                            "in the command line:")),
            qPrintable(run.err));
        QVERIFY(run.err.contains(QStringLiteral("/no/such/dir")));
        // Only the one alert: no main window, no second message.
        QCOMPARE(run.err.count(QStringLiteral("NOLLEX_TEST_ALERT_ANSWER:")), 1);
    }

    // Does not use Start, which would put the offscreen platform back in.
    void withoutADisplayTheWindowedProgramSaysSo() {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
            environment.remove(QString::fromLatin1(name));
        }
        process.setProcessEnvironment(environment);
        process.start(NollexProgramPath(), {QStringLiteral("/tmp")});
        QVERIFY(process.waitForFinished(60000));
        // Qt aborts the process when no platform plugin can be started, which would count as a
        // crash here. The program has to end by itself with its own message and status 1.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(QString::fromUtf8(process.readAllStandardError())
                    .contains(QStringLiteral("there is no display")));
    }

    // Each form of the command line finds its mail directory and settings
    // file; the negative CheckForMailEvery there is raised to 0 at start-up
    // and is the only change written at the end: the comment, the unknown
    // section and the other keys stay byte for byte.
    void everyCommandLineFormStartsIdlesAndQuitsWritingOnlyTheChange_data() {
        QTest::addColumn<QStringList>("arguments");  // "@" stands for the mail directory
        QTest::addColumn<QString>("nollexVariable");
        QTest::addColumn<QString>("dataDirectory");  // relative to the temporary home
        QTest::addColumn<QString>("settingsFile");   // inside the mail directory
        QTest::newRow("nollex DIR") << QStringList{"@"} << ""
                                    << "mail"
                                    << "NOLLEX.INI";
        QTest::newRow("nollex DIR NAME.INI") << QStringList{"@", "OTHER.INI"} << ""
                                             << "mail"
                                             << "OTHER.INI";
        // One argument gives both parts: with "@" replaced, the directory in the path becomes the
        // mail directory and its last part the settings file.
        QTest::newRow("nollex PATH/TO/SETTINGS.INI") << QStringList{"@/MY.INI"} << ""
                                                     << "mail"
                                                     << "MY.INI";
        QTest::newRow("nollex NAME.INI with NOLLEX=DIR") << QStringList{"OTHER.INI"} << "@"
                                                         << "mail"
                                                         << "OTHER.INI";
        QTest::newRow("nollex with NOLLEX=DIR") << QStringList{} << "@"
                                                << "mail"
                                                << "NOLLEX.INI";
        // No directory is named anywhere, so it is "nollex" below XDG_DATA_HOME. The test sets
        // that to "data" in the temporary home, which gives "data/nollex".
        QTest::newRow("nollex NAME.INI, default directory") << QStringList{"OTHER.INI"} << ""
                                                            << "data/nollex"
                                                            << "OTHER.INI";
        // The variable can hold the name of a settings file instead of a directory; the default
        // directory then applies, as in the row above.
        QTest::newRow("nollex with NOLLEX=NAME.INI") << QStringList{} << "OTHER.INI"
                                                     << "data/nollex"
                                                     << "OTHER.INI";
    }
    // For "nollex NAME.INI with NOLLEX=DIR" the mail directory is "mail" in the temporary home,
    // NOLLEX is set to that full path and the argument stays "OTHER.INI". The program must then
    // work on mail/OTHER.INI.
    void everyCommandLineFormStartsIdlesAndQuitsWritingOnlyTheChange() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, nollexVariable);
        QFETCH(QString, dataDirectory);
        QFETCH(QString, settingsFile);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString data = home.path() + "/" + dataDirectory;
        // The blanks around "Fred" are there on purpose: a program that trimmed values and wrote
        // them all back would lose them and fail the comparison.
        const QByteArray before =
            "; kept as it is\r\n[Configurations]\r\nPOPAccount=fred@pop.example.com\r\n"
            "CheckForMailEvery=-5\r\nRealName=  Fred  \r\n\r\n[Elsewhere]\r\nkey=value\r\n";
        WriteAll(data + "/" + settingsFile, before);
        // A settings file of the same directory that the form does not name.
        if (settingsFile != "NOLLEX.INI")
            WriteAll(data + "/NOLLEX.INI", "[Configurations]\r\nCheckForMailEvery=-7\r\n");

        for (QString& argument : arguments)
            argument.replace("@", data);
        QProcessEnvironment extra;
        // Both variables point into the temporary home, so the rows that use the default directory
        // cannot reach the mail of whoever runs the tests.
        extra.insert("HOME", home.path());
        extra.insert("XDG_DATA_HOME", home.path() + "/data");
        // NOLLEX is added only for rows that use it. The replacement works on a copy because
        // replace() changes the string in place; "OTHER.INI" has no "@" and passes through
        // unchanged.
        if (!nollexVariable.isEmpty())
            extra.insert("NOLLEX", QString(nollexVariable).replace("@", data));
        Run run = StartAndQuit(arguments, data, extra);
        QCOMPARE(run.status, 0);
        // Alerts are answered automatically and need not change the exit status, so their absence
        // is checked separately.
        QVERIFY2(!run.err.contains("NOLLEX_TEST_ALERT_ANSWER"), qPrintable(run.err));

        // The expected bytes are made from the original ones, with -5 turned into 0 as the single
        // difference.
        QByteArray after = before;
        after.replace("CheckForMailEvery=-5", "CheckForMailEvery=0");
        QCOMPARE(ReadAll(data + "/" + settingsFile), after);
        // The file that was not named still holds -7. Had the program loaded it by mistake, that
        // value would have been raised to 0 as well.
        if (settingsFile != "NOLLEX.INI") {
            QCOMPARE(ReadAll(data + "/NOLLEX.INI"),
                     QByteArray("[Configurations]\r\nCheckForMailEvery=-7\r\n"));
        }
        // Start-up made the system mailboxes in that directory and no other.
        QVERIFY(QFile::exists(data + "/In.MBX"));
        // Compares two truth values. In the "mail" rows the default directory must have no In.MBX;
        // in the "data/nollex" rows this is the very file checked just above and must exist.
        QCOMPARE(QFile::exists(home.path() + "/data/nollex/In.MBX"),
                 dataDirectory == "data/nollex");
    }

    // A run that changes nothing leaves the settings file alone: not even
    // rewritten with the same bytes.
    void aRunThatChangesNothingDoesNotTouchTheSettingsFile() {
        QTemporaryDir mail;
        const QString path = mail.path() + "/NOLLEX.INI";
        // Has no CheckForMailEvery, so start-up finds no negative value to correct and there is
        // nothing to write.
        const QByteArray before = "[Configurations]\r\nPOPAccount=fred@pop.example.com\r\n";
        WriteAll(path, before);
        const ino_t inode = InodeOf(path);
        QProcessEnvironment extra;
        extra.insert("XDG_DATA_HOME", mail.path() + "/data");
        Run run = StartAndQuit({mail.path()}, mail.path(), extra);
        QCOMPARE(run.status, 0);
        QCOMPARE(ReadAll(path), before);
        // Equal bytes alone would not show that the file had been replaced by a fresh copy; the
        // new file would have another inode.
        QCOMPARE(InodeOf(path), inode);
    }

    // Forget Password in batch mode forgets every copy: the store's and the
    // Base64 one an old settings file still carries.
    void batchForgetPasswordLeavesNoCopyAnywhere() {
        QTemporaryDir mail;
        const QString secrets = mail.path() + "/SECRETS.DAT";
        WriteAll(secrets, "SaveDialupPasswordText=ZGlhbCB1cA==\r\n");
        // Access for the owner alone, set explicitly because WriteAll leaves the permissions to
        // the defaults of the system.
        QFile::setPermissions(secrets, QFile::ReadOwner | QFile::WriteOwner);
        WriteAll(mail.path() + "/NOLLEX.INI",
                 "[Miscellaneous]\r\nSavePasswordText=c2VjcmV0\r\nNetworkTimeout=30\r\n");
        QProcessEnvironment extra;
        extra.insert("NOLLEX_NO_SECRET_SERVICE", "1");
        Run run = Start({"--batch", "--dir", mail.path(), "forget-password"}, extra);
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        // The password was the file's only entry, and the file itself has to go, not just its
        // contents.
        QVERIFY(!QFile::exists(secrets));
        // Only the password's line is taken out; the section heading and the unrelated key stay as
        // they were.
        QCOMPARE(ReadAll(mail.path() + "/NOLLEX.INI"),
                 QByteArray("[Miscellaneous]\r\nNetworkTimeout=30\r\n"));
    }

    // Without a terminal the password cannot be asked for: a clear message,
    // a failure status, and the password service is never contacted.
    void batchChangePasswordWithoutATerminalFailsCleanly() {
        QTemporaryDir mail;
        // An account is set so that the run gets as far as asking for the password. Without one it
        // would stop earlier with "No POP Account entered.", as batchAlertsReachTheLog shows.
        WriteAll(mail.path() + "/NOLLEX.INI",
                 "[Configurations]\r\nPOPAccount=alice@127.0.0.1\r\nNollexPassPort=9\r\n");
        QProcessEnvironment extra;
        extra.insert("NOLLEX_NO_SECRET_SERVICE", "1");
        Run run = Start({"--batch", "--dir", mail.path(), "change-password"}, extra);
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("There is no terminal to read the password from."),
                 qPrintable(run.err));
        QVERIFY2(!run.err.contains("connect"), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
    }

    // A batch command keeps the log as the window does: its alerts are there.
    void batchAlertsReachTheLog() {
        QTemporaryDir mail;
        // The file names no account, and that is what makes change-password raise its alert.
        WriteAll(mail.path() + "/NOLLEX.INI", "[Debug]\r\nLogLevel=8\r\n");
        Run run = Start({"--batch", "--dir", mail.path(), "change-password"});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("No POP Account entered."), qPrintable(run.err));
        const QByteArray log = ReadAll(mail.path() + "/nollex.log");
        // One alert leaves two entries in the log of the mail directory: its text, and the answer
        // that closed it.
        QVERIFY2(log.contains("Alert: \"No POP Account entered."), log.constData());
        QVERIFY2(log.contains("Alert: \"Dismissed with 1.\""), log.constData());
    }

    void aMissingBatchDirectoryIsReportedOnTheConsole() {
        Run run = Start({"--batch", "--dir", "/no/such/dir", "settings"});
        QCOMPARE(run.status, 1);
        QVERIFY(run.err.contains(QStringLiteral("doesn't exist")));
        // The complaint goes to standard error alone, so a script reading the output does not take
        // it for a setting.
        QVERIFY(run.out.isEmpty());
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the moc output
// has to be included below, after the class.
QTEST_MAIN(ProgramTest)
#include "test_program.moc"
