// links: nollex_store nollex_core
// Moving, copying and deleting messages across mailboxes and folders, the
// undo of a move, Empty Trash with its attachment tidying, and the order of
// the writes: a move stopped at any moment (a crash at each step, the batch
// program killed at random) leaves every message in the source, in the
// destination or in both, never in neither.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "core/app.h"
#include "core/directories.h"
#include "core/settings.h"
#include "core/strings.h"
#include "store/mailbox_tree.h"
#include "store/transfer.h"
#include "store_fixture.h"

namespace nollex {
namespace {

// Moves, copies, deletes and restores messages between real mailbox files, then checks the loaded
// objects as well as what the files say when opened afresh. SetUp adds the destinations Box and
// Inner, FillIn gives In a known content, and a test selects summaries before it calls
// TransferMessages or DeleteMessages. The global transferHooks() let a test refuse to close a
// window, build a message for Out, or fail or die at a named write step. UnloadAllMailboxes marks
// the line between memory and disk: mailboxes are opened again after it. The last tests run the
// move in child processes and let ExpectNothingLost judge the files they leave.
class Transfer : public test::StoreTest {
protected:
    // The order matters: the directory of Fold comes from its map entry, which exists only after
    // Fold is created, and Inner can be made only once that directory is known.
    void SetUp() override {
        ScanMailboxTree(dir());
        ASSERT_EQ(CreateMailboxOrFolder(dir(), "Box", CreateKind::Mailbox), 1);
        ASSERT_EQ(CreateMailboxOrFolder(dir(), "Fold", CreateKind::Folder), 1);
        std::optional<MapEntry> folder = FindMapEntry(dir(), "Fold");
        ASSERT_TRUE(folder);
        folderDir = FolderDirectory(dir(), *folder);
        ASSERT_EQ(CreateMailboxOrFolder(folderDir, "Inner", CreateKind::Mailbox), 1);
    }
    // The hooks are global and some capture a test's local variables by reference. Left in place,
    // they would be called in the next test with those variables gone.
    void TearDown() override { transferHooks() = {}; }
    const std::string& dir() const { return env.dataDir(); }

    // The same arguments give the same bytes, so a test can rebuild a text later and compare it
    // with the file. Different numbers give different texts, which ExpectNothingLost needs in
    // order to tell messages apart.
    static std::string MessageNumber(int i, int bodyLines = 2) {
        std::string body;
        for (int line = 0; line < bodyLines; ++line)
            body += "Line " + std::to_string(line) + " of message " + std::to_string(i) + "\r\n";
        return Message("From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
                           "@example.com>\r\nSubject: Number " + std::to_string(i) +
                           "\r\nDate: Mon, 3 Jan 1994 21:05:00 +0000\r\n",
                       body);
    }

    // Fills In with `count` messages and gives them states and priorities.
    std::vector<std::string> FillIn(int count, int bodyLines = 2) {
        std::vector<std::string> texts;
        std::string file;
        for (int i = 0; i < count; ++i) {
            texts.push_back(MessageNumber(i, bodyLines));
            file += texts.back();
        }
        // Drops the loaded mailboxes before their files are replaced, so no summary in memory
        // describes the old content.
        UnloadAllMailboxes();
        test::WriteWholeFile(dir() + "In.MBX", file);
        (void)unlink((dir() + "In.toc").c_str());
        // The old table has just been deleted, so this open has to build the list from the
        // messages themselves.
        MailboxPtr in = OpenMailbox(dir(), "In");
        EXPECT_TRUE(in);
        for (std::size_t i = 0; i < in->summaries.size(); ++i) {
            // Even positions become Replied and odd ones Read. None stays unread, so
            // DeleteMessages asks its question only where a test sets Unread itself.
            SetState(*in->summaries[i], i % 2 ? MessageState::Read : MessageState::Replied);
            // Priorities run 1 to 5 and start over, so position 4 gets 5 and position 5 gets 1.
            // Neighbouring messages differ, and a mix-up of fields would show.
            SetPriority(*in->summaries[i], static_cast<std::uint16_t>(1 + i % 5));
        }
        // Puts the states and priorities into the table, so they survive the unloading that many
        // tests do next.
        EXPECT_TRUE(WriteToc(*in, TocPart::All));
        return texts;
    }

    // Combines the extent held in memory with the file as it is now on disk, which shows whether
    // an offset still points at its message. An offset past the end of the file makes substr
    // throw.
    static std::string BytesOf(const Mailbox& mailbox, const Summary& s) {
        return test::ReadWholeFile(mailbox.mbxPath)
            .substr(static_cast<std::size_t>(s.offset), static_cast<std::size_t>(s.length));
    }
    // Clears the old selection first, because a move leaves a message selected and that one would
    // otherwise go along next time. Indexes refer to the list as it stands now, and at() throws
    // for one that does not exist.
    static void Select(Mailbox& mailbox, std::initializer_list<std::size_t> indexes) {
        for (const SummaryPtr& s : mailbox.summaries)
            s->selected = false;
        for (std::size_t i : indexes)
            mailbox.summaries.at(i)->selected = true;
    }
    // Gives the order of the list, which can differ from the order of the bytes in the file, for
    // example after an undo.
    static std::vector<std::string> Subjects(const Mailbox& mailbox) {
        std::vector<std::string> subjects;
        for (const SummaryPtr& s : mailbox.summaries)
            subjects.push_back(s->subject);
        return subjects;
    }

    // Set by SetUp; names the directory of Fold when Inner is opened or given as a destination.
    std::string folderDir;
};

// The parts of a message that a move must carry over unchanged. The offset is left out because it
// depends on the mailbox the message lies in.
struct Fields {
    std::int64_t length, seconds;
    MessageState state;
    std::uint16_t priority, flags;
    std::string dateText, sender, subject, bytes;
    // The defaulted comparison covers all members, so one added later is compared without further
    // work.
    friend bool operator==(const Fields&, const Fields&) = default;
};
// Returns copies, so the result stays usable after the move has taken the summary away. The values
// are listed in the order the struct declares them, and the two must be kept in step.
Fields FieldsOf(const Mailbox& mailbox, const Summary& s) {
    return {s.length,
            s.seconds,
            s.state,
            s.priority,
            s.flags,
            s.dateText,
            s.sender,
            s.subject,
            test::ReadWholeFile(mailbox.mbxPath)
                .substr(static_cast<std::size_t>(s.offset), static_cast<std::size_t>(s.length))};
}

TEST_F(Transfer, AMoveIntoAFolderAppendsTheExactBytesAndKeepsEveryField) {
    std::vector<std::string> texts = FillIn(6);
    MailboxPtr in = OpenMailbox(dir(), "In");
    MailboxPtr inner = OpenMailbox(folderDir, "Inner");
    ASSERT_TRUE(in && inner);
    std::vector<Fields> before;
    // Taken before the move, while the offsets still refer to In.
    for (std::size_t i : {1u, 2u, 4u})
        before.push_back(FieldsOf(*in, *in->summaries[i]));
    Select(*in, {1, 2, 4});
    // The destination is given as the text of a menu item plus its directory; the arrow and the
    // ampersand are stripped to find Inner.
    TransferOutcome outcome = TransferMessages(*in, "-> &Inner", folderDir, nullptr);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.moved, 3u);
    // Inner was empty, so its file must be the three texts in list order with nothing added
    // between them.
    EXPECT_EQ(test::ReadWholeFile(inner->mbxPath), texts[1] + texts[2] + texts[4]);
    // The moved bytes stay in In's file as holes, so it now needs compacting.
    EXPECT_TRUE(in->needsCompaction);
    // The next message after the last moved one is selected.
    ASSERT_EQ(in->summaries.size(), 3u);
    // Messages 0, 3 and 5 remain. The last one moved was 4, so the selection falls on 5, now at
    // index 2.
    EXPECT_TRUE(in->summaries[2]->selected);
    EXPECT_EQ(in->summaries[2]->subject, "Number 5");

    // What the tables say, read back from the files.
    UnloadAllMailboxes();
    in = OpenMailbox(dir(), "In");
    inner = OpenMailbox(folderDir, "Inner");
    ASSERT_TRUE(in && inner);
    EXPECT_EQ(Subjects(*in), (std::vector<std::string>{"Number 0", "Number 3", "Number 5"}));
    EXPECT_TRUE(in->needsCompaction);
    ASSERT_EQ(inner->summaries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(FieldsOf(*inner, *inner->summaries[i]), before[i]) << i;
    // The second message starts where the first one ends, at the size of texts[1].
    EXPECT_EQ(inner->summaries[1]->offset, static_cast<std::int64_t>(texts[1].size()));
    EXPECT_FALSE(inner->needsCompaction);
}

TEST_F(Transfer, ACopyLeavesTheSourceAloneAndMakesNoUndo) {
    FillIn(3);
    MailboxPtr in = OpenMailbox(dir(), "In");
    MailboxPtr box = OpenMailbox(dir(), "Box");
    // The whole table is compared byte by byte afterwards, so any change to a state, flag or count
    // in the source would show.
    const std::string tocBefore = test::ReadWholeFile(in->tocPath);
    Select(*in, {0, 2});
    TransferOutcome outcome = TransferMessages(*in, *box, nullptr, {.copy = true});
    EXPECT_EQ(outcome.moved, 2u);
    EXPECT_EQ(test::ReadWholeFile(in->tocPath), tocBefore);
    EXPECT_EQ(in->summaries.size(), 3u);
    EXPECT_EQ(Subjects(*box), (std::vector<std::string>{"Number 0", "Number 2"}));
    EXPECT_FALSE(CanUndoTransfer(*in));
    EXPECT_FALSE(CanUndoTransfer(*box));
}

TEST_F(Transfer, OutgoingStatesFollowTheMessageOutOfOut) {
    UnloadAllMailboxes();
    std::string file = MessageNumber(0) + MessageNumber(1);
    test::WriteWholeFile(dir() + "Out.MBX", file);
    (void)unlink((dir() + "Out.toc").c_str());
    MailboxPtr out = OpenMailbox(dir(), "Out");
    MailboxPtr box = OpenMailbox(dir(), "Box");
    ASSERT_TRUE(out && box);
    ASSERT_EQ(out->summaries.size(), 2u);
    SetState(*out->summaries[0], MessageState::Queued);
    SetState(*out->summaries[1], MessageState::Sent);
    // Set in memory only and found nowhere in the message, so finding it in the destination shows
    // that the field was carried over and not parsed again from the text.
    out->summaries[1]->dateText = "sent date";
    Select(*out, {0, 1});
    EXPECT_EQ(TransferMessages(*out, *box, nullptr).moved, 2u);
    ASSERT_EQ(box->summaries.size(), 2u);
    // Queued does not survive leaving Out and turns into Unsent, while Sent is kept.
    EXPECT_EQ(box->summaries[0]->state, MessageState::Unsent);
    EXPECT_EQ(box->summaries[1]->state, MessageState::Sent);
    // A sent message moved back into Out keeps its state and date; no
    // question is asked for outgoing messages.
    Select(*box, {1});
    std::size_t alerts = env.ui().alerts.size();
    EXPECT_EQ(TransferMessages(*box, *out, nullptr).moved, 1u);
    EXPECT_EQ(env.ui().alerts.size(), alerts);
    EXPECT_EQ(out->summaries.back()->state, MessageState::Sent);
    EXPECT_EQ(out->summaries.back()->dateText, "sent date");
}

TEST_F(Transfer, ReceivedMessagesIntoOutAskOnceAndGoThroughTheRebuildHook) {
    FillIn(3);
    MailboxPtr in = OpenMailbox(dir(), "In");
    MailboxPtr out = OpenMailbox(dir(), "Out");
    int rebuilt = 0;
    // Called for a received message on its way into Out. It adds a new message there and returns
    // its summary, or returns null when none could be made.
    transferHooks().copyIntoOut = [&](Summary& received, Mailbox& o) -> SummaryPtr {
        ++rebuilt;
        if (received.subject == "Number 1")
            return nullptr;  // could not be made: stays in In
        SummaryPtr made;
        // The new message really goes into Out, because the transfer itself does not copy the
        // received bytes once this hook is in use.
        EXPECT_EQ(AppendMessage(o, "To: x@y\r\nSubject: " + received.subject + "\r\n\r\nb\r\n",
                                757631100, &made),
                  1);
        SetState(*made, MessageState::Sendable);
        return made;
    };
    Select(*in, {0, 1, 2});
    env.ui().alertAnswers = {2};  // "&Yes"
    std::size_t alerts = env.ui().alerts.size();
    TransferOutcome outcome = TransferMessages(*in, *out, nullptr);
    EXPECT_EQ(env.ui().alerts.size(), alerts + 1) << "asked once";
    // The hook ran for all three messages, including the one it turned down, while only two count
    // as moved.
    EXPECT_EQ(rebuilt, 3);
    EXPECT_EQ(outcome.moved, 2u);
    EXPECT_EQ(Subjects(*in), (std::vector<std::string>{"Number 1"}));
    EXPECT_EQ(Subjects(*out), (std::vector<std::string>{"Number 0", "Number 2"}));

    // Cancel moves nothing.
    Select(*in, {0});
    env.ui().alertAnswers = {1};
    // The question comes before anything is built or written, so cancelling leaves the source as
    // it was.
    EXPECT_EQ(TransferMessages(*in, *out, nullptr).moved, 0u);
    EXPECT_EQ(in->summaries.size(), 1u);
}

TEST_F(Transfer, UndoPutsAMoveBackOnceAndOnlyWhileTheRecordsLive) {
    FillIn(4);
    MailboxPtr in = OpenMailbox(dir(), "In");
    MailboxPtr box = OpenMailbox(dir(), "Box");
    Select(*in, {0, 2});
    // One move leaves an undo record that can be reached from both mailboxes, as the next checks
    // show.
    ASSERT_EQ(TransferMessages(*in, *box, nullptr).moved, 2u);
    EXPECT_TRUE(CanUndoTransfer(*in));
    EXPECT_TRUE(CanUndoTransfer(*box));
    EXPECT_EQ(UndoTransferLabel(*box), "&Undo Transfer from In to Box\tCtrl+Z");
    EXPECT_EQ(UndoTransferLabel(*in), "&Undo Transfer from In to Box\tCtrl+Z");

    // Housekeeping keeps a mailbox with undo records loaded.
    StoreHousekeeping();
    EXPECT_TRUE(FindLoadedMailbox(box->tocPath));

    EXPECT_EQ(UndoTransfer(*box), 1);  // from either side
    // Restored messages go to the end of the list and not back to their old places: 1 and 3 had
    // stayed, and 0 and 2 follow them.
    EXPECT_EQ(Subjects(*in),
              (std::vector<std::string>{"Number 1", "Number 3", "Number 0", "Number 2"}));
    EXPECT_TRUE(in->summaries[2]->selected && in->summaries[3]->selected);
    EXPECT_FALSE(in->summaries[0]->selected);
    EXPECT_TRUE(box->summaries.empty());
    // Zero means there was nothing to undo. The record was used up on both sides, although the
    // undo was called on Box.
    EXPECT_EQ(UndoTransfer(*in), 0) << "an undone transfer cannot be redone";
    EXPECT_EQ(UndoTransferLabel(*in), GetString(Str::MenuUndo));

    // The restored offsets still point at the messages: read back from disk.
    UnloadAllMailboxes();
    in = OpenMailbox(dir(), "In");
    ASSERT_EQ(in->summaries.size(), 4u);
    // Works because a move leaves the bytes in In's file, so the old offset is valid again once
    // the summary is back.
    EXPECT_EQ(BytesOf(*in, *in->summaries[2]), MessageNumber(0));
    EXPECT_EQ(Subjects(*OpenMailbox(dir(), "Box")), std::vector<std::string>{});

    // After a restart (the mailboxes unloaded) a move cannot be undone.
    Select(*in, {0});
    box = OpenMailbox(dir(), "Box");
    ASSERT_EQ(TransferMessages(*in, *box, nullptr).moved, 1u);
    // Undo records live with the loaded mailboxes and are not written to the files, so unloading
    // ends them.
    UnloadAllMailboxes();
    in = OpenMailbox(dir(), "In");
    EXPECT_FALSE(CanUndoTransfer(*in));
    EXPECT_EQ(UndoTransfer(*in), 0);
}

TEST_F(Transfer, AMoveOnFromTheDestinationKeepsTheFirstUndoThere) {
    FillIn(3);
    MailboxPtr in = OpenMailbox(dir(), "In");
    MailboxPtr box = OpenMailbox(dir(), "Box");
    MailboxPtr inner = OpenMailbox(folderDir, "Inner");
    Select(*in, {0, 1});
    ASSERT_EQ(TransferMessages(*in, *box, nullptr).moved, 2u);
    Select(*box, {0});
    ASSERT_EQ(TransferMessages(*box, *inner, nullptr).moved, 1u);
    // In -> Box is still undoable from In; the message already moved on
    // to Inner stays there.
    EXPECT_EQ(UndoTransferLabel(*in), "&Undo Transfer from In to Box\tCtrl+Z");
    EXPECT_EQ(UndoTransfer(*in), 1);
    // Number 0 is now in both In and Inner. Undoing the first move restores it to the source
    // without taking away the copy that went further.
    EXPECT_EQ(Subjects(*in), (std::vector<std::string>{"Number 2", "Number 0", "Number 1"}));
    EXPECT_TRUE(box->summaries.empty());
    EXPECT_EQ(Subjects(*inner), (std::vector<std::string>{"Number 0"}));
}

TEST_F(Transfer, DeleteAsksAboutUnreadMessagesAndRemovesInsideTheTrash) {
    FillIn(3);
    MailboxPtr in = OpenMailbox(dir(), "In");
    SetState(*in->summaries[1], MessageState::Unread);
    Select(*in, {0, 1});
    env.ui().alertAnswers = {1};  // Cancel
    std::size_t alerts = env.ui().alerts.size();
    // A cancelled question gives -2, unlike the -1 of a failed write, so a caller can tell the two
    // apart.
    EXPECT_EQ(DeleteMessages(*in).status, -2);
    ASSERT_EQ(env.ui().alerts.size(), alerts + 1);
    EXPECT_EQ(env.ui().alerts.back().request.message, GetString(Str::YouHavenTReadSent));
    EXPECT_EQ(in->summaries.size(), 3u);
    env.ui().alertAnswers = {2};  // Trash Them
    EXPECT_EQ(DeleteMessages(*in).moved, 2u);
    MailboxPtr trash = OpenMailbox(dir(), "Trash");
    ASSERT_EQ(trash->summaries.size(), 2u);

    // EasyDelete asks nothing.
    ASSERT_TRUE(SetSetting(SettingId::EasyDelete, "1"));
    // Two messages have left, so index 0 is now Number 2, the last one in In.
    SetState(*in->summaries[0], MessageState::Unread);
    Select(*in, {0});
    alerts = env.ui().alerts.size();
    EXPECT_EQ(DeleteMessages(*in).moved, 1u);
    EXPECT_EQ(env.ui().alerts.size(), alerts);
    ASSERT_TRUE(SetSetting(SettingId::EasyDelete, "0"));

    // Inside the Trash an unread message goes for good, without a question.
    Select(*trash, {1});
    // The selected message is Number 1, which was unread when it was trashed. The list in the
    // Trash is now 0, 1, 2.
    alerts = env.ui().alerts.size();
    const std::string trashBytes = test::ReadWholeFile(trash->mbxPath);
    EXPECT_EQ(DeleteMessages(*trash).moved, 1u);
    EXPECT_EQ(env.ui().alerts.size(), alerts);
    EXPECT_EQ(Subjects(*trash), (std::vector<std::string>{"Number 0", "Number 2"}));
    // Removing inside the Trash drops the summary from the list and leaves its bytes as a hole,
    // which the compaction mark then records.
    EXPECT_EQ(test::ReadWholeFile(trash->mbxPath), trashBytes) << "no file is opened";
    EXPECT_TRUE(trash->needsCompaction);
}

TEST_F(Transfer, AWindowThatRefusesToCloseKeepsItsMessageWhereItIs) {
    FillIn(3);
    MailboxPtr in = OpenMailbox(dir(), "In");
    MailboxPtr box = OpenMailbox(dir(), "Box");
    // A window number other than zero marks a message as open on screen. Message 0 has none.
    in->summaries[1]->window = 7;
    in->summaries[2]->window = 8;
    std::vector<WindowId> asked;
    transferHooks().closeWindow = [&](Summary& s) {
        asked.push_back(s.window);
        // Refuses for window 7 alone, so message 1 has to stay while message 2 may go.
        return s.window != 7;
    };
    Select(*in, {0, 1, 2});
    std::size_t alerts = env.ui().alerts.size();
    TransferOutcome outcome = TransferMessages(*in, *box, nullptr);
    // Message 0 has no window and is not asked about; the others are asked in list order.
    EXPECT_EQ(asked, (std::vector<WindowId>{7, 8}));
    EXPECT_EQ(outcome.moved, 2u);
    EXPECT_EQ(outcome.skipped, 1u);
    EXPECT_EQ(Subjects(*in), (std::vector<std::string>{"Number 1"}));
    // The message left behind still points to In as its owner, so it was not half handed over.
    EXPECT_EQ(in->summaries[0]->mailbox, in.get());
    ASSERT_EQ(env.ui().alerts.size(), alerts + 1) << "the skipped message is reported";
    EXPECT_NE(env.ui().alerts.back().request.message.find("'In'"), std::string::npos);
}

TEST_F(Transfer, TransferNamesAreCleanedAsMenuItems) {
    // Surrounding blanks and the arrow go, and a single ampersand, which marks a menu shortcut, is
    // dropped. A doubled one stands for a real ampersand, as the next line shows.
    EXPECT_EQ(CleanTransferName("  -> &Box  "), "Box");
    EXPECT_EQ(CleanTransferName("-> Tom && &Jerry"), "Tom & Jerry");
    // The escape ends after "10" because "I" is not a hexadecimal digit. The leading control
    // character must be stripped like the arrow.
    EXPECT_EQ(CleanTransferName("\x10In"), "In");
}

// ---- Empty Trash ------------------------------------------------------------

TEST_F(Transfer, EmptyTrashTidiesOnlyTheDecodersFilesInsideTheAttachmentDirectory) {
    const std::string attach = dir() + "Attach/";
    const std::string outside = dir() + "Elsewhere/";
    ASSERT_EQ(mkdir(attach.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((attach + "sub").c_str(), 0700), 0);
    for (const char* name : {"report.doc", "header.doc", "kept.doc"})
        test::WriteWholeFile(attach + name, "x");
    test::WriteWholeFile(outside + "secret.txt", "x");
    test::WriteWholeFile(attach + "sub/deep.doc", "x");
    // A link inside the attachment directory to a file outside it. Deleting through it would reach
    // the target, and deleting the link itself is not wanted either.
    ASSERT_EQ(symlink((outside + "secret.txt").c_str(), (attach + "link.doc").c_str()), 0);
    ASSERT_TRUE(SetSetting(SettingId::AutoReceiveAttachmentsDirectory, attach));
    ASSERT_TRUE(SetSetting(SettingId::TidyAttach, "1"));

    const std::string prefix = GetString(Str::AttachmentConverted);
    // One message names a file in every way the tidying has to tell apart. Of all these lines only
    // the one for report.doc, which stands in the body and names a plain file directly inside the
    // directory, may lead to a deletion.
    std::string message = Message(
        "From: a@b\r\nSubject: files\r\n" + prefix + attach + "header.doc\r\n",  // sender's header
        prefix + attach + "report.doc\r\n" +       // the decoder's: deleted
            prefix + attach + "link.doc\r\n" +     // a link: neither followed nor deleted
            prefix + outside + "secret.txt\r\n" +  // outside
            prefix + attach + "../Elsewhere/secret.txt\r\n" +  // outside through ".."
            prefix + attach + "sub/deep.doc\r\n" +             // not directly inside
            prefix + attach + "missing.doc\r\n" +              // missing: nothing said
            ">" + prefix + attach + "kept.doc\r\n");           // quoted by the decoder
    UnloadAllMailboxes();
    test::WriteWholeFile(dir() + "Trash.MBX", message + MessageNumber(1));
    (void)unlink((dir() + "Trash.toc").c_str());
    MailboxPtr trash = OpenMailbox(dir(), "Trash");
    ASSERT_EQ(trash->summaries.size(), 2u);
    // Marks the first message as one with attachments; the second stays in the Trash without any.
    trash->summaries[0]->flags |= FlagHasAttachments;

    std::size_t alerts = env.ui().alerts.size();
    EXPECT_TRUE(EmptyTrash());
    EXPECT_EQ(env.ui().alerts.size(), alerts);
    EXPECT_FALSE(FileExists(attach + "report.doc"));
    // Every other file must survive, including the target of the link and the file named through
    // "..".
    for (std::string kept : {attach + "header.doc", attach + "kept.doc", attach + "link.doc",
                             outside + "secret.txt", attach + "sub/deep.doc"})
        EXPECT_TRUE(FileExists(kept)) << kept;
    EXPECT_TRUE(trash->summaries.empty());
    // Once the list is empty the file is cut to nothing, while deleting single messages only
    // leaves holes.
    EXPECT_EQ(test::ReadWholeFile(dir() + "Trash.MBX"), "");
    EXPECT_EQ(trash->totalSize, 0);
    UnloadAllMailboxes();
    trash = OpenMailbox(dir(), "Trash");
    EXPECT_TRUE(trash->summaries.empty());
    EXPECT_FALSE(trash->needsCompaction);
    EXPECT_TRUE(EmptyTrash()) << "an empty Trash is no error";
}

TEST_F(Transfer, EscapeStopsEmptyTrashAndKeepsTheRestAndTheFile) {
    UnloadAllMailboxes();
    std::string file = MessageNumber(0) + MessageNumber(1) + MessageNumber(2);
    test::WriteWholeFile(dir() + "Trash.MBX", file);
    (void)unlink((dir() + "Trash.toc").c_str());
    MailboxPtr trash = OpenMailbox(dir(), "Trash");
    // Escape arrives when messages 0 and 1 have already been removed, which leaves Number 2.
    env.ui().escapeOnPump = {2};
    EXPECT_TRUE(EmptyTrash());
    EXPECT_EQ(Subjects(*trash), (std::vector<std::string>{"Number 2"}));
    // The file may not be cut while a message is still listed, since its offset points past the
    // bytes of the removed ones.
    EXPECT_EQ(test::ReadWholeFile(dir() + "Trash.MBX"), file);
    UnloadAllMailboxes();
    trash = OpenMailbox(dir(), "Trash");
    ASSERT_EQ(trash->summaries.size(), 1u);
    EXPECT_EQ(BytesOf(*trash, *trash->summaries[0]), MessageNumber(2));
}

// ---- The order of the writes --------------------------------------------------

// Every message is listed in In, in Box or in both, with its bytes intact.
void ExpectNothingLost(test::TestEnvironment& env, const std::string& dir,
                       const std::vector<std::string>& texts, std::size_t& inBoth) {
    // Forgets what is in memory, so that the verdict rests on the files alone, as after a restart.
    UnloadAllMailboxes();
    // A destination whose file grew after its table was written is
    // rebuilt, as the user would be asked to.
    env.ui().alertAnswers = {3, 3};
    MailboxPtr in = OpenMailbox(dir, "In");
    MailboxPtr box = OpenMailbox(dir, "Box");
    env.ui().alertAnswers.clear();
    ASSERT_TRUE(in && box);
    // Counts how often each complete message text is listed. The text itself is the key, so a
    // message with damaged bytes counts as missing.
    std::map<std::string, int> seen;
    for (const MailboxPtr& m : {in, box}) {
        std::string file = test::ReadWholeFile(m->mbxPath);
        for (const SummaryPtr& s : m->summaries) {
            std::string bytes = file.substr(static_cast<std::size_t>(s->offset),
                                            static_cast<std::size_t>(s->length));
            ++seen[bytes];
        }
    }
    // Reached only if both mailboxes opened. A failed ASSERT leaves this function but not the
    // calling test, so the caller's value may then be an old one.
    inBoth = 0;
    for (const std::string& text : texts) {
        ASSERT_GE(seen[text], 1) << "lost: " << text.substr(0, 120);
        // Two sightings mean one listing in In and one in Box, the state between the two table
        // writes.
        inBoth += seen[text] == 2 ? 1 : 0;
    }
    UnloadAllMailboxes();
}

TEST_F(Transfer, ACrashAtEveryStepOfAMoveLosesNothing) {
    const std::vector<std::string> texts = FillIn(8);
    const std::string inBefore = test::ReadWholeFile(dir() + "In.MBX");
    const std::string inTocBefore = test::ReadWholeFile(dir() + "In.toc");
    // The steps in the order a move reaches them. The last name matches none of them, so that
    // child runs to the end.
    for (const char* step : {"appended", "destination table", "source table", "never"}) {
        SCOPED_TRACE(step);
        UnloadAllMailboxes();
        test::WriteWholeFile(dir() + "In.MBX", inBefore);
        test::WriteWholeFile(dir() + "In.toc", inTocBefore);
        test::WriteWholeFile(dir() + "Box.MBX", "");
        (void)unlink((dir() + "Box.toc").c_str());
        // The move runs in a child process so that it can really die halfway; the parent then sees
        // the files as a crash would leave them.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            transferHooks().faultPoint = [step](const char* at) {
                // _exit skips destructors, exit handlers and the flushing of buffers, so nothing
                // is tidied up or written on the way out.
                if (std::string_view(at) == step)
                    _exit(0);  // the process dies here, before the step is done
                return true;
            };
            MailboxPtr in = OpenMailbox(dir(), "In");
            MailboxPtr box = OpenMailbox(dir(), "Box");
            // Leaves out 1, 4 and 7 and selects 0, 2, 3, 5 and 6, five of the eight.
            for (std::size_t i = 0; i < in->summaries.size(); ++i)
                in->summaries[i]->selected = i % 3 != 1;
            TransferOutcome outcome = TransferMessages(*in, *box, nullptr);
            // The child must not return into the test framework, so the result travels in the exit
            // code: 4 for a wrong number of messages.
            _exit(outcome.moved == 5 ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Both the staged death and the finished move end with 0. A signal or any other code means
        // that the child failed in some other way.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::size_t inBoth = 0;
        ExpectNothingLost(env, dir(), texts, inBoth);
        // Up to the destination's table the messages stay in In alone; after
        // it they are in both until the source's table is written.
        EXPECT_EQ(inBoth, std::string_view(step) == "source table" ? 5u : 0u);
    }
}

TEST_F(Transfer, AFailedWriteOfTheDestinationTableKeepsTheSource) {
    FillIn(3);
    MailboxPtr in = OpenMailbox(dir(), "In");
    MailboxPtr box = OpenMailbox(dir(), "Box");
    // Returning false makes the named step fail without ending the process, so the transfer has to
    // clean up after itself.
    transferHooks().faultPoint = [](const char* step) {
        return std::string_view(step) != "destination table";
    };
    Select(*in, {0, 1});
    TransferOutcome outcome = TransferMessages(*in, *box, nullptr);
    // A failed write is reported as -1. The source list is intact because it is touched only after
    // the destination's table is on disk.
    EXPECT_EQ(outcome.status, -1);
    EXPECT_EQ(in->summaries.size(), 3u);
    EXPECT_TRUE(box->summaries.empty());
    EXPECT_FALSE(CanUndoTransfer(*in));
    // Box's file is cut back to its length before the move, which is zero here, so no bytes are
    // left that its table does not list.
    EXPECT_EQ(test::ReadWholeFile(box->mbxPath), "") << "the appended bytes went again";
    // Both open afresh without a question.
    UnloadAllMailboxes();
    std::size_t alerts = env.ui().alerts.size();
    EXPECT_EQ(OpenMailbox(dir(), "In")->summaries.size(), 3u);
    EXPECT_TRUE(OpenMailbox(dir(), "Box")->summaries.empty());
    EXPECT_EQ(env.ui().alerts.size(), alerts);
}

TEST_F(Transfer, TheBatchMoveKilledAtRandomMomentsLosesNothing) {
    const char* built = std::getenv("NOLLEX_BINARY_DIR");
    if (built == nullptr)
        GTEST_SKIP() << "NOLLEX_BINARY_DIR is not set";
    const std::string program = std::string(built) + "/src/app/nollex";
    // Large enough that the move takes measurable time and a random kill can land in the middle of
    // it.
    const std::vector<std::string> texts = FillIn(2000, 60);  // about 5 MB
    UnloadAllMailboxes();
    const std::string inBefore = test::ReadWholeFile(dir() + "In.MBX");
    const std::string inTocBefore = test::ReadWholeFile(dir() + "In.toc");
    std::vector<std::string> arguments = {program, "--batch", "--dir", dir(), "move", "In"};
    // The even numbers from 0 to 1998, 1000 messages in all.
    for (int i = 0; i < 2000; i += 2)
        arguments.push_back(std::to_string(i));
    arguments.insert(arguments.end(), {"--to", "Box"});
    // Restores both mailboxes to their starting state, runs the program once and returns how long
    // it took. Without a delay it must finish with 0; with one it is killed after that time. The
    // lock file is removed as well, since a killed run has no chance to do so.
    auto round = [&](std::optional<std::chrono::microseconds> killAfter) {
        test::WriteWholeFile(dir() + "In.MBX", inBefore);
        test::WriteWholeFile(dir() + "In.toc", inTocBefore);
        test::WriteWholeFile(dir() + "Box.MBX", "");
        (void)unlink((dir() + "Box.toc").c_str());
        (void)unlink((dir() + "nollex.lck").c_str());
        auto started = std::chrono::steady_clock::now();
        pid_t child = fork();
        EXPECT_GE(child, 0);
        if (child == 0) {
            // The pointers refer to the strings in the child's own copy of the list, which stays
            // valid until execv. The array has to end with a null pointer.
            std::vector<char*> argv;
            for (std::string& a : arguments)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execv(program.c_str(), argv.data());
            // Reached only when execv fails, because on success it does not return.
            _exit(127);
        }
        if (killAfter) {
            std::this_thread::sleep_for(*killAfter);
            // The child may already have finished. It has not been waited for yet, so its process
            // number is still its own and cannot hit another process.
            kill(child, SIGKILL);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        // A killed run may have ended either way, so its status is checked only when no kill was
        // asked for.
        if (!killAfter) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
    };
    // The undisturbed run gives the time span for the random kills and shows that the move works
    // when left alone.
    const std::chrono::microseconds duration = round(std::nullopt);
    std::size_t inBoth = 0;
    ExpectNothingLost(env, dir(), texts, inBoth);
    EXPECT_EQ(inBoth, 0u);
    UnloadAllMailboxes();
    EXPECT_EQ(OpenMailbox(dir(), "Box")->summaries.size(), 1000u);
    UnloadAllMailboxes();

    // The fixed seed repeats the same draws, but the delays scale with the measured duration, so
    // the point of death still varies.
    std::mt19937 random(4242);
    for (int i = 0; i < 10; ++i) {
        auto killAfter = std::chrono::microseconds(
            std::uniform_int_distribution<long>(0, duration.count())(random));
        (void)round(killAfter);
        SCOPED_TRACE("killed after " + std::to_string(killAfter.count()) + " us of " +
                     std::to_string(duration.count()));
        // The number in both is not checked here: a kill between the two table writes rightly
        // leaves the moved messages in In and in Box.
        ExpectNothingLost(env, dir(), texts, inBoth);
    }
}

}  // namespace
}  // namespace nollex
