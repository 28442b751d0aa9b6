// links: nollex_message nollex_store nollex_core
// The address utilities: trimming, bare addresses, list membership, the
// user's own addresses and the From line.

#include <gtest/gtest.h>

#include "core/settings.h"
#include "message/address.h"
#include "support/test_env.h"

namespace nollex {
namespace {

// Trimming works in place on both ends and keeps inner blanks; text of nothing but blanks becomes
// empty.
TEST(Address, TrimBlanks) {
    struct Case {
        const char *in, *out;
    };
    const Case cases[] = {
        {" \t\r\n\v\f", ""}, {"x", "x"}, {"  a b  ", "a b"}, {"\r\nab\r\n", "ab"}, {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        TrimBlanks(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

// Nested comments go as a whole, and an address in angle brackets wins over the text around it.
// Brackets in the wrong order, as in "x > y < z", leave the text as it is.
TEST(Address, BareAddress) {
    struct Case {
        const char *in, *out;
    };
    const Case cases[] = {
        {"joe@example.com (Joe (the (real) one) Bloggs)", "joe@example.com"},
        {"<joe@example.com> (Joe)", "joe@example.com"},
        {"Joe Bloggs <joe@example.com>", "joe@example.com"},
        {"\"Bloggs, Joe\" <joe@example.com>", "joe@example.com"},
        {" joe@example.com > x (c) ", "joe@example.com > x"},  // ">" without "<" before it
        {"a) b", "a) b"},                                      // unmatched ")" stays
        {"\"(not protected)\" <x@y>", "x@y"},
        {"x > y < z", "x > y < z"},
        {"(only a comment)", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BareAddressOf(c.in), c.out) << c.in;
}

TEST(Address, AddressInList) {
    // No comma stands between the second and third elements, so finding x@y shows that a line
    // break separates them too. The commas in the quoted name and in the comment must not split.
    const char* list = "first@example.com, \"Doe, Jane\" <jane@example.com>\r\n(a, comment) x@y";
    EXPECT_TRUE(AddressInList("JANE@EXAMPLE.COM", list));
    EXPECT_TRUE(AddressInList("first@example.com", list));
    EXPECT_TRUE(AddressInList("x@y", list));
    EXPECT_FALSE(AddressInList("Doe", list));
    EXPECT_FALSE(AddressInList("comment", list));
    EXPECT_FALSE(AddressInList(std::nullopt, list));
    EXPECT_FALSE(AddressInList("x@y", std::nullopt));
    EXPECT_FALSE(AddressInList("x@y", ""));
    // Empty elements between separators are passed over and do not end the search.
    EXPECT_TRUE(AddressInList("a@b", ",,\r\n,a@b,,"));
}

// Own addresses come from three places, each tried here: the return address, the POP account and
// the nickname lookup.
TEST(Address, RemoveOwnAddresses) {
    test::TestEnvironment env;
    ASSERT_TRUE(SetSetting(SettingId::ReturnAddress, "Me Myself <Me@Example.COM>"));
    ASSERT_TRUE(SetSetting(SettingId::POPAccount, "popuser@pop.example.com"));
    // The element goes with the comma after it, but the blank that followed stays, hence the
    // leading space in the result. Case is ignored.
    std::string list = "ME@example.com, other@example.com";
    RemoveOwnAddresses(list);
    EXPECT_EQ(list, " other@example.com");

    // For an element in the middle, the blank before it goes too and a single comma remains.
    list = "a@x (one, two), popuser@pop.example.com,b@x";
    RemoveOwnAddresses(list);
    EXPECT_EQ(list, "a@x (one, two),b@x");

    // A quoted comma does not split an element: neither half is judged alone.
    list = "\"Doe, me@example.com\" <jane@example.org>, \"Roe, R\" <me@example.com>, z@x";
    RemoveOwnAddresses(list);
    EXPECT_EQ(list, "\"Doe, me@example.com\" <jane@example.org>, z@x");

    // The lookup yields a whole list; matching its second entry shows that it is searched element
    // by element.
    SetOwnNicknameLookup([] { return std::optional<std::string>("alias1@x, alias2@x"); });
    list = "alias2@x,c@x";
    RemoveOwnAddresses(list);
    EXPECT_EQ(list, "c@x");
    // Clears the lookup so that these aliases do not count as own addresses in later tests.
    SetOwnNicknameLookup({});

    list = "";
    RemoveOwnAddresses(list);
    EXPECT_EQ(list, "");
}

TEST(Address, UserFromLine) {
    test::TestEnvironment env;
    // A line cached by an earlier test would otherwise hide that no address is set here.
    ForgetUserFromLine();
    EXPECT_FALSE(UserFromLine());

    ASSERT_TRUE(SetSetting(SettingId::POPAccount, "  pop@example.com"));
    // A return address of blanks counts as unset, so the POP account is used, without its leading
    // blanks.
    ASSERT_TRUE(SetSetting(SettingId::ReturnAddress, "   "));
    ForgetUserFromLine();
    EXPECT_EQ(UserFromLine(), "pop@example.com");

    ASSERT_TRUE(SetSetting(SettingId::ReturnAddress, "me@example.com"));
    ASSERT_TRUE(SetSetting(SettingId::RealName, " Jane Doe"));
    EXPECT_EQ(UserFromLine(), "pop@example.com");  // cached until forgotten
    ForgetUserFromLine();
    EXPECT_EQ(UserFromLine(), "me@example.com (Jane Doe)");
    // Drops the cached line, which would otherwise outlive the settings it was built from.
    ForgetUserFromLine();
}

}  // namespace
}  // namespace nollex
