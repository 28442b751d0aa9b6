#pragma once
// Shared set-up of the mail-check tests: a private data directory with In,
// the POP account pointed at a server on 127.0.0.1, and helpers that read
// back what the check stored.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/mail_check.h"
#include "core/settings.h"
#include "net/credential_store.h"
#include "net/passwords.h"
#include "net/transport.h"
#include "store/dates.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "support/scripted_dialogue.h"
#include "support/test_env.h"

namespace nollex::test {

class PopCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetCredentialBackend(CredentialBackend::FileOnly);
        ScanMailboxTree(env.dataDir());
        (void)SetSetting(SettingId::AutoReceiveAttachments, "1");
        (void)SetSetting(SettingId::NetworkTimeout, "5");
        // The scripted servers are reached in plain text, and not from this
        // machine to itself: the user has allowed that.
        (void)SetSetting(SettingId::AllowPlainTextPasswords, "1");
    }
    void TearDown() override {
        ReleaseConnection();
        UnloadAllMailboxes();
        SetPopPassword("");
        SetDialupPassword("");
    }

    void pointAt(const std::string& account, int port, const std::string& password = "secret") {
        (void)SetSetting(SettingId::POPAccount, account);
        (void)SetSetting(SettingId::POPPort, std::to_string(port));
        SetPopPassword(password);
    }

    [[nodiscard]] std::string inText() const { return env.readFile("In.MBX"); }

    // The In mailbox as the program sees it (read afresh from its files).
    [[nodiscard]] MailboxPtr openIn() {
        UnloadAllMailboxes();
        return OpenMailbox(env.dataDir(), "In");
    }

    // The stored entries of In, separator line removed, in order; every
    // separator line is checked to be one.
    [[nodiscard]] std::vector<std::string> storedMessages() {
        std::vector<std::string> messages;
        MailboxPtr in = openIn();
        if (!in)
            return messages;
        const std::string text = inText();
        for (const SummaryPtr& summary : in->summaries) {
            std::string entry = text.substr(static_cast<std::size_t>(summary->offset),
                                            static_cast<std::size_t>(summary->length));
            std::size_t lineEnd = entry.find("\r\n");
            EXPECT_NE(lineEnd, std::string::npos);
            EXPECT_TRUE(IsSeparatorLine(entry.substr(0, lineEnd))) << entry.substr(0, lineEnd);
            messages.push_back(entry.substr(lineEnd + 2));
        }
        return messages;
    }

    [[nodiscard]] std::vector<std::string> subjects() {
        std::vector<std::string> result;
        if (MailboxPtr in = openIn()) {
            for (const SummaryPtr& summary : in->summaries)
                result.push_back(summary->subject);
        }
        return result;
    }

    [[nodiscard]] int alertsWith(const std::string& text) const {
        int count = 0;
        for (const std::string& message : env_ui().alertMessages()) {
            if (message.find(text) != std::string::npos)
                ++count;
        }
        return count;
    }
    [[nodiscard]] const ScriptedFrontEnd& env_ui() const {
        return const_cast<TestEnvironment&>(env).ui();
    }

    TestEnvironment env;
};

// A short plain message with CR LF lines.
inline std::string PlainMessage(int number, const std::string& body = "Hello there.\r\n") {
    return "From: Sender " + std::to_string(number) +
           " <sender@example.com>\r\n"
           "To: alice@example.com\r\n"
           "Subject: Message " +
           std::to_string(number) +
           "\r\n"
           "Date: Mon, 21 Dec 2026 10:00:00 +0000\r\n"
           "\r\n" +
           body;
}

// The dot-stuffed wire form of a message and its end line.
inline std::string Wire(const std::string& message) {
    std::string out;
    bool lineStart = true;
    for (char c : message) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out + ".\r\n";
}

class PopDialogue : public PopCheckTest {
protected:
    void SetUp() override {
        PopCheckTest::SetUp();
        pointAt("alice@127.0.0.1", fake.port());
    }

    // Greeting and log-in up to the STAT reply.
    ScriptedDialogue& login(const std::string& stat) {
        return fake.server("+OK ready\r\n")
            .expectClient("CAPA\r\n")
            .server("-ERR unknown command\r\n")
            .expectClient("USER alice\r\n")
            .server("+OK\r\n")
            .expectClient("PASS secret\r\n")
            .server("+OK logged in\r\n")
            .expectClient("STAT\r\n")
            .server(stat);
    }
    ScriptedDialogue& quit() { return fake.expectClient("QUIT\r\n").server("+OK bye\r\n"); }

    int check(CheckKind kind) { return CheckMail(kind, transport); }

    ScriptedDialogue fake;
    ScriptedTransport transport{fake};
};

// One new message on a scripted server, with the dialogue that fetches it.
template <typename Server>
void OneNewMessage(Server& fake, const std::string& message) {
    fake.server("+OK ready\r\n")
        .expectClient("CAPA\r\n")
        .server("-ERR unknown command\r\n")
        .expectClient("USER alice\r\n")
        .server("+OK\r\n")
        .expectClient("PASS secret\r\n")
        .server("+OK\r\n")
        .expectClient("STAT\r\n")
        .server("+OK 1 100\r\n")
        .expectClient("UIDL\r\n")
        .server("+OK\r\n1 only\r\n.\r\n")
        .expectClient("LIST\r\n")
        .server("+OK\r\n1 100\r\n.\r\n")
        .expectClient("RETR 1\r\n")
        .server("+OK\r\n" + Wire(message))
        .expectClient("DELE 1\r\n")
        .server("+OK\r\n")
        .expectClient("QUIT\r\n")
        .server("+OK\r\n");
}

}  // namespace nollex::test
