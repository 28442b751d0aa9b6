// links: nollex_store nollex_core
// Compaction: messages back to back in list order, the thresholds, Escape,
// a failure at every step, and a crash at every step (a child process that
// dies there) or at a random moment (SIGKILL): afterwards the mailbox is
// always either the old pair or the new pair, with every kept message intact.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "core/app.h"
#include "core/commands.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "store/compaction.h"
#include "store/mailbox_tree.h"
#include "store/store_commands.h"
#include "store_fixture.h"

namespace nollex {
namespace {

// Compaction as the walk over the tree runs it: by file, header-only.
int CompactNamedMailbox(const std::string& directory, const std::string& name) {
    // A name that maps to no file counts as skipped, so a caller that expects CompactDone sees the
    // failure.
    std::optional<std::string> file = MapNameToFile(directory, name);
    return file ? CompactMailboxFile(directory, *file, name) : CompactSkipped;
}

// MakeHalfRemoved leaves a mailbox on disk with dead messages between the live ones, a test
// compacts it or interrupts that, and ExpectMailboxHolds reopens it and compares every kept
// message. The hooks in compactionHooks() let a test count, fail or watch the steps on the way.
class Compaction : public test::StoreTest {
protected:
    void SetUp() override {
        ScanMailboxTree(dir());
        ASSERT_EQ(CreateMailboxOrFolder(dir(), "Box", CreateKind::Mailbox), 1);
    }
    // The hooks live outside the fixture, and some capture a test's local variables by reference,
    // so they must not outlast the test.
    void TearDown() override { compactionHooks() = {}; }
    const std::string& dir() const { return env.dataDir(); }
    std::string mbx() const { return dir() + "Box.MBX"; }
    std::string tocFile() const { return dir() + "Box.toc"; }

    // The number appears in the sender, the subject and each body line, so text taken from the
    // wrong message or cut at the wrong place differs from what is expected. bodyLines sets the
    // size.
    static std::string MessageNumber(int i, int bodyLines) {
        std::string body;
        for (int line = 0; line < bodyLines; ++line) {
            body += "Line " + std::to_string(line) + " of message " + std::to_string(i) + "\r\n";
        }
        return Message("From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
                           "@example.com>\r\nSubject: Number " + std::to_string(i) + "\r\n",
                       body);
    }

    // A mailbox of `count` messages whose every second one (the 2nd, 4th,
    // ...) is removed; the kept ones get alternating states. Returns the
    // kept messages' texts in list order.
    std::vector<std::string> MakeHalfRemoved(int count, int bodyLines = 3) {
        std::string file;
        for (int i = 0; i < count; ++i)
            file += MessageNumber(i, bodyLines);
        // The message file is written directly, then the old table is deleted and loaded mailboxes
        // dropped, so that opening Box has to build its summaries from the new text.
        test::WriteWholeFile(mbx(), file);
        (void)unlink(tocFile().c_str());
        UnloadAllMailboxes();
        MailboxPtr box = OpenMailbox(dir(), "Box");
        EXPECT_TRUE(box);
        std::vector<std::string> kept;
        // A copy, because RemoveSummary changes the mailbox's own list during the loop. The shared
        // pointers also keep removed summaries alive.
        std::vector<SummaryPtr> all = box->summaries;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i % 2 == 1) {
                EXPECT_TRUE(RemoveSummary(*box, *all[i]));
            } else {
                // With a count of 6, messages 0, 2 and 4 stay and get Replied, Read, Replied.
                // ExpectMailboxHolds works out the same pattern again, so the two must change
                // together.
                SetState(*all[i], i % 4 == 0 ? MessageState::Replied : MessageState::Read);
                kept.push_back(file.substr(static_cast<std::size_t>(all[i]->offset),
                                           static_cast<std::size_t>(all[i]->length)));
            }
        }
        // CompactMailbox does nothing without this mark. It is saved with the table, since the
        // mailbox is unloaded next and the test starts from the files.
        box->needsCompaction = true;
        EXPECT_TRUE(WriteToc(*box, TocPart::All));
        UnloadAllMailboxes();
        return kept;
    }

    // Opens the mailbox afresh and checks it lists exactly `messages` in
    // order, with the states MakeHalfRemoved gave them.
    void ExpectMailboxHolds(const std::vector<std::string>& messages, bool compacted) {
        UnloadAllMailboxes();
        // Alerts from earlier steps may still be listed, so only new ones count. A table that did
        // not fit its message file would raise a question here.
        std::size_t alertsBefore = env.ui().alerts.size();
        MailboxPtr box = OpenMailbox(dir(), "Box");
        ASSERT_TRUE(box);
        EXPECT_EQ(env.ui().alerts.size(), alertsBefore) << "no question, no report";
        std::string file = test::ReadWholeFile(mbx());
        ASSERT_EQ(box->summaries.size(), messages.size());
        std::int64_t expectedOffset = 0;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const Summary& s = *box->summaries[i];
            EXPECT_EQ(
                file.substr(static_cast<std::size_t>(s.offset), static_cast<std::size_t>(s.length)),
                messages[i]);
            // Kept message i was number 2 * i in the original file. For i = 1 that is 2, and 2 % 4
            // is not 0, so its state is Read.
            EXPECT_EQ(s.state, (2 * i) % 4 == 0 ? MessageState::Replied : MessageState::Read);
            if (compacted) {
                // Without gaps, each message begins at the sum of the lengths before it. Before a
                // compaction the offsets still skip the removed messages, so this is not checked
                // then.
                EXPECT_EQ(s.offset, expectedOffset);
            }
            expectedOffset += s.length;
        }
        if (compacted) {
            // No bytes may follow the last message either.
            EXPECT_EQ(static_cast<std::int64_t>(file.size()), expectedOffset);
        }
        // The working files of a compaction must be gone, whether it was finished or taken back.
        for (const char* leftover : {"Box.nmb", "Box.ntc", "Box.otc"}) {
            EXPECT_NE(access((dir() + leftover).c_str(), F_OK), 0) << leftover;
        }
        UnloadAllMailboxes();
    }

    // The number of fault points one successful compaction passes.
    int CountSteps() {
        std::vector<std::string> kept = MakeHalfRemoved(6);
        auto calls = std::make_shared<int>(0);
        // The comma expression counts the call and returns true, which lets the step go on. The
        // counter is shared because std::function holds a copy of the lambda; a copied pointer
        // still reaches the same number.
        compactionHooks().faultPoint = [=](const char*) { return ++*calls, true; };
        EXPECT_EQ(CompactNamedMailbox(dir(), "Box"), CompactDone);
        // Cleared, so that later work in the calling test is not counted too.
        compactionHooks().faultPoint = {};
        return *calls;
    }
};

TEST_F(Compaction, WritesTheKeptMessagesBackToBackInListOrder) {
    std::vector<std::string> kept = MakeHalfRemoved(7);
    MailboxPtr box = OpenMailbox(dir(), "Box");
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->needsCompaction);
    // Reverse the list: compaction follows the list, not the old file order.
    std::reverse(box->summaries.begin(), box->summaries.end());
    std::reverse(kept.begin(), kept.end());
    // The two mailboxes point at each other, as after a transfer. Compaction moves the messages of
    // Box, so both ends of the link have to be cleared.
    Mailbox partner;  // the destination of the last transfer out of Box
    box->movedOut.push_back(NewSummary());
    box->undoTo = &partner;
    partner.undoFrom = box.get();
    EXPECT_EQ(CompactMailbox(*box), CompactDone);
    EXPECT_FALSE(box->needsCompaction);
    EXPECT_EQ(box->wastedSize, 0);
    EXPECT_TRUE(box->movedOut.empty());  // the undo as a source is gone
    EXPECT_EQ(partner.undoFrom, nullptr);
    std::string all;
    for (const std::string& m : kept)
        all += m;
    EXPECT_EQ(test::ReadWholeFile(mbx()), all);
    EXPECT_EQ(box->summaries.front()->offset, 0);
    std::string toc = test::ReadWholeFile(tocFile());
    EXPECT_EQ(U16(toc, 44), 0);  // needsCompaction in the header
    EXPECT_EQ(U16(toc, 102), kept.size());
    // The test's own reference is given up before unloading, so that the next open reads the files
    // again.
    box.reset();
    // States were reversed along with the list.
    UnloadAllMailboxes();
    // ExpectMailboxHolds does not fit here. The four kept messages were Replied, Read, Replied,
    // Read, and reversed they begin with Read, where it expects Replied.
    MailboxPtr again = OpenMailbox(dir(), "Box");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->summaries.size(), kept.size());
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(Compaction, NothingHappensWithoutTheMark) {
    std::vector<std::string> kept = MakeHalfRemoved(5);
    MailboxPtr box = OpenMailbox(dir(), "Box");
    ASSERT_TRUE(box);
    std::string before = test::ReadWholeFile(mbx());
    // The file still holds the removed messages, so leaving it unchanged shows that the mark alone
    // decides. The answer is still CompactDone, not a failure.
    box->needsCompaction = false;
    EXPECT_EQ(CompactMailbox(*box), CompactDone);
    EXPECT_EQ(test::ReadWholeFile(mbx()), before);
}

TEST_F(Compaction, ThresholdsOnClose) {
    Mailbox m;
    m.totalSize = 200000;
    // 120000 of 200000 is 60 percent, enough by itself, although it is well below 5 percent of the
    // free space given.
    m.wastedSize = 120000;
    EXPECT_TRUE(ShouldCompactOnClose(m, 10000000));
    // 45 percent is too little under the default setting, so the free space decides: 90000 is
    // below 500000 but above 50000.
    m.wastedSize = 90000;
    EXPECT_FALSE(ShouldCompactOnClose(m, 10000000));  // 5% of the disk is 500 000
    EXPECT_TRUE(ShouldCompactOnClose(m, 1000000));    // 5% is 50 000
    EXPECT_TRUE(ShouldCompactOnClose(m, -1));         // unknown free space
    // With the limit lowered to 40, the same 45 percent is enough, whatever the disk holds.
    ASSERT_TRUE(SetSettingInt(SettingId::CompactMailboxPercent, 40));
    EXPECT_TRUE(ShouldCompactOnClose(m, 10000000));
}

TEST_F(Compaction, CloseCompactsAndKeepsTheMailboxForAnOpenWindow) {
    std::vector<std::string> kept = MakeHalfRemoved(5);
    MailboxPtr box = OpenMailbox(dir(), "Box");
    ASSERT_TRUE(box);
    // A window number other than 0 marks this message as open on screen.
    box->summaries[1]->window = 7;
    ASSERT_TRUE(SetSettingInt(SettingId::CompactMailboxPercent, 10));
    // True means that the close may go ahead. The mailbox stays in use all the same, because the
    // message window still needs it.
    EXPECT_TRUE(MaybeCompactOnClose(*box));  // MailboxSuperclose 0: the window stays
    EXPECT_TRUE(box->inUse);
    EXPECT_FALSE(box->needsCompaction);
    EXPECT_EQ(box->summaries[0]->offset, 0);

    // Closed while a mail check runs: no compaction and no alert, the close
    // goes ahead.
    MakeHalfRemoved(5);
    box = OpenMailbox(dir(), "Box");
    ASSERT_TRUE(box);
    const std::string before = test::ReadWholeFile(mbx());
    env.ui().alerts.clear();
    {
        // Stands for a running mail check until the end of this block.
        BusyScope check;
        EXPECT_TRUE(MaybeCompactOnClose(*box));
    }
    EXPECT_TRUE(env.ui().alerts.empty());
    // The mark has to stay, so that a later close can still compact the mailbox.
    EXPECT_TRUE(box->needsCompaction);
    EXPECT_EQ(test::ReadWholeFile(mbx()), before);
    // The mailbox was built anew and reopened, so its summaries know nothing of the window set
    // earlier.
    box->summaries[1]->window = 7;

    // With MailboxSuperclose on, a window that refuses keeps the mailbox open.
    ASSERT_TRUE(SetSettingInt(SettingId::MailboxSuperclose, 1));
    compactionHooks().closeMessageWindow = [](std::uint32_t) { return false; };
    // False holds back the close: the window's refusal outranks the compaction.
    EXPECT_FALSE(MaybeCompactOnClose(*box));
    EXPECT_TRUE(box->inUse);
}

TEST_F(Compaction, EscapeLeavesTheOldFilesAndOffsets) {
    std::vector<std::string> kept = MakeHalfRemoved(10);  // five kept
    MailboxPtr box = OpenMailbox(dir(), "Box");
    ASSERT_TRUE(box);
    std::string before = test::ReadWholeFile(mbx());
    std::string tocBefore = test::ReadWholeFile(tocFile());
    std::vector<std::int64_t> offsets;
    for (const SummaryPtr& s : box->summaries)
        offsets.push_back(s->offset);
    // Escape comes at pump 3, with five messages to copy, so the run is stopped partway.
    env.ui().escapeOnPump = {3};
    EXPECT_EQ(CompactMailbox(*box), CompactStop);
    EXPECT_EQ(test::ReadWholeFile(mbx()), before);
    EXPECT_EQ(test::ReadWholeFile(tocFile()), tocBefore);
    // The offsets in memory must still fit the old file. Offsets meant for the new one would make
    // the open mailbox show the wrong text.
    for (std::size_t i = 0; i < offsets.size(); ++i)
        EXPECT_EQ(box->summaries[i]->offset, offsets[i]);
    EXPECT_TRUE(box->needsCompaction);
    box.reset();
    ExpectMailboxHolds(kept, false);
}

TEST_F(Compaction, AListChangedMeanwhileUndoesItself) {
    std::vector<std::string> kept = MakeHalfRemoved(6);
    MailboxPtr box = OpenMailbox(dir(), "Box");
    ASSERT_TRUE(box);
    std::string before = test::ReadWholeFile(mbx());
    compactionHooks().faultPoint = [&](const char* step) {
        // Six messages leave three, and the removal brings the list to two, so the condition holds
        // only once however often the copy step comes.
        if (std::string(step) == "copy" && box->summaries.size() == 3) {
            EXPECT_TRUE(RemoveSummary(*box, *box->summaries.back()));
        }
        // The step itself is allowed to succeed, so compaction has to notice the changed list by
        // itself.
        return true;
    };
    EXPECT_EQ(CompactMailbox(*box), CompactSkipped);
    EXPECT_EQ(test::ReadWholeFile(mbx()), before);
    // First the announcement that the old state will be restored, then the report that it was.
    EXPECT_EQ(env.ui().alertMessages(),
              (std::vector<std::string>{GetString(Str::CompactErrorWillRestore),
                                        GetString(Str::CompactErrorRestored)}));
}

TEST_F(Compaction, AFailureAtAnyStepKeepsOneConsistentPair) {
    // Counted on a mailbox built the same way as those in the loop, so that step numbers mean the
    // same in both.
    const int steps = CountSteps();
    // A hook that was never called would give 0 steps, and the loop below would pass without
    // testing anything.
    ASSERT_GT(steps, 6);
    for (int failAt = 1; failAt <= steps; ++failAt) {
        std::vector<std::string> kept = MakeHalfRemoved(6);
        std::string before = test::ReadWholeFile(mbx());
        auto calls = std::make_shared<int>(0);
        std::string failedStep;
        compactionHooks().faultPoint = [&, calls](const char* step) {
            // Returning false makes this one step fail; those before and after it go on normally.
            if (++*calls != failAt)
                return true;
            failedStep = step;
            return false;
        };
        env.ui().alerts.clear();
        int result = CompactNamedMailbox(dir(), "Box");
        // Removed before the tree is scanned, so that the repair does not run with the fault still
        // in place.
        compactionHooks().faultPoint = {};
        SCOPED_TRACE("failing step " + std::to_string(failAt) + ": " + failedStep);
        // The old pair stands unless the message file was replaced already.
        bool replaced = failedStep == "replace table" || failedStep == "delete old table";
        EXPECT_EQ(result, replaced ? CompactDone : CompactSkipped);
        if (!replaced) {
            EXPECT_EQ(test::ReadWholeFile(mbx()), before);
        }
        env.ui().alerts.clear();
        ScanMailboxTree(dir());  // finishes what was left
        ExpectMailboxHolds(kept, replaced);
    }
}

TEST_F(Compaction, ACrashAtAnyStepLeavesTheOldPairOrTheNewPair) {
    const int steps = CountSteps();
    // The extra round has no step left to die at, so the child runs to the end and covers the
    // finished case too.
    for (int crashAt = 1; crashAt <= steps + 1; ++crashAt) {
        std::vector<std::string> kept = MakeHalfRemoved(6);
        std::string before = test::ReadWholeFile(mbx());
        // The child has its own copy of the memory but works on the same files, so its death
        // leaves the parent only what was on disk.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto calls = std::make_shared<int>(0);
            compactionHooks().faultPoint = [=](const char*) {
                // _exit runs no destructors or exit handlers and flushes no streams, so nothing
                // gets a chance to tidy up, as in a real crash.
                if (++*calls == crashAt)
                    _exit(0);  // dies here, files as they are
                return true;
            };
            _exit(CompactNamedMailbox(dir(), "Box") == CompactDone ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child that dies on purpose also returns 0, so any other code means that the compaction
        // itself failed.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << crashAt;
        SCOPED_TRACE("crash at step " + std::to_string(crashAt));
        ScanMailboxTree(dir());
        // The old file holds removed messages, so a finished compaction always changes its bytes.
        // Comparing them tells which pair survived, and that decides how strictly the offsets are
        // checked.
        bool compacted = test::ReadWholeFile(mbx()) != before;
        ExpectMailboxHolds(kept, compacted);
    }
}

TEST_F(Compaction, AKillAtARandomMomentLosesNothing) {
    // Large enough that copying takes a measurable time, so that a random kill can land in the
    // middle of it.
    std::vector<std::string> kept = MakeHalfRemoved(3000, 60);  // about 6 MB
    const std::string before = test::ReadWholeFile(mbx());
    const std::string tocBefore = test::ReadWholeFile(tocFile());
    // One round in a child process, killed after `killAfter` (none: never).
    // Returns the child's running time.
    auto round = [&](std::optional<std::chrono::microseconds> killAfter) {
        // Each round starts from the same pair. The table is written last, so that it is not older
        // than its message file.
        test::WriteWholeFile(mbx(), before);
        test::WriteWholeFile(tocFile(), tocBefore);
        // Dropped before the fork, as the child would otherwise inherit a mailbox loaded in an
        // earlier state.
        UnloadAllMailboxes();
        auto started = std::chrono::steady_clock::now();
        pid_t child = fork();
        EXPECT_GE(child, 0);
        if (child == 0)
            _exit(CompactNamedMailbox(dir(), "Box") == CompactDone ? 0 : 3);
        if (killAfter) {
            std::this_thread::sleep_for(*killAfter);
            // SIGKILL cannot be caught. If the child has already finished, it remains a zombie
            // until waitpid, so its process number cannot belong to another process yet.
            kill(child, SIGKILL);
        }
        // The status is not examined, because a killed child has no exit code to compare.
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
    };
    // An undisturbed round measures the full running time, which becomes the upper limit for the
    // random delays.
    const std::chrono::microseconds duration = round(std::nullopt);
    ScanMailboxTree(dir());
    ExpectMailboxHolds(kept, true);

    // The fixed seed repeats the random sequence, but the delays still scale with the measured
    // time and the kill lands where the scheduler puts it.
    std::mt19937 random(12345);
    int compacted = 0;
    const int rounds = 16;
    for (int i = 0; i < rounds; ++i) {
        auto killAfter = std::chrono::microseconds(
            std::uniform_int_distribution<long>(0, duration.count())(random));
        (void)round(killAfter);
        SCOPED_TRACE("killed after " + std::to_string(killAfter.count()) + " us of " +
                     std::to_string(duration.count()));
        ScanMailboxTree(dir());
        bool done = test::ReadWholeFile(mbx()) != before;
        compacted += done ? 1 : 0;
        ExpectMailboxHolds(kept, done);
    }
    // Only recorded in the test report: how many rounds got as far as the new file depends on
    // timing, so no number can be required.
    RecordProperty("compacted_rounds", compacted);
}

TEST_F(Compaction, CompactAllWalksTheTree) {
    std::vector<std::string> kept = MakeHalfRemoved(6);
    ASSERT_EQ(CreateMailboxOrFolder(dir(), "Work", CreateKind::Folder), 1);
    // Both files move together, since the table belongs to its message file. The tree is scanned
    // afterwards so that CompactAll finds them in the folder.
    ASSERT_EQ(rename(mbx().c_str(), (dir() + "Work.FOL/Box.MBX").c_str()), 0);
    ASSERT_EQ(rename(tocFile().c_str(), (dir() + "Work.FOL/Box.toc").c_str()), 0);
    ScanMailboxTree(dir());
    EXPECT_EQ(CompactAll(dir()), 1);
    std::string all;
    for (const std::string& m : kept)
        all += m;
    EXPECT_EQ(test::ReadWholeFile(dir() + "Work.FOL/Box.MBX"), all);
    EXPECT_FALSE(FindLoadedMailbox(dir() + "Work.FOL/Box.toc"));  // unloaded after its turn
}

TEST_F(Compaction, BatchCommandCompactsANamedMailboxOrTheTree) {
    std::vector<std::string> kept = MakeHalfRemoved(6);
    std::string before = test::ReadWholeFile(mbx());
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(BatchCompact(std::string("Box"), out), 0);
    std::string all;
    for (const std::string& m : kept)
        all += m;
    EXPECT_EQ(test::ReadWholeFile(mbx()), all);
    // A stream that was written to has to be repositioned before it can be read, and the report
    // begins at its start.
    std::rewind(out);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_EQ(std::string(line),
              FormatString(Str::BatchCompacted, "Box", static_cast<long long>(before.size()),
                           static_cast<long long>(all.size())) +
                  "\n");
    std::fclose(out);
    // An unknown name is an error for the command. With no name it walks the whole tree, where Box
    // is already compact, and that counts as success.
    EXPECT_EQ(BatchCompact(std::string("No such mailbox"), stderr), 1);
    EXPECT_EQ(BatchCompact(std::nullopt, stderr), 0);
}

// Tables of contents that would make a compaction drop mail, written byte
// by byte: records that overlap, a record inside a message, messages the
// table never heard of.
class DamagedTable : public Compaction {
public:
    // An extent as a table claims it. It need not match a real message, which is what the damaged
    // tables rely on.
    struct Record {
        std::int64_t offset, length;
    };

    // Five messages; their extents in `extents`.
    void MakeFile(int count = 5) {
        std::string file;
        extents.clear();
        for (int i = 0; i < count; ++i) {
            // Bodies of 2, 3, 4 and more lines give different lengths, so a record paired with the
            // wrong message cannot pass unnoticed.
            std::string m = MessageNumber(i, 2 + i);  // lengths differ
            // Taken before the message is appended, while the size of the file so far is still the
            // message's offset.
            extents.push_back(
                {static_cast<std::int64_t>(file.size()), static_cast<std::int64_t>(m.size())});
            file += m;
        }
        test::WriteWholeFile(mbx(), file);
        contents = file;
    }

    // Lowest byte first: 3 in a width of 2 becomes 03 00. The string must already be long enough,
    // as nothing is checked or grown here.
    static void Put(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    }

    // The table on bytes, with the message file's time so that it is not
    // stale (the leeway covers a file appended to in the same seconds).
    void WriteTable(const std::vector<Record>& records, bool needsCompaction) {
        // The position one past the last record is the size of the whole table. Fields not set
        // below stay zero.
        std::string bytes(toc::RecordPosition(records.size()), '\0');
        bytes.replace(0, 6, "1.0a15");
        bytes.replace(toc::NameOffset, 3, "Box");
        Put(bytes, toc::TypeOffset, 3, 2);
        Put(bytes, toc::NeedsCompactionOffset, needsCompaction ? 1 : 0, 2);
        for (std::size_t i = 0; i < 12; ++i)
            Put(bytes, toc::WindowRectOffset + 2 * i, 0xFFFF, 2);  // window and columns
        Put(bytes, toc::CountOffset, static_cast<std::uint32_t>(records.size()), 2);
        for (std::size_t i = 0; i < records.size(); ++i) {
            std::size_t at = static_cast<std::size_t>(toc::RecordPosition(i));
            Put(bytes, at + toc::RecordOffsetOffset, static_cast<std::uint32_t>(records[i].offset),
                4);
            Put(bytes, at + toc::RecordLengthOffset, static_cast<std::uint32_t>(records[i].length),
                4);
            Put(bytes, at + toc::RecordStateOffset, 1, 2);
            Put(bytes, at + toc::RecordPriorityOffset, 3, 2);
            // The messages themselves say Number 0, Number 1 and so on, so this subject shows
            // whether a summary came from the table or was rebuilt from the text.
            bytes.replace(at + toc::RecordSubjectOffset, 4, "Kept");
            Put(bytes, at + toc::RecordWindowRectOffset, 0xFFFF, 2);
        }
        test::WriteWholeFile(tocFile(), bytes);
        // Set after both files are written, since writing would change the times again. The table
        // is one second older than the message file, which the leeway accepts.
        SetModified(tocFile(), 1700000000);
        SetModified(mbx(), 1700000001);
    }

    Record At(int i, std::int64_t skip = 0) const {  // message i, less `skip` bytes at its start
        // The end stays where it was: a message at 100 with length 50 and a skip of 10 gives 110
        // and 40, still ending at 150.
        return {extents[static_cast<std::size_t>(i)].offset + skip,
                extents[static_cast<std::size_t>(i)].length - skip};
    }

    std::vector<Record> extents;
    std::string contents;
};

TEST_F(DamagedTable, IsRecoveredOrRefusedNeverCompacted) {
    // The records come from a function because the extents are known only after MakeFile, which
    // runs anew for each case. An empty fault leaves the wording of the refusal unchecked.
    struct Case {
        const char* what;
        std::function<std::vector<Record>(const DamagedTable&)> records;
        bool needsCompaction;
        std::string fault;  // how the refusal names it
    };
    const Case cases[] = {
        {"every record points at the first message",
         [](const DamagedTable& t) { return std::vector<Record>(5, t.At(0)); }, true,
         FormatString(Str::TocRecordsOverlap, 0LL, 0LL)},
        {"one record twice, the last message without one",
         [](const DamagedTable& t) {
             // Five records for five messages, so the count alone looks right, yet message 4 is in
             // none of them and would be lost.
             return std::vector<Record>{t.At(0), t.At(1), t.At(1), t.At(2), t.At(3)};
         },
         true, ""},
        {"a record that begins inside a message",
         [](const DamagedTable& t) {
             return std::vector<Record>{t.At(0), t.At(1), t.At(2, 10), t.At(3), t.At(4)};
         },
         true, ""},
        {"two messages appended within the leeway",
         [](const DamagedTable& t) {
             // Messages 3 and 4 are in the file but not in the table. Copying only what is listed
             // would drop them.
             return std::vector<Record>{t.At(0), t.At(1), t.At(2)};
         },
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The files are replaced underneath, so nothing loaded in the previous case may remain.
        UnloadAllMailboxes();
        MakeFile();
        WriteTable(c.records(*this), c.needsCompaction);
        const std::string table = test::ReadWholeFile(tocFile());
        env.ui().alerts.clear();

        // As a window that closes compacts its loaded mailbox.
        auto compact = [&] {
            MailboxPtr box = OpenMailbox(dir(), "Box");
            return box ? CompactMailbox(*box) : -1;
        };
        // Declined (what batch mode answers): nothing changes, and the
        // refusal says why.
        EXPECT_EQ(compact(), CompactSkipped);
        EXPECT_EQ(test::ReadWholeFile(mbx()), contents);
        EXPECT_EQ(test::ReadWholeFile(tocFile()), table);
        // The first alert is the question asked on opening, the second the refusal to compact.
        ASSERT_EQ(env.ui().alerts.size(), 2u);
        EXPECT_EQ(env.ui().alerts[0].request.message, FormatString(Str::DamagedToc, "Box"));
        const std::string& refusal = env.ui().alerts[1].request.message;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // beginning of the text.
        EXPECT_EQ(refusal.rfind("'Box' was not compacted: ", 0), 0u) << refusal;
        if (!c.fault.empty()) {
            EXPECT_NE(refusal.find(c.fault), std::string::npos) << refusal;
        }

        // Accepted: the table is rebuilt, keeping what matches, and every
        // message stays.
        UnloadAllMailboxes();
        env.ui().alerts.clear();
        // Answer 2 accepts the rebuild that was declined above.
        env.ui().alertAnswers = {2};
        EXPECT_EQ(compact(), CompactDone);
        // All five messages are live and already back to back, so even a completed compaction
        // leaves the same bytes.
        EXPECT_EQ(test::ReadWholeFile(mbx()), contents);
        UnloadAllMailboxes();
        MailboxPtr box = OpenMailbox(dir(), "Box");
        ASSERT_TRUE(box);
        ASSERT_EQ(box->summaries.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(box->summaries[i]->offset, extents[i].offset);
            EXPECT_EQ(box->summaries[i]->length, extents[i].length);
        }
        // The first record of every case is the true extent of message 0, so its old summary has
        // to survive the rebuild.
        EXPECT_EQ(box->summaries[0]->subject, "Kept") << "a matching old summary is kept";
    }
}

TEST_F(DamagedTable, OnlyWasteTheProgramKnowsOfIsDropped) {
    // A sound table of five, two of them removed in this session, and a
    // sixth message another program appended within the leeway.
    MakeFile(6);
    // Five records for a file of six messages: the last one is known only from the file itself.
    std::vector<Record> five;
    for (int i = 0; i < 5; ++i)
        five.push_back(At(i));
    WriteTable(five, false);
    MailboxPtr box = OpenMailbox(dir(), "Box");
    ASSERT_TRUE(box);
    ASSERT_EQ(box->summaries.size(), 5u);
    std::vector<SummaryPtr> all = box->summaries;
    EXPECT_TRUE(RemoveSummary(*box, *all[1]));
    EXPECT_TRUE(RemoveSummary(*box, *all[3]));
    env.ui().alerts.clear();
    // The two removals are waste the program made itself, but the sixth message is not, so the
    // whole compaction is refused rather than that message dropped.
    EXPECT_EQ(CompactMailbox(*box), CompactSkipped);
    EXPECT_EQ(test::ReadWholeFile(mbx()), contents);
    ASSERT_EQ(env.ui().alerts.size(), 2u);
    EXPECT_NE(env.ui().alerts[1].request.message.find(FormatString(
                  Str::TocSeparatorUncovered, static_cast<long long>(extents[5].offset))),
              std::string::npos)
        << env.ui().alerts[1].request.message;

    // Without the stranger, the two removed messages go and the rest stay.
    UnloadAllMailboxes();
    // The text of a message depends only on its number, so the extents collected in five still fit
    // the shorter file.
    MakeFile(5);
    WriteTable(five, false);
    box = OpenMailbox(dir(), "Box");
    ASSERT_TRUE(box);
    // The list is taken again, because the mailbox was reopened and the earlier summaries belong
    // to the old one.
    all = box->summaries;
    EXPECT_TRUE(RemoveSummary(*box, *all[1]));
    EXPECT_TRUE(RemoveSummary(*box, *all[3]));
    env.ui().alerts.clear();
    EXPECT_EQ(CompactMailbox(*box), CompactDone);
    EXPECT_TRUE(env.ui().alerts.empty());
    auto text = [&](int i) {
        return contents.substr(
            static_cast<std::size_t>(extents[static_cast<std::size_t>(i)].offset),
            static_cast<std::size_t>(extents[static_cast<std::size_t>(i)].length));
    };
    EXPECT_EQ(test::ReadWholeFile(mbx()), text(0) + text(2) + text(4));
}

TEST_F(DamagedTable, BatchCompactionOfTheTreeFailsOnADamagedTable) {
    MakeFile();
    WriteTable(std::vector<Record>(5, At(0)), true);
    // The damaged mailbox must show in the exit code, since a batch run has nobody to answer the
    // question.
    EXPECT_EQ(BatchCompact(std::nullopt, stderr), 1);
    EXPECT_EQ(test::ReadWholeFile(mbx()), contents);
}

}  // namespace
}  // namespace nollex
