// links: nollex_nicknames nollex_message nollex_store nollex_core
// The nickname database on disk: the two file formats byte for byte, the
// old line format converted, every kind of damage rebuilt, rewrites killed
// half-way, and the recipient list.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/app.h"
#include "nicknames/nicknames.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

std::string Int32(std::int32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((static_cast<std::uint32_t>(value) >> shift) & 0xFF);
    return out;
}

std::string IndexEntry(const std::string& name, std::int32_t addressesOffset,
                       std::int32_t addressesLength, std::int32_t notesOffset,
                       std::int32_t notesLength) {
    return name + "\r\n" + Int32(addressesOffset) + Int32(addressesLength) + Int32(notesOffset) +
           Int32(notesLength);
}

// Sets the modification time of a file `seconds` from now.
void Touch(const std::string& path, int seconds) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The texts of every record, loaded, as "name=addresses|notes" lines.
std::string Contents(NicknameDatabase& database) {
    std::string out;
    EXPECT_EQ(database.LoadIndex(), 1);
    for (const NicknamePtr& record : database.list()) {
        if (!record->loaded()) {
            EXPECT_EQ(database.LoadTexts(*record), 1) << record->name;
        }
        out += record->name + "=" + record->addresses.value_or("?") + "|" +
               record->notes.value_or("") + "\n";
    }
    return out;
}

class NicknameDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { recipientList().Clear(); }
    void TearDown() override { recipientList().Clear(); }
    TestEnvironment env;
};

TEST_F(NicknameDatabaseTest, SavesBothFilesInTheirLayout) {
    NicknameDatabase database(env.dataDir());
    ASSERT_EQ(database.CheckFiles(), -1);  // none yet: created empty
    ASSERT_EQ(database.LoadIndex(), 1);
    EXPECT_TRUE(database.list().empty());
    ASSERT_TRUE(database.Add("team", "alice, bob\r\ncarol", "weekly"));
    ASSERT_TRUE(database.Add("empty"));
    ASSERT_TRUE(database.Add("open", "x@y\r\n"));  // ends in a line end: none added
    ASSERT_EQ(database.Save(), 1);

    const std::string text =
        "<team>\r\n>alice, bob\r\n>carol\r\n<team>\r\n>weekly\r\n"
        "<empty>\r\n"
        "<open>\r\n>x@y\r\n";
    EXPECT_EQ(env.readFile("NNDBASE.TXT"), text);
    EXPECT_EQ(env.readFile("NNDBASE.TOC"), IndexEntry("team", 8, 17, 37, 6) +
                                               IndexEntry("empty", 55, 0, -1, 0) +
                                               IndexEntry("open", 63, 5, -1, 0));
    struct stat info {};
    ASSERT_EQ(stat(env.path("NNDBASE.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Read back by a fresh database, from the index alone.
    NicknameDatabase again(env.dataDir());
    EXPECT_EQ(again.CheckFiles(), 0);
    EXPECT_EQ(Contents(again), "team=alice, bob\r\ncarol|weekly\nempty=|\nopen=x@y\r\n|\n");
    EXPECT_TRUE(env.ui().alerts.empty());

    // Notes cleared: one block, notes offset -1.
    NicknamePtr team = again.Find("TEAM");
    ASSERT_TRUE(team);
    again.SetNotes(*team, "");
    ASSERT_EQ(again.Save(), 1);
    EXPECT_EQ(env.readFile("NNDBASE.TOC").substr(0, 22), IndexEntry("team", 8, 17, -1, 0));
}

TEST_F(NicknameDatabaseTest, NamesFoldOnlyAsciiLetters) {
    NicknameDatabase database(env.dataDir());
    database.SetList({});
    ASSERT_TRUE(database.Add("Team"));
    EXPECT_FALSE(database.Add("tEAM"));
    EXPECT_TRUE(database.Find("TEAM"));
    ASSERT_TRUE(database.Add("\xc3\x89quipe"));    // É
    EXPECT_FALSE(database.Find("\xc3\xa9quipe"));  // é is another name
    NicknamePtr team = database.Find("team");
    EXPECT_FALSE(database.Rename(*team, "\xc3\x89QUIPE"));  // only A-Z fold: refused
    EXPECT_TRUE(database.Rename(*team, "crew"));
    EXPECT_TRUE(database.Find("CREW"));
    EXPECT_FALSE(database.Find("team"));
    EXPECT_TRUE(database.Remove("Crew"));
    EXPECT_FALSE(database.Find("crew"));

    EXPECT_TRUE(ValidNicknameName("a b"));
    for (const char* bad : {"", " a", "a ", "a,b"})
        EXPECT_FALSE(ValidNicknameName(bad)) << bad;
}

TEST_F(NicknameDatabaseTest, ConvertsTheOldLineFormat) {
    const std::string legacy =
        "# my aliases\r\n"
        "alias team alice, bob\r\n"
        "NOTE team weekly\r\n"
        "alias  solo\t  carol@example.org\n"
        "alias team alice, bob, dave\r\n"  // a later line replaces the earlier
        "noted nothing\r\n";
    env.writeFile("NNDBASE.TXT", legacy);
    NicknameDatabase database(env.dataDir());
    EXPECT_EQ(database.CheckFiles(), 0);
    EXPECT_EQ(env.readFile("NNDBASE.BAK"), legacy);
    EXPECT_EQ(
        env.readFile("NNDBASE.TXT"),
        "<team>\r\n>alice, bob, dave\r\n<team>\r\n>weekly\r\n<solo>\r\n>carol@example.org\r\n");
    NicknameDatabase again(env.dataDir());
    EXPECT_EQ(again.CheckFiles(), 0);
    EXPECT_EQ(Contents(again), "team=alice, bob, dave|weekly\nsolo=carol@example.org|\n");
}

TEST_F(NicknameDatabaseTest, RebuildsAfterEachKindOfDamage) {
    const std::string text =
        "<team>\r\n>alice\r\n>bob\r\n<team>\r\n>weekly\r\n<solo>\r\n>carol\r\n";
    const std::string good = IndexEntry("team", 8, 12, 30, 8) + IndexEntry("solo", 47, 7, -1, 0);
    const std::string contents = "team=alice\r\nbob\r\n|weekly\r\n\nsolo=carol\r\n|\n";
    struct Case {
        const char* what;
        std::string index;
        bool present = true;
        int indexAge = 0;  // seconds before the text file
    };
    const Case cases[] = {
        {"missing", "", false},
        {"older than the text", good, true, 10},
        {"cut in an entry", good.substr(0, good.size() - 3)},
        {"offset past the end",
         IndexEntry("team", 8, 12, 30, 8) + IndexEntry("solo", 4700, 7, -1, 0)},
        {"negative length", IndexEntry("team", 8, -12, 30, 8) + IndexEntry("solo", 47, 7, -1, 0)},
        {"offset into another record",
         IndexEntry("team", 47, 7, -1, 0) + IndexEntry("solo", 8, 12, 30, 8)},
        {"offset inside a block",
         IndexEntry("team", 9, 12, 30, 8) + IndexEntry("solo", 47, 7, -1, 0)},
        {"garbage", std::string(40, '\xff')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.writeFile("NNDBASE.TXT", text);
        ::unlink(env.path("NNDBASE.TOC").c_str());
        if (c.present) {
            env.writeFile("NNDBASE.TOC", c.index);
            Touch(env.path("NNDBASE.TOC"), -c.indexAge);
        }
        NicknameDatabase database(env.dataDir());
        (void)database.CheckFiles();
        ASSERT_EQ(database.LoadIndex(), 1);
        // A text read through a stale index rebuilds and fails once; then
        // every record reads as written.
        for (const NicknamePtr& record : std::vector<NicknamePtr>(database.list()))
            (void)database.LoadTexts(*record);
        NicknameDatabase fresh(env.dataDir());
        (void)fresh.CheckFiles();
        EXPECT_EQ(Contents(fresh), contents);
        EXPECT_EQ(env.readFile("NNDBASE.TOC"), good);
        EXPECT_EQ(env.readFile("NNDBASE.TXT"), text);  // the text file is never touched
    }
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(NicknameDatabaseTest, RebuildReadsTheBlockFileAsItStands) {
    NicknameDatabase database(env.dataDir());
    // No final line end, a LF-only file, a name holding ">", an empty text
    // line inside a block, and a blank line between blocks.
    env.writeFile("NNDBASE.TXT", "<a>b>\n>x\n\n<c>\r\n>one\r\n>\r\n>two");
    database.RebuildIndex();
    EXPECT_EQ(Contents(database), "a>b=x\r\n|\nc=one\r\n\r\ntwo|\n");

    // A header line without ">" stops the rebuild; what came before stays.
    env.writeFile("NNDBASE.TXT", "<a>\r\n>x\r\n<broken\r\n>y\r\n<d>\r\n>z\r\n");
    database.RebuildIndex();
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_EQ(env.ui().alerts[0].request.message,
              "Error rebuilding Nickname TOC.  Database structure incorrect.");
    EXPECT_EQ(Contents(database), "a=x\r\n|\n");

    // A third block of one name: the same message.
    env.writeFile("NNDBASE.TXT", "<a>\r\n>x\r\n<a>\r\n>n\r\n<A>\r\n>y\r\n");
    database.RebuildIndex();
    EXPECT_EQ(env.ui().alerts.size(), 2u);

    // An empty file is an empty database in block format.
    env.writeFile("NNDBASE.TXT", "");
    database.RebuildIndex();
    EXPECT_TRUE(database.list().empty());
    EXPECT_EQ(env.readFile("NNDBASE.TOC"), "");
}

TEST_F(NicknameDatabaseTest, SaveKeepsTheOldFilesWhenATextCannotBeRead) {
    NicknameDatabase database(env.dataDir());
    (void)database.CheckFiles();
    ASSERT_TRUE(database.Add("a", "x"));
    ASSERT_TRUE(database.Add("b", "y"));
    ASSERT_EQ(database.Save(), 1);
    const std::string text = env.readFile("NNDBASE.TXT");

    NicknameDatabase other(env.dataDir());
    ASSERT_EQ(other.LoadIndex(), 1);
    // The text file changes behind the index's back (same size, names moved).
    env.writeFile("NNDBASE.TXT", "<c>\r\n>x\r\n<d>\r\n>y\r\n");
    ASSERT_TRUE(other.Add("new", "z"));
    EXPECT_EQ(other.Save(), -1);
    EXPECT_EQ(env.readFile("NNDBASE.TXT"), "<c>\r\n>x\r\n<d>\r\n>y\r\n");
    // The database was rebuilt from the file as it is.
    EXPECT_EQ(Contents(other), "c=x\r\n|\nd=y\r\n|\n");
}

// A child saves one of two databases over and over; killed at any moment,
// the files on disk hold one of them whole, never a mixture.
TEST_F(NicknameDatabaseTest, ARewriteKilledHalfWayLeavesOldOrNew) {
    auto fill = [](NicknameDatabase& database, char which) {
        database.SetList({});
        for (int i = 0; i < 400; ++i) {
            (void)database.Add(
                "n" + std::to_string(i) + which,
                std::string(40 + (which == 'b' ? 30 : 0), which) + "@example.org\r\n",
                which == 'a' ? "note\r\n" : "");
        }
    };
    std::string contents[2];
    for (int side = 0; side < 2; ++side) {
        NicknameDatabase database(env.dataDir());
        fill(database, static_cast<char>('a' + side));
        ASSERT_EQ(database.Save(), 1);
        NicknameDatabase reader(env.dataDir());
        contents[side] = Contents(reader);
    }
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            NicknameDatabase database(env.dataDir());
            for (int i = 0;; ++i) {
                fill(database, static_cast<char>('a' + (i % 2)));
                (void)database.Save();
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + round * 1700));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // Both files may carry the same time stamp (the clock behind them is
        // coarse), so an index that does not fit is found by its check when
        // a text is read and rebuilt; the next reader reads it whole.
        std::string found;
        for (int reading = 0; reading < 2 && found.empty(); ++reading) {
            NicknameDatabase reader(env.dataDir());
            (void)reader.CheckFiles();
            ASSERT_EQ(reader.LoadIndex(), 1);
            std::string read;
            for (const NicknamePtr& record : std::vector<NicknamePtr>(reader.list())) {
                if (!record->loaded() && reader.LoadTexts(*record) < 0) {
                    read.clear();
                    break;
                }
                read += record->name + "=" + record->addresses.value_or("?") + "|" +
                        record->notes.value_or("") + "\n";
            }
            found = read;
        }
        EXPECT_TRUE(found == contents[0] || found == contents[1]) << "round " << round;
    }
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(NicknameDatabaseTest, RecipientListIsSortedWithoutDuplicates) {
    RecipientList& list = recipientList();
    appState().recipientListChanged = false;
    EXPECT_EQ(list.Add("bob"), 1);
    EXPECT_TRUE(appState().recipientListChanged);
    EXPECT_EQ(list.Add("Alice"), 1);
    EXPECT_EQ(list.Add("carol"), 1);
    EXPECT_EQ(list.Add("ALICE"), 0);
    EXPECT_EQ(list.Add("[x]"), 1);  // "[" sorts before the folded letters
    EXPECT_EQ(list.names(), (std::vector<std::string>{"[x]", "Alice", "bob", "carol"}));
    EXPECT_TRUE(list.contains("BOB"));

    const std::string path = env.path("RCPDBASE.TXT");
    ASSERT_EQ(list.Save(path), 1);
    EXPECT_EQ(env.readFile("RCPDBASE.TXT"), "[x]\r\nAlice\r\nbob\r\ncarol\r\n");
    EXPECT_FALSE(list.changed());

    // A hand-edited file with duplicates and LF lines loads without them.
    env.writeFile("RCPDBASE.TXT", "zed\nBob\nbob\r\nann\r\n");
    list.Clear();
    ASSERT_EQ(list.Load(path), 1);
    EXPECT_EQ(list.names(), (std::vector<std::string>{"ann", "Bob", "zed"}));
    EXPECT_FALSE(list.changed());

    // Removing a name clears the nickname's mark.
    NicknameDatabase database(env.dataDir());
    database.SetList({});
    NicknamePtr bob = database.Add("bob", "bob@example.org");
    MarkRecipientNicknames(database, list);
    EXPECT_TRUE(bob->onRecipientList);
    EXPECT_EQ(list.Remove("BOB", &database), 1);
    EXPECT_FALSE(bob->onRecipientList);
    EXPECT_EQ(list.Remove("bob", &database), 0);
    EXPECT_TRUE(list.changed());
}

}  // namespace
}  // namespace nollex
