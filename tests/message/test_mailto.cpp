// links: nollex_message nollex_store nollex_core
// mailto: links become the fields of a new message; nothing in a link can
// add header lines, choose the sender or attach files.
#include <gtest/gtest.h>

#include "message/mailto.h"

namespace nollex {
namespace {

// A null pointer in a row means the field must stay unset, which is not the same as being set to
// an empty string.
TEST(Mailto, FieldsComeFromTheUrl) {
    struct Case {
        const char* url;
        const char* to;
        const char* cc;
        const char* subject;
        const char* body;
    };
    // Addresses from the path and from repeated "to" names are joined with ", ". In the body %0A
    // becomes a full line break, but in the subject %0D and %0A turn into one blank each, hence
    // the two blanks after "Hi". A plus sign stays a plus, and a % without two digits is kept.
    const Case cases[] = {
        {"mailto:joe@example.com", "joe@example.com", nullptr, nullptr, nullptr},
        {"MAILTO:joe@example.com,ann@example.org", "joe@example.com, ann@example.org", nullptr,
         nullptr, nullptr},
        {"mailto:joe@example.com?subject=Hello%20there&body=Line%201%0ALine%202", "joe@example.com",
         nullptr, "Hello there", "Line 1\r\nLine 2"},
        {"mailto:?to=joe@example.com&cc=ann@example.org&to=bob@example.net",
         "joe@example.com, bob@example.net", "ann@example.org", nullptr, nullptr},
        {"mailto:joe%40example.com?Subject=caf%C3%A9+1%", "joe@example.com", nullptr,
         "caf\xC3\xA9+1%", nullptr},
        {"mailto:joe@example.com#fragment", "joe@example.com", nullptr, nullptr, nullptr},
        // Header lines cannot be smuggled in; unknown and dangerous names are ignored.
        {"mailto:joe@example.com?subject=Hi%0D%0ABcc:%20spy@example.com&from=boss@example.com"
         "&attach=/etc/passwd",
         "joe@example.com", nullptr, "Hi  Bcc: spy@example.com", nullptr},
    };
    for (const Case& c : cases) {
        std::optional<CompositionFields> fields = ParseMailtoUrl(c.url);
        ASSERT_TRUE(fields) << c.url;
        EXPECT_EQ(fields->to.value_or("(none)"), c.to ? c.to : "(none)") << c.url;
        EXPECT_EQ(fields->cc.value_or("(none)"), c.cc ? c.cc : "(none)") << c.url;
        EXPECT_EQ(fields->subject.value_or("(none)"), c.subject ? c.subject : "(none)") << c.url;
        EXPECT_EQ(fields->body.value_or("(none)"), c.body ? c.body : "(none)") << c.url;
        // Checked for every row, as these three fields stay unset whatever the link says.
        EXPECT_FALSE(fields->from) << c.url;
        EXPECT_FALSE(fields->attachments) << c.url;
        EXPECT_FALSE(fields->bcc) << c.url;
    }
}

// The colon is part of the test, so the bare word "mailto" does not qualify.
TEST(Mailto, OtherTextIsNoMailtoUrl) {
    EXPECT_FALSE(IsMailtoUrl("/home/joe/mail"));
    EXPECT_FALSE(IsMailtoUrl("mailto"));
    EXPECT_TRUE(IsMailtoUrl("mailto:"));
    EXPECT_FALSE(ParseMailtoUrl("http://example.com"));
    // A link without an address is still valid: it yields fields with To unset, not empty.
    ASSERT_TRUE(ParseMailtoUrl("mailto:"));
    EXPECT_FALSE(ParseMailtoUrl("mailto:")->to);
}

}  // namespace
}  // namespace nollex
