// links: nollex_core
// The recorded windows list as the settings file keeps it: each kind's
// entry read back as written, a damaged or hostile list read without harm
// (what cannot be trusted is skipped, never cut or guessed), the list ending
// at its first gap, and the section rewritten whole in the settings file's
// atomic save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "core/window_records.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

WindowRecord Make(int kind, RecordedState state = RecordedState::Normal) {
    WindowRecord record;
    record.kind = kind;
    record.state = state;
    return record;
}

TEST(WindowRecords, EachKindIsWrittenInItsFormAndReadBackAsItWas) {
    WindowRecord in = Make(1, RecordedState::Maximized);
    in.mailbox = "In";
    WindowRecord folder = Make(2);
    folder.directory = "WORK.FOL/OLD.FOL/";
    folder.mailbox = "Projects, old";  // a comma of its own
    WindowRecord reading = Make(3);
    reading.mailbox = "Out";
    reading.index = 3;
    WindowRecord composition = Make(4, RecordedState::Minimized);
    composition.directory = "WORK.FOL/";
    composition.mailbox = "a,b,c";
    composition.index = 12;
    WindowRecord alternate = Make(7);
    alternate.signature = 2;
    WindowRecord text = Make(13);
    text.path = "/home/user/notes, drafts/todo.txt";

    const struct {
        WindowRecord record;
        std::string stored;
    } cases[] = {
        {in, "1,64,,In"},        {folder, "2,0,WORK.FOL\\OLD.FOL\\,Projects, old"},
        {reading, "3,0,,Out,3"}, {composition, "4,128,WORK.FOL\\,a,b,c,12"},
        {Make(5), "5,0"},        {Make(6), "6,0"},
        {Make(7), "7,0,1"},      {alternate, "7,0,2"},
        {Make(8), "8,0"},        {Make(9, RecordedState::Maximized), "9,64"},
        {Make(10), "10,0"},      {text, "13,0,/home/user/notes, drafts/todo.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(FormatWindowRecord(c.record), c.stored);
        EXPECT_EQ(ParseWindowRecord(c.stored), c.record);
    }
}

TEST(WindowRecords, LenientFormsOfAnEntryAreTakenAsTheyMean) {
    const struct {
        std::string stored;
        std::string meant;  // the entry written again
    } cases[] = {
        // Folders with '/' (a hand-edited file) or without the final separator.
        {"1,0,WORK.FOL/,Lists", "1,0,WORK.FOL\\,Lists"},
        {"1,0,WORK.FOL,Lists", "1,0,WORK.FOL\\,Lists"},
        // Blanks round the numbers.
        {" 3 , 64 ,,Out, 7 ", "3,64,,Out,7"},
        // Only the two state bits count; both at once is no state.
        {"1,65,,In", "1,64,,In"},
        {"1,192,,In", "1,0,,In"},
        {"1,384,,In", "1,128,,In"},
        // The signature: anything but 2 is the first one.
        {"7,0", "7,0,1"},
        {"7,0,9", "7,0,1"},
        {"7,0,x", "7,0,1"},
        {"7,0,2,extra", "7,0,2"},
        // Kinds without an object ignore what follows.
        {"6,0,junk", "6,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        std::optional<WindowRecord> record = ParseWindowRecord(c.stored);
        ASSERT_TRUE(record);
        EXPECT_EQ(FormatWindowRecord(*record), c.meant);
    }
}

TEST(WindowRecords, DamagedEntriesAreSkipped) {
    const std::string overLong = "13,0,/" + std::string(kMaxWindowRecord, 'a');
    const char* const cases[] = {
        "",
        "1",           // no state
        "1,",          // an empty state
        "x,0",         // kind not a number
        "1,y,,In",     // state not a number
        "-1,0",        // a negative kind
        "3x,0,,In,1",  // trailing junk after a number
        "99999999999999999999,0",
        "0,0",   // no window
        "11,0",  // the filter report and the trace window are not reopened
        "12,64",
        "14,0",  // unknown kinds
        "255,0",
        // Mailboxes: no directory-and-name pair, an empty name.
        "1,0",
        "1,0,In",
        "2,0,,",
        // Messages: no index, an index that is no number.
        "3,0,,In",
        "3,0,,In,",
        "3,0,,In,-1",
        "4,0,,Out,two",
        "3,0,,,4",
        "3,0,,In,99999999999999999999999",
        // Directories that lead out of the mail directory.
        "1,0,\\etc\\,passwd",
        "1,0,/tmp/,In",
        "1,0,..\\,In",
        "1,0,WORK.FOL\\..\\..\\,In",
        "1,0,.\\,In",
        "1,0,WORK.FOL\\\\OLD.FOL\\,In",
        // Text files by relative path or none.
        "13,0",
        "13,0,",
        "13,0,notes.txt",
        "13,0,C:\\notes.txt",
    };
    for (const char* stored : cases) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(ParseWindowRecord(stored), std::nullopt);
    }
    EXPECT_EQ(ParseWindowRecord(overLong), std::nullopt);
    EXPECT_EQ(ParseWindowRecord(std::string("13,0,/tmp/a\0b", 13)), std::nullopt);
}

class WindowRecordsFile : public ::testing::Test {
protected:
    TestEnvironment env;
};

TEST_F(WindowRecordsFile, TheListIsReadInOrderSkippingDamageAndEndsAtTheFirstGap) {
    env.writeFile("NOLLEX.INI",
                  "[Open Windows]\r\n"
                  "OpenWindow1=1,64,,In\r\n"
                  "OpenWindow2=12,0\r\n"      // not reopened
                  "OpenWindow3=3,0,,Out\r\n"  // damaged
                  "OpenWindow4=" +
                      std::string(kMaxWindowRecord + 10, '9') +
                      "\r\n"
                      "OpenWindow5=10,128\r\n"
                      "OpenWindow7=6,0\r\n"  // after the gap
                      "[Configurations]\r\n"
                      "POPAccount=me@example.org\r\n");
    SetSettingsFile(std::nullopt);
    const std::vector<WindowRecord> records = ReadWindowRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(FormatWindowRecord(records[0]), "1,64,,In");
    EXPECT_EQ(FormatWindowRecord(records[1]), "10,128");

    env.writeFile("NOLLEX.INI",
                  "[Open Windows]\r\nOpenWindow1=5,0\r\nOpenWindow2=\r\nOpenWindow3=6,0\r\n");
    SetSettingsFile(std::nullopt);
    ASSERT_EQ(ReadWindowRecords().size(), 1u);
}

TEST_F(WindowRecordsFile, WritingReplacesTheWholeSectionAtTheNextSave) {
    env.writeFile("NOLLEX.INI",
                  "[Open Windows]\r\n"
                  "OpenWindow1=1,0,,Trash\r\n"
                  "OpenWindow2=5,0\r\n"
                  "OpenWindow3=6,0\r\n"
                  "[Configurations]\r\n"
                  "POPAccount=me@example.org\r\n");
    SetSettingsFile(std::nullopt);

    WindowRecord in = Make(1, RecordedState::Maximized);
    in.mailbox = "In";
    WindowRecord tooLong = Make(13);
    tooLong.path = "/" + std::string(kMaxWindowRecord, 'x');
    WindowRecord broken = Make(13);
    broken.path = "/tmp/two\r\nlines";
    WindowRecord reading = Make(3);
    reading.mailbox = "Out";
    reading.index = 3;
    // The ones that could not be read back leave no gap behind them.
    WriteWindowRecords({in, tooLong, broken, reading});

    // Kept in memory until the save, and seen by the reads that follow.
    EXPECT_NE(env.readFile("NOLLEX.INI").find("OpenWindow3=6,0"), std::string::npos);
    ASSERT_EQ(ReadWindowRecords(), (std::vector<WindowRecord>{in, reading}));

    ASSERT_TRUE(SaveSettings());
    std::string file = env.readFile("NOLLEX.INI");
    EXPECT_NE(file.find("[Open Windows]\r\n"
                        "OpenWindow1=1,64,,In\r\n"
                        "OpenWindow2=3,0,,Out,3\r\n"),
              std::string::npos)
        << file;
    EXPECT_EQ(file.find("OpenWindow3"), std::string::npos) << file;
    EXPECT_EQ(file.find("Trash"), std::string::npos) << file;
    EXPECT_NE(file.find("[Configurations]\r\nPOPAccount=me@example.org\r\n"), std::string::npos);

    // An empty list leaves no section at all.
    WriteWindowRecords({});
    ASSERT_TRUE(SaveSettings());
    file = env.readFile("NOLLEX.INI");
    EXPECT_EQ(file.find("Open Windows"), std::string::npos) << file;
    EXPECT_NE(file.find("POPAccount=me@example.org"), std::string::npos);
}

}  // namespace
}  // namespace nollex
