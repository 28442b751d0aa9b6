// links: nollex_core
// `nollex --batch find` run by the real program over a small tree: every hit
// in the order of the walk as a tab-separated line, the options, one
// mailbox, and exit status 1 when there is nothing.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "program_runner.h"

namespace {

using Run = nollex::test::ProgramRun;

// Each test starts the real program as a separate process on a mail directory that init has just
// written, and judges it by exit status, standard output and standard error. writeTree lays down
// the mailboxes and the descmap.pce lists that name them, Message supplies the text of one
// message, and Batch puts --batch and --dir in front of the command. The expected lines follow
// from that tree, so changing a word or the order of the entries changes them too. TZ and LC_ALL
// are set here so that the caller's time zone and language stay out of the output.
Run Batch(const QString& directory, const QStringList& command) {
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    extra.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return nollex::test::RunProgram(QStringList{"--batch", "--dir", directory} + command,
                                    nollex::test::ProgramEnvironment(extra));
}

QByteArray Message(const QByteArray& sender, const QByteArray& subject, const QByteArray& body) {
    return "From ???@??? Mon Jan 03 21:05:00 1994\r\nFrom: " + sender + "\r\nSubject: " + subject +
           "\r\n\r\n" + body + "\r\n";
}

// False when the file cannot be opened or is written short. The file is closed on return, so the
// program started afterwards reads all of it.
bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class FindBatchTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;

    void writeTree() {
        // Projects is the folder here: its second field names the directory made below, which has
        // a descmap.pce of its own. It stands before Work.
        QVERIFY(Write(dir->path() + "/descmap.pce",
                      "In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\n"
                      "Projects,PROJECTS.FOL,F\r\nWork,WORK.MBX,M\r\n"));
        QVERIFY(QDir(dir->path()).mkdir("PROJECTS.FOL"));
        QVERIFY(Write(dir->path() + "/PROJECTS.FOL/descmap.pce", "Plans,PLANS.MBX,M\r\n"));
        QVERIFY(Write(dir->path() + "/In.MBX",
                      Message("Ann <ann@example.org>", "Lunch",
                              "Shall we meet\r\nfor lunch at the Kiosk?\r\nThe KIOSK, I mean.") +
                          Message("bob@example.org", "Nothing here", "plain")));
        QVERIFY(Write(dir->path() + "/Out.MBX", ""));
        QVERIFY(Write(dir->path() + "/Trash.MBX", ""));
        QVERIFY(Write(dir->path() + "/PROJECTS.FOL/PLANS.MBX",
                      Message("Cy <cy@example.org>", "Kiosk plans", "a\tkiosk\twith tabs")));
        QVERIFY(Write(dir->path() + "/WORK.MBX", Message("Dee", "Report", "no match")));
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        writeTree();
    }

    void printsEveryHitInTreeOrder() {
        Run run = Batch(dir->path(), {"find", "kiosk"});
        QCOMPARE(run.status, 0);
        // One line for each matching line of text, so the first message gives two. Plans gives one
        // for its Subject header and one for its body, where the tabs come out as spaces so that
        // they do not add columns.
        QCOMPARE(run.out,
                 QStringLiteral("In\t0\tAnn\tLunch\tfor lunch at the Kiosk?\n"
                                "In\t0\tAnn\tLunch\tThe KIOSK, I mean.\n"
                                "Projects/Plans\t0\tCy\tKiosk plans\tSubject: Kiosk plans\n"
                                "Projects/Plans\t0\tCy\tKiosk plans\ta kiosk with tabs\n"));
    }

    void matchCaseAndSummariesOnly() {
        Run exact = Batch(dir->path(), {"find", "KIOSK", "--case"});
        QCOMPARE(exact.status, 0);
        QCOMPARE(exact.out.count('\n'), 1);
        QVERIFY(exact.out.contains("The KIOSK, I mean."));

        Run summaries = Batch(dir->path(), {"find", "--summaries", "kiosk"});
        QCOMPARE(summaries.status, 0);
        // The two hits in In are gone because they stand in the body. The last column is now the
        // bare subject, without "Subject: ".
        QCOMPARE(summaries.out,
                 QStringLiteral("Projects/Plans\t0\tCy\tKiosk plans\tKiosk plans\n"));
    }

    void oneMailbox() {
        Run run = Batch(dir->path(), {"find", "kiosk", "--mailbox", "Projects/Plans"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out.count('\n'), 2);
        QVERIFY(run.out.startsWith("Projects/Plans\t0\t"));

        Run none = Batch(dir->path(), {"find", "lunch", "--mailbox", "Work"});
        // "lunch" does occur in In, so status 1 shows that the search stayed inside Work.
        QCOMPARE(none.status, 1);
        QVERIFY(none.out.isEmpty());

        Run missing = Batch(dir->path(), {"find", "kiosk", "--mailbox", "Nowhere"});
        QCOMPARE(missing.status, 1);
        QVERIFY2(missing.err.contains("no mailbox 'Nowhere'"), qPrintable(missing.err));
    }

    void nothingFoundExitsWithOne() {
        Run run = Batch(dir->path(), {"find", "zeppelin"});
        QCOMPARE(run.status, 1);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.contains("'zeppelin' not found."), qPrintable(run.err));
    }

    void wrongArgumentsShowTheUsage() {
        // Status 2 keeps a wrong command line apart from a search without hits, which gives 1. The
        // cases are no text, two texts and an option without its value.
        QCOMPARE(Batch(dir->path(), {"find"}).status, 2);
        QCOMPARE(Batch(dir->path(), {"find", "a", "b"}).status, 2);
        QCOMPARE(Batch(dir->path(), {"find", "a", "--mailbox"}).status, 2);
        Run help = nollex::test::RunProgram({"--help"});
        QVERIFY(help.out.contains("find TEXT [--case] [--summaries] [--mailbox NAME]"));
    }
};

QTEST_MAIN(FindBatchTest)
#include "test_find_batch.moc"
