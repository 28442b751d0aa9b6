// links: nollex_net nollex_core
// The one reading of an account setting shared by every protocol.
#include <gtest/gtest.h>

#include "net/account.h"

namespace nollex::test {
namespace {

// user and host matter only when valid is true; the refused cases leave them empty.
struct AccountCase {
    const char* account;
    bool valid;
    const char* user;
    const char* host;
};

TEST(SplitAccount, TheHostFollowsTheLastAtSign) {
    // Blanks around the setting are trimmed first. An empty user is accepted, an empty host is
    // not: "alice@host@" is refused because nothing follows its last at sign, with no retry at the
    // earlier one. Brackets stay part of the host.
    const AccountCase cases[] = {
        {"alice@pop.example.com", true, "alice", "pop.example.com"},
        {"alice@example.com@pop.example.com", true, "alice@example.com", "pop.example.com"},
        {"  alice@127.0.0.1 \t", true, "alice", "127.0.0.1"},
        {"alice@[::1]", true, "alice", "[::1]"},
        {"@pop.example.com", true, "", "pop.example.com"},
        {"alice", false, "", ""},
        {"alice@", false, "", ""},
        {"alice@host@", false, "", ""},
        {"", false, "", ""},
        {"   ", false, "", ""},
    };
    for (const AccountCase& c : cases) {
        SCOPED_TRACE(c.account);
        std::optional<AccountParts> parts = SplitAccount(c.account);
        // Stops the test on a mismatch, so the dereference below is reached only when parts holds
        // a value.
        ASSERT_EQ(parts.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(*parts, (AccountParts{c.user, c.host}));
        }
    }
}

}  // namespace
}  // namespace nollex::test
