// links: nollex_core
// The batch commands and the mail tree as the window finds it: a stale or
// damaged table of contents stops a command with the question and how to
// go on, --rebuild and --use-old answer it, and every command starts from
// the scanned tree (a mailbox copied into a folder is mapped).

#include <sys/stat.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "program_runner.h"

namespace {

using Run = nollex::test::ProgramRun;

Run Batch(const QString& directory, const QStringList& command) {
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    extra.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return nollex::test::RunProgram(QStringList{"--batch", "--dir", directory} + command,
                                    nollex::test::ProgramEnvironment(extra));
}

QByteArray Message(const char* subject) {
    return QByteArray("From ???@??? Mon Jan 03 21:05:00 1994\r\nFrom: a@example.com\r\n") +
           "Subject: " + subject + "\r\n\r\nBody\r\n";
}

bool Write(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = {}) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | mode) && file.write(bytes) == bytes.size();
}

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Another program appends a message: the message file is newer than its
// table (which is made an hour older, so no clock runs ahead).
bool AppendElsewhere(const QString& path, const QByteArray& message) {
    if (!Write(path, message, QIODevice::Append))
        return false;
    QString toc = path;
    toc.replace(QStringLiteral(".MBX"), QStringLiteral(".toc"));
    const QByteArray name = QFile::encodeName(toc);
    struct stat now {};
    if (::stat(name.constData(), &now) != 0)
        return false;
    struct utimbuf earlier {};
    earlier.actime = now.st_atime;
    earlier.modtime = now.st_mtime - 3600;
    return ::utime(name.constData(), &earlier) == 0;
}

}  // namespace

class BatchTablesTest : public QObject {
    Q_OBJECT

private slots:
    void staleTableAsksSaysHowToGoOnAndTakesTheAnswer() {
        QTemporaryDir mail;
        QVERIFY(mail.isValid());
        const QString mbx = mail.path() + "/In.MBX";
        QVERIFY(Write(mbx, Message("first")));
        QCOMPARE(Batch(mail.path(), {"list", "In"}).status, 0);
        QVERIFY(AppendElsewhere(mbx, Message("second")));

        // Unanswered: the question and the way on, on standard error, and
        // nothing listed; the table is left as it was.
        const QByteArray table = Read(mail.path() + "/In.toc");
        Run asked = Batch(mail.path(), {"list", "In"});
        QCOMPARE(asked.status, 1);
        QVERIFY(asked.out.isEmpty());
        QVERIFY2(asked.err.contains("has been changed since its table of contents was created"),
                 qPrintable(asked.err));
        QVERIFY2(asked.err.contains("--rebuild") && asked.err.contains("--use-old"),
                 qPrintable(asked.err));
        QCOMPARE(Read(mail.path() + "/In.toc"), table);

        // The old table lists what it held.
        Run old = Batch(mail.path(), {"--use-old", "list", "In"});
        QCOMPARE(old.status, 0);
        QCOMPARE(old.out.count('\n'), 1);
        QVERIFY2(old.out.contains("first"), qPrintable(old.out));
        QVERIFY2(old.err.contains("Answered 2 (Use Old)"), qPrintable(old.err));

        QVERIFY(AppendElsewhere(mbx, QByteArray()));
        Run rebuilt = Batch(mail.path(), {"--rebuild", "list", "In"});
        QCOMPARE(rebuilt.status, 0);
        QCOMPARE(rebuilt.out.count('\n'), 2);
        QVERIFY2(rebuilt.out.contains("second"), qPrintable(rebuilt.out));
        QVERIFY2(rebuilt.err.contains("Answered 3 (Create New)"), qPrintable(rebuilt.err));
        // The new table is current: no question next time.
        Run again = Batch(mail.path(), {"list", "In"});
        QVERIFY2(again.status == 0, qPrintable(again.err));
        QVERIFY2(again.err.isEmpty(), qPrintable(again.err));
    }

    void damagedTableSaysWhatIsWrong() {
        QTemporaryDir mail;
        QVERIFY(mail.isValid());
        QVERIFY(Write(mail.path() + "/In.MBX", Message("only")));
        QCOMPARE(Batch(mail.path(), {"list", "In"}).status, 0);
        QVERIFY(Write(mail.path() + "/In.toc", "torn", QIODevice::Append));

        Run asked = Batch(mail.path(), {"--use-old", "list", "In"});
        QCOMPARE(asked.status, 1);
        QVERIFY2(asked.err.contains("has a damaged table of contents"), qPrintable(asked.err));
        // Why: the check's finding comes before the question.
        QVERIFY2(asked.err.contains("ends inside a record"), qPrintable(asked.err));
        QVERIFY2(asked.err.contains("cannot be used as it is"), qPrintable(asked.err));

        Run rebuilt = Batch(mail.path(), {"--rebuild", "compact", "In"});
        QCOMPARE(rebuilt.status, 0);
        QCOMPARE(Batch(mail.path(), {"list", "In"}).out.count('\n'), 1);
    }

    void helpNamesTheAnswers() {
        Run help = nollex::test::RunProgram({"--help"});
        QCOMPARE(help.status, 0);
        QVERIFY2(help.out.contains("--rebuild") && help.out.contains("--use-old"),
                 qPrintable(help.out));
    }

    void listStartsFromTheScannedTree() {
        QTemporaryDir mail;
        QVERIFY(mail.isValid());
        QVERIFY(Write(mail.path() + "/descmap.pce", "Projects,PROJECTS.FOL,F\r\n"));
        QVERIFY(QDir(mail.path()).mkdir("PROJECTS.FOL"));
        // Copied in by hand, named in no map.
        QVERIFY(Write(mail.path() + "/PROJECTS.FOL/Copied.MBX", Message("copied")));

        Run list = Batch(mail.path(), {"list", "In"});
        QCOMPARE(list.status, 0);
        // In, Out and Trash exist and the copied mailbox is mapped, as the
        // window's start would leave them.
        QVERIFY(QFile::exists(mail.path() + "/Out.MBX"));
        QVERIFY(QFile::exists(mail.path() + "/Trash.MBX"));
        QByteArray map = Read(mail.path() + "/PROJECTS.FOL/descmap.pce");
        QVERIFY2(map.contains("Copied"), map.constData());
    }
};

QTEST_MAIN(BatchTablesTest)
#include "test_batch_tables.moc"
