// links: nollex_nicknames nollex_message nollex_store nollex_core
// vCard files: cards of versions 2.1, 3.0 and 4.0 as address books write
// them (folded lines, escapes, groups, parameters), the files refused whole
// with the line at fault, contacts made into nicknames, the cards written
// byte for byte, and a database carried through a file into another intact.

#include <gtest/gtest.h>

#include "nicknames/vcard.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

// A card of each version in the forms other programs write: a 4.0 card with
// a group, quoted parameters holding a colon and a folded note; a 3.0 card
// with LF line ends, escapes and a large photo; a 2.1 card with a
// quoted-printable note over a soft line break.
constexpr std::string_view kSample =
    "BEGIN:VCARD\r\n"
    "VERSION:4.0\r\n"
    "FN:Doe\\, Jane\r\n"
    "N:Doe;Jane;;;\r\n"
    "NICKNAME:janie,JD\r\n"
    "item1.EMAIL;TYPE=\"work,internet\";LABEL=\"Office: 2nd floor\":jane@example.org\r\n"
    "email;type=home:jane.doe@home.example\r\n"
    "NOTE:Met at the conference\\, 2026.\\nLikes tea\\; not coffee.\\\\ And a\r\n"
    "  long line folded in the middle.\r\n"
    "END:VCARD\r\n"
    "\r\n"
    "begin:vcard\n"
    "version:3.0\n"
    "fn:Bob Stone\n"
    "email;type=INTERNET:mailto:bob@example.com\n"
    "photo;encoding=b;type=JPEG:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
    " AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
    "end:vcard\n"
    "BEGIN:VCARD\r\n"
    "VERSION:2.1\r\n"
    "FN:Zo\xC3\xAB\r\n"
    "EMAIL;PREF;INTERNET:zoe@example.net\r\n"
    "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:caf=C3=A9 =\r\n"
    "au lait=0D=0Asecond line\r\n"
    "END:VCARD\r\n";

// One parse covers all three versions, so state left over from one card, such as LF line ends or
// an encoding, would show in the next. Property names and the BEGIN and END marks match in any
// letter case, and the group prefix in "item1.EMAIL" is not part of the name.
TEST(VCardReader, ReadsCardsOfEveryVersion) {
    const VCardParse parse = ParseVCards(kSample);
    ASSERT_EQ(parse.problem, VCardProblem::None) << parse.line;
    ASSERT_EQ(parse.contacts.size(), 3u);
    const VCardContact& jane = parse.contacts[0];
    EXPECT_EQ(jane.line, 1);
    EXPECT_EQ(jane.formattedName, "Doe, Jane");
    EXPECT_EQ(jane.nicknames, (std::vector<std::string>{"janie", "JD"}));
    // The colon inside the quoted LABEL does not end the parameters; the value starts after the
    // first colon outside quotes. Addresses keep the order of the file.
    EXPECT_EQ(jane.emails, (std::vector<std::string>{"jane@example.org", "jane.doe@home.example"}));
    ASSERT_EQ(jane.notes.size(), 1u);
    // Unfolding removes the line break and one space. The continuation starts with two, so the
    // second remains as the gap in "a long". An escaped n becomes CRLF, the line end that notes
    // use here.
    EXPECT_EQ(jane.notes[0],
              "Met at the conference, 2026.\r\nLikes tea; not coffee.\\ And a long line folded in "
              "the middle.");
    const VCardContact& bob = parse.contacts[1];
    EXPECT_EQ(bob.line, 12);
    EXPECT_EQ(bob.formattedName, "Bob Stone");
    EXPECT_TRUE(bob.nicknames.empty());
    // The parser keeps the value as written. The "mailto:" is taken off later, by
    // NicknameFromContact.
    EXPECT_EQ(bob.emails, (std::vector<std::string>{"mailto:bob@example.com"}));
    const VCardContact& zoe = parse.contacts[2];
    EXPECT_EQ(zoe.formattedName, "Zo\xC3\xAB");
    ASSERT_EQ(zoe.notes.size(), 1u);
    // The "=" at the line's end is a soft break and joins the two lines with nothing between them;
    // the space before it is part of the text. Then =C3=A9 gives the two bytes of é and =0D=0A
    // gives a CRLF.
    EXPECT_EQ(zoe.notes[0], "caf\xC3\xA9 au lait\r\nsecond line");
}

// Which line is at fault depends on the problem: a missing END is reported at the BEGIN left open,
// a nested BEGIN at the inner one, and a value that is too long at the line where its property
// starts.
TEST(VCardReader, RefusesABrokenFileWholeAtTheLineAtFault) {
    // Ten bytes over the limit for the value alone, so the case does not depend on whether "NOTE:"
    // is counted too.
    const std::string big(VCardValueLimit + 10, 'x');
    struct Case {
        std::string text;
        VCardProblem problem;
        int line;
    };
    const Case cases[] = {
        {"BEGIN:VCARD\r\nFN:a\r\nEMAIL:a@x\r\n", VCardProblem::MissingEnd, 1},
        {"BEGIN:VCARD\r\nFN:a\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:b\r\n", VCardProblem::MissingEnd,
         4},
        {"BEGIN:VCARD\r\nBEGIN:VCARD\r\nEND:VCARD\r\n", VCardProblem::NestedBegin, 2},
        {"END:VCARD\r\n", VCardProblem::UnmatchedEnd, 1},
        {"FN:loose\r\n", VCardProblem::OutsideCard, 1},
        {"just some text\r\n", VCardProblem::OutsideCard, 1},
        {"BEGIN:VCARD\r\nno colon here\r\nEND:VCARD\r\n", VCardProblem::NoColon, 2},
        {"BEGIN:VCARD\r\nFN:ok\r\nNOTE:" + big + "\r\nEND:VCARD\r\n", VCardProblem::LineTooLong, 3},
        // Folded into many short lines, the same note is just as long.
        {"BEGIN:VCARD\r\nNOTE:" + std::string(VCardValueLimit / 2, 'y') + "\r\n " +
             std::string(VCardValueLimit / 2 + 10, 'y') + "\r\nEND:VCARD\r\n",
         VCardProblem::LineTooLong, 2},
    };
    for (const Case& c : cases) {
        const VCardParse parse = ParseVCards(c.text);
        EXPECT_EQ(parse.problem, c.problem) << c.text.substr(0, 60);
        EXPECT_EQ(parse.line, c.line) << c.text.substr(0, 60);
        EXPECT_TRUE(parse.contacts.empty());
    }
    // A property nobody keeps may be of any size; a blank file holds nothing.
    const std::string photo =
        "BEGIN:VCARD\r\nFN:p\r\nPHOTO:" + std::string(8 * VCardValueLimit, 'A') +
        "\r\nEMAIL:p@x.org\r\nEND:VCARD\r\n";
    // The address stands after the photo, so finding it proves that the reader passed over the
    // large value and took up the card again at the right place.
    const VCardParse parse = ParseVCards(photo);
    EXPECT_EQ(parse.problem, VCardProblem::None);
    ASSERT_EQ(parse.contacts.size(), 1u);
    EXPECT_EQ(parse.contacts[0].emails, std::vector<std::string>{"p@x.org"});
    EXPECT_TRUE(ParseVCards("\r\n\r\n").contacts.empty());
    EXPECT_EQ(ParseVCards("\r\n\r\n").problem, VCardProblem::None);
}

// The name comes from the first nickname that is not blank, then from the formatted name, then
// from the part of the address before the @. Addresses are joined with CRLF, each with the
// formatted name in front, quoted when it holds a comma.
TEST(VCardContacts, BecomeNicknamesThatKeepTheNameRules) {
    struct Case {
        VCardContact contact;
        // Empty when the contact yields no nickname at all, as when it has no address or a blank
        // one.
        std::optional<ContactNickname> made;
    };
    auto contact = [](std::string fn, std::vector<std::string> nicknames,
                      std::vector<std::string> emails) {
        VCardContact c;
        c.formattedName = std::move(fn);
        c.nicknames = std::move(nicknames);
        c.emails = std::move(emails);
        return c;
    };
    // With the addresses field set, its text is taken over unchanged and the emails are ignored.
    // That is how a list that mixes nicknames and full addresses survives a trip through a file.
    VCardContact exact = contact("Team", {"team"}, {"ignored@x.org"});
    exact.addresses = "ann\r\nops, \"Doe, Jane\" <jane@example.org>";
    VCardContact noted = contact("Al", {}, {"al@x.org"});
    noted.notes = {"one", "two"};
    // Spaces are treated differently in the two fields: "Bob  Stone" becomes a name with a single
    // space, while the address keeps both. For the length rule, sixteen é are 32 bytes, so fifteen
    // remain, exactly 30.
    const Case cases[] = {
        {contact("Doe, Jane", {"", " janie "}, {"jane@example.org", "j@home.example"}),
         ContactNickname{"janie",
                         "\"Doe, Jane\" <jane@example.org>\r\n\"Doe, Jane\" <j@home.example>", ""}},
        {contact("Bob  Stone", {}, {"mailto:bob@example.com"}),
         ContactNickname{"Bob Stone", "Bob  Stone <bob@example.com>", ""}},
        {contact("", {}, {"kim.lee@example.com"}),
         ContactNickname{"kim.lee", "kim.lee@example.com", ""}},
        // Commas and control characters are no part of a name; 30 bytes at
        // most, never cut inside a character.
        {contact("A very long name, longer than thirty", {}, {"v@x.org"}),
         ContactNickname{"A very long name longer than t",
                         "\"A very long name, longer than thirty\" "
                         "<v@x.org>",
                         ""}},
        {contact("x",
                 {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                  "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
                 {"e@x.org"}),
         ContactNickname{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                         "x <e@x.org>", ""}},
        // An address that would split or break a header line is dropped.
        {contact("Eve", {}, {"a@x.org, b@y.org", "c@x.org\r\nBcc: d@y.org", "ok@x.org"}),
         ContactNickname{"Eve", "Eve <ok@x.org>", ""}},
        {contact("Nobody", {}, {}), std::nullopt},
        {contact("", {}, {"  "}), std::nullopt},
        {exact, ContactNickname{"team", "ann\r\nops, \"Doe, Jane\" <jane@example.org>", ""}},
        {noted, ContactNickname{"Al", "Al <al@x.org>", "one\r\ntwo"}},
    };
    for (const Case& c : cases) {
        std::optional<ContactNickname> made = NicknameFromContact(c.contact);
        // Stops before a missing result could be dereferenced. Past this check both sides are
        // either set or empty, so testing one is enough below.
        ASSERT_EQ(made.has_value(), c.made.has_value()) << c.contact.formattedName;
        if (!made)
            continue;
        EXPECT_EQ(made->name, c.made->name);
        EXPECT_EQ(made->addresses, c.made->addresses);
        EXPECT_EQ(made->notes, c.made->notes);
    }
}

// Builds a record with its texts already in memory, so the writer can be tried without a database.
// Notes left out are an empty string here, and the writer then puts out no NOTE line.
NicknamePtr Record(std::string name, std::string addresses, std::string notes = {}) {
    auto record = std::make_shared<Nickname>();
    record->name = std::move(name);
    record->addresses = std::move(addresses);
    record->notes = std::move(notes);
    return record;
}

TEST(VCardWriter, WritesFoldedEscapedCards) {
    // "NOTE:" is 5 bytes, "Café " is 6 and the n's are 63, which makes 74. The next é would take
    // bytes 75 and 76, so the first line must stop at 74 and the é moves whole to the
    // continuation.
    const std::string long_note = "Caf\xC3\xA9 " + std::string(63, 'n') + "\xC3\xA9tude";
    // The "jane" inside the team record has no @ and gets no EMAIL line. It is still kept in
    // X-NOLLEX-ADDRESSES, which holds the address text in full. The comma within the parentheses
    // does not split the night address.
    const std::string written =
        WriteVCards({Record("jane", "\"Doe, Jane\" <jane@example.org>", "Tea; no milk\r\nok"),
                     Record("team", "jane\r\nops@example.org, (Ops, night) night@example.org"),
                     Record("long", "l@x.org", long_note)});
    const std::string expected =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Doe\\, Jane\r\nNICKNAME:jane\r\n"
        "EMAIL;TYPE=INTERNET:jane@example.org\r\nNOTE:Tea\\; no milk\\nok\r\n"
        "X-NOLLEX-ADDRESSES:\"Doe\\, Jane\" <jane@example.org>\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:team\r\nNICKNAME:team\r\n"
        "EMAIL;TYPE=INTERNET:ops@example.org\r\nEMAIL;TYPE=INTERNET:night@example.org\r\n"
        "X-NOLLEX-ADDRESSES:jane\\nops@example.org\\, (Ops\\, night) night@example.org\r\n"
        "END:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:long\r\nNICKNAME:long\r\n"
        "EMAIL;TYPE=INTERNET:l@x.org\r\n"
        // 75 bytes would end inside the second é: the line is cut before it.
        "NOTE:Caf\xC3\xA9 " +
        std::string(63, 'n') +
        "\r\n \xC3\xA9tude\r\n"
        "X-NOLLEX-ADDRESSES:l@x.org\r\nEND:VCARD\r\n";
    EXPECT_EQ(written, expected);
    // Measures each physical line without its CRLF; the space that opens a continuation counts
    // towards the 75. The check for npos must come first, since npos + 2 would wrap round to 1 and
    // the loop would start over. It also demands that the last line ends in CRLF.
    for (std::size_t at = 0, end; at < written.size(); at = end + 2) {
        end = written.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - at, 75u);
    }
}

TEST(VCardFiles, CarryADatabaseIntoAnotherIntact) {
    TestEnvironment from;
    NicknameDatabase source(from.dataDir());
    ASSERT_EQ(source.LoadIndex(), 1);
    ASSERT_TRUE(source.Add("jane", "\"Doe, Jane\" <jane@example.org>", "line one\r\nline two"));
    ASSERT_TRUE(source.Add("team", "jane\r\nops@example.org"));
    // The name holds two characters that need escaping, and the note is long enough to be folded
    // several times, so both must be undone exactly on the way back.
    ASSERT_TRUE(source.Add("odd;name\\", "x@y.org", std::string(300, 'z')));
    ASSERT_EQ(source.Save(), 1);
    source.Unload();
    const std::string path = from.dataDir() + "book.vcf";
    // An empty selection exports the whole database, hence 3.
    ASSERT_EQ(ExportVCards(source, {}, path), 3);

    TestEnvironment to;
    NicknameDatabase target(to.dataDir());
    ASSERT_EQ(target.LoadIndex(), 1);
    // Differs from the exported "team" in case alone. Names are compared without regard to case,
    // so the import must leave this record as it is and report the file's one as existing.
    ASSERT_TRUE(target.Add("TEAM", "kept@example.org"));
    ASSERT_EQ(target.Save(), 1);
    VCardImport report;
    ASSERT_EQ(ImportVCardFile(target, path, report), 1);
    EXPECT_EQ(report.added, 2);
    EXPECT_EQ(report.existing, std::vector<std::string>{"team"});
    target.Unload();
    // The test does not call Save after the import, so the records read back here must have been
    // stored by the import itself.
    ASSERT_EQ(target.LoadIndex(), 1);
    for (const char* name : {"jane", "odd;name\\"}) {
        NicknamePtr original = source.Find(name);
        NicknamePtr copy = target.Find(name);
        ASSERT_TRUE(original && copy) << name;
        // The texts are loaded before the comparison because addresses is dereferenced below.
        // Notes may be absent, and absent counts as equal to empty.
        ASSERT_EQ(source.LoadTexts(*original), 1);
        ASSERT_EQ(target.LoadTexts(*copy), 1);
        EXPECT_EQ(*copy->addresses, *original->addresses);
        EXPECT_EQ(copy->notes.value_or(""), original->notes.value_or(""));
    }
    EXPECT_EQ(target.AddressesOf("team"), std::optional<std::string>("kept@example.org"));
}

TEST(VCardFiles, ABadFileChangesNothing) {
    TestEnvironment env;
    NicknameDatabase database(env.dataDir());
    ASSERT_EQ(database.LoadIndex(), 1);
    ASSERT_TRUE(database.Add("keep", "keep@example.org"));
    ASSERT_EQ(database.Save(), 1);
    // Both files are kept as they are after the save, to be compared byte for byte once all the
    // imports have failed.
    const std::string text = env.readFile("NNDBASE.TXT");
    const std::string index = env.readFile("NNDBASE.TOC");
    struct Case {
        const char* file;
        const char* bytes;
        const char* said;
    };
    // The parser finds no problem in a file without cards, but the import refuses it with a
    // message of its own.
    const Case cases[] = {
        {"cut.vcf", "BEGIN:VCARD\r\nFN:a\r\nEMAIL:a@x.org\r\n", "line 1: the card"},
        {"empty.vcf", "", "holds no vCards"},
    };
    for (const Case& c : cases) {
        env.writeFile(c.file, c.bytes);
        // Alerts pile up in the environment, so they are cleared for each case; the count of one
        // then shows that this import spoke exactly once.
        env.ui().alerts.clear();
        VCardImport report;
        EXPECT_EQ(ImportVCardFile(database, env.dataDir() + c.file, report), -1);
        ASSERT_EQ(env.ui().alerts.size(), 1u) << c.file;
        const std::string& said = env.ui().alerts[0].request.message;
        EXPECT_NE(said.find(c.file), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(report.added, 0);
    }
    env.ui().alerts.clear();
    VCardImport report;
    EXPECT_EQ(ImportVCardFile(database, env.dataDir() + "missing.vcf", report), -1);
    EXPECT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_EQ(env.readFile("NNDBASE.TXT"), text);
    EXPECT_EQ(env.readFile("NNDBASE.TOC"), index);
    // The list in memory must be unchanged as well, not just the files.
    EXPECT_EQ(database.list().size(), 1u);
}

}  // namespace
}  // namespace nollex
