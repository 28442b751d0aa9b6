// links: nollex_store nollex_core
// The table-of-contents file on bytes: what WriteToc writes, read back field
// by field at its documented offsets; reading it back; damaged and stale
// tables; the record limits; names found ignoring case.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/settings.h"
#include "store/mailbox_file.h"
#include "store_fixture.h"

namespace nollex::test {
namespace {

// Checks the table of contents of one mailbox from both sides: the exact bytes a write produces,
// and what a later read or open makes of them. A test builds a Mailbox with MakeMailbox and
// Record, attaches the summaries with AddSummary and calls WriteToc. It then looks at Work.toc,
// patches it, or reads it into a second Mailbox or through OpenMailboxFile. File times steer the
// result, because a message file much newer than its table raises a question. Tests that are not
// about age therefore push the message file 100 seconds into the past. Questions are answered
// through the scripted lists in env.ui().
class TocFormatTest : public StoreTest {
protected:
    // A mailbox "Work" in the data directory with its message file holding
    // `messageBytes` bytes, and the summaries given.
    MailboxPtr MakeMailbox(std::int64_t messageBytes) {
        // The length of the filler is what matters, because records are judged against the size of
        // this file. Calling MakeMailbox again in a loop rewrites the file, so the next case
        // starts from the same bytes.
        env.writeFile("Work.MBX", std::string(static_cast<std::size_t>(messageBytes), 'x'));
        auto mailbox = std::make_shared<Mailbox>();
        mailbox->name = "Work";
        mailbox->mbxPath = env.path("Work.MBX");
        mailbox->tocPath = env.path("Work.toc");
        // Marks the still empty summary list as a loaded one. A mailbox opened for its header
        // alone has this flag false and an empty list, so the flag is what tells the two apart.
        mailbox->summariesLoaded = true;
        return mailbox;
    }

    // Sets the extent and leaves the other fields at their defaults. Nothing is checked here, so
    // callers keep offset + length within the size given to MakeMailbox unless they want a damaged
    // table.
    static SummaryPtr Record(std::int64_t offset, std::int64_t length) {
        auto summary = std::make_shared<Summary>();
        summary->offset = offset;
        summary->length = length;
        return summary;
    }
};

TEST_F(TocFormatTest, FullWriteLaysOutHeaderAndRecordsOnBytes) {
    // Three records of 1000 bytes will cover these 3000 bytes end to end.
    MailboxPtr mailbox = MakeMailbox(3000);
    mailbox->type = MailboxType::Other;
    mailbox->sortOrder = 4;
    mailbox->needsCompaction = true;
    mailbox->windowRect = {10, 20, 630, -2};
    mailbox->columnWidths = {1, -1, 300, -300, 5, 6, 7, -1};
    SummaryPtr first = Record(0, 1000);
    first->seconds = 0xF0000000u;  // past 2038: stored unsigned
    first->state = MessageState::Queued;
    first->flags = FlagHasAttachments | 0x7800 | FlagUseSignature;  // 0x0800-0x4000 never written
    first->priority = 5;
    first->dateText = "09:05 PM 1/3/94 EST";
    first->sender = std::string(80, 's');   // cut to 63
    first->subject = std::string(63, 'j');  // exactly the most a field keeps
    first->windowRect = {-1, 2, 3, 4};
    AddSummary(*mailbox, first);
    AddSummary(*mailbox, Record(1000, 1000));
    SummaryPtr third = Record(2000, 1000);
    third->subject = "third";
    AddSummary(*mailbox, third);

    // A full write also clears the dirty mark, which the next line checks.
    ASSERT_TRUE(WriteToc(*mailbox, TocPart::All));
    EXPECT_FALSE(mailbox->dirty);
    std::string bytes = env.readFile("Work.toc");
    // The header takes 104 bytes and a record 218, with no padding between them: 104 + 3 * 218 =
    // 758.
    ASSERT_EQ(bytes.size(), 104u + 3 * 218u);

    EXPECT_EQ(Field(bytes, 0, 8), "1.0a15");
    EXPECT_EQ(Field(bytes, 8, 32), "Work");
    // MailboxType::Other is stored as 3. The enum values are part of the file format, so
    // renumbering them would change the meaning of existing tables.
    EXPECT_EQ(U16(bytes, 40), 3);
    EXPECT_EQ(U16(bytes, 42), 4);
    EXPECT_EQ(U16(bytes, 44), 1);
    EXPECT_EQ(S16(bytes, 46), 10);
    EXPECT_EQ(S16(bytes, 48), 20);
    EXPECT_EQ(S16(bytes, 50), 630);
    EXPECT_EQ(S16(bytes, 52), -2);
    const std::int16_t widths[] = {1, -1, 300, -300, 5, 6, 7, -1};
    for (int i = 0; i < 8; ++i) {
        // Eight signed 16-bit widths take bytes 54 to 69. Negative values such as -300 must keep
        // their sign.
        EXPECT_EQ(S16(bytes, 54 + 2 * i), widths[i]) << "column " << i;
    }
    // The 32 bytes from 70 to 101 lie between the last width and the record count and are written
    // as zeros.
    EXPECT_EQ(bytes.substr(70, 32), std::string(32, '\0'));
    EXPECT_EQ(U16(bytes, 102), 3);

    // Base of the first record, directly after the header. The field offsets below are relative to
    // it and add up to the record size: 18 + 32 + 64 + 64 + 8 + 32 = 218.
    const std::size_t r = 104;
    EXPECT_EQ(U32(bytes, r + 0), 0u);
    EXPECT_EQ(U32(bytes, r + 4), 1000u);
    EXPECT_EQ(U32(bytes, r + 8), 0xF0000000u);
    // MessageState::Queued is stored as 7, so the order of that enum is fixed by the format too.
    EXPECT_EQ(U16(bytes, r + 12), 7);
    // The flags were set to 0x8000 | 0x7800 | 0x0002. The in-memory bits 0x7800 are masked out on
    // writing, which leaves 0x8002.
    EXPECT_EQ(U16(bytes, r + 14), 0x8002);
    EXPECT_EQ(U16(bytes, r + 16), 5);
    EXPECT_EQ(Field(bytes, r + 18, 32), "09:05 PM 1/3/94 EST");
    // An 80-character sender and a 63-character subject both come back with 63 characters, one
    // less than the 64 bytes of the field.
    EXPECT_EQ(Field(bytes, r + 50, 64), std::string(63, 's'));
    EXPECT_EQ(Field(bytes, r + 114, 64), std::string(63, 'j'));
    EXPECT_EQ(S16(bytes, r + 178), -1);
    EXPECT_EQ(S16(bytes, r + 180), 2);
    EXPECT_EQ(S16(bytes, r + 182), 3);
    EXPECT_EQ(S16(bytes, r + 184), 4);
    EXPECT_EQ(bytes.substr(r + 186, 32), std::string(32, '\0'));

    // Record i begins at 104 + 218 * i.
    EXPECT_EQ(U32(bytes, 540), 2000u);
    // The third record begins at 104 + 218 * 2 = 540 and its subject 114 bytes later, at 654.
    EXPECT_EQ(Field(bytes, 540 + 114, 64), "third");
}

TEST_F(TocFormatTest, WrittenTableReadsBackFieldForField) {
    MailboxPtr mailbox = MakeMailbox(40);
    mailbox->sortOrder = -3;
    mailbox->windowRect = {1, 2, 3, 4};
    SummaryPtr summary = Record(0, 40);
    // Above 2147483647 but below 4294967296, so it survives only when the four bytes are read as
    // unsigned. Read as signed they would give -294967296.
    summary->seconds = 4000000000LL;
    summary->state = MessageState::Replied;
    summary->flags = FlagMime | FlagWordWrap;
    summary->priority = 2;
    summary->dateText = std::string(40, 'd');  // cut to 31
    summary->sender = "Ann Other";
    summary->subject = "Minutes";
    summary->windowRect = {5, 6, 7, 8};
    AddSummary(*mailbox, summary);
    ASSERT_TRUE(WriteToc(*mailbox, TocPart::All));

    Mailbox read;
    read.name = "Work";
    read.mbxPath = mailbox->mbxPath;
    read.tocPath = mailbox->tocPath;
    // Makes the message file clearly older than the table just written, so that ReadToc has no
    // reason to ask about a stale table.
    SetModified(read.mbxPath, std::time(nullptr) - 100);
    ASSERT_TRUE(ReadToc(read, TocPart::All));
    EXPECT_TRUE(env.ui().alerts.empty());
    EXPECT_EQ(read.sortOrder, -3);
    EXPECT_EQ(read.windowRect, (StoredRect{1, 2, 3, 4}));
    ASSERT_EQ(read.summaries.size(), 1u);
    const Summary& back = *read.summaries[0];
    EXPECT_EQ(back.offset, 0);
    EXPECT_EQ(back.length, 40);
    EXPECT_EQ(back.seconds, 4000000000LL);
    EXPECT_EQ(back.state, MessageState::Replied);
    EXPECT_EQ(back.flags, FlagMime | FlagWordWrap);
    EXPECT_EQ(back.priority, 2);
    EXPECT_EQ(back.dateText, std::string(31, 'd'));
    EXPECT_EQ(back.sender, "Ann Other");
    EXPECT_EQ(back.subject, "Minutes");
    EXPECT_EQ(back.windowRect, (StoredRect{5, 6, 7, 8}));
    // A summary points back to the Mailbox it was read into, not to the one it was written from.
    // That object must therefore stay at its address while its summaries are in use.
    EXPECT_EQ(back.mailbox, &read);
    EXPECT_EQ(read.totalSize, 40);
    EXPECT_EQ(read.usedSize, 40);
    // The one record covers all 40 bytes, so nothing is wasted and no compaction is due.
    EXPECT_EQ(read.wastedSize, 0);
    EXPECT_FALSE(read.needsCompaction);
    UnloadMailbox(read);
}

TEST_F(TocFormatTest, InMemoryFlagBitsAreClearedOnReading) {
    MailboxPtr mailbox = MakeMailbox(10);
    AddSummary(*mailbox, Record(0, 10));
    ASSERT_TRUE(WriteToc(*mailbox, TocPart::All));
    std::string bytes = env.readFile("Work.toc");
    // The flags are at byte 14 of the record with the low byte first, so 0x00 followed by 0xF8
    // makes 0xF800. WriteToc masks such bits itself, so the bytes have to be patched in by hand.
    bytes[104 + 14] = '\x00';
    bytes[104 + 15] = '\xF8';  // 0xF800: attachments plus every in-memory bit
    env.writeFile("Work.toc", bytes);
    SetModified(mailbox->mbxPath, std::time(nullptr) - 100);

    Mailbox read;
    read.mbxPath = mailbox->mbxPath;
    read.tocPath = mailbox->tocPath;
    ASSERT_TRUE(ReadToc(read, TocPart::All));
    // 0xF800 without the in-memory bits 0x7800 leaves 0x8000, the attachment flag. Masking on both
    // writing and reading keeps bits from a foreign table out of memory.
    EXPECT_EQ(read.summaries.at(0)->flags, FlagHasAttachments);
    UnloadMailbox(read);
}

TEST_F(TocFormatTest, CountAbove32767ReadsUnsignedAndWastedSpaceIsFound) {
    const std::size_t n = 40000;
    // The file has 400007 bytes and the records will cover 400000 of them, which leaves a tail of
    // 7 bytes.
    MailboxPtr mailbox = MakeMailbox(static_cast<std::int64_t>(n) * 10 + 7);
    for (std::size_t i = 0; i < n; ++i) {
        AddSummary(*mailbox, Record(static_cast<std::int64_t>(i) * 10, 10));
    }
    ASSERT_TRUE(WriteToc(*mailbox, TocPart::All));
    // As a signed 16-bit number this count would read as 40000 - 65536 = -25536.
    EXPECT_EQ(U16(env.readFile("Work.toc"), 102), 40000);
    SetModified(mailbox->mbxPath, std::time(nullptr) - 100);

    MailboxPtr opened = OpenMailboxFile(env.dataDir(), "Work.MBX", "Work");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->summaries.size(), n);
    EXPECT_EQ(opened->count, n);
    EXPECT_EQ(opened->wastedSize, 7);
    // The mark follows from the 7 uncovered bytes found on opening; this test did not set it on
    // the mailbox it wrote.
    EXPECT_TRUE(opened->needsCompaction);
    EXPECT_TRUE(env.ui().alerts.empty());
}

// Damaged tables go to recovery, which asks first; declining fails the read.
struct Damage {
    // Goes into the trace, so a failure names the kind of damage.
    const char* name;
    // Changes the bytes of a sound table in place. A plain function pointer is enough because the
    // lambdas below capture nothing.
    void (*apply)(std::string& toc);
};

TEST_F(TocFormatTest, DamagedTablesAreDetected) {
    // The offsets refer to a sound table of two records, 104 + 2 * 218 = 540 bytes long. Byte 102
    // is the low byte of the count, which is 2. Byte 104 + 4 is the low byte of the first length,
    // so 10 becomes 0. Byte 104 + 3 is the top byte of the first offset, so 0x80 there makes it
    // negative. Resizing leaves 535 bytes, a record cut short, or 50, less than a header. The last
    // case turns "1.0a15" into "1.0a16".
    const Damage damages[] = {
        {"more records than the count", [](std::string& t) { t[102] = 1; }},
        {"fewer records than the count", [](std::string& t) { t[102] = 3; }},
        {"offset + length beyond the file",
         [](std::string& t) { t[104 + 218 + 4] = 21; }},  // second record: 10 + 21 > 30
        {"zero length", [](std::string& t) { t[104 + 4] = 0; }},
        {"negative offset", [](std::string& t) { t[104 + 3] = '\x80'; }},
        {"torn last record", [](std::string& t) { t.resize(t.size() - 5); }},
        {"short header", [](std::string& t) { t.resize(50); }},
        {"other version", [](std::string& t) { t[5] = '6'; }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        MailboxPtr mailbox = MakeMailbox(30);
        AddSummary(*mailbox, Record(0, 10));
        AddSummary(*mailbox, Record(10, 20));
        ASSERT_TRUE(WriteToc(*mailbox, TocPart::All));
        std::string toc = env.readFile("Work.toc");
        damage.apply(toc);
        env.writeFile("Work.toc", toc);
        // Rules out the question about a changed mailbox, so the single alert counted below has to
        // be the one about damage.
        SetModified(mailbox->mbxPath, std::time(nullptr) - 100);

        env.ui().alerts.clear();
        // Answers are counted from 1 in the order of the button labels.
        env.ui().alertAnswers = {1};  // "&Cancel" to the rebuild question
        Mailbox read;
        read.name = "Work";
        read.mbxPath = mailbox->mbxPath;
        read.tocPath = mailbox->tocPath;
        EXPECT_FALSE(ReadToc(read, TocPart::All));
        ASSERT_EQ(env.ui().alerts.size(), 1u);
        EXPECT_NE(env.ui().alerts[0].request.message.find("damaged table of contents"),
                  std::string::npos);
        // A declined rebuild must not leave the mailbox looking as if its list had been read.
        EXPECT_FALSE(read.summariesLoaded);
    }
}

// The limit is inclusive: 10 + 20 = 30 is the size of the file and is accepted, while the damaged
// case above with 10 + 21 = 31 is not.
TEST_F(TocFormatTest, RecordEndingExactlyAtTheEndOfTheFileIsSound) {
    MailboxPtr mailbox = MakeMailbox(30);
    AddSummary(*mailbox, Record(0, 10));
    AddSummary(*mailbox, Record(10, 20));
    ASSERT_TRUE(WriteToc(*mailbox, TocPart::All));
    SetModified(mailbox->mbxPath, std::time(nullptr) - 100);
    Mailbox read;
    read.mbxPath = mailbox->mbxPath;
    read.tocPath = mailbox->tocPath;
    EXPECT_TRUE(ReadToc(read, TocPart::All));
    EXPECT_TRUE(env.ui().alerts.empty());
    UnloadMailbox(read);
}

TEST_F(TocFormatTest, MessageFileNewerThanTheLeewayAsksWhatToDo) {
    struct Case {
        // How much later the message file was modified than its table.
        int secondsAfter;
        int answer;  // 0: no question expected
        // The expected result of ReadToc, and so whether the summaries can be looked at
        // afterwards.
        bool ready;
    };
    // Two seconds is the last difference that passes in silence and three the first that asks, so
    // the cases sit on both sides of the limit.
    const Case cases[] = {
        {1, 0, true},  // within TocDateLeeway 2: used without a question
        {2, 0, true},
        {3, 1, false},  // "&Cancel"
        {3, 2, true},   // "&Use Old": the table is rewritten and used
    };
    for (const Case& c : cases) {
        // Tells apart the two cases with three seconds: they trace as 31 and 32.
        SCOPED_TRACE(c.secondsAfter * 10 + c.answer);
        MailboxPtr mailbox = MakeMailbox(10);
        SummaryPtr summary = Record(0, 10);
        summary->subject = "kept";
        AddSummary(*mailbox, summary);
        ASSERT_TRUE(WriteToc(*mailbox, TocPart::All));
        // Far enough in the past that a table rewritten during the test gets a clearly later time
        // than either file has here.
        std::time_t tocTime = std::time(nullptr) - 1000;
        SetModified(mailbox->tocPath, tocTime);
        SetModified(mailbox->mbxPath, tocTime + c.secondsAfter);

        env.ui().alerts.clear();
        // An answer left over from the case before would otherwise be waiting for a question that
        // should not come.
        env.ui().alertAnswers.clear();
        if (c.answer != 0) {
            env.ui().alertAnswers = {c.answer};
        }
        Mailbox read;
        read.name = "Work";
        read.mbxPath = mailbox->mbxPath;
        read.tocPath = mailbox->tocPath;
        EXPECT_EQ(ReadToc(read, TocPart::All), c.ready);
        EXPECT_EQ(env.ui().alerts.size(), c.answer != 0 ? 1u : 0u);
        if (c.answer != 0) {
            const AlertRequest& question = env.ui().alerts[0].request;
            EXPECT_NE(question.message.find("Mailbox Work has been changed"), std::string::npos);
            EXPECT_EQ(question.labels,
                      (std::vector<std::string>{"&Cancel", "&Use Old", "&Create New"}));
        }
        if (c.ready) {
            EXPECT_EQ(read.summaries.at(0)->subject, "kept");
        }
        if (c.answer == 2) {
            struct stat info {};
            ASSERT_EQ(stat(read.tocPath.c_str(), &info), 0);
            // The rewritten table is newer than the message file, so the same question does not
            // come up at the next open.
            EXPECT_GT(info.st_mtime, tocTime + c.secondsAfter);
        }
        UnloadMailbox(read);
    }
}

TEST_F(TocFormatTest, FullRewriteReplacesTheFileAndLeavesNoTemporaryBehind) {
    MailboxPtr mailbox = MakeMailbox(10);
    AddSummary(*mailbox, Record(0, 10));
    ASSERT_TRUE(WriteToc(*mailbox, TocPart::All));
    struct stat before {};
    ASSERT_EQ(stat(mailbox->tocPath.c_str(), &before), 0);
    mailbox->summaries[0]->subject = "changed";
    ASSERT_TRUE(WriteToc(*mailbox, TocPart::All));
    struct stat after {};
    ASSERT_EQ(stat(mailbox->tocPath.c_str(), &after), 0);
    // The new file exists beside the old one until the rename, so the two inode numbers must
    // differ. Writing into the existing file would have kept the number.
    EXPECT_NE(before.st_ino, after.st_ino) << "a full write must rename a new file into place";
    EXPECT_EQ(after.st_mode & 0777, 0600u);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(env.dataDir())) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator returns entries in no fixed order, so the names are sorted before the
    // exact comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Work.MBX", "Work.toc"}));
}

TEST_F(TocFormatTest, HeaderWriteAndRecordWriteStayInPlace) {
    MailboxPtr mailbox = MakeMailbox(30);
    for (int i = 0; i < 3; ++i) {
        AddSummary(*mailbox, Record(i * 10, 10));
    }
    ASSERT_TRUE(WriteToc(*mailbox, TocPart::All));
    struct stat before {};
    ASSERT_EQ(stat(mailbox->tocPath.c_str(), &before), 0);

    mailbox->name = "Renamed";
    // Rewrites the header bytes in the existing file; the records behind it stay as they are.
    ASSERT_TRUE(WriteToc(*mailbox, TocPart::Header));
    mailbox->summaries[2]->subject = "third appended";
    ASSERT_TRUE(WriteSummaryInPlace(*mailbox, *mailbox->summaries[2]));

    struct stat after {};
    ASSERT_EQ(stat(mailbox->tocPath.c_str(), &after), 0);
    // The same inode shows that both writes went into the existing file, unlike a write of
    // TocPart::All.
    EXPECT_EQ(before.st_ino, after.st_ino);
    std::string bytes = env.readFile("Work.toc");
    // The size is still 758 bytes, so the third record was overwritten where it stood and not
    // added at the end.
    ASSERT_EQ(bytes.size(), 104u + 3 * 218u);
    EXPECT_EQ(Field(bytes, 8, 32), "Renamed");
    EXPECT_EQ(Field(bytes, 540 + 114, 64), "third appended");

    // This summary is not in the mailbox's list, so there is no record position to write it to and
    // the call reports failure.
    Summary stranger;
    EXPECT_FALSE(WriteSummaryInPlace(*mailbox, stranger));
}

TEST_F(TocFormatTest, OnlyTheDataDirectorysOwnSystemMailboxesHaveTheirTypes) {
    ASSERT_EQ(mkdir(env.path("Old.FOL").c_str(), 0700), 0);
    // Ends in a slash because directory and file name are joined below by plain concatenation.
    const std::string folder = env.path("Old.FOL/");
    struct Case {
        std::string directory;
        std::string name;
        MailboxType type;
    };
    // The system names match in any mix of case, as "out" and "TRASH" show, but "In" inside a
    // folder is an ordinary mailbox.
    const Case cases[] = {
        {env.dataDir(), "In", MailboxType::In},       {env.dataDir(), "out", MailboxType::Out},
        {env.dataDir(), "TRASH", MailboxType::Trash}, {env.dataDir(), "Work", MailboxType::Other},
        {folder, "In", MailboxType::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory + c.name);
        std::string file = CreateMailboxFiles(c.directory, c.name, c.name);
        ASSERT_EQ(file, c.name + ".MBX");
        std::string bytes = ReadWholeFile(c.directory + c.name + ".toc");
        // A new mailbox has no records, so its table is the 104-byte header alone.
        ASSERT_EQ(bytes.size(), 104u);
        EXPECT_EQ(U16(bytes, 40), static_cast<std::uint16_t>(c.type));
        EXPECT_EQ(U16(bytes, 102), 0);
        MailboxPtr mailbox = OpenMailboxFile(c.directory, file, c.name);
        ASSERT_TRUE(mailbox);
        EXPECT_EQ(mailbox->type, c.type);
    }
}

TEST_F(TocFormatTest, TypeIsRecomputedFromWhereTheTableLies) {
    // A table claiming type In for a user mailbox is read as type 3.
    MailboxPtr mailbox = MakeMailbox(0);
    // A false type, written on purpose; the name "Work" and its place in the data directory must
    // outweigh it on opening.
    mailbox->type = MailboxType::In;
    ASSERT_TRUE(WriteToc(*mailbox, TocPart::All));
    MailboxPtr opened = OpenMailboxFile(env.dataDir(), "Work.MBX", "Work");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->type, MailboxType::Other);
}

TEST_F(TocFormatTest, HeaderOnlyOpenThenFullOpenReadsTheRecords) {
    MailboxPtr mailbox = MakeMailbox(30);
    mailbox->windowRect = {1, 2, 3, 4};
    for (int i = 0; i < 3; ++i) {
        AddSummary(*mailbox, Record(i * 10, 10));
    }
    ASSERT_TRUE(WriteToc(*mailbox, TocPart::All));
    SetModified(mailbox->mbxPath, std::time(nullptr) - 100);

    MailboxPtr header = OpenMailboxFile(env.dataDir(), "Work.MBX", "Work", OpenScope::HeaderOnly);
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->summariesLoaded);
    EXPECT_TRUE(header->summaries.empty());
    // The count comes from the header and is known before the records are read. Code holding such
    // a mailbox must not use it to index the empty summary list.
    EXPECT_EQ(header->count, 3u);
    EXPECT_EQ(header->windowRect, (StoredRect{1, 2, 3, 4}));
    EXPECT_EQ(OpenMailboxFile(env.dataDir(), "Work.MBX", "Work", OpenScope::LookupOnly), header);

    MailboxPtr full = OpenMailboxFile(env.dataDir(), "Work.MBX", "Work");
    // The second open fills in the object that is already loaded, so a holder of the earlier
    // pointer sees the summaries too.
    EXPECT_EQ(full, header) << "the loaded object is reused";
    EXPECT_TRUE(full->summariesLoaded);
    EXPECT_EQ(full->summaries.size(), 3u);
    EXPECT_EQ(loadedMailboxes().size(), 1u);
}

TEST_F(TocFormatTest, LookupOnlyNeverTouchesTheFiles) {
    // A lookup that finds nothing returns null in silence. The ordinary open of the same path
    // below also returns null, but tells the user why.
    EXPECT_FALSE(OpenMailboxFile(env.dataDir(), "Gone.MBX", "Gone", OpenScope::LookupOnly));
    EXPECT_TRUE(env.ui().alerts.empty());
    EXPECT_FALSE(OpenMailboxFile(env.dataDir(), "Gone.MBX", "Gone"));
    EXPECT_EQ(env.ui().alertMessages(),
              (std::vector<std::string>{"The mailbox file '" + env.path("Gone.MBX") +
                                        "' does not exist."}));
}

TEST_F(TocFormatTest, FilesCopiedFromACaseInsensitiveDiskOpen) {
    ASSERT_EQ(CreateMailboxFiles(env.dataDir(), "In", "In"), "In.MBX");
    std::filesystem::rename(env.path("In.MBX"), env.path("IN.MBX"));
    std::filesystem::rename(env.path("In.toc"), env.path("IN.TOC"));
    // When a file exists under another spelling, its actual name is returned; compare the default
    // ".toc" in the test below.
    EXPECT_EQ(TocPathFor(env.path("In.MBX")), env.path("IN.TOC"));
    EXPECT_EQ(MbxPathFor(env.path("in.toc")), env.path("IN.MBX"));

    MailboxPtr mailbox = OpenMailboxFile(env.dataDir(), "In.MBX", "In");
    ASSERT_TRUE(mailbox);
    EXPECT_EQ(mailbox->mbxPath, env.path("IN.MBX"));
    EXPECT_EQ(mailbox->tocPath, env.path("IN.TOC"));
    EXPECT_EQ(mailbox->type, MailboxType::In);
    EXPECT_TRUE(env.ui().alerts.empty());
    // Needs a disk that tells upper from lower case; elsewhere this name would find IN.TOC.
    EXPECT_FALSE(FileExists(env.path("In.toc"))) << "no second table beside the copied one";
    // The same table under another spelling is the same loaded mailbox.
    EXPECT_EQ(FindLoadedMailbox(env.path("in.toc")), mailbox);
}

TEST_F(TocFormatTest, PathsReplaceOnlyTheFileNamesExtension) {
    // The dot in the directory "v1.2" must not be taken for the start of an extension, neither
    // here nor when the file name has none, as in the next line.
    EXPECT_EQ(TocPathFor("/mail/v1.2/Work.MBX"), "/mail/v1.2/Work.toc");
    EXPECT_EQ(TocPathFor("/mail/v1.2/Work"), "/mail/v1.2/Work.toc");
    EXPECT_EQ(MbxPathFor("/mail/Work.toc"), "/mail/Work.MBX");
}

}  // namespace
}  // namespace nollex::test
