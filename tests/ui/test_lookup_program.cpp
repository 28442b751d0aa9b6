// links: nollex_core
// `nollex --batch finger` and `nollex --batch ph` run by the real program
// against Debian's fingerd behind socat and the scripted Ph server.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "program_runner.h"
#include "support/finger_daemon.h"
#include "support/ph_server.h"

namespace {

using Run = nollex::test::ProgramRun;

// Each test runs a look-up command in a separate process, with a temporary mail directory whose
// NOLLEX.INI says where to ask. Where a server takes part it has to come first, because its port
// goes into the settings; WriteSettings and then Batch follow. The servers are local objects of
// the tests and so live until the program has answered.
Run Batch(const QString& directory, const QStringList& command) {
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return nollex::test::RunProgram(QStringList{"--batch", "--dir", directory} + command,
                                    nollex::test::ProgramEnvironment(extra));
}

// Puts the section line in front, so callers pass only the settings, each ending in its own line
// break. False when the file cannot be opened or is written short.
bool WriteSettings(const QString& directory, const QByteArray& lines) {
    QFile file(directory + "/NOLLEX.INI");
    QByteArray text = "[Configurations]\r\n" + lines;
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

}  // namespace

class LookupProgramTest : public QObject {
    Q_OBJECT

private slots:
    void fingerAsksTheRealDaemon() {
        nollex::test::FingerDaemon daemon;
        // Where the daemon cannot be run the test is skipped with the reason, not failed.
        if (!daemon.available())
            QSKIP(daemon.problem().c_str());
        QTemporaryDir mail;
        QVERIFY(WriteSettings(mail.path(), "FingerPort=" + QByteArray::number(daemon.port()) +
                                               "\r\nPhServer=127.0.0.1\r\n"));
        Run known = Batch(mail.path(), {"finger", "root"});
        QCOMPARE(known.status, 0);
        QVERIFY2(known.out.contains("Login: root"), qPrintable(known.out));
        // The answer is printed with plain line feeds; no carriage return may remain.
        QVERIFY(!known.out.contains('\r'));

        Run unknown = Batch(mail.path(), {"finger", "nosuchuser@127.0.0.1"});
        // An unknown user still gives status 0, since the daemon did answer. The status tells
        // whether the look-up worked, not whether it found somebody.
        QCOMPARE(unknown.status, 0);
        QVERIFY2(unknown.out.contains("no such user"), qPrintable(unknown.out));
    }

    void phPrintsTheEntries() {
        nollex::test::PhServer ph(std::vector<nollex::test::PhServer::Entry>{
            {{"name", "Ann Example"}, {"email", "ann@example.org"}}});
        QTemporaryDir mail;
        // No PhServer is set here, so the host has to come from the part of POPAccount after the
        // "@".
        QVERIFY(WriteSettings(mail.path(), "PHPort=" + QByteArray::number(ph.port()) +
                                               "\r\nPOPAccount=ann@127.0.0.1\r\n"));
        Run run = Batch(mail.path(), {"ph", "query ann"});
        QCOMPARE(run.status, 0);
        const QString separator(60, '-');
        // The labels are set flush right in 12 columns: eight blanks before "name", seven before
        // "email".
        QCOMPARE(run.out, "There were 1 matches to your query.\n" + separator +
                              "\n        name: Ann Example\n       email: ann@example.org\n" +
                              separator + "\nOk.\n");
    }

    void aFailedQueryExitsWithOne() {
        QTemporaryDir mail;
        // Nothing listens on the port: the refusal is said on standard error.
        QVERIFY(WriteSettings(mail.path(), "PHPort=1\r\nPhServer=127.0.0.1\r\n"));
        Run run = Batch(mail.path(), {"ph", "query ann"});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains("connection refused"), qPrintable(run.err));
        // A missing query is a wrong command line and gives 2, unlike the refused connection
        // above, which gives 1.
        QCOMPARE(Batch(mail.path(), {"finger"}).status, 2);
        Run help = nollex::test::RunProgram({"--help"});
        QVERIFY(help.out.contains("finger QUERY"));
        QVERIFY(help.out.contains("ph QUERY"));
    }
};

QTEST_MAIN(LookupProgramTest)
#include "test_lookup_program.moc"
