// links: nollex_message nollex_store nollex_core
// Outgoing messages in Out: creating, the stored form on bytes, saving and
// re-reading, the states 5-7 through the queue commands, the queue flags and
// Change Queueing with its 60-second edge, closing and deleting.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "core/app.h"
#include "core/settings.h"
#include "message/address.h"
#include "message/composition.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

// 1,800,000,000 seconds is Friday, January 15, 2027, 08:00:00 UTC, the very date the save test
// expects in its separator line. Changing this number means changing that literal too.
constexpr std::int64_t kNow = 1'800'000'000;

// Gives each test an empty data directory, a fixed identity and a clock that stands still, so
// stored bytes and due times can be compared exactly. The mailbox cache, the clock and the app
// state are global, which is why the constructor sets them and the destructor undoes them.
class CompositionTest : public ::testing::Test {
protected:
    CompositionTest() {
        // Separator lines carry a written-out local time, so without a fixed zone the expected
        // text would differ from machine to machine.
        setenv("TZ", "UTC", 1);
        tzset();
        // The lambda reads the member at each call, so a test can move the time by assigning to
        // now. It also holds this, so it must not outlive the fixture.
        setClock([this] { return now; });
        ResetAppState();
        ScanMailboxTree(env.dataDir());
        SetSetting(SettingId::ReturnAddress, "me@example.org");
        SetSetting(SettingId::RealName, "Me Myself");
    }
    // This body runs before the members are destroyed, so the mailboxes are unloaded while env
    // still exists. The clock is reset here because its lambda points into this object.
    ~CompositionTest() override {
        UnloadAllMailboxes();
        setClock({});
        ForgetUserFromLine();
    }

    // Call this again after UnloadAllMailboxes; a pointer taken earlier still refers to the old
    // mailbox object.
    MailboxPtr out() { return OpenOutMailbox(); }
    // Reads the file itself, so it shows what has really been written and not what a composition
    // or summary holds in memory.
    std::string outBytes() { return env.readFile("Out.MBX"); }

    std::int64_t now = kNow;
    TestEnvironment env;
};

// A new message gets its summary in Out at once, before any save. Until a save finds a recipient
// it stays NotSendable, even though To is filled in here.
TEST_F(CompositionTest, NewMessageIsAddedToOutNotSendableWithFlagsFromSettings) {
    SetSetting(SettingId::UseSignature, "1");
    SetSetting(SettingId::SendMIME, "1");
    SetSetting(SettingId::SendUuencode, "1");  // both set by hand: MIME wins
    SetSetting(SettingId::UseQP, "0");
    SetSetting(SettingId::WordWrap, "1");
    SetSetting(SettingId::TabsInBody, "0");
    SetSetting(SettingId::KeepCopies, "1");
    SetSetting(SettingId::TextAsDoc, "0");
    auto composition = CreateComposition({.to = "Bob Smith <bob@example.org>", .subject = "Hi"});
    ASSERT_TRUE(composition);
    SummaryPtr summary = composition->lockSummary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->state, MessageState::NotSendable);
    // The comparison is for equality, so it also proves that the settings at "0" leave their bits
    // out and that the uuencode bit is dropped in favor of MIME.
    EXPECT_EQ(summary->flags, FlagUseSignature | FlagMime | FlagWordWrap | FlagKeepCopy);
    // For an outgoing message the summary's sender column holds the recipient's display name,
    // without the address.
    EXPECT_EQ(summary->sender, "Bob Smith");
    EXPECT_EQ(summary->subject, "Hi");
    EXPECT_EQ(composition->fromField, "me@example.org (Me Myself)");
    EXPECT_EQ(composition->switches.encoding, AttachmentEncoding::Mime);
    EXPECT_EQ(composition->switches.signature, SignatureChoice::Standard);
    EXPECT_EQ(composition->focus, InitialFocus::Subject);
    EXPECT_EQ(out()->summaries.size(), 1u);
}

// The flags are part of the stored table, so the test spells out their numeric values. Renumbering
// a bit would make existing tables read differently.
TEST_F(CompositionTest, SwitchesRoundTripThroughFlags) {
    CompositionSwitches switches;
    switches.signature = SignatureChoice::Alternate;
    switches.encoding = AttachmentEncoding::Uuencode;
    switches.quotedPrintable = true;
    switches.tabsInBody = true;
    switches.textAsDocument = true;
    switches.returnReceipt = true;
    switches.priority = 2;
    Summary summary;
    summary.flags = FlagsFromSwitches(switches);
    // Priority has no bit in the flags; it travels in its own summary field and must be copied
    // separately, or the comparison of the switches below would fail.
    summary.priority = 2;
    // One bit for each of the six switches set above, 0x02E9 together.
    EXPECT_EQ(summary.flags, 0x0001 | 0x0200 | 0x0080 | 0x0008 | 0x0020 | 0x0040);
    EXPECT_EQ(SwitchesFromSummary(summary), switches);
    // A hand-edited table with both encoding bits reads as MIME.
    summary.flags = FlagMime | FlagUuencode;
    EXPECT_EQ(SwitchesFromSummary(summary).encoding, AttachmentEncoding::Mime);
}

// Covers how fields are cleaned on saving: a line break inside To becomes one blank, leading
// blanks of the subject go, and empty fields such as Bcc still get their line. In the body only a
// full separator line is quoted with ">", since an unquoted one would split the message on
// re-reading; "From me to you" stays as it is. A missing last line break is added.
TEST_F(CompositionTest, SaveAppendsTheStoredFormOnceAndAgainAfterEdits) {
    auto composition = CreateComposition({.to = "bob@example.org\r\n, carol@example.org",
                                          .subject = "  Lunch",
                                          .cc = "dave@example.org",
                                          .body = "Line one\r\nFrom me to you today\r\n"
                                                  "From ???@??? Mon Jan 03 21:05:00 1994\r\nend"});
    ASSERT_TRUE(composition);
    // Set on the field directly because CreateComposition drops attachments it cannot find.
    composition->attachmentsField = "/tmp/a.txt;";
    ASSERT_EQ(SaveComposition(*composition, ForQueueing::No), 1);
    const std::string expected =
        "From ???@??? Fri Jan 15 08:00:00 2027\r\n"
        "To: bob@example.org , carol@example.org\r\n"
        "From: me@example.org (Me Myself)\r\n"
        "Subject: Lunch\r\n"
        "Cc: dave@example.org\r\n"
        "Bcc: \r\n"
        "X-Attachments: /tmp/a.txt;\r\n"
        "\r\n"
        "Line one\r\n"
        "From me to you today\r\n"
        ">From ???@??? Mon Jan 03 21:05:00 1994\r\n"
        "end\r\n";
    EXPECT_EQ(outBytes(), expected);
    SummaryPtr summary = composition->lockSummary();
    EXPECT_EQ(summary->state, MessageState::Sendable);
    // Out was empty, so the message begins at byte 0, and its length counts the separator line as
    // well as headers and body.
    EXPECT_EQ(summary->offset, 0);
    EXPECT_EQ(summary->length, static_cast<std::int64_t>(expected.size()));
    EXPECT_TRUE(summary->flags & FlagHasAttachments);
    EXPECT_FALSE(composition->changed);
    EXPECT_TRUE(composition->saved);

    // No edit: nothing written.
    ASSERT_EQ(SaveComposition(*composition, ForQueueing::No), 1);
    EXPECT_EQ(outBytes().size(), expected.size());

    composition->subjectField = "Dinner";
    // The field was assigned directly, so the test has to mark the edit itself; a saved message
    // without this mark is not written again, as the step before shows.
    composition->changed = true;
    ASSERT_EQ(SaveComposition(*composition, ForQueueing::No), 1);
    // The new copy goes behind the old one instead of over it: the first copy fills bytes 0 to
    // expected.size() - 1, so the second begins at expected.size(). The same summary is pointed at
    // it, and the old bytes remain until compaction, hence needsCompaction and still one summary.
    EXPECT_EQ(summary->offset, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(summary->subject, "Dinner");
    EXPECT_TRUE(out()->needsCompaction);
    EXPECT_EQ(out()->summaries.size(), 1u);

    // The table of contents on disk describes the new copy.
    UnloadAllMailboxes();
    MailboxPtr reread = out();
    ASSERT_EQ(reread->summaries.size(), 1u);
    EXPECT_EQ(reread->summaries[0]->offset, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(reread->summaries[0]->state, MessageState::Sendable);
}

// Field names are matched in any case and with or without a blank after the colon ("TO:bob",
// "subject:"). The body of 100,002 bytes checks that nothing is cut at a buffer size.
TEST_F(CompositionTest, LoadReadsOnlyTheSixFieldsAndTheWholeBody) {
    std::string body(100'000, 'x');
    body += "\r\n";
    env.writeFile("Out.MBX",
                  "From ???@??? Mon Jan 03 21:05:00 1994\r\n"
                  "TO:bob@example.org\r\n"
                  "From: me@example.org\r\n"
                  "Received: from elsewhere\r\n"
                  "subject: Forwarded in\r\n"
                  "Cc: \r\n"
                  "Bcc: secret@example.org\r\n"
                  "X-Attachments: \r\n"
                  "\r\n" +
                      body);
    (void)std::remove(env.path("Out.toc").c_str());
    // With Out.toc deleted, the summary has to be built from the mailbox file.
    MailboxPtr mailbox = out();
    ASSERT_EQ(mailbox->summaries.size(), 1u);
    // Passing an existing summary ties the composition to that message instead of adding a new
    // one; LoadComposition then fills the fields from the stored bytes.
    auto composition = CreateComposition({}, mailbox->summaries[0]);
    ASSERT_EQ(LoadComposition(*composition), 1);
    EXPECT_EQ(composition->toField, "bob@example.org");
    EXPECT_EQ(composition->subjectField, "Forwarded in");
    EXPECT_EQ(composition->bccField, "secret@example.org");
    EXPECT_EQ(composition->body, body);
    EXPECT_TRUE(composition->saved);
    // The extra header line is gone after the next save.
    composition->changed = true;
    ASSERT_EQ(SaveComposition(*composition, ForQueueing::No), 1);
    // The old copy stays in the file with its Received line at byte 81: 39 bytes of separator, 20
    // of To and 22 of From come before it. Starting at 100 skips that one, so a match could only
    // come from the new copy.
    EXPECT_EQ(outBytes().find("Received:", 100), std::string::npos);
}

// Saving succeeds without a recipient, but queueing refuses with an alert and leaves the state the
// save gave. A Cc alone does not count as a recipient, while a Bcc alone does.
TEST_F(CompositionTest, QueueingNeedsToOrBcc) {
    struct Case {
        const char* to;
        const char* cc;
        const char* bcc;
        int queued;
        // The state after the queue attempt; for refused cases this is still the one from the
        // save.
        MessageState savedState;
    } cases[] = {
        {"", "carol@example.org", "", 0, MessageState::NotSendable},
        {"   ", "", "", 0, MessageState::Sendable},  // saved sendable, but not queueable
        {"bob@example.org", "", "", 1, MessageState::Queued},
        {"", "", "hidden@example.org", 1, MessageState::Queued},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.to) + "|" + c.cc + "|" + c.bcc);
        // The fixture is shared by all rows, so alerts of an earlier row would spoil the count of
        // one below.
        env.ui().alerts.clear();
        auto composition = CreateComposition({.to = c.to, .cc = c.cc, .bcc = c.bcc});
        ASSERT_EQ(SaveComposition(*composition, ForQueueing::No), 1);
        EXPECT_EQ(QueueComposition(*composition, QueueEvent::FromCommand), c.queued);
        EXPECT_EQ(composition->lockSummary()->state, c.savedState);
        if (c.queued == 0) {
            ASSERT_EQ(env.ui().alertMessages().size(), 1u);
            EXPECT_EQ(env.ui().alertMessages()[0],
                      "A message must have a recipient (To: or Bcc: field) before it can be "
                      "queued.");
        }
    }
}

// Shift reverses the ImmediateSend setting: sending is requested when exactly one of the two is
// on.
TEST_F(CompositionTest, QueueCommandSetsTheSendRequestByImmediateSendAndShift) {
    struct Case {
        const char* immediate;
        bool shift;
        bool request;
    } cases[] = {{"1", false, true}, {"1", true, false}, {"0", false, false}, {"0", true, true}};
    for (const Case& c : cases) {
        SetSetting(SettingId::ImmediateSend, c.immediate);
        // Starts from the opposite of the expected value, so the command has to write the flag in
        // both directions and cannot pass by leaving it alone.
        appState().sendNowRequested = !c.request;
        auto composition = CreateComposition({.to = "bob@example.org"});
        ASSERT_EQ(QueueComposition(*composition, QueueEvent::FromCommand, c.shift), 1);
        EXPECT_EQ(appState().sendNowRequested, c.request);
        // The message has no send time, so it counts as due now whether or not immediate sending
        // was requested.
        EXPECT_EQ(appState().queueFlags, unsigned{QueueDueNow});
    }
}

// Queued messages fall into three groups by send time: due now (no time, or not after the
// present), soon (up to 12 hours ahead) and later. The mailbox flags are the union over its queued
// messages.
TEST_F(CompositionTest, QueueFlagsAndScopesFollowTheSendAtTimes) {
    MailboxPtr mailbox = out();
    // Puts a bare summary into Out with no bytes behind it, so state and time can be chosen
    // freely.
    auto add = [&](MessageState state, std::int64_t seconds) {
        SummaryPtr summary = NewSummary(mailbox.get());
        summary->state = state;
        summary->seconds = seconds;
        AddSummary(*mailbox, summary);
        return summary;
    };
    // 13 hours is 46,800 seconds, beyond the 43,200 that still count as soon. Scopes 4 and 2
    // therefore leave the message out and scope 1 takes it.
    SummaryPtr later = add(MessageState::Queued, kNow + 13 * 3600);
    EXPECT_EQ(QueueFlagsOf(*mailbox, kNow), unsigned{QueueDueLater});
    EXPECT_FALSE(DueInScope(*later, 4, kNow));
    EXPECT_FALSE(DueInScope(*later, 2, kNow));
    EXPECT_TRUE(DueInScope(*later, 1, kNow));

    SummaryPtr soon = add(MessageState::Queued, kNow + 43200);  // exactly 12 hours: soon
    SummaryPtr untimed = add(MessageState::Queued, 0);
    // A time equal to the present is already due, so the comparison must include the boundary.
    SummaryPtr past = add(MessageState::Queued, kNow);
    add(MessageState::Sendable, 0);  // not queued: no bit
    EXPECT_EQ(QueueFlagsOf(*mailbox, kNow), unsigned{QueueDueLater | QueueDueSoon | QueueDueNow});
    EXPECT_TRUE(DueInScope(*soon, 2, kNow));
    EXPECT_FALSE(DueInScope(*soon, 4, kNow));
    EXPECT_TRUE(DueInScope(*untimed, 4, kNow));
    EXPECT_TRUE(DueInScope(*past, 4, kNow));
    RecomputeQueueFlags();
    EXPECT_EQ(appState().queueFlags, unsigned{QueueDueLater | QueueDueSoon | QueueDueNow});
}

// The edge is inclusive: 60 seconds back passes silently, 61 is refused with a single alert.
TEST_F(CompositionTest, ChangeQueueingAcceptsSixtySecondsInThePastNotSixtyOne) {
    EXPECT_TRUE(AcceptQueueTime(kNow - 60, kNow));
    EXPECT_TRUE(env.ui().alerts.empty());
    EXPECT_FALSE(AcceptQueueTime(kNow - 61, kNow));
    ASSERT_EQ(env.ui().alertMessages().size(), 1u);
    EXPECT_NE(env.ui().alertMessages()[0].find("time machine"), std::string::npos);
}

// The three choices run one after another on the same summaries, so each block starts from the
// states the previous one left.
TEST_F(CompositionTest, ChangeQueueingChoices) {
    MailboxPtr mailbox = out();
    auto add = [&](MessageState state, std::int64_t seconds) {
        SummaryPtr summary = NewSummary(mailbox.get());
        summary->state = state;
        summary->seconds = seconds;
        AddSummary(*mailbox, summary);
        return summary;
    };
    SummaryPtr queued = add(MessageState::Queued, kNow + 100);
    SummaryPtr sendable = add(MessageState::Sendable, 0);
    // The nonzero time is there to show that a failed queueing resets it to 0.
    SummaryPtr noRecipient = add(MessageState::NotSendable, kNow + 5);
    std::vector<SummaryPtr> all{queued, sendable, noRecipient};

    EXPECT_EQ(DefaultQueueChoice(false), QueueChoice::RightNow);  // ImmediateSend defaults on
    EXPECT_EQ(DefaultQueueChoice(true), QueueChoice::NextTime);
    // A message with a time proposes that time; one with 0 proposes the present.
    EXPECT_EQ(InitialQueueTime(*queued, kNow), kNow + 100);
    EXPECT_EQ(InitialQueueTime(*sendable, kNow), kNow);

    ChangeQueueing(all, QueueChoice::OnOrAfter, kNow + 3600);
    EXPECT_EQ(queued->state, MessageState::Queued);
    EXPECT_EQ(queued->seconds, kNow + 3600);
    EXPECT_FALSE(queued->dateText.empty());
    EXPECT_EQ(sendable->state, MessageState::Queued);
    EXPECT_EQ(noRecipient->state, MessageState::NotSendable);
    EXPECT_EQ(noRecipient->seconds, 0);
    EXPECT_EQ(env.ui().alertMessages().size(), 1u);  // the recipient alert, once
    // 3600 seconds ahead is within 12 hours. That only the soon bit is set shows that the formerly
    // sendable message received the time too; with 0 it would have added the due-now bit.
    EXPECT_EQ(appState().queueFlags, unsigned{QueueDueSoon});
    EXPECT_FALSE(appState().sendNowRequested);

    // Taking a message off the queue turns Queued into Sendable but does not touch its time. With
    // nothing queued, the flags fall back to 0.
    ChangeQueueing(all, QueueChoice::DontSend, 0);
    EXPECT_EQ(queued->state, MessageState::Sendable);
    EXPECT_EQ(queued->seconds, kNow + 3600);  // kept
    EXPECT_EQ(noRecipient->state, MessageState::NotSendable);
    EXPECT_EQ(appState().queueFlags, 0u);

    // Only the first message is passed. RightNow clears its time to 0, which makes it due now, and
    // also asks for sending at once, which OnOrAfter did not.
    ChangeQueueing(std::span(all).first(1), QueueChoice::RightNow, 0);
    EXPECT_EQ(queued->state, MessageState::Queued);
    EXPECT_EQ(queued->seconds, 0);
    EXPECT_TRUE(appState().sendNowRequested);
    EXPECT_EQ(appState().queueFlags, unsigned{QueueDueNow});
}

// If the message is open in a composition, queueing must save the pending edit first; changing
// only the summary would queue outdated text.
TEST_F(CompositionTest, ChangeQueueingGoesThroughAnOpenComposition) {
    auto composition = CreateComposition({.to = "bob@example.org"});
    composition->subjectField = "edited";
    composition->changed = true;
    SummaryPtr summary = composition->lockSummary();
    EXPECT_EQ(OpenCompositionFor(*summary), composition.get());
    ChangeQueueing(std::vector<SummaryPtr>{summary}, QueueChoice::NextTime, 0);
    EXPECT_EQ(summary->state, MessageState::Queued);
    EXPECT_NE(outBytes().find("Subject: edited"), std::string::npos);
    // Destroying the composition ends its registration, so the lookup gives null. The summary
    // remains usable because the test holds its own pointer.
    composition.reset();
    EXPECT_EQ(OpenCompositionFor(*summary), nullptr);
}

// Cancel returns 0 and leaves the composition usable, so it can be closed again. Discard removes
// the summary as well, because no stored copy stands behind it.
TEST_F(CompositionTest, ClosingANeverSavedMessageRemovesIt) {
    auto composition = CreateComposition({});
    ASSERT_EQ(out()->summaries.size(), 1u);
    composition->body = "typed";
    composition->changed = true;
    env.ui().alertAnswers = {1};  // Cancel
    EXPECT_EQ(CloseComposition(*composition), 0);
    EXPECT_EQ(out()->summaries.size(), 1u);
    env.ui().alertAnswers = {2};  // Discard
    EXPECT_EQ(CloseComposition(*composition), 1);
    EXPECT_EQ(out()->summaries.size(), 0u);
    // One question for each of the two close attempts.
    EXPECT_EQ(env.ui().alertMessages().size(), 2u);

    auto kept = CreateComposition({.to = "bob@example.org"});
    kept->changed = true;
    env.ui().alertAnswers = {3};  // Save
    EXPECT_EQ(CloseComposition(*kept), 1);
    ASSERT_EQ(out()->summaries.size(), 1u);
    // Save on closing goes through the normal save, so the To field makes the message Sendable.
    EXPECT_EQ(out()->summaries[0]->state, MessageState::Sendable);
}

// The attachment list is a string in which a semicolon ends each path, including the last. Missing
// files are taken out when the composition is created.
TEST_F(CompositionTest, MissingAttachmentsAreDroppedWithOneAlert) {
    env.writeFile("here.txt", "hello");
    auto composition =
        CreateComposition({.to = "bob@example.org",
                           .attachments = env.path("here.txt") + ";" + env.path("gone.txt") + ";"});
    EXPECT_EQ(composition->attachmentsField, env.path("here.txt") + ";");
    ASSERT_EQ(env.ui().alertMessages().size(), 1u);
    EXPECT_EQ(env.ui().alertMessages()[0],
              "Some attachment(s) could not be found and were not attached.");

    const std::vector<std::string> more{"/x/y.bin"};
    // Cleared so that the check below proves AttachDocuments marks the edit itself.
    composition->changed = false;
    AttachDocuments(*composition, more);
    EXPECT_EQ(composition->attachmentsField, env.path("here.txt") + ";/x/y.bin;");
    EXPECT_TRUE(composition->changed);
    // The semicolon at the end does not produce an empty third path.
    EXPECT_EQ(composition->attachmentPaths().size(), 2u);
}

// What counts is where a path really leads, not how it is spelled: "attach/../secret.txt" begins
// with the right directory and link.txt lies in it, yet both lead to a file outside.
TEST_F(CompositionTest, ReceivedAttachmentListsKeepOnlyFilesOfTheAttachmentDirectory) {
    ASSERT_EQ(mkdir(env.path("attach").c_str(), 0700), 0);
    env.writeFile("attach/photo.jpg", "jpeg");
    env.writeFile("secret.txt", "not for sending");
    ASSERT_EQ(symlink(env.path("secret.txt").c_str(), env.path("attach/link.txt").c_str()), 0);
    const std::string list = env.path("attach/photo.jpg") + ";" + env.path("secret.txt") + ";" +
                             env.path("attach/../secret.txt") + ";" + env.path("attach/link.txt") +
                             ";/etc/passwd;";
    EXPECT_EQ(KeepAttachmentsInside(list, env.path("attach/")), env.path("attach/photo.jpg") + ";");
    // Five entries less the one kept: each dropped path raises its own alert.
    EXPECT_EQ(env.ui().alertMessages().size(), 4u);
}

// Deleting a queued message must also take it off the queue: it arrives in Trash as Unsent, and
// the queue flags are recomputed to 0.
TEST_F(CompositionTest, DeleteMovesTheMessageToTrash) {
    auto composition = CreateComposition({.to = "bob@example.org", .body = "bye\r\n"});
    ASSERT_EQ(QueueComposition(*composition, QueueEvent::Internal), 1);
    EXPECT_EQ(appState().queueFlags, unsigned{QueueDueNow});
    env.ui().alertAnswers = {2};  // Trash Them
    composition->changed = true;
    EXPECT_EQ(DeleteComposition(*composition), 1);
    EXPECT_EQ(out()->summaries.size(), 0u);
    MailboxPtr trash = OpenMailbox(env.dataDir(), "Trash");
    ASSERT_EQ(trash->summaries.size(), 1u);
    EXPECT_EQ(trash->summaries[0]->state, MessageState::Unsent);
    EXPECT_EQ(appState().queueFlags, 0u);
}

}  // namespace
}  // namespace nollex
