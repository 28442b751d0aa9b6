// links: nollex_core
// The settings store and its file: absent versus empty keys, site defaults,
// quoting and escapes, what a save writes (and when it writes nothing), and
// the direct access to other sections.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/directories.h"
#include "core/profile.h"
#include "core/settings.h"
#include "core/strings.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::ReadWholeFile;
using test::TestEnvironment;
using test::WriteWholeFile;

// Identifies one state of a file on disk, so a test can tell an untouched file from one rewritten
// with the same bytes.
struct Stamp {
    // Changes when a new file is renamed over the old one, even if the contents are equal.
    ino_t inode = 0;
    // Catches a write in place, which keeps the inode.
    std::int64_t modifiedNs = 0;
};

// A file that cannot be examined gives an all-zero stamp. Seconds and nanoseconds are joined into
// one number: 2 s and 5 ns become 2000000005.
Stamp StampOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return {};
    return {info.st_ino, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

std::vector<std::string> DirectoryEntries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // The directory iterator promises no order, so the names are sorted to make them comparable
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Each test puts a settings file in a data directory of its own, restarts the store on it, and
// then checks both what the store returns and the exact bytes a save leaves. Restarting matters
// after a save too, since a cached value would hide a mistake in the file.
class SettingsTest : public ::testing::Test {
protected:
    TestEnvironment env;
    std::string ini() const { return env.path("NOLLEX.INI"); }

    // Writes the settings file and starts the store over on it.
    void useFile(const std::string& content) {
        // The file is put in place first, so the restarted store cannot meet the previous
        // contents.
        env.writeFile("NOLLEX.INI", content);
        SetSettingsFile(std::nullopt);
    }
    // Forgets every cached value and reads the file again.
    void reload() { SetSettingsFile(std::nullopt); }
};

// A key that is present but empty counts as set: SMTPPort gives an empty text and the number 0.
// POPPort has no line at all and falls back to its built-in 110.
TEST_F(SettingsTest, AbsentKeysTakeTheDefaultAndEmptyKeysOverrideIt) {
    useFile("[Configurations]\r\nSMTPPort=\r\nPOPAccount=ann@example.org\r\n");
    EXPECT_EQ(GetSetting(SettingId::SMTPPort), "");
    EXPECT_EQ(GetSettingInt(SettingId::SMTPPort), 0);
    EXPECT_EQ(GetSetting(SettingId::POPPort), "110");
    EXPECT_EQ(GetSettingInt(SettingId::POPPort), 110);
    EXPECT_EQ(GetSetting(SettingId::POPAccount), "ann@example.org");
    EXPECT_EQ(GetSetting(SettingId::RealName), "");  // no default at all
}

// A value is looked up in the user's file, then in the site's file, then among the built-in
// defaults. Saves go to the user's file alone.
TEST_F(SettingsTest, SiteDefaultsFillKeysTheSettingsFileLacksAndAreNeverWritten) {
    const std::string program = test::MakeTempDirectory("nollex-program");
    WriteWholeFile(
        program + "DNOLLEX.INI",
        "[Configurations]\r\nPOPPort=995\r\nSMTPPort=2525\r\n[Switches]\r\nSendMIME=1\r\n");
    // The second directory is the one searched for site defaults; the data directory stays where
    // the user's file is.
    SetDirectoriesForTest(env.dataDir(), program, env.dataDir());
    useFile("[Configurations]\r\nSMTPPort=587\r\n");
    EXPECT_EQ(SiteDefaultsFilePath(), program + "DNOLLEX.INI");

    EXPECT_EQ(GetSettingInt(SettingId::SMTPPort), 587);  // the user's file wins
    EXPECT_EQ(GetSettingInt(SettingId::POPPort), 995);   // the site's value over the built-in
    EXPECT_EQ(GetSettingInt(SettingId::SendMIME), 1);

    const std::string before = ReadWholeFile(ini());
    const Stamp stamp = StampOf(ini());
    // Values taken from the site must not count as changes. If they did, this save would copy them
    // into the user's file and later changes by the site would no longer reach that user.
    EXPECT_TRUE(SaveSettings());
    EXPECT_EQ(ReadWholeFile(ini()), before);
    EXPECT_EQ(StampOf(ini()).inode, stamp.inode);

    // Setting 0 over the site's 1 is a real change, so it goes to the user's file. The section is
    // not there yet and is added at the end after a blank line.
    ASSERT_TRUE(SetSettingInt(SettingId::SendMIME, 0));
    EXPECT_TRUE(SaveSettings());
    EXPECT_EQ(ReadWholeFile(program + "DNOLLEX.INI"),
              "[Configurations]\r\nPOPPort=995\r\nSMTPPort=2525\r\n[Switches]\r\nSendMIME=1\r\n");
    EXPECT_EQ(ReadWholeFile(ini()),
              "[Configurations]\r\nSMTPPort=587\r\n\r\n[Switches]\r\nSendMIME=0\r\n");
    test::RemoveTree(program);
}

// A missing site file is no error: its path is reported as empty and lookups go on to the built-in
// values.
TEST_F(SettingsTest, NoSiteDefaultsFileMeansNoSiteValues) {
    useFile("");
    EXPECT_EQ(SiteDefaultsFilePath(), "");
    EXPECT_EQ(GetSetting(SettingId::POPPort), "110");
}

// Outer blanks go first, then one pair of equal quotes, and what is inside is left alone. Quoted "
// kept  " therefore keeps its blanks, and a text in two pairs keeps the inner one. A single quote
// character has no partner and stays.
TEST_F(SettingsTest, ValuesAreTrimmedAndLoseOnePairOfQuotes) {
    struct Case {
        const char* stored;
        const char* expected;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"  spaced  \t", "spaced"},
        {"\"  kept  \"", "  kept  "},
        {"'single'", "single"},
        {"\"\"quoted twice\"\"", "\"quoted twice\""},
        {"\"unbalanced", "\"unbalanced"},
        {"'mixed\"", "'mixed\""},
        {"\"", "\""},
        {"\"\"", ""},
        {"a = b", "a = b"},
        {"\x7f\x7f", "\x7f\x7f"},  // a value, not a marker for absence
    };
    for (const Case& c : cases) {
        useFile(std::string("[Configurations]\r\nRealName=") + c.stored + "\r\n");
        EXPECT_EQ(GetSetting(SettingId::RealName), c.expected) << "stored: " << c.stored;
    }
}

// The change is written into the line that was found, with the spelling the user gave to the
// section and key. A second smtpport line in another case would leave two values for one setting.
TEST_F(SettingsTest, SectionsAndKeysMatchIgnoringCaseAndChangesGoToTheExistingLine) {
    useFile("[configurations]\r\nsmtpport=587\r\n[SWITCHES]\r\nUSEQP=0\r\n");
    EXPECT_EQ(GetSettingInt(SettingId::SMTPPort), 587);
    EXPECT_EQ(GetSettingInt(SettingId::UseQP), 0);
    ASSERT_TRUE(SetSettingInt(SettingId::SMTPPort, 465));
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadWholeFile(ini()),
              "[configurations]\r\nsmtpport=465\r\n[SWITCHES]\r\nUSEQP=0\r\n");
}

// Reading trims blanks and removes a pair of quotes, so a save must add a pair wherever that would
// damage the value. 'looks quoted' would come back without its quotes; quotes in the middle are
// not at risk and are written as they are.
TEST_F(SettingsTest, ValuesWithOuterBlanksOrOuterQuotesAreWrittenQuotedAndReadBack) {
    useFile("");
    const std::string values[] = {" Ann ",          " lead",    "trail ",           "\ttab",
                                  "'looks quoted'", "\"also\"", "in \"the\" middle"};
    for (const std::string& value : values) {
        ASSERT_TRUE(SetSetting(SettingId::RealName, value));
        ASSERT_TRUE(SaveSettings());
        // Drops the cache, so the comparison tests the file and not the value just set.
        reload();
        EXPECT_EQ(GetSetting(SettingId::RealName), value);
    }
    ASSERT_TRUE(SetSetting(SettingId::RealName, " Ann "));
    ASSERT_TRUE(SaveSettings());
    EXPECT_NE(ReadWholeFile(ini()).find("RealName=\" Ann \"\r\n"), std::string::npos);
    ASSERT_TRUE(SetSetting(SettingId::RealName, "in \"the\" middle"));
    ASSERT_TRUE(SaveSettings());
    EXPECT_NE(ReadWholeFile(ini()).find("RealName=in \"the\" middle\r\n"), std::string::npos);
}

// A set is compared with the value in effect, whether that comes from the file or is a default.
// Equal values leave the store unchanged, and the save then does not touch the disk.
TEST_F(SettingsTest, SettingTheCurrentValueWritesNothing) {
    const std::string content = "; mine\n[Configurations]\nSMTPPort=587\nRealName=Ann\n";
    useFile(content);
    const Stamp stamp = StampOf(ini());
    EXPECT_TRUE(SetSetting(SettingId::RealName, "Ann"));
    EXPECT_TRUE(SetSettingInt(SettingId::SMTPPort, 587));
    EXPECT_TRUE(SetSettingInt(SettingId::POPPort, 110));  // the default, not in the file
    EXPECT_TRUE(SaveSettings());
    EXPECT_EQ(ReadWholeFile(ini()), content);  // LF line ends and all
    EXPECT_EQ(StampOf(ini()).inode, stamp.inode);
    // The inode rules out a replaced file and the time rules out one written in place; equal
    // contents alone would show neither.
    EXPECT_EQ(StampOf(ini()).modifiedNs, stamp.modifiedNs);
}

// Reading a default does not make it a change, so saving afterwards must not create a file.
TEST_F(SettingsTest, NoFileIsCreatedWhenNothingChanged) {
    SetSettingsFile(std::nullopt);
    (void)GetSetting(SettingId::POPPort);
    EXPECT_TRUE(SaveSettings());
    EXPECT_FALSE(std::filesystem::exists(ini()));
}

TEST_F(SettingsTest, SettingTheDefaultOverADifferentFileValueIsAChange) {
    useFile("[Configurations]\r\nSMTPPort=587\r\n");
    // Nothing has been read yet, so the set itself must look at the file first. Compared only with
    // the built-in 25 it would seem to change nothing, and 587 would be back after the reload.
    ASSERT_TRUE(SetSettingInt(SettingId::SMTPPort, 25));  // before any read
    ASSERT_TRUE(SaveSettings());
    reload();
    EXPECT_EQ(GetSettingInt(SettingId::SMTPPort), 25);
}

TEST_F(SettingsTest, LongValuesAndLineBreaksSurviveSaveAndReload) {
    useFile("");
    const std::string longValue(5000, 'x');
    const std::string telnet = "telnet {System} {Port}\r\n";
    EXPECT_EQ(GetSetting(SettingId::TelnetCommand), telnet);  // the built-in default
    ASSERT_TRUE(SetSetting(SettingId::TabooHeaders, longValue));
    ASSERT_TRUE(SetSetting(SettingId::QuoteStart, "line one\r\nline two\nthree\r"));
    // The default cannot be stored directly, because setting a key to the value it already has
    // changes nothing. Saving another value first makes the next set a change that reaches the
    // file.
    ASSERT_TRUE(SetSetting(SettingId::TelnetCommand, "x"));
    ASSERT_TRUE(SaveSettings());
    ASSERT_TRUE(SetSetting(SettingId::TelnetCommand, telnet));
    ASSERT_TRUE(SaveSettings());

    const std::string file = ReadWholeFile(ini());
    // The value's own CR LF is stored as the four characters \r\n, and the real line end follows.
    // Written raw, the break would end the line and cut the value.
    EXPECT_NE(file.find("TelnetCommand=telnet {System} {Port}\\r\\n\r\n"), std::string::npos);
    EXPECT_NE(file.find("QuoteStart=line one\\r\\nline two\\nthree\\r\r\n"), std::string::npos);

    reload();
    EXPECT_EQ(GetSetting(SettingId::TabooHeaders), longValue);
    EXPECT_EQ(GetSetting(SettingId::QuoteStart), "line one\r\nline two\nthree\r");
    EXPECT_EQ(GetSetting(SettingId::TelnetCommand), telnet);
    // A short first read does not cut what later reads see.
    reload();
    // The number is asked for first, on a fresh store, and is 0 because the text starts with no
    // digit. The full 5000 characters must still be there for the read that follows.
    EXPECT_EQ(GetSettingInt(SettingId::TabooHeaders), 0);
    EXPECT_EQ(GetSetting(SettingId::TabooHeaders), longValue);
}

// A backslash is doubled only where a reader would otherwise take it for the start of an escape:
// before r, n or another backslash. C:\mail\in needs no change. Of two backslashes at the end, the
// first is doubled and the last is not, so three are stored.
TEST_F(SettingsTest, BackslashesRoundTripAndStaySingleWhereTheyCan) {
    struct Case {
        std::string value;
        std::string stored;
    };
    const Case cases[] = {
        {"C:\\mail\\in", "C:\\mail\\in"},  // no escape needed
        {"ends\\", "ends\\"},
        {"a\\rb", "a\\\\rb"},  // a literal backslash before 'r'
        {"a\\nb", "a\\\\nb"},
        {"two\\\\", "two\\\\\\"},  // the first of two needs doubling
        {"\\\r", "\\\\\\r"},       // backslash then CR
        {"\r\n", "\\r\\n"},
        {"\\x\\", "\\x\\"},
        {"", ""},
    };
    // Both directions are checked on the bare functions, so an error that encoding and decoding
    // share cannot cancel itself out.
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeProfileValue(c.value), c.stored) << c.value;
        EXPECT_EQ(DecodeProfileValue(c.stored), c.value) << c.stored;
    }
    useFile("");
    // The same values go through the store and the file, where trimming and quoting also apply.
    for (const Case& c : cases) {
        ASSERT_TRUE(SetSetting(SettingId::QuoteEnd, c.value));
        ASSERT_TRUE(SaveSettings());
        reload();
        EXPECT_EQ(GetSetting(SettingId::QuoteEnd), c.value);
    }
}

// Only lines whose values changed are replaced. A new key goes below the last line of its section
// but above the blank line that ends it, and a new section goes to the end of the file. Lines that
// are not understood are kept, down to their trailing blanks.
TEST_F(SettingsTest, ASaveKeepsCommentsUnknownLinesAndLineOrder) {
    useFile(
        "; written by hand\n"
        "[Configurations]\n"
        "POPAccount=ann@example.org\n"
        "Unknown=kept as it is  \n"
        "this line has no equals sign\n"
        "\n"
        "[Someone Else's]\r\n"
        "thing=1\r\n"
        "\n"
        "[Switches]\n"
        "; a comment inside\n"
        "UseQP=1\n");
    ASSERT_TRUE(SetSetting(SettingId::RealName, "Ann Smith"));          // new key, existing section
    ASSERT_TRUE(SetSetting(SettingId::POPAccount, "ann@example.net"));  // existing key
    ASSERT_TRUE(SetSettingInt(SettingId::UseQP, 0));
    ASSERT_TRUE(SetSettingInt(SettingId::LogLevel, 3));  // new section
    ASSERT_TRUE(SaveSettings());
    // Written back with the line ends of its first line.
    EXPECT_EQ(ReadWholeFile(ini()),
              "; written by hand\n"
              "[Configurations]\n"
              "POPAccount=ann@example.net\n"
              "Unknown=kept as it is  \n"
              "this line has no equals sign\n"
              "RealName=Ann Smith\n"
              "\n"
              "[Someone Else's]\n"
              "thing=1\n"
              "\n"
              "[Switches]\n"
              "; a comment inside\n"
              "UseQP=0\n"
              "\n"
              "[Debug]\n"
              "LogLevel=3\n");
}

// Files from other systems end their lines with CR LF, LF or CR alone; each
// reads the same, and a save keeps the file's own line ends.
TEST_F(SettingsTest, EveryLineEndStyleReadsAndIsKeptOnSave) {
    for (std::string end : {"\r\n", "\n", "\r"}) {
        // Prints the control characters as escapes, so a failure message shows which line end was
        // in use.
        SCOPED_TRACE(testing::PrintToString(end));
        useFile("[Configurations]" + end + "POPAccount=ann@example.org" + end + "RealName=Ann" +
                end + "[Switches]" + end + "UseQP=0" + end);
        EXPECT_EQ(GetSetting(SettingId::POPAccount), "ann@example.org");
        EXPECT_EQ(GetSetting(SettingId::RealName), "Ann");
        EXPECT_EQ(GetSettingInt(SettingId::UseQP), 0);
        // The new value is longer than the old one, so the lines after it must move without losing
        // their own ends.
        ASSERT_TRUE(SetSetting(SettingId::RealName, "Ann Smith"));
        ASSERT_TRUE(SaveSettings());
        EXPECT_EQ(ReadWholeFile(ini()), "[Configurations]" + end + "POPAccount=ann@example.org" +
                                            end + "RealName=Ann Smith" + end + "[Switches]" + end +
                                            "UseQP=0" + end);
    }
    // A new file gets CR LF, and starts with plain-text passwords refused.
    std::filesystem::remove(ini());
    // The store still holds values from the deleted file and must forget them before it can start
    // a new one.
    reload();
    ASSERT_TRUE(SetSetting(SettingId::RealName, "Ann"));
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadWholeFile(ini()),
              "[Configurations]\r\nRealName=Ann\r\n\r\n[Switches]\r\n"
              "AllowPlainTextPasswords=0\r\n");
}

TEST_F(SettingsTest, OneSaveIsOneAtomicRewriteAndLeavesNoTemporaryFile) {
    useFile("[Configurations]\r\nSMTPPort=25\r\n");
    // Taken before the changes, to be compared with the file that the save leaves.
    const Stamp before = StampOf(ini());
    ASSERT_TRUE(SetSetting(SettingId::RealName, "Ann"));
    ASSERT_TRUE(SetSettingInt(SettingId::SMTPPort, 587));
    // Three changes in different places are collected and written in one save: one replaces a
    // line, one adds a line and one adds a section.
    ASSERT_TRUE(SetSettingRect(SettingId::MainWindowPosition, {1, 2, 3, 4}));
    ASSERT_TRUE(SaveSettings());
    EXPECT_NE(StampOf(ini()).inode, before.inode);  // replaced by rename, not rewritten in place
    // The listing would show a temporary file left over from the replacement.
    EXPECT_EQ(DirectoryEntries(env.dataDir()), std::vector<std::string>{"NOLLEX.INI"});
    EXPECT_EQ(ReadWholeFile(ini()),
              "[Configurations]\r\nSMTPPort=587\r\nRealName=Ann\r\n\r\n"
              "[Window Position]\r\nMainWindowPosition=1,2,3,4\r\n");
    const Stamp after = StampOf(ini());
    // A successful save marks everything as written, so a second one keeps the same inode.
    ASSERT_TRUE(SaveSettings());  // nothing dirty any more
    EXPECT_EQ(StampOf(ini()).inode, after.inode);
}

// A save applies its changes to the file as it is on disk now, not to the copy read at the start.
// PhServer was added in between and survives, and SMTPPort goes below it.
TEST_F(SettingsTest, ASaveKeepsKeysEditedOnDiskWhileTheProgramRan) {
    useFile("[Configurations]\r\nRealName=Ann\r\n");
    EXPECT_EQ(GetSetting(SettingId::RealName), "Ann");
    env.writeFile("NOLLEX.INI", "[Configurations]\r\nRealName=Ann\r\nPhServer=ph.example.org\r\n");
    ASSERT_TRUE(SetSettingInt(SettingId::SMTPPort, 587));
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadWholeFile(ini()),
              "[Configurations]\r\nRealName=Ann\r\nPhServer=ph.example.org\r\nSMTPPort=587\r\n");
}

// The directory does not exist, so the file cannot be opened for writing. The user is told which
// file it was, and the change stays pending.
TEST_F(SettingsTest, AFailedSaveIsReportedAndKeepsTheChangesForTheNextOne) {
    SetSettingsFile(env.path("missing/NOLLEX.INI"));
    ASSERT_TRUE(SetSetting(SettingId::RealName, "Ann"));
    EXPECT_FALSE(SaveSettings());
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_EQ(env.ui().alerts[0].request.message,
              "Could not open the file '" + env.path("missing/NOLLEX.INI") + "' for writing.");
    // Once the directory exists, a plain second save succeeds without setting the value again.
    std::filesystem::create_directory(env.path("missing"));
    EXPECT_TRUE(SaveSettings());
    EXPECT_EQ(
        ReadWholeFile(env.path("missing/NOLLEX.INI")),
        "[Configurations]\r\nRealName=Ann\r\n\r\n[Switches]\r\nAllowPlainTextPasswords=0\r\n");
}

// A directory under the file's name exists but cannot be read. Reads fall back to defaults, but a
// save must refuse: treating the failure as an empty file would replace the user's settings with
// the few that changed.
TEST_F(SettingsTest, AnUnreadableSettingsFileIsNeverRewrittenFromNothing) {
    std::filesystem::create_directory(ini());  // exists, but cannot be read as a file
    SetSettingsFile(std::nullopt);
    EXPECT_EQ(GetSetting(SettingId::POPPort), "110");
    ASSERT_TRUE(SetSetting(SettingId::RealName, "Ann"));
    EXPECT_FALSE(SaveSettings());
    EXPECT_TRUE(std::filesystem::is_directory(ini()));
    EXPECT_FALSE(env.ui().alerts.empty());
}

// Leading blanks and a sign are accepted, parsing stops at the first character that is no digit,
// and text without digits gives 0. Results outside the range stop at its end: 70000 becomes 32767
// as a 16-bit number but is kept as a long, and 99999999999 becomes 2147483647.
TEST_F(SettingsTest, NumbersParseLikeAtoiAndSaturate) {
    struct Case {
        const char* stored;
        int asInt;
        long asLong;
    };
    const Case cases[] = {
        {"42", 42, 42},
        {"  -7 minutes", -7, -7},
        {"+5", 5, 5},
        {"abc", 0, 0},
        {"", 0, 0},
        {"12abc", 12, 12},
        {"70000", 32767, 70000},
        {"-70000", -32768, -70000},
        {"99999999999", 32767, 2147483647},
    };
    for (const Case& c : cases) {
        useFile(std::string("[Configurations]\r\nCheckForMailEvery=") + c.stored + "\r\n");
        EXPECT_EQ(GetSettingInt(SettingId::CheckForMailEvery), c.asInt) << c.stored;
        EXPECT_EQ(GetSettingLong(SettingId::CheckForMailEvery), c.asLong) << c.stored;
    }
    useFile("");
    ASSERT_TRUE(SetSettingLong(SettingId::BigMessageThreshold, -123456));
    EXPECT_EQ(GetSetting(SettingId::BigMessageThreshold), "-123456");
}

// Numbers are taken from the left until one fails, and members not reached keep what the caller
// put in. "5, 6" fills left and top; "7,x,9,9" fills left only, since the 9s after the bad part
// are not read.
TEST_F(SettingsTest, RectanglesParseAsFarAsTheyGo) {
    useFile(
        "[Window Position]\r\nPhWindowPosition=\r\nFindWindowPosition=5, 6\r\n"
        "FiltersWindowPosition=7,x,9,9\r\n");
    // The -1 values make it visible which members the call left alone.
    Rect rect{-1, -1, -1, -1};
    EXPECT_FALSE(GetSettingRect(SettingId::PhWindowPosition, rect));
    EXPECT_EQ(rect.left, -1);
    EXPECT_TRUE(GetSettingRect(SettingId::FindWindowPosition, rect));
    EXPECT_EQ((std::vector<int>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<int>{5, 6, -1, -1}));
    rect = {-1, -1, -1, -1};
    EXPECT_TRUE(GetSettingRect(SettingId::FiltersWindowPosition, rect));
    EXPECT_EQ((std::vector<int>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<int>{7, -1, -1, -1}));
    // This key is not in the file, so its built-in rectangle fills all four members.
    EXPECT_TRUE(GetSettingRect(SettingId::MainWindowPosition, rect));
    EXPECT_EQ((std::vector<int>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<int>{0, 0, 640, 480}));
}

// Some string numbers belong to settings. Asked plainly, 10019 gives the current value 587; with
// the second argument true it gives the key name SMTPPort.
TEST_F(SettingsTest, GetStringReadsSettingsUnlessForced) {
    useFile("[Configurations]\r\nSMTPPort=587\r\n");
    EXPECT_EQ(GetString(Id(Str::SectionConfigurations), true), "Configurations");
    EXPECT_EQ(GetString(10019, true), "SMTPPort");
    EXPECT_EQ(GetString(10019), "587");
    EXPECT_EQ(GetString(10099), "");  // no such setting
    EXPECT_EQ(GetString(1), "0");     // build constants
    EXPECT_EQ(GetString(2), "0");
    // A number with no setting behind it is refused on writing and reads as empty, so a bad cast
    // does no harm to the file.
    EXPECT_FALSE(SetSetting(static_cast<SettingId>(10099), "x"));
    EXPECT_EQ(GetSetting(static_cast<SettingId>(10099)), "");
}

// A plain name is looked for in the data directory and ignores case if the file exists. A full
// path is used after its ".." parts are resolved, so sub/../FULL.INI becomes FULL.INI.
TEST_F(SettingsTest, SettingsFileNamesFollowTheNameGiven) {
    env.writeFile("nollex.ini", "[Configurations]\r\nRealName=lower case\r\n");
    SetSettingsFile(std::nullopt);
    EXPECT_EQ(SettingsFilePath(), env.path("nollex.ini"));  // found ignoring case
    EXPECT_EQ(GetSetting(SettingId::RealName), "lower case");
    SetSettingsFile("OTHER.INI");
    EXPECT_EQ(SettingsFilePath(), env.path("OTHER.INI"));
    SetSettingsFile(env.path("sub/../FULL.INI"));
    EXPECT_EQ(SettingsFilePath(), env.path("FULL.INI"));
}

TEST_F(SettingsTest, OtherSectionsAreCachedWrittenAtTheNextSaveAndSeenAtOnce) {
    useFile(
        "[Configurations]\r\nRealName=Ann\r\n\r\n[Open Windows]\r\nOpenWindow1=1,0,,In\r\n"
        "OpenWindow2=6,0\r\n\r\n[Mappings]\r\nin=doc,MSWD,WDBN,application,msword\r\n"
        "=txt,ttxt,TEXT,text,plain\r\n");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Pairs come back in file order, and a key may be empty: the line that starts with "=" is a
    // valid pair, not rubbish to skip.
    EXPECT_EQ(ReadProfileSection("mappings"), (Pairs{{"in", "doc,MSWD,WDBN,application,msword"},
                                                     {"", "txt,ttxt,TEXT,text,plain"}}));
    EXPECT_EQ(ReadProfileString("open windows", "openwindow2"), "6,0");
    // An absent key gives no value, which callers can tell from a key that is present and empty.
    EXPECT_EQ(ReadProfileString("Open Windows", "OpenWindow3"), std::nullopt);

    const std::string before = ReadWholeFile(ini());
    // Deleting and then writing replaces the whole section: the new OpenWindow1 is there and the
    // old OpenWindow2 is not. Reads see this at once although the file is untouched until the
    // save.
    ASSERT_TRUE(DeleteProfileSection("Open Windows"));
    ASSERT_TRUE(WriteProfileString("Open Windows", "OpenWindow1", "3,64,,In,5"));
    EXPECT_EQ(ReadProfileString("Open Windows", "OpenWindow1"), "3,64,,In,5");
    EXPECT_EQ(ReadProfileString("Open Windows", "OpenWindow2"), std::nullopt);
    EXPECT_EQ(ReadWholeFile(ini()), before);  // nothing on disk yet

    ASSERT_TRUE(SaveSettings());
    // The section was removed and made again, so it now stands at the end, after Mappings, and no
    // longer in its old place.
    EXPECT_EQ(ReadWholeFile(ini()),
              "[Configurations]\r\nRealName=Ann\r\n\r\n[Mappings]\r\n"
              "in=doc,MSWD,WDBN,application,msword\r\n=txt,ttxt,TEXT,text,plain\r\n"
              "\r\n[Open Windows]\r\nOpenWindow1=3,64,,In,5\r\n");
    // Writing no value removes the key; an empty text would leave a line with nothing after the
    // equals sign.
    ASSERT_TRUE(WriteProfileString("Open Windows", "OpenWindow1", std::nullopt));
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadProfileSection("Open Windows"), Pairs{});
    // A bracket in a section name or an equals sign in a key would be read back as something else,
    // so both are refused.
    EXPECT_FALSE(WriteProfileString("Bad]Section", "key", "x"));
    EXPECT_FALSE(WriteProfileString("Open Windows", "k=v", "x"));
}

// Nothing restarts the store between the two reads. Direct section reads must notice the new file
// by themselves, provided no change of their own is waiting.
TEST_F(SettingsTest, OtherSectionsSeeEditsMadeOnDisk) {
    useFile("[Mappings]\r\nin=doc,,,application,msword\r\n");
    EXPECT_EQ(ReadProfileString("Mappings", "in"), "doc,,,application,msword");
    env.writeFile("NOLLEX.INI", "[Mappings]\r\nin=rtf,,,application,rtf\r\n");
    EXPECT_EQ(ReadProfileString("Mappings", "in"), "rtf,,,application,rtf");
}

// Writing an equal value and deleting a section that is not there both succeed but change nothing.
// The LF line ends show that the file was not written again.
TEST_F(SettingsTest, WritingTheValueAKeyHasWritesNothing) {
    const std::string content = "[Open Windows]\nOpenWindow1=6,0\n";
    useFile(content);
    ASSERT_TRUE(WriteProfileString("Open Windows", "OpenWindow1", "6,0"));
    ASSERT_TRUE(DeleteProfileSection("No Such Section"));
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadWholeFile(ini()), content);
}

// The site's file is found here under a lower-case name. Its sections have a reader of their own
// and are not mixed into the user's, so the same section of the user's empty file has no pairs.
TEST_F(SettingsTest, SiteDefaultsSectionsCanBeReadToo) {
    const std::string program = test::MakeTempDirectory("nollex-program");
    WriteWholeFile(program + "dnollex.ini", "[Mappings]\nout=hqx,,,application,mac-binhex40\n");
    SetDirectoriesForTest(env.dataDir(), program, env.dataDir());
    useFile("");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(ReadSiteDefaultsSection("Mappings"),
              (Pairs{{"out", "hqx,,,application,mac-binhex40"}}));
    EXPECT_EQ(ReadProfileSection("Mappings"), Pairs{});
    test::RemoveTree(program);
}

// Pending changes are saved before the cache is dropped; the other order would lose them.
TEST_F(SettingsTest, FreeSettingsSavesAndForgets) {
    useFile("");
    ASSERT_TRUE(SetSetting(SettingId::RealName, "Ann"));
    FreeSettings();
    EXPECT_EQ(ReadWholeFile(ini()), "[Configurations]\r\nRealName=Ann\r\n");
    // Changing the file behind the store shows that nothing is left in the cache: the next read
    // gives Bob, not Ann.
    env.writeFile("NOLLEX.INI", "[Configurations]\r\nRealName=Bob\r\n");
    EXPECT_EQ(GetSetting(SettingId::RealName), "Bob");
}

}  // namespace
}  // namespace nollex
