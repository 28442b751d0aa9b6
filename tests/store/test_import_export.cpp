// links: nollex_store nollex_core
// Mail from other programs in and out: mbox files written by Python's
// mailbox module come in and go out again byte for byte as Python reads
// them; the mboxo, mboxrd, CR LF and Content-Length forms; Maildir flags
// both ways; damaged input reported with nothing lost; a second import adds
// nothing; a mailbox that fills up continues in the next; and an import
// killed half-way (the real program, SIGKILL) leaves the mailbox as it was.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/buffered_file.h"
#include "core/strings.h"
#include "store/append_guard.h"
#include "store/import_export.h"
#include "store/incoming.h"
#include "store/mailbox_file.h"
#include "store/mailbox_tree.h"
#include "store_fixture.h"

namespace nollex::test {
namespace {

namespace fs = std::filesystem;

const char* const kPython = "/usr/bin/python3";

// Runs a Python script with arguments; its standard output, and whether it
// exited 0.
struct PythonRun {
    bool ok = false;
    std::string output;
};
PythonRun RunPython(const std::string& directory, const std::string& script,
                    const std::vector<std::string>& arguments) {
    const std::string scriptPath = directory + "script.py";
    WriteWholeFile(scriptPath, script);
    std::string command = std::string(kPython) + " " + scriptPath;
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    command += " 2>&1";
    PythonRun run;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            run.output.append(buffer, got);
        run.ok = ::pclose(pipe) == 0;
    }
    return run;
}

// Two mbox files as Python's mailbox module writes them: one with bodies
// with "From " lines of every kind and flags in Status and X-Status, one
// with a message longer than a mailbox entry.
const char* const kWriteMbox = R"(
import mailbox, email.message, sys
box = mailbox.mbox(sys.argv[1], create=True)
bodies = [
    "Hello\nFrom here on, trouble.\n>From once quoted\n>>From twice quoted\n\nFrom after a blank line\nend\n",
    "From bob Mon Jan  3 21:05:00 1994\nlooks like an envelope\n",
    "no line end at the end",
    "A long line: " + "x" * 900 + "\nand after it\n",
]
for i in range(12):
    m = email.message.EmailMessage()
    m['From'] = 'Alice %d <alice%d@example.com>' % (i, i)
    m['To'] = 'bob@example.com'
    m['Subject'] = 'Message %d' % i
    m['Message-ID'] = '<m%d@example.com>' % i
    m['Date'] = 'Mon, 03 Jan 1994 21:05:00 -0500'
    m.set_content(bodies[i % len(bodies)])
    message = mailbox.mboxMessage(m)
    message.set_flags(['', 'RO', 'RA', 'O'][i % 4])
    box.add(message)
big = email.message.EmailMessage()
big['From'] = 'Big <big@example.com>'
big['Subject'] = 'Big one'
big['Message-ID'] = '<big@example.com>'
big.set_content(''.join('line %d of a message longer than a mailbox entry\n' % n for n in range(3000)))
box.flush()
box.close()
other = mailbox.mbox(sys.argv[2], create=True)
other.add(mailbox.mboxMessage(big))
other.flush()
)";

// Compares two mbox files message by message as Python reads them: the
// bytes and the flags.
const char* const kCompareMbox = R"(
import mailbox, sys
a = mailbox.mbox(sys.argv[1])
b = mailbox.mbox(sys.argv[2])
ka, kb = list(a.keys()), list(b.keys())
if len(ka) != len(kb):
    print('counts', len(ka), len(kb)); sys.exit(1)
bad = 0
for x, y in zip(ka, kb):
    if a.get_bytes(x) != b.get_bytes(y):
        p, q = a.get_bytes(x), b.get_bytes(y)
        at = next((i for i in range(min(len(p), len(q))) if p[i] != q[i]), min(len(p), len(q)))
        print('bytes differ', x, at, repr(p[at - 40:at + 60]), repr(q[at - 40:at + 60])); bad += 1
    if sorted(a[x].get_flags()) != sorted(b[y].get_flags()):
        print('flags differ', x, a[x].get_flags(), b[y].get_flags()); bad += 1
print('compared', len(ka))
sys.exit(1 if bad else 0)
)";

class ImportExportTest : public StoreTest {
protected:
    ImportExportTest() : m_work(MakeTempDirectory("nollex-import")) {}
    ~ImportExportTest() override { RemoveTree(m_work); }

    std::string work(const std::string& name) const { return m_work + name; }

    int Import(const std::string& source, const std::string& name, ImportTotals& totals) {
        ImportOptions options;
        options.name = name;
        return ImportMail(source, options, totals);
    }

    // The stored entries of a mailbox of the data directory: each text as
    // stored, separator line left out.
    std::vector<std::string> Entries(const std::string& name) {
        MailboxPtr mailbox = OpenMailbox(env.dataDir(), name);
        EXPECT_TRUE(mailbox) << name;
        std::vector<std::string> texts;
        if (!mailbox)
            return texts;
        const std::string bytes = ReadWholeFile(mailbox->mbxPath);
        for (const SummaryPtr& summary : mailbox->summaries) {
            std::string entry = bytes.substr(static_cast<std::size_t>(summary->offset),
                                             static_cast<std::size_t>(summary->length));
            texts.push_back(entry.substr(entry.find('\n') + 1));
        }
        return texts;
    }

    std::vector<std::string> AlertTexts() {
        std::vector<std::string> texts;
        for (const auto& alert : env.ui().alerts)
            texts.push_back(alert.request.message);
        return texts;
    }

    std::string m_work;
};

TEST_F(ImportExportTest, PythonMboxComesBackByteForByte) {
    const std::string source = work("python.mbox");
    const std::string big = work("big.mbox");
    PythonRun written = RunPython(m_work, kWriteMbox, {source, big});
    ASSERT_TRUE(written.ok) << written.output;
    const std::string original = ReadWholeFile(source);

    ImportTotals totals;
    ASSERT_EQ(Import(source, "Python", totals), 1);
    EXPECT_EQ(totals.messages, 12);
    EXPECT_EQ(totals.problems, 0);
    EXPECT_EQ(ReadWholeFile(source), original) << "the source must stay as it was";

    MailboxPtr mailbox = OpenMailbox(env.dataDir(), "Python");
    ASSERT_TRUE(mailbox);
    ASSERT_EQ(mailbox->summaries.size(), 12u);
    EXPECT_EQ(mailbox->summaries[0]->state, MessageState::Unread);
    EXPECT_EQ(mailbox->summaries[1]->state, MessageState::Read);
    EXPECT_EQ(mailbox->summaries[2]->state, MessageState::Replied);
    EXPECT_EQ(mailbox->summaries[3]->state, MessageState::Unread);
    EXPECT_EQ(mailbox->summaries[0]->sender, "Alice 0");
    EXPECT_EQ(mailbox->summaries[0]->subject, "Message 0");

    // Stored in the program's form: CR LF, the separator-like body line
    // escaped as the mail check escapes it, mboxrd quotes taken off once.
    const std::string stored = ReadWholeFile(mailbox->mbxPath);
    EXPECT_NE(stored.find("\r\n>From bob Mon Jan  3 21:05:00 1994\r\n"), std::string::npos);
    EXPECT_NE(stored.find("\r\nFrom here on, trouble.\r\n"), std::string::npos);
    EXPECT_NE(stored.find("\r\nFrom once quoted\r\n"), std::string::npos);
    EXPECT_EQ(stored.find("\n\n"), std::string::npos) << "every line ends in CR LF";

    const std::string exported = work("out.mbox");
    ASSERT_EQ(ExportMailbox(*mailbox, ExportFormat::Mboxrd, exported), 12);
    const std::string text = ReadWholeFile(exported);
    EXPECT_TRUE(text.starts_with("From alice0@example.com ")) << text.substr(0, 80);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("\n>>From twice quoted\n"), std::string::npos);
    PythonRun compared = RunPython(m_work, kCompareMbox, {source, exported});
    EXPECT_TRUE(compared.ok) << compared.output;

    // An existing file is not written over.
    env.ui().alerts.clear();
    EXPECT_EQ(ExportMailbox(*mailbox, ExportFormat::Mboxrd, exported), -1);
    EXPECT_EQ(env.ui().alerts.size(), 1u);

    // The long message is split as the mail check splits: every part within
    // an entry, all with the head, " k/n" after the subject.
    ImportTotals bigTotals;
    ASSERT_EQ(Import(big, "Big", bigTotals), 1);
    EXPECT_EQ(bigTotals.messages, 1);
    MailboxPtr parts = OpenMailbox(env.dataDir(), "Big");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->summaries.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_LE(parts->summaries[k]->length, IncomingEntryLimit);
        EXPECT_EQ(parts->summaries[k]->subject, "Big one " + std::to_string(k + 1) + "/3");
    }
}

TEST_F(ImportExportTest, ASecondImportAddsNothing) {
    const std::string source = work("twice.mbox");
    PythonRun written = RunPython(m_work, kWriteMbox, {source, work("big.mbox")});
    ASSERT_TRUE(written.ok) << written.output;
    // With the long message, which is stored in parts.
    WriteWholeFile(source, ReadWholeFile(source) + "\n" + ReadWholeFile(work("big.mbox")));
    ImportTotals first;
    ASSERT_EQ(Import(source, "Twice", first), 1);
    const std::string mbx = ReadWholeFile(env.path("Twice.MBX"));
    const std::string toc = ReadWholeFile(env.path("Twice.toc"));

    ImportTotals second;
    ASSERT_EQ(Import(source, "Twice", second), 1);
    EXPECT_EQ(second.messages, 0);
    EXPECT_EQ(second.duplicates, 13) << "the split message counts as one";
    EXPECT_EQ(ReadWholeFile(env.path("Twice.MBX")), mbx);
    EXPECT_EQ(ReadWholeFile(env.path("Twice.toc")).size(), toc.size());

    // A new message among the old ones is the only one added, after them.
    WriteWholeFile(source, ReadWholeFile(source) +
                               "\nFrom x@example.com Mon Jan  3 21:05:00 1994\nMessage-ID: "
                               "<new@example.com>\nSubject: New\n\nnew text\n");
    ImportTotals third;
    ASSERT_EQ(Import(source, "Twice", third), 1);
    EXPECT_EQ(third.messages, 1);
    std::vector<std::string> entries = Entries("Twice");
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(entries.back().starts_with("Message-ID: <new@example.com>\r\n")) << entries.back();
    EXPECT_TRUE(ReadWholeFile(env.path("Twice.MBX")).starts_with(mbx));

    // Headers longer than what is kept of them for the key, in one long
    // line or in many, and with a separator-like line the store escapes:
    // they are known again all the same.
    const std::string envelope = "From x@example.com Mon Jan  3 21:05:00 1994\n";
    const std::string longHeaders =
        envelope + "X-Long: " + std::string(100000, 'h') + "\nSubject: one long line\n\nbody\n\n" +
        envelope + ">From b@example.com Mon Jan  3 21:05:00 1994\n" +
        [] {
            std::string lines;
            for (int i = 0; i < 3000; ++i)
                lines += "X-Line-" + std::to_string(i) + ": " + std::string(40, 'l') + "\n";
            return lines;
        }() +
        "Subject: many lines\n\nbody\n";
    const std::string longSource = work("long.mbox");
    WriteWholeFile(longSource, longHeaders);
    ImportTotals long1, long2;
    ASSERT_EQ(Import(longSource, "Long", long1), 1);
    EXPECT_EQ(long1.messages, 2);
    ASSERT_EQ(Import(longSource, "Long", long2), 1);
    EXPECT_EQ(long2.messages, 0);
    EXPECT_EQ(long2.duplicates, 2);
    MailboxPtr longBox = OpenMailbox(env.dataDir(), "Long");
    ASSERT_TRUE(longBox);
    ASSERT_GE(longBox->summaries.size(), 2u);
    EXPECT_EQ(longBox->summaries.front()->subject.substr(0, 13), "one long line");
}

// Hand-made mbox files of the forms other programs write.
TEST_F(ImportExportTest, MboxForms) {
    struct Case {
        const char* name;
        std::string mbox;
        std::vector<std::string> entries;  // as stored, separator line left out
    };
    const std::string env1 = "From a@example.com Mon Jan  3 21:05:00 1994\n";
    const std::vector<Case> cases = {
        {"mboxo and mboxrd quoting",
         env1 + "Subject: one\n\n>From quoted\n>>From twice\nFrom unquoted mid-text\n\n" + env1 +
             "Subject: two\n\nbody\n",
         {"Subject: one\r\n\r\nFrom quoted\r\n>From twice\r\nFrom unquoted mid-text\r\n",
          "Subject: two\r\n\r\nbody\r\n"}},
        {"CR LF lines",
         "From a@example.com Mon Jan  3 21:05:00 1994\r\nSubject: one\r\n\r\nbody\r\n\r\n"
         "From a@example.com Mon Jan  3 21:05:00 1994\r\nSubject: two\r\n\r\nend\r\n",
         {"Subject: one\r\n\r\nbody\r\n", "Subject: two\r\n\r\nend\r\n"}},
        {"a Content-Length body with From lines after blank lines",
         env1 + "Subject: one\nContent-Length: 28\n\nline\n\nFrom inside the body\n\n\n" + env1 +
             "Subject: two\n\nx\n",
         {"Subject: one\r\nContent-Length: 28\r\n\r\nline\r\n\r\nFrom inside the body\r\n\r\n",
          "Subject: two\r\n\r\nx\r\n"}},
        {"a wrong Content-Length is ignored",
         env1 + "Subject: one\nContent-Length: 9999\n\nbody\n\n" + env1 + "Subject: two\n\nx\n",
         {"Subject: one\r\nContent-Length: 9999\r\n\r\nbody\r\n", "Subject: two\r\n\r\nx\r\n"}},
        {"an envelope without a blank line before it",
         env1 + "Subject: one\n\nbody\n" + env1 + "Subject: two\n\nx\n",
         {"Subject: one\r\n\r\nbody\r\n", "Subject: two\r\n\r\nx\r\n"}},
        {"envelopes without blank lines, and a message with nothing in it",
         env1 + "Subject: one\n\n" + env1 + "\n" + env1 + "Subject: three\n\nx\n",
         {"Subject: one\r\n\r\n", "\r\n", "Subject: three\r\n\r\nx\r\n"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = work("form" + std::to_string(index) + ".mbox");
        const std::string name = "Form " + std::to_string(index++);
        WriteWholeFile(source, c.mbox);
        ImportTotals totals;
        ASSERT_EQ(Import(source, name, totals), 1);
        EXPECT_EQ(totals.problems, 0);
        EXPECT_EQ(Entries(name), c.entries);
    }
}

// The same source read from a file (mapped) and from a pipe (through a
// buffer) gives the same mailbox, byte for byte: CR LF and LF lines, lines
// longer than the reading buffer (with a CR LF across its edge), a long
// header, blank lines before envelopes, and a last line without its end.
TEST_F(ImportExportTest, AFileAndAPipeImportAlike) {
    std::string mbox;
    const std::string envelope = "From a@example.com Mon Jan  3 21:05:00 1994";
    for (int i = 0; i < 300; ++i) {
        const std::string end = i % 3 == 0 ? "\r\n" : "\n";
        mbox += envelope + end + "Message-ID: <" + std::to_string(i) + "@x>" + end +
                "Subject: pipe " + std::to_string(i) + end + end;
        for (int k = 0; k < i % 17; ++k)
            mbox += "line " + std::to_string(k) + (k % 5 == 0 ? "\r" : "") + end;
        if (i == 7)
            mbox += std::string((1 << 20) - 1, 'y') + "\r\n";  // its CR LF across the edge
        if (i == 8)
            mbox += std::string(3 << 20, 'z') + end;
        if (i == 9)
            mbox += ">From quoted" + end;
        mbox += end;
    }
    mbox += envelope + "\nSubject: last\n\nno line end";
    const std::string file = work("alike.mbox");
    WriteWholeFile(file, mbox);

    ImportTotals fromFile;
    ASSERT_EQ(Import(file, "File", fromFile), 1);
    EXPECT_EQ(fromFile.messages, 301);

    const std::string fifo = work("alike.pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        std::size_t done = 0;
        while (fd >= 0 && done < mbox.size()) {
            // Small, uneven writes: the reader sees lines cut anywhere.
            const ssize_t put =
                ::write(fd, mbox.data() + done, std::min<std::size_t>(mbox.size() - done, 7777));
            if (put <= 0)
                break;
            done += static_cast<std::size_t>(put);
        }
        ::_exit(done == mbox.size() ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    ImportTotals fromPipe;
    ASSERT_EQ(Import(fifo, "Pipe", fromPipe), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fromPipe.messages, 301);
    EXPECT_EQ(fromPipe.problems, fromFile.problems);

    MailboxPtr a = OpenMailbox(env.dataDir(), "File");
    MailboxPtr b = OpenMailbox(env.dataDir(), "Pipe");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(ReadWholeFile(a->mbxPath), ReadWholeFile(b->mbxPath));
    // The tables differ only in the mailbox name of their header.
    const std::string tocA = ReadWholeFile(a->tocPath), tocB = ReadWholeFile(b->tocPath);
    ASSERT_EQ(tocA.size(), tocB.size());
    EXPECT_EQ(tocA.substr(104), tocB.substr(104));
    // Each summary agrees with the store's own reading of the file.
    const std::vector<std::string> entries = Entries("File");
    ASSERT_EQ(entries.size(), 301u);
    EXPECT_EQ(a->summaries[9]->subject, "pipe 9");
    EXPECT_NE(entries[9].find("\r\nFrom quoted\r\n"), std::string::npos) << entries[9];
    EXPECT_TRUE(entries[300].ends_with("\r\n\r\nno line end\r\n")) << entries[300];
    UnloadAllMailboxes();
    ASSERT_EQ(::unlink(a->tocPath.c_str()), 0);
    MailboxPtr rebuilt = OpenMailbox(env.dataDir(), "File");
    b = OpenMailbox(env.dataDir(), "Pipe");
    ASSERT_TRUE(rebuilt && b);
    ASSERT_EQ(rebuilt->summaries.size(), b->summaries.size());
    for (std::size_t i = 0; i < rebuilt->summaries.size(); ++i) {
        const Summary& made = *b->summaries[i];
        const Summary& read = *rebuilt->summaries[i];
        EXPECT_EQ(made.offset, read.offset) << i;
        EXPECT_EQ(made.length, read.length) << i;
        EXPECT_EQ(made.seconds, read.seconds) << i;
        EXPECT_EQ(made.sender, read.sender) << i;
        if (made.subject.find('/') == std::string::npos) {
            EXPECT_EQ(made.subject, read.subject) << i;
        }
    }
}

// Lines of ">"s before an envelope-like text keep every ">" through an
// import and an export: the mboxrd quotes come off on the way in, the
// store escapes such lines reversibly, and the quotes go back on the way out.
TEST_F(ImportExportTest, MboxrdQuotesSurviveARoundTrip) {
    const std::string envelope = "From a@example.com Mon Jan  3 21:05:00 1994";
    struct Line {
        std::string source;  // as an mboxrd file has it
        std::string stored;  // as the mailbox keeps it
        std::string real;    // the message's own line (what a Maildir file has)
    };
    const std::vector<Line> lines = {
        {">" + envelope, ">" + envelope, envelope},
        {">>" + envelope, ">>" + envelope, ">" + envelope},
        {">>>" + envelope, ">>>" + envelope, ">>" + envelope},
        {">From here on", "From here on", "From here on"},
        {">>From here on", ">From here on", ">From here on"},
        {"> From nobody", "> From nobody", "> From nobody"},
    };
    std::string source = envelope +
                         "\nFrom: A <a@example.com>\nSubject: quotes\n"
                         "Message-ID: <quotes@example.com>\n\n";
    std::string stored =
        "From: A <a@example.com>\r\nSubject: quotes\r\n"
        "Message-ID: <quotes@example.com>\r\n\r\n";
    std::string real;
    for (const Line& line : lines) {
        source += line.source + "\n";
        stored += line.stored + "\r\n";
        real += line.real + "\n";
    }
    const std::string path = work("quotes.mbox");
    WriteWholeFile(path, source);
    ImportTotals totals;
    ASSERT_EQ(Import(path, "Quotes", totals), 1);
    EXPECT_EQ(Entries("Quotes"), std::vector<std::string>{stored});

    MailboxPtr mailbox = OpenMailbox(env.dataDir(), "Quotes");
    ASSERT_TRUE(mailbox);
    const std::string exported = work("quotes-out.mbox");
    ASSERT_EQ(ExportMailbox(*mailbox, ExportFormat::Mboxrd, exported), 1);
    const std::string text = ReadWholeFile(exported);
    EXPECT_EQ(text.substr(text.find('\n')), source.substr(source.find('\n')));

    // Imported again, the export is stored exactly as the first import was.
    ImportTotals again;
    ASSERT_EQ(Import(exported, "Quotes again", again), 1);
    EXPECT_EQ(Entries("Quotes again"), std::vector<std::string>{stored});

    // A Maildir file holds the message's own lines.
    const std::string maildir = work("QuotesDir/");
    ASSERT_EQ(ExportMailbox(*mailbox, ExportFormat::Maildir, maildir), 1);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(maildir + "new"))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string file = ReadWholeFile(files[0]);
    EXPECT_EQ(file.substr(file.find("\n\n") + 2), real);
}

TEST_F(ImportExportTest, MaildirFlagsBothWays) {
    const std::string maildir = work("Maildir/");
    for (const char* sub : {"", "cur", "new", "tmp", ".Sent", ".Sent/cur", ".Sent/new"})
        ASSERT_EQ(::mkdir((maildir + sub).c_str(), 0700), 0);
    auto message = [](int n) {
        return "From: Carol <carol@example.com>\nSubject: Maildir " + std::to_string(n) +
               "\nMessage-ID: <md" + std::to_string(n) + "@example.com>\n\nFrom here\nbody\n";
    };
    WriteWholeFile(maildir + "new/1000.A.host", message(1));
    WriteWholeFile(maildir + "cur/1001.B.host:2,S", message(2));
    WriteWholeFile(maildir + "cur/1002.C.host:2,RS", message(3));
    WriteWholeFile(maildir + "cur/1003.D.host:2,FT", message(4));
    WriteWholeFile(maildir + ".Sent/cur/1004.E.host:2,S", message(5));
    // Not messages: reported and left out, the rest imported.
    WriteWholeFile(maildir + "cur/1005.F.host:2,S", std::string("\x89PNG\r\n\x1a\n", 8));
    ASSERT_EQ(::mkdir((maildir + "cur/1006.dir").c_str(), 0700), 0);

    ImportTotals totals;
    ASSERT_EQ(Import(maildir, "Mail", totals), 1);
    EXPECT_EQ(totals.messages, 5);
    EXPECT_EQ(totals.problems, 2);
    ASSERT_EQ(env.ui().alerts.size(), 2u);
    EXPECT_NE(AlertTexts()[0].find("1005.F.host"), std::string::npos) << AlertTexts()[0];
    EXPECT_NE(AlertTexts()[1].find("1006.dir"), std::string::npos) << AlertTexts()[1];

    MailboxPtr mailbox = OpenMailbox(env.dataDir(), "Mail");
    ASSERT_TRUE(mailbox);
    ASSERT_EQ(mailbox->summaries.size(), 4u);
    EXPECT_EQ(mailbox->summaries[0]->state, MessageState::Unread);
    EXPECT_EQ(mailbox->summaries[1]->state, MessageState::Read);
    EXPECT_EQ(mailbox->summaries[2]->state, MessageState::Replied);
    EXPECT_EQ(mailbox->summaries[3]->state, MessageState::Unread) << "flagged, trashed: unread";
    MailboxPtr sent = OpenMailbox(env.dataDir(), "Sent");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->summaries.size(), 1u);

    // Out again, with the states as flags; Python's reader agrees.
    SetState(*mailbox->summaries[3], MessageState::Forwarded);
    const std::string out = work("Out/");
    ASSERT_EQ(ExportMailbox(*mailbox, ExportFormat::Maildir, out), 4);
    PythonRun read = RunPython(m_work, R"(
import mailbox, sys
box = mailbox.Maildir(sys.argv[1], factory=None, create=False)
for key, message in sorted(box.items(), key=lambda kv: kv[1]['Subject']):
    print(message['Subject'], message.get_subdir(), message.get_flags(), repr(message.get_payload()))
)",
                               {out});
    ASSERT_TRUE(read.ok) << read.output;
    EXPECT_EQ(read.output,
              "Maildir 1 new  'From here\\nbody\\n'\n"
              "Maildir 2 cur S 'From here\\nbody\\n'\n"
              "Maildir 3 cur RS 'From here\\nbody\\n'\n"
              "Maildir 4 cur PS 'From here\\nbody\\n'\n");
}

TEST_F(ImportExportTest, DamagedInputIsReportedAndKept) {
    // A last message cut short, inside its header.
    const std::string cut = work("cut.mbox");
    WriteWholeFile(cut,
                   "From a@example.com Mon Jan  3 21:05:00 1994\nSubject: whole\n\nbody\n\n"
                   "From a@example.com Mon Jan  3 21:05:00 1994\nSubject: cut\nTo: som");
    ImportTotals totals;
    ASSERT_EQ(Import(cut, "Cut", totals), 1);
    EXPECT_EQ(totals.messages, 2);
    EXPECT_EQ(totals.problems, 1);
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_NE(AlertTexts()[0].find("cut short"), std::string::npos) << AlertTexts()[0];
    EXPECT_EQ(Entries("Cut"), (std::vector<std::string>{"Subject: whole\r\n\r\nbody\r\n",
                                                        "Subject: cut\r\nTo: som\r\n\r\n"}));
    // Imported again, the message cut short is known as the one stored.
    ImportTotals again;
    ASSERT_EQ(Import(cut, "Cut", again), 1);
    EXPECT_EQ(again.messages, 0);
    EXPECT_EQ(again.duplicates, 2);

    // A file that is not mail: nothing is made of it.
    env.ui().alerts.clear();
    const std::string picture = work("picture.png");
    WriteWholeFile(picture, std::string("\x89PNG\r\n\x1a\nFrom x", 14));
    ImportTotals none;
    EXPECT_EQ(Import(picture, "Picture", none), 1);
    EXPECT_EQ(none.problems, 1);
    EXPECT_EQ(none.mailboxes, 0);
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_NE(AlertTexts()[0].find("is not mail"), std::string::npos) << AlertTexts()[0];
    EXPECT_FALSE(FindMapEntry(env.dataDir(), "Picture"));

    // A directory tree: mbox files and Maildirs become mailboxes, the other
    // directories folders, and a stray file is reported.
    env.ui().alerts.clear();
    const std::string tree = work("Tree/");
    ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tree + "Lists").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tree + "Lists/box").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tree + "Lists/box/cur").c_str(), 0700), 0);
    WriteWholeFile(tree + "Lists/box/cur/1.x:2,S", "Subject: in a maildir\n\nx\n");
    WriteWholeFile(tree + "Inbox",
                   "From a@example.com Mon Jan  3 21:05:00 1994\nSubject: a\n\nb\n");
    WriteWholeFile(tree + "notes.txt", "just some notes\n");
    ImportTotals treeTotals;
    ASSERT_EQ(Import(tree, "", treeTotals), 1);
    EXPECT_EQ(treeTotals.messages, 2);
    EXPECT_EQ(treeTotals.problems, 1);
    std::optional<MapEntry> folder = FindMapEntry(env.dataDir(), "Tree");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->type, EntryType::Folder);
    const std::string top = FolderDirectory(env.dataDir(), *folder);
    EXPECT_TRUE(FindMapEntry(top, "Inbox"));
    std::optional<MapEntry> lists = FindMapEntry(top, "Lists");
    ASSERT_TRUE(lists);
    MailboxPtr box = OpenMailbox(FolderDirectory(top, *lists), "box");
    ASSERT_TRUE(box);
    ASSERT_EQ(box->summaries.size(), 1u);
    EXPECT_EQ(box->summaries[0]->state, MessageState::Read);
}

TEST_F(ImportExportTest, ImportIntoAnExistingMailboxKeepsItsMessages) {
    ASSERT_EQ(CreateMailboxOrFolder(env.dataDir(), "Keep", CreateKind::Mailbox), 1);
    MailboxPtr keep = OpenMailbox(env.dataDir(), "Keep");
    ASSERT_TRUE(keep);
    ASSERT_EQ(AppendMessage(*keep, "Subject: old one\r\n\r\nold\r\n", 760000000), 1);
    SetState(*keep->summaries[0], MessageState::Replied);
    ASSERT_TRUE(WriteToc(*keep, TocPart::All));
    const std::string oldBytes = ReadWholeFile(keep->mbxPath);
    struct stat before {};
    ASSERT_EQ(::stat(keep->mbxPath.c_str(), &before), 0);

    const std::string source = work("more.mbox");
    WriteWholeFile(source,
                   "From a@example.com Mon Jan  3 21:05:00 1994\nSubject: new one\n\nnew\n");
    ImportTotals totals;
    ASSERT_EQ(Import(source, "Keep", totals), 1);
    EXPECT_EQ(totals.messages, 1);
    // The loaded mailbox (a window may show it) has the new summary too.
    ASSERT_EQ(keep->summaries.size(), 2u);
    EXPECT_EQ(keep->summaries[0]->state, MessageState::Replied);
    EXPECT_EQ(keep->summaries[1]->subject, "new one");
    EXPECT_FALSE(keep->dirty);
    EXPECT_TRUE(ReadWholeFile(keep->mbxPath).starts_with(oldBytes));
    // Appended to in place, not copied.
    struct stat after {};
    ASSERT_EQ(::stat(keep->mbxPath.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(FileExists(AppendRecordPath(keep->mbxPath)));
    UnloadAllMailboxes();
    MailboxPtr again = OpenMailbox(env.dataDir(), "Keep");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->summaries.size(), 2u);
    EXPECT_EQ(again->summaries[0]->state, MessageState::Replied);
    EXPECT_TRUE(env.ui().alerts.empty()) << AlertTexts()[0];
}

// What a program stopped in the middle of an append leaves, and how the
// next open reads it: the record beside the message file decides, with the
// table of contents, whether the new bytes go. The stopped program is a
// child that begins the append and ends without cleaning up.
TEST_F(ImportExportTest, AnAppendStoppedHalfWayIsUndoneWhenTheMailboxOpens) {
    enum class Stop { AfterAppending, AfterTheNewTable, WhileWritingTheRecord };
    struct Case {
        const char* name;
        Stop stop;
        std::size_t summaries;  // after the next open
    };
    const Case cases[] = {
        {"stopped before the new table: the tail goes", Stop::AfterAppending, 1},
        {"stopped after the new table: the messages stay", Stop::AfterTheNewTable, 2},
        {"stopped while the record was written: nothing was appended", Stop::WhileWritingTheRecord,
         1},
    };
    const std::string added = Message("Subject: new", "new\r\n");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "Stopped " + std::to_string(index++);
        ASSERT_EQ(CreateMailboxOrFolder(env.dataDir(), name, CreateKind::Mailbox), 1);
        MailboxPtr mailbox = OpenMailbox(env.dataDir(), name);
        ASSERT_TRUE(mailbox);
        ASSERT_EQ(AppendMessage(*mailbox, "Subject: old\r\n\r\nold\r\n", 760000000), 1);
        ASSERT_TRUE(WriteToc(*mailbox, TocPart::All));
        const std::string mbxPath = mailbox->mbxPath, tocPath = mailbox->tocPath;
        UnloadAllMailboxes();
        const std::string oldMbx = ReadWholeFile(mbxPath), oldToc = ReadWholeFile(tocPath);
        // The table a finished append writes: one covering both messages.
        WriteWholeFile(mbxPath, oldMbx + added);
        ASSERT_EQ(::unlink(tocPath.c_str()), 0);
        MailboxPtr both = OpenMailbox(env.dataDir(), name);
        ASSERT_TRUE(both && WriteToc(*both, TocPart::All));
        UnloadAllMailboxes();
        const std::string newToc = ReadWholeFile(tocPath);
        WriteWholeFile(mbxPath, oldMbx);
        WriteWholeFile(tocPath, oldToc);
        SetModified(mbxPath, 760000000);
        SetModified(tocPath, 760000000);
        struct stat before {};
        ASSERT_EQ(::stat(mbxPath.c_str(), &before), 0);

        const std::string recordPath = AppendRecordPath(mbxPath);
        if (c.stop == Stop::WhileWritingTheRecord) {
            WriteWholeFile(recordPath, "appe");
        } else {
            pid_t child = ::fork();
            if (child == 0) {
                GuardedAppend append;
                if (!append.begin(mbxPath, static_cast<std::int64_t>(oldMbx.size()),
                                  before.st_mtim))
                    ::_exit(1);
                WriteWholeFile(mbxPath, oldMbx + added);
                if (c.stop == Stop::AfterTheNewTable)
                    WriteWholeFile(tocPath, newToc);
                ::_exit(0);  // no destructor runs: as if killed
            }
            ASSERT_GT(child, 0);
            int status = -1;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_EQ(status, 0);
            ASSERT_TRUE(FileExists(recordPath));
        }

        env.ui().alerts.clear();
        MailboxPtr reopened = OpenMailbox(env.dataDir(), name);
        ASSERT_TRUE(reopened);
        EXPECT_TRUE(env.ui().alerts.empty()) << AlertTexts()[0];
        EXPECT_FALSE(FileExists(recordPath));
        EXPECT_EQ(reopened->summaries.size(), c.summaries);
        if (c.summaries == 1) {
            EXPECT_EQ(ReadWholeFile(mbxPath), oldMbx);
            EXPECT_EQ(ReadWholeFile(tocPath), oldToc);
            struct stat after {};
            ASSERT_EQ(::stat(mbxPath.c_str(), &after), 0);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        } else {
            EXPECT_EQ(ReadWholeFile(mbxPath), oldMbx + added);
        }
        UnloadAllMailboxes();
    }

    // An append this program is making is no left-over: opening the
    // mailbox meanwhile leaves it alone, and giving it up undoes it.
    MailboxPtr mailbox = OpenMailbox(env.dataDir(), "Stopped 0");
    ASSERT_TRUE(mailbox);
    const std::string mbxPath = mailbox->mbxPath;
    const std::string oldMbx = ReadWholeFile(mbxPath);
    UnloadAllMailboxes();
    struct stat before {};
    ASSERT_EQ(::stat(mbxPath.c_str(), &before), 0);
    {
        GuardedAppend append;
        ASSERT_TRUE(
            append.begin(mbxPath, static_cast<std::int64_t>(oldMbx.size()), before.st_mtim));
        WriteWholeFile(mbxPath, oldMbx + added);
        EXPECT_TRUE(RecoverInterruptedAppend(mbxPath, TocPathFor(mbxPath)) == false);
        EXPECT_EQ(ReadWholeFile(mbxPath), oldMbx + added);
    }
    EXPECT_EQ(ReadWholeFile(mbxPath), oldMbx);
    EXPECT_FALSE(FileExists(AppendRecordPath(mbxPath)));
}

TEST_F(ImportExportTest, AFullMailboxContinuesInTheNext) {
    std::string mbox;
    const std::size_t count = MaxSummaries + 10;
    mbox.reserve(count * 80);
    for (std::size_t i = 0; i < count; ++i) {
        mbox += "From a@example.com Mon Jan  3 21:05:00 1994\nMessage-ID: <" + std::to_string(i) +
                "@x>\n\n.\n";
    }
    const std::string source = work("many.mbox");
    WriteWholeFile(source, mbox);
    ImportTotals totals;
    ASSERT_EQ(Import(source, "Many", totals), 1);
    EXPECT_EQ(totals.messages, static_cast<long long>(count));
    EXPECT_EQ(totals.mailboxes, 2);
    MailboxPtr first = OpenMailbox(env.dataDir(), "Many");
    MailboxPtr second = OpenMailbox(env.dataDir(), "Many 2");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->summaries.size(), MaxSummaries);
    EXPECT_EQ(second->summaries.size(), 10u);
    UnloadAllMailboxes();
    ImportTotals again;
    ASSERT_EQ(Import(source, "Many", again), 1);
    EXPECT_EQ(again.messages, 0);
    EXPECT_EQ(again.duplicates, static_cast<long long>(count));
}

// The program of the same build: the tests live in <build>/tests.
std::string ProgramPath() {
    if (const char* built = std::getenv("NOLLEX_BINARY_DIR"))
        return std::string(built) + "/src/app/nollex";
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path().string() +
           "/src/app/nollex";
}

// `nollex --batch import` reading from a pipe is killed while it writes:
// the mailbox it was adding to is as it was, and nothing new is mapped.
TEST_F(ImportExportTest, AKilledImportLeavesTheMailboxAsItWas) {
    ASSERT_EQ(CreateMailboxOrFolder(env.dataDir(), "Target", CreateKind::Mailbox), 1);
    MailboxPtr target = OpenMailbox(env.dataDir(), "Target");
    ASSERT_TRUE(target);
    ASSERT_EQ(AppendMessage(*target, "Subject: before\r\n\r\nold\r\n", 760000000), 1);
    ASSERT_TRUE(WriteToc(*target, TocPart::All));
    const std::string mbxPath = target->mbxPath, tocPath = target->tocPath;
    UnloadAllMailboxes();
    const std::string mbx = ReadWholeFile(mbxPath), toc = ReadWholeFile(tocPath);
    const std::string map = env.readFile("descmap.pce");

    const std::string fifo = work("pipe.mbox");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::string program = ProgramPath();
        ::execl(program.c_str(), program.c_str(), "--batch", "--dir", env.dataDir().c_str(),
                "import", fifo.c_str(), "--to", "Target", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    std::string chunk;
    for (int i = 0; i < 2000; ++i) {
        chunk += "From a@example.com Mon Jan  3 21:05:00 1994\nMessage-ID: <k" + std::to_string(i) +
                 "@x>\nSubject: half\n\n" + std::string(500, 'x') + "\n\n";
    }
    ASSERT_EQ(::write(writer, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    // Wait until the import writes its new message file beside the old one.
    auto written = [&] {
        for (const auto& entry : fs::directory_iterator(env.dataDir())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("import.") && entry.file_size() > mbx.size())
                return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!written() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(written());
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(writer);
    EXPECT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(ReadWholeFile(mbxPath), mbx);
    EXPECT_EQ(ReadWholeFile(tocPath), toc);
    EXPECT_EQ(env.readFile("descmap.pce"), map);
    MailboxPtr reopened = OpenMailbox(env.dataDir(), "Target");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->summaries.size(), 1u);
    EXPECT_TRUE(env.ui().alerts.empty());

    // The next import clears away what the killed one left beside.
    const std::string small = work("small.mbox");
    WriteWholeFile(small, chunk.substr(0, chunk.find("\n\nFrom ") + 2));
    ImportTotals totals;
    ASSERT_EQ(ImportMail(small, ImportOptions{env.dataDir(), "Target"}, totals), 1);
    EXPECT_EQ(totals.messages, 1);
    EXPECT_EQ(reopened->summaries.size(), 2u);
    for (const auto& entry : fs::directory_iterator(env.dataDir()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("import.")) << entry.path();
}

// `nollex --batch import` into an existing mailbox, killed the moment it
// has recorded that it appends: once the mailbox is opened again it reads
// exactly as before, or (had the kill come after the new table was in
// place) with every new message; never anything in between.
TEST_F(ImportExportTest, AnImportKilledWhileItAppendsLeavesOneStateOrTheOther) {
    ASSERT_EQ(CreateMailboxOrFolder(env.dataDir(), "Grow", CreateKind::Mailbox), 1);
    MailboxPtr target = OpenMailbox(env.dataDir(), "Grow");
    ASSERT_TRUE(target);
    ASSERT_EQ(AppendMessage(*target, "Subject: before\r\n\r\nold\r\n", 760000000), 1);
    ASSERT_TRUE(WriteToc(*target, TocPart::All));
    const std::string mbxPath = target->mbxPath, tocPath = target->tocPath;
    UnloadAllMailboxes();
    const std::string mbx = ReadWholeFile(mbxPath), toc = ReadWholeFile(tocPath);

    // Enough to make the append and its sync take a while.
    constexpr int kMessages = 20000;
    std::string source;
    source.reserve(kMessages * 1100);
    for (int i = 0; i < kMessages; ++i) {
        source += "From a@example.com Mon Jan  3 21:05:00 1994\nMessage-ID: <g" +
                  std::to_string(i) + "@x>\nSubject: grow\n\n" + std::string(1000, 'g') + "\n\n";
    }
    const std::string path = work("grow.mbox");
    WriteWholeFile(path, source);

    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, env.dataDir().c_str(), IN_CLOSE_WRITE), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::string program = ProgramPath();
        ::execl(program.c_str(), program.c_str(), "--batch", "--dir", env.dataDir().c_str(),
                "import", path.c_str(), "--to", "Grow", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    const std::string record = FileNameOf(AppendRecordPath(mbxPath));
    bool killed = false;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!killed && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;  // it finished first
            break;
        }
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        alignas(inotify_event) char events[8192];
        const ssize_t got = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && record == event->name) {
                ::kill(pid, SIGKILL);
                killed = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    if (pid > 0) {
        if (!killed)
            ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    ASSERT_TRUE(killed || (pid < 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0));

    MailboxPtr reopened = OpenMailbox(env.dataDir(), "Grow");
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(env.ui().alerts.empty()) << AlertTexts()[0];
    EXPECT_FALSE(FileExists(AppendRecordPath(mbxPath)));
    if (reopened->summaries.size() == 1) {
        EXPECT_EQ(ReadWholeFile(mbxPath), mbx);
        EXPECT_EQ(ReadWholeFile(tocPath), toc);
    } else {
        EXPECT_EQ(reopened->summaries.size(), 1u + kMessages);
        const std::string grown = ReadWholeFile(mbxPath);
        EXPECT_TRUE(grown.starts_with(mbx));
        EXPECT_EQ(reopened->totalSize, static_cast<std::int64_t>(grown.size()));
        EXPECT_EQ(reopened->summaries.back()->offset + reopened->summaries.back()->length,
                  reopened->totalSize);
    }
}

}  // namespace
}  // namespace nollex::test
