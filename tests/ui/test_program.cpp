// links: nollex_core
// The program as a user starts it: --version, --help, the batch commands,
// and a missing mail directory, which shows its alert and ends the program
// before any main window opens.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run {
    int status = -1;
    QString out;
    QString err;
};

QString ProgramPath() {
    QByteArray built = qgetenv("NOLLEX_BINARY_DIR");
    if (!built.isEmpty())
        return QString::fromLocal8Bit(built) + "/src/app/nollex";
    return QCoreApplication::applicationDirPath() + "/../src/app/nollex";
}

Run Start(const QStringList& arguments, const QProcessEnvironment& extra = {}) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("NOLLEX"));
    for (const QString& key : extra.keys())
        environment.insert(key, extra.value(key));
    process.setProcessEnvironment(environment);
    process.start(ProgramPath(), arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

}  // namespace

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
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }

    void batchSetAndReadSettings() {
        QTemporaryDir mail;
        QVERIFY(mail.isValid());
        Run set = Start({"--batch", "--dir", mail.path(), "set", "popaccount", "fred@example.com"});
        QCOMPARE(set.status, 0);
        Run read = Start({"--batch", "--dir", mail.path(), "settings", "POPAccount", "TabStop"});
        QCOMPARE(read.status, 0);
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
        QTest::newRow("line break in value")
            << QStringList{"set", "RealName", "a\nb"} << 1 << "cannot hold a line break";
        QTest::newRow("password") << QStringList{"set", "SavePasswordText", "secret"} << 1
                                  << "never written to the settings file";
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
        QVERIFY(!QFile::exists(mail.path() + "/NOLLEX.INI"));
    }

    void batchNeverPrintsASavedPassword() {
        QTemporaryDir mail;
        QFile settings(mail.path() + "/NOLLEX.INI");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[Miscellaneous]\r\nSavePasswordText=hunter2\r\n");
        settings.close();
        Run run = Start({"--batch", "--dir", mail.path(), "settings"});
        QCOMPARE(run.status, 0);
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

    void withoutADisplayTheWindowedProgramSaysSo() {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
            environment.remove(QString::fromLatin1(name));
        }
        process.setProcessEnvironment(environment);
        process.start(ProgramPath(), {QStringLiteral("/tmp")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(QString::fromUtf8(process.readAllStandardError())
                    .contains(QStringLiteral("there is no display")));
    }

    void aMissingBatchDirectoryIsReportedOnTheConsole() {
        Run run = Start({"--batch", "--dir", "/no/such/dir", "settings"});
        QCOMPARE(run.status, 1);
        QVERIFY(run.err.contains(QStringLiteral("doesn't exist")));
        QVERIFY(run.out.isEmpty());
    }
};

QTEST_MAIN(ProgramTest)
#include "test_program.moc"
