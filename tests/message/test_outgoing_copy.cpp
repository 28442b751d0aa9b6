// links: nollex_message nollex_store nollex_core
// A received message transferred into Out: only the six stored fields and
// the body survive, From is the user's, and a bounce gives back the message
// after its "Unsent message follows" line.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/app.h"
#include "core/settings.h"
#include "message/address.h"
#include "message/composition.h"
#include "message/outgoing_copy.h"
#include "message/reading.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "store/transfer.h"
#include "support/test_env.h"

namespace nollex {
namespace {

// Sends received messages from In to Out through the hook that the fixture installs, then parses
// what Out stored. Each case appends its text to In, selects that summary alone, transfers it and
// compares the fields of the last summary in Out. The constructor scans the mailbox tree and sets
// the user's address and name before any test opens a mailbox. The destructor clears the hooks,
// mailboxes and From line, which outlive a single test, while env still exists.
class OutgoingCopy : public ::testing::Test {
protected:
    OutgoingCopy() {
        setenv("TZ", "UTC", 1);
        tzset();
        ScanMailboxTree(env.dataDir());
        SetSetting(SettingId::ReturnAddress, "me@example.org");
        SetSetting(SettingId::RealName, "Me Myself");
        InstallOutgoingCopyHook();
    }
    ~OutgoingCopy() override {
        transferHooks() = {};
        UnloadAllMailboxes();
        ForgetUserFromLine();
    }
    test::TestEnvironment env;
};

TEST_F(OutgoingCopy, OnlyTheStoredFieldsAndTheBodySurviveTheMoveIntoOut) {
    struct Case {
        const char* name;
        std::string text;
        std::string to, subject, cc, body;
    };
    const Case cases[] = {
        {"plain",
         "Received: from somewhere\r\nFrom: Ann <ann@x.org>\r\nTo: bob@y.org,\r\n carol@z.org\r\n"
         "Subject: Plans\r\nCc: dan@w.org\r\nX-Mailer: Thing\r\n\r\nFirst line\r\n\r\nlast\r\n",
         "bob@y.org, carol@z.org", "Plans", "dan@w.org", "First line\r\n\r\nlast\r\n"},
        {"bounce",
         "From: MAILER-DAEMON@x.org\r\nTo: me@example.org\r\nSubject: Returned mail\r\n\r\n"
         "Your message could not be delivered.\r\n----- Unsent message follows -----\r\n"
         "To: lost@nowhere.org\r\nSubject: Lost\r\n\r\nthe text\r\n",
         "lost@nowhere.org", "Lost", "", "the text\r\n"},
    };
    MailboxPtr in = OpenMailbox(env.dataDir(), "In");
    MailboxPtr out = OpenMailbox(env.dataDir(), "Out");
    ASSERT_TRUE(in && out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SummaryPtr received;
        ASSERT_EQ(AppendMessage(*in, c.text, 757631100, &received), 1);
        for (const SummaryPtr& s : in->summaries)
            s->selected = s == received;
        env.ui().alertAnswers = {2};  // "Transfer anyway?": Yes
        TransferOutcome outcome = TransferMessages(*in, *out, nullptr);
        ASSERT_EQ(outcome.moved, 1u);
        EXPECT_EQ(received->mailbox, nullptr);
        // Out still holds the first case's copy during the second pass, so the new message is the
        // last summary, not the only one.
        SummaryPtr made = out->summaries.back();
        EXPECT_EQ(made->state, MessageState::Sendable);
        Composition copy;
        // AllHeaders turns off the hiding of header lines, so the two searches for dropped fields
        // below test the stored text itself and not the display filter.
        std::optional<std::string> stored = LoadMessageText(*made, HeaderMode::AllHeaders);
        ASSERT_TRUE(stored);
        ParseStoredForm(*stored, copy);
        EXPECT_EQ(copy.toField, c.to);
        EXPECT_EQ(copy.subjectField, c.subject);
        EXPECT_EQ(copy.ccField, c.cc);
        EXPECT_EQ(copy.fromField, "me@example.org (Me Myself)");
        EXPECT_EQ(copy.body, c.body);
        EXPECT_EQ(stored->find("Received:"), std::string::npos);
        EXPECT_EQ(stored->find("X-Mailer"), std::string::npos);
    }
}

}  // namespace
}  // namespace nollex
