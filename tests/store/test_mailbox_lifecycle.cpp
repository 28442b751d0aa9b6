// links: nollex_store nollex_core
// Appending messages, the limits of the stored fields, the loaded-mailbox
// list, housekeeping and unloading, and summary handles that outlive them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/app.h"
#include "core/buffered_file.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "store/store_commands.h"
#include "store/summary.h"
#include "store_fixture.h"

namespace nollex::test {
namespace {

// Drives the mailbox store through real files and compares three views of one mailbox: the message
// file (.MBX), its table (.toc) and the loaded object with its summaries. An append grows the
// message file and adds a summary; housekeeping or an explicit WriteToc writes the whole table,
// and a later open or listing reads it back. Alerts are captured by the environment, so a test
// that expects a question queues the answers before the call. Where a test must read from disk, it
// first unloads what is in memory.
class LifecycleTest : public StoreTest {
protected:
    // The listing test calls this a second time for a mailbox whose files already exist, and
    // relies on their contents surviving the create step.
    MailboxPtr Open(const std::string& name) {
        std::string file = CreateMailboxFiles(env.dataDir(), name, name);
        EXPECT_EQ(file, name + ".MBX");
        MailboxPtr mailbox = OpenMailboxFile(env.dataDir(), file, name);
        EXPECT_TRUE(mailbox);
        return mailbox;
    }
};

TEST_F(LifecycleTest, SeparatorLinesUseEnglishNamesAndFixedWidths) {
    setenv("LC_ALL", "de_DE.UTF-8", 1);  // never the locale's names
    // 757631100 is 21:05:00 on 3 January 1994 in UTC, so the expected text depends on the tests
    // running in that zone. The day is padded to "03", which keeps the line at 39 bytes with its
    // line end; sizes worked out below build on that.
    EXPECT_EQ(SeparatorLine(757631100), "From ???@??? Mon Jan 03 21:05:00 1994\r\n");
    // This moment lies past 2147483647, so a time cut to 32 signed bits would give another date.
    EXPECT_EQ(SeparatorLine(4102444799), "From ???@??? Thu Dec 31 23:59:59 2099\r\n");
    unsetenv("LC_ALL");
}

TEST_F(LifecycleTest, AppendedMessagesAreSummarisedAndRecordedInPlace) {
    MailboxPtr mailbox = Open("Work");
    // A nonzero value, so that the check for 0 below proves the append reset it.
    mailbox->sortOrder = 5;
    const std::string texts[] = {
        "From: Ann <ann@x>\r\nSubject: one\r\n\r\nbody\r\n",
        "From: Bob <bob@x>\r\nSubject: two\r\n\r\nbody",  // no final line end
        "From: Cy <cy@x>\r\nSubject: three\r\n\r\n"
        "From someone Mon Jan 03 21:05:00 1994\r\nstill the third message\r\n",
    };
    for (const std::string& text : texts) {
        SummaryPtr added;
        // The result is the number of messages added. It stays 1 for the third text too, although
        // its body holds a line shaped like a separator.
        ASSERT_EQ(AppendMessage(*mailbox, text, 757631100, &added), 1);
        ASSERT_TRUE(added);
        EXPECT_EQ(added->mailbox, mailbox.get());
    }
    EXPECT_EQ(mailbox->sortOrder, 0);
    EXPECT_TRUE(mailbox->dirty);
    ASSERT_EQ(mailbox->summaries.size(), 3u);

    std::string file = env.readFile("Work.MBX");
    const std::string sep = "From ???@??? Mon Jan 03 21:05:00 1994\r\n";
    // The second text lacks a final line end, and the append supplies one; without it the next
    // separator would not start on a line of its own.
    EXPECT_EQ(file, sep + texts[0] + sep + texts[1] + "\r\n" + sep + texts[2]);
    std::int64_t end = 0;
    for (const SummaryPtr& s : mailbox->summaries) {
        // Messages lie end to end, and a length includes the separator line. The first is 39 + 41
        // = 80 bytes, so the second starts at 80; the second is 39 + 39 + 2 for the added line
        // end, so the third starts at 160.
        EXPECT_EQ(s->offset, end);
        end = s->offset + s->length;
    }
    EXPECT_EQ(end, static_cast<std::int64_t>(file.size()))
        << "the look-alike separator in the third body stays inside it";
    EXPECT_EQ(mailbox->summaries[2]->subject, "three");
    EXPECT_EQ(mailbox->totalSize, end);
    EXPECT_EQ(mailbox->wastedSize, 0);

    // The third record was written in place at 104 + 218 * 2.
    std::string toc = env.readFile("Work.toc");
    // Guards the raw reads below: the third record occupies bytes 540 to 757. Nothing has called
    // for a full table write yet, so the record must come from the append itself.
    ASSERT_GE(toc.size(), 540u + 218u);
    EXPECT_EQ(Field(toc, 540 + 114, 64), "three");
    EXPECT_EQ(U32(toc, 540), static_cast<std::uint32_t>(mailbox->summaries[2]->offset));

    // Housekeeping writes the whole table; reading it back gives the same.
    StoreHousekeeping();
    // The test still holds a handle here, which also keeps tocPath readable. A shared handle does
    // not stop an unload.
    EXPECT_FALSE(FindLoadedMailbox(mailbox->tocPath)) << "an unused user mailbox is unloaded";
    // The record count is a 16-bit number at byte 102, the last two bytes of the 104-byte header.
    EXPECT_EQ(U16(env.readFile("Work.toc"), 102), 3);
}

TEST_F(LifecycleTest, AnAppendPastTheCountLimitIsRefused) {
    MailboxPtr mailbox = Open("Full");
    // Adds the summaries in memory only, which reaches the limit without writing 65535 messages.
    // The message file therefore stays as created, and the comparison below shows that the refused
    // append wrote nothing.
    for (std::size_t i = 0; i < MaxSummaries; ++i) {
        auto summary = std::make_shared<Summary>();
        summary->length = 1;
        AddSummary(*mailbox, summary);
    }
    std::string before = env.readFile("Full.MBX");
    EXPECT_EQ(AppendMessage(*mailbox, "Subject: x\r\n\r\nbody\r\n", 757631100), -1);
    EXPECT_EQ(env.readFile("Full.MBX"), before);
    EXPECT_EQ(mailbox->summaries.size(), MaxSummaries);
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_EQ(env.ui().alerts[0].request.message,
              "The mailbox 'Full' already holds 65535 messages, the most a mailbox can hold.  "
              "Move some of its messages to another mailbox, then try again.");
    // The count limit stops further messages, not further bytes: with 0 as the message count, the
    // same full mailbox still has room.
    EXPECT_TRUE(MailboxHasRoom(*mailbox, 10, 0));
}

TEST_F(LifecycleTest, AnAppendPastTwoGigabytesIsRefused) {
    MailboxPtr mailbox = Open("Big");
    // A sparse message file just below the limit.
    const std::int64_t size = MaxMessageFileSize - 100;
    // The file is grown behind the loaded mailbox, which has no summaries, so the limit has to be
    // judged by the size of the file on disk. Exactly 100 bytes remain: 100 fit and 101 do not.
    ASSERT_EQ(truncate(env.path("Big.MBX").c_str(), size), 0);
    EXPECT_TRUE(MailboxHasRoom(*mailbox, 100));
    EXPECT_FALSE(MailboxHasRoom(*mailbox, 101));
    // Drops whatever the two checks above may have reported, so that the single alert counted
    // below belongs to the append.
    env.ui().alerts.clear();

    // The body alone is 200 bytes against the 100 that remain, so the refusal does not hinge on
    // how separator and headers are counted.
    std::string body(200, 'b');
    EXPECT_EQ(AppendMessage(*mailbox, "Subject: x\r\n\r\n" + body + "\r\n", 757631100), -1);
    struct stat info {};
    ASSERT_EQ(stat(env.path("Big.MBX").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, size) << "nothing was written";
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_NE(env.ui().alerts[0].request.message.find("would grow past 2147483647 bytes"),
              std::string::npos);
}

TEST_F(LifecycleTest, AMailboxIsLoadedOnceWhateverTheSpelling) {
    MailboxPtr first = Open("Work");
    MailboxPtr again = OpenMailboxFile(env.dataDir(), "WORK.mbx", "Work");
    EXPECT_EQ(first, again);
    EXPECT_EQ(loadedMailboxes().size(), 1u);
}

TEST_F(LifecycleTest, MayUnloadOnlyUnusedUserMailboxesWithoutUndoRecords) {
    MailboxPtr in = Open("In");
    MailboxPtr work = Open("Work");
    MailboxPtr other = Open("Other");
    MailboxPtr third = Open("Third");
    // In is a system mailbox and is kept even when idle; the other three are user mailboxes.
    EXPECT_FALSE(MayUnload(*in));
    EXPECT_TRUE(MayUnload(*work));
    work->inUse = true;
    EXPECT_FALSE(MayUnload(*work));
    work->inUse = false;

    // Work received from Other and then gave to Third: every mailbox with
    // undo records stays, so housekeeping never ends an undo.
    other->undoTo = work.get();
    work->undoFrom = other.get();
    work->undoTo = third.get();
    third->undoFrom = work.get();
    EXPECT_FALSE(MayUnload(*work));
    EXPECT_FALSE(MayUnload(*other));
    EXPECT_FALSE(MayUnload(*third));

    // Unloading Other (at quit) clears its undo with Work on both sides.
    UnloadMailbox(*other);
    EXPECT_EQ(work->undoFrom, nullptr);
    // Only the link to the unloaded mailbox is cleared. The one to Third remains and still holds
    // Work in memory until Third is unloaded as well.
    EXPECT_EQ(work->undoTo, third.get());
    EXPECT_FALSE(MayUnload(*work));
    UnloadMailbox(*third);
    EXPECT_TRUE(MayUnload(*work));
}

TEST_F(LifecycleTest, HousekeepingWritesDirtyTablesAndKeepsSystemMailboxes) {
    MailboxPtr in = Open("In");
    MailboxPtr work = Open("Work");
    ASSERT_EQ(AppendMessage(*in, "Subject: new mail\r\n\r\nhi\r\n", 757631100), 1);
    ASSERT_EQ(AppendMessage(*work, "Subject: filed\r\n\r\nhi\r\n", 757631100), 1);
    InstallStoreHooks();
    ASSERT_TRUE(appHooks().housekeeping);
    appHooks().housekeeping();
    EXPECT_FALSE(in->dirty);
    // Both tables were dirty and both get written, as the counts below show, but only Work leaves
    // the list.
    EXPECT_EQ(loadedMailboxes().size(), 1u);
    EXPECT_EQ(loadedMailboxes()[0], in);
    EXPECT_EQ(U16(env.readFile("In.toc"), 102), 1);
    EXPECT_EQ(U16(env.readFile("Work.toc"), 102), 1);

    appHooks().unloadAllMailboxes();
    EXPECT_TRUE(loadedMailboxes().empty());
    // Cleared so that later code does not reach the store through hooks this test installed.
    appHooks().housekeeping = nullptr;
    appHooks().unloadAllMailboxes = nullptr;
}

TEST_F(LifecycleTest, SummaryHandlesOutliveRemovalAndUnloading) {
    MailboxPtr work = Open("Work");
    SummaryPtr first;
    SummaryPtr second;
    ASSERT_EQ(AppendMessage(*work, "Subject: one\r\n\r\nx\r\n", 757631100, &first), 1);
    ASSERT_EQ(AppendMessage(*work, "Subject: two\r\n\r\nx\r\n", 757631100, &second), 1);
    // These references are weak: they do not keep a summary alive and must be locked before use.
    SummaryRef window = first;  // what a reading window keeps
    SummaryRef other = second;
    MailboxRef mailboxWindow = work;
    // The test's own strong handles have to go, or they would keep the summaries alive and the
    // expiry check below would fail.
    first.reset();
    second.reset();

    // A removed summary is gone for the window and no longer claims a mailbox.
    ASSERT_TRUE(RemoveSummary(*work, *window.lock()));
    EXPECT_TRUE(window.expired());
    EXPECT_EQ(work->wastedSize, work->totalSize - work->usedSize);
    EXPECT_TRUE(work->needsCompaction);

    // A summary locked across the unload survives it without its mailbox.
    SummaryPtr held = other.lock();
    ASSERT_TRUE(held);
    // Gives up the last strong handle the test has on the mailbox, so that unloading really
    // destroys it and the weak reference expires.
    work.reset();
    UnloadAllMailboxes();
    EXPECT_TRUE(mailboxWindow.expired());
    // The mailbox pointer has to be reset during the unload, since the held summary would
    // otherwise point at a destroyed mailbox.
    EXPECT_EQ(held->mailbox, nullptr);
    EXPECT_EQ(held->subject, "two");
}

TEST_F(LifecycleTest, RemovingAQueuedMessageOfOutRecomputesTheQueue) {
    MailboxPtr out = Open("Out");
    int recomputed = 0;
    // The hook captures a local variable by reference, so it must be cleared before the test
    // returns.
    appHooks().computeQueueFlags = [&] { ++recomputed; };
    for (MessageState state : {MessageState::Sendable, MessageState::Queued}) {
        auto summary = std::make_shared<Summary>();
        summary->state = state;
        summary->length = 1;
        AddSummary(*out, summary);
    }
    // Summaries keep the order in which they were added, so index 0 is the Sendable one. Its
    // removal leaves the queue alone; only removing the Queued one below triggers a recompute.
    EXPECT_TRUE(RemoveSummary(*out, *out->summaries[0]));
    EXPECT_EQ(recomputed, 0);
    EXPECT_EQ(RemoveSummaries(*out, [](const Summary&) { return true; }), 1u);
    EXPECT_EQ(recomputed, 1);
    appHooks().computeQueueFlags = nullptr;
}

TEST_F(LifecycleTest, RemoveThenInsertPutsASummaryBackAsItWas) {
    MailboxPtr work = Open("Work");
    for (const char* subject : {"a", "b", "c"}) {
        ASSERT_EQ(
            AppendMessage(*work, std::string("Subject: ") + subject + "\r\n\r\nx\r\n", 757631100),
            1);
    }
    // This handle keeps the summary alive while it belongs to no mailbox, which is what makes
    // putting it back possible.
    SummaryPtr b = work->summaries[1];
    ASSERT_TRUE(RemoveSummary(*work, *b));
    EXPECT_EQ(b->mailbox, nullptr);
    // Removal only changes the accounting. Each message is 39 + 17 = 56 bytes, so of 168 bytes in
    // the file 112 stay in use and 56 count as wasted until the summary returns.
    EXPECT_EQ(work->wastedSize, b->length);
    EXPECT_TRUE(work->needsCompaction);

    InsertSummary(*work, 1, b);  // an undo: the bytes never left the file
    ASSERT_EQ(work->count, 3u);
    EXPECT_EQ(work->summaries[1], b);
    EXPECT_EQ(b->mailbox, work.get());
    EXPECT_EQ(IndexOfSummary(*work, *b), 1);
    EXPECT_EQ(SharedSummary(*work, *b), b);
    EXPECT_EQ(work->usedSize, work->totalSize);
    EXPECT_EQ(work->wastedSize, 0);
    EXPECT_FALSE(work->needsCompaction);
}

TEST_F(LifecycleTest, SetMailboxNameRewritesOnlyTheHeader) {
    MailboxPtr work = Open("Work");
    ASSERT_EQ(AppendMessage(*work, "Subject: one\r\n\r\nx\r\n", 757631100), 1);
    ASSERT_TRUE(WriteToc(*work, TocPart::All));
    std::string before = env.readFile("Work.toc");
    // The test renames both files itself. SetMailboxName then receives the new table path, derives
    // the message file's path from it and writes the name into the table.
    ASSERT_EQ(rename(env.path("Work.MBX").c_str(), env.path("Job.MBX").c_str()), 0);
    ASSERT_EQ(rename(env.path("Work.toc").c_str(), env.path("Job.toc").c_str()), 0);
    ASSERT_TRUE(SetMailboxName(*work, env.path("Job.toc"), "Job"));
    EXPECT_EQ(work->mbxPath, env.path("Job.MBX"));
    std::string after = env.readFile("Job.toc");
    EXPECT_EQ(Field(after, 8, 32), "Job");
    // The name field covers bytes 8 to 39, so everything from byte 40 on, records included, must
    // be unchanged.
    EXPECT_EQ(after.substr(40), before.substr(40));
}

TEST_F(LifecycleTest, ListMailboxSummariesPrintsOneLinePerMessage) {
    MailboxPtr in = Open("In");
    ASSERT_EQ(AppendMessage(*in,
                            "From: Ann Other <ann@x>\r\nSubject: Lunch?\r\n"
                            "Date: 3 Jan 94 21:05 EST\r\nX-Priority: 1\r\n\r\nhi\r\n",
                            757631100),
              1);
    ASSERT_EQ(AppendMessage(*in, "Subject: plain\r\nStatus: R\r\n\r\nhi\r\n", 757631100), 1);
    ASSERT_TRUE(WriteToc(*in, TocPart::All));
    // Forces the listing to work from the files just written.
    UnloadAllMailboxes();

    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ListMailboxSummaries("In", out), 2);
    // The stream's buffer and size are only dependable after a flush or close, so the text is
    // copied after this, and the buffer is then freed by the caller.
    std::fclose(out);
    std::string listing(text, size);
    std::free(text);
    // The first message shows the clock time and zone of its own Date: line, 21:05 EST, without
    // converting it. The second has no Date: line and takes its time from the separator, shows no
    // zone, and gets priority 3 for want of an X-Priority line.
    EXPECT_EQ(listing,
              "* 1  Ann Other             09:05 PM 1/3/94 EST   Lunch?\n"
              "  3                        09:05 PM 1/3/94       plain\n");

    UnloadAllMailboxes();
    out = std::fopen("/dev/null", "w");
    EXPECT_EQ(ListMailboxSummaries(env.path("In.MBX"), out), 2) << "a path works too";
    EXPECT_EQ(ListMailboxSummaries("Nowhere", out), -1);
    std::fclose(out);
    EXPECT_EQ(env.ui().alertMessages().back(), "Could not get mapping for mailbox Nowhere.");
}

TEST_F(LifecycleTest, ListingStraightFromTheTableMatchesTheLoadedMailbox) {
    // A mailbox that is not loaded is listed from its table's records; the
    // lines must be those the loaded summaries give, whatever the fields
    // hold: encoded words, blanks, full-width texts, an unknown state, a
    // priority out of range.
    MailboxPtr in = Open("In");
    const char* const headers[] = {
        "From: =?UTF-8?B?SsO2cmc=?= <j@x>\r\nSubject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n",
        "From:    Spaced Out    <s@x>\r\nSubject:   \r\n",
        "From: Plain <p@x>\r\nSubject: 100% sure %s %d\r\n",
        "From: Long <l@x>\r\n",
        // An "=" and a "?" apart, and one at the end: no encoded word.
        "From: Eq= <e@x>\r\nSubject: half = ? word =?\r\n",
    };
    for (const char* header : headers)
        ASSERT_EQ(AppendMessage(*in, std::string(header) + "\r\nbody\r\n", 757631100), 1);
    SetSender(*in->summaries[3], std::string(70, 'w'));
    // 63 characters plus a terminating zero exactly fill the 64-byte subject field.
    SetSubject(*in->summaries[3], std::string(63, 'j'));
    // Set directly, because these values are meant to lie outside what the store itself assigns;
    // the full table write below puts them on disk for both listings.
    in->summaries[1]->state = static_cast<MessageState>(42);
    in->summaries[1]->priority = 9;
    ASSERT_TRUE(WriteToc(*in, TocPart::All));
    UnloadAllMailboxes();

    // Lists by name both times; whether the mailbox is loaded at that moment decides where the
    // lines come from.
    auto list = [&] {
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        EXPECT_EQ(ListMailboxSummaries("In", out), 5);
        std::fclose(out);
        std::string listing(text, size);
        std::free(text);
        return listing;
    };
    std::string fromTable = list();
    in = Open("In");  // loaded now: listed from its summaries
    ASSERT_TRUE(in);
    EXPECT_EQ(list(), fromTable);
    EXPECT_NE(fromTable.find("J\xc3\xb6rg"), std::string::npos) << fromTable;
    EXPECT_NE(fromTable.find("100% sure %s %d\n"), std::string::npos) << fromTable;
    EXPECT_NE(fromTable.find("half = ? word =?\n"), std::string::npos) << fromTable;
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(LifecycleTest, ListingByPathKeepsTheMailboxsDisplayName) {
    // Listed by the path of its message file, a mailbox whose table is stale
    // (the answer "Use Old" rewrites the table) keeps the name it has: the one
    // its directory maps it to, or, in a directory without a map, the one
    // its table's header holds. The file name never becomes its name.
    ScanMailboxTree(env.dataDir());
    ASSERT_EQ(CreateMailboxOrFolder(env.dataDir(), "Project notes", CreateKind::Mailbox), 1);
    const std::string loose = env.dataDir() + "loose/";
    ASSERT_EQ(mkdir(loose.c_str(), 0700), 0);
    ASSERT_NE(CreateMailboxFiles(loose, "KEPT", "Kept Name"), "");
    struct Case {
        std::string mbx;
        std::string name;
    };
    // In both cases the file name differs from the display name, so a name taken from the file
    // would be noticed.
    for (const Case& c : {Case{env.dataDir() + "Projectn.MBX", "Project notes"},
                          Case{loose + "KEPT.MBX", "Kept Name"}}) {
        UnloadAllMailboxes();
        test::WriteWholeFile(c.mbx, Message("Subject: hi\r\n", "text\r\n"));
        const std::string toc = TocPathFor(c.mbx);
        // Dates the table ten seconds before the message file just written, which makes it stale
        // and brings up the question.
        SetModified(toc, std::time(nullptr) - 10);
        env.ui().alertAnswers = {2};  // "&Use Old"
        std::FILE* out = std::fopen("/dev/null", "w");
        // The old table is kept and it has no records, so the count is 0 although the file now
        // holds a message.
        EXPECT_EQ(ListMailboxSummaries(c.mbx, out), 0) << c.mbx;
        std::fclose(out);
        EXPECT_EQ(Field(test::ReadWholeFile(toc), 8, 32), c.name) << c.mbx;
        EXPECT_EQ(FindLoadedMailbox(toc)->name, c.name);
    }
}

TEST_F(LifecycleTest, MissingTableIsRebuiltWithoutAQuestion) {
    env.writeFile("Work.MBX",
                  Message("Subject: one\r\n", "x\r\n") + Message("Subject: two\r\n", "y\r\n"));
    MailboxPtr work = OpenMailboxFile(env.dataDir(), "Work.MBX", "Work");
    ASSERT_TRUE(work);
    EXPECT_TRUE(env.ui().alerts.empty());
    ASSERT_EQ(work->summaries.size(), 2u);
    EXPECT_EQ(work->summaries[1]->subject, "two");
    EXPECT_TRUE(work->summariesLoaded);
    EXPECT_TRUE(FileExists(env.path("Work.toc")));
}

TEST_F(LifecycleTest, CreateNewOnAStaleTableRebuildsKeepingMatchingSummaries) {
    env.writeFile("Work.MBX", Message("Subject: one\r\n", "x\r\n"));
    MailboxPtr work = OpenMailboxFile(env.dataDir(), "Work.MBX", "Work");
    ASSERT_TRUE(work);
    // The state is kept in the table and not in the message text, so it can only survive the
    // rebuild if the old summary is matched to its message.
    SetState(*work->summaries[0], MessageState::Replied);
    UnloadAllMailboxes();
    // Another program appends a message; the table is now stale.
    std::string grown = env.readFile("Work.MBX") + Message("Subject: two\r\n", "y\r\n");
    env.writeFile("Work.MBX", grown);
    std::time_t now = std::time(nullptr);
    // Setting both times explicitly keeps the staleness from depending on how quickly the test
    // runs.
    SetModified(env.path("Work.toc"), now - 100);
    SetModified(env.path("Work.MBX"), now);

    env.ui().alertAnswers = {3, 1};  // "&Create New", then OK the report
    work = OpenMailboxFile(env.dataDir(), "Work.MBX", "Work");
    ASSERT_TRUE(work);
    ASSERT_EQ(work->summaries.size(), 2u);
    EXPECT_EQ(work->summaries[0]->state, MessageState::Replied);
    EXPECT_EQ(work->summaries[1]->subject, "two");
    ASSERT_GE(env.ui().alerts.size(), 1u);
    EXPECT_NE(env.ui().alerts[0].request.message.find("has been changed"), std::string::npos);
}

}  // namespace
}  // namespace nollex::test

namespace nollex::test {
namespace {

TEST_F(LifecycleTest, AMailboxWhoseTableCannotBeWrittenStaysLoadedAndDirty) {
    MailboxPtr work = Open("Work");
    ASSERT_EQ(AppendMessage(*work, "Subject: one\r\n\r\nx\r\n", 757631100), 1);
    // The table's path is taken by a directory: every full write fails.
    ASSERT_EQ(unlink(work->tocPath.c_str()), 0);
    ASSERT_EQ(mkdir(work->tocPath.c_str(), 0700), 0);
    StoreHousekeeping();
    EXPECT_EQ(FindLoadedMailbox(work->tocPath), work) << "unloading would lose the changes";
    EXPECT_TRUE(work->dirty);
    EXPECT_FALSE(env.ui().alerts.empty()) << "the failure was reported";

    ASSERT_EQ(rmdir(work->tocPath.c_str()), 0);
    // The mailbox was still loaded and dirty, so the next round simply tries again, and this time
    // the write and the unload both succeed.
    StoreHousekeeping();
    EXPECT_FALSE(FindLoadedMailbox(env.path("Work.toc")));
    EXPECT_EQ(U16(env.readFile("Work.toc"), 102), 1);
}

TEST_F(LifecycleTest, AFullWriteNeverWrapsTheRecordCount) {
    MailboxPtr work = Open("Work");
    std::string before = env.readFile("Work.toc");
    // The bound is inclusive, giving 65536 summaries, one too many. In the 16-bit count field that
    // number would wrap to 0, and the table would claim to be empty. Pushing straight into the
    // list leaves the mailbox's other totals untouched.
    for (std::size_t i = 0; i <= MaxSummaries; ++i) {
        work->summaries.push_back(std::make_shared<Summary>());
    }
    EXPECT_FALSE(WriteToc(*work, TocPart::All));
    EXPECT_EQ(env.readFile("Work.toc"), before);
    // Empties the list so that no later write meets the overfull mailbox.
    work->summaries.clear();
}

}  // namespace
}  // namespace nollex::test
