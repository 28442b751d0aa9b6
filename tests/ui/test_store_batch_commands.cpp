// links: nollex_core
// The store's batch commands run by the real program: `list MAILBOX` prints
// one line per message, `compact` rewrites the message files that hold
// unreferenced bytes, and both say so on standard error when they cannot.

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

QByteArray Message(const char* separator, const char* header, const QByteArray& body) {
    return QByteArray(separator) + "\r\n" + header + "\r\n" + body;
}

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class StoreBatchCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void listPrintsOneLinePerMessage() {
        QTemporaryDir mail;
        QVERIFY(mail.isValid());
        const QByteArray first =
            Message("From ???@??? Mon Jan 03 21:05:00 1994",
                    "From: Alice Example <alice@example.com>\r\nSubject: Minutes\r\n"
                    "Date: Mon, 3 Jan 1994 21:05:00 -0500\r\nX-Priority: 1\r\n",
                    "\r\nFrom here on the body says things.\r\n");
        const QByteArray second = Message("From ???@??? Tue Jan 04 10:00:00 1994",
                                          "From: bob@example.com\r\nStatus: RO\r\n", "\r\nHi\r\n");
        // A tree copied from a case-insensitive disk: the capitals still open.
        QVERIFY(Write(mail.path() + "/IN.MBX", first + second));

        Run list = Batch(mail.path(), {"list", "In"});
        QCOMPARE(list.status, 0);
        QStringList lines = list.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith("* 1  Alice Example"), qPrintable(lines[0]));
        QVERIFY2(lines[0].contains("09:05 PM 1/3/94 -0500"), qPrintable(lines[0]));
        QVERIFY2(lines[0].endsWith("Minutes"), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith("  3  bob@example.com"), qPrintable(lines[1]));
        QVERIFY2(lines[1].endsWith("10:00 AM 1/4/94       "), qPrintable(lines[1]));
        // The table of contents was built beside the message file.
        QCOMPARE(Read(mail.path() + "/IN.toc").size(), 104 + 2 * 218);

        // A path names a message file directly.
        Run byPath = Batch(mail.path(), {"list", mail.path() + "/IN.MBX"});
        QCOMPARE(byPath.status, 0);
        QCOMPARE(byPath.out, list.out);

        Run unknown = Batch(mail.path(), {"list", "Nowhere"});
        QCOMPARE(unknown.status, 1);
        QVERIFY2(unknown.err.contains("Could not get mapping for mailbox Nowhere."),
                 qPrintable(unknown.err));
        QVERIFY(unknown.out.isEmpty());
    }

    void compactDropsOnlyTheUnreferencedBytes() {
        QTemporaryDir mail;
        QVERIFY(mail.isValid());
        QByteArray messages[3];
        const char* separators[3] = {"From ???@??? Mon Jan 03 21:05:00 1994",
                                     "From ???@??? Tue Jan 04 10:00:00 1994",
                                     "From ???@??? Wed Jan 05 10:00:00 1994"};
        for (int i = 0; i < 3; ++i) {
            messages[i] = Message(separators[i], "Subject: message\r\n",
                                  "\r\n" + QByteArray(1000 * (i + 1), 'a' + i) + "\r\n");
        }
        QVERIFY(Write(mail.path() + "/Work.MBX", messages[0] + messages[1] + messages[2]));
        QVERIFY(Write(mail.path() + "/descmap.pce", "Work,Work.MBX,M\r\n"));
        QCOMPARE(Batch(mail.path(), {"list", "Work"}).status, 0);

        // Take the middle record out of the table, as a deletion does, and
        // mark the header: 2 records now, the wasted flag set.
        QByteArray toc = Read(mail.path() + "/Work.toc");
        QCOMPARE(toc.size(), 104 + 3 * 218);
        toc.remove(104 + 218, 218);
        toc[102] = 2;
        toc[44] = 1;
        QVERIFY(Write(mail.path() + "/Work.toc", toc));

        Run compact = Batch(mail.path(), {"compact"});
        QCOMPARE(compact.status, 0);
        QVERIFY2(compact.out.contains("Compacted 'Work'"), qPrintable(compact.out));
        QCOMPARE(Read(mail.path() + "/Work.MBX"), messages[0] + messages[2]);
        QCOMPARE(Read(mail.path() + "/Work.toc").size(), 104 + 2 * 218);
        // Nothing of the compaction's own files stays behind.
        const QStringList left = QDir(mail.path()).entryList(QDir::Files);
        for (const QString& name : left)
            QVERIFY2(!name.endsWith(".nmb") && !name.endsWith(".ntc") && !name.endsWith(".otc"),
                     qPrintable(name));

        Run list = Batch(mail.path(), {"list", "Work"});
        QCOMPARE(list.status, 0);
        QCOMPARE(list.out.count('\n'), 2);

        // Once compact, a second run has nothing to do.
        Run again = Batch(mail.path(), {"compact", "Work"});
        QCOMPARE(again.status, 0);
        QVERIFY(!again.out.contains("Compacted"));
        QCOMPARE(Read(mail.path() + "/Work.MBX"), messages[0] + messages[2]);
    }
};

QTEST_MAIN(StoreBatchCommandsTest)
#include "test_store_batch_commands.moc"
