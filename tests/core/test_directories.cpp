// links: nollex_core
// The data, program and temporary directories from the command line and the
// environment, the data directory lock, and the path helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/directories.h"
#include "core/paths.h"
#include "core/settings.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

// Sets environment variables for one test and restores them afterwards.
class EnvironmentScope {
public:
    // The old value is saved only the first time a name is touched. A test may set NOLLEX once per
    // table row, and the destructor still puts back what was there before the first call. An empty
    // optional removes the variable, which is not the same as setting it to "".
    void set(const std::string& name, std::optional<std::string> value) {
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            // The text is copied at once, because the pointer from getenv may become invalid when
            // the variable is changed.
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    ~EnvironmentScope() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

class DirectoriesTest : public ::testing::Test {
protected:
    // Must stay before root, which is initialised from it. Members are destroyed in reverse order,
    // so the variables are restored while the environment still exists.
    TestEnvironment env;
    EnvironmentScope variables;
    std::string root = env.dataDir();  // ends in '/'

    void SetUp() override {
        std::filesystem::create_directory(root + "mail");
        test::WriteWholeFile(root + "mail/MY.INI", "[Configurations]\r\nRealName=Ann\r\n");
        // The user's own NOLLEX and data directory must not influence the tests or be touched by
        // them, so the default directory is moved below root.
        variables.set("NOLLEX", std::nullopt);
        variables.set("XDG_DATA_HOME", root + "xdg");
    }
    // The directories are process-wide state. TearDown runs before the members are destroyed, so
    // they are released while the test directory is still there.
    void TearDown() override { ReleaseDirectories(); }
};

TEST_F(DirectoriesTest, EveryCommandLineFormFindsItsDirectoryAndSettingsFile) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> nollexVariable;
        std::string data;      // relative to root
        std::string settings;  // relative to root
    };
    // A path on the command line chooses the directory, and a bare name chooses only the settings
    // file. The directory then comes from NOLLEX if that holds a path, else from the default. A
    // bare name on the command line also wins over one in NOLLEX: CMD.INI beats ENV.INI. Of these
    // settings files only MY.INI exists, so the others are found by name alone.
    const Case cases[] = {
        {{root + "mail"}, {}, "mail/", "mail/NOLLEX.INI"},
        {{root + "mail/"}, {}, "mail/", "mail/NOLLEX.INI"},
        {{"  " + root + "mail  "}, {}, "mail/", "mail/NOLLEX.INI"},
        {{root + "mail", "OTHER.INI"}, {}, "mail/", "mail/OTHER.INI"},
        {{root + "mail/MY.INI"}, {}, "mail/", "mail/MY.INI"},
        {{root + "mail/./../mail//"}, {}, "mail/", "mail/NOLLEX.INI"},
        {{"OTHER.INI"}, {}, "xdg/nollex/", "xdg/nollex/OTHER.INI"},
        {{"OTHER.INI"}, root + "mail", "mail/", "mail/OTHER.INI"},
        {{}, root + "mail", "mail/", "mail/NOLLEX.INI"},
        {{}, root + "mail/MY.INI", "mail/", "mail/MY.INI"},
        {{}, "ENV.INI", "xdg/nollex/", "xdg/nollex/ENV.INI"},
        {{"CMD.INI"}, "ENV.INI", "xdg/nollex/", "xdg/nollex/ENV.INI"},
        {{root + "mail"}, "ENV.INI", "mail/", "mail/NOLLEX.INI"},  // a path wins over the variable
        {{}, {}, "xdg/nollex/", "xdg/nollex/NOLLEX.INI"},
        {{"", "X.INI"}, {}, "xdg/nollex/", "xdg/nollex/X.INI"},  // empty: the default, not "/"
        {{"  ", "X.INI"}, {}, "xdg/nollex/", "xdg/nollex/X.INI"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets make blank arguments visible in the trace, as in "[  ] [X.INI] NOLLEX=(unset)".
        for (const std::string& a : c.arguments)
            shown += "[" + a + "] ";
        SCOPED_TRACE(shown + "NOLLEX=" + c.nollexVariable.value_or("(unset)"));
        variables.set("NOLLEX", c.nollexVariable);
        // Each row calls this again in the same process, so a call must fully replace the
        // directories and settings path of the one before.
        ASSERT_TRUE(SetUpDirectories(c.arguments));
        EXPECT_EQ(dataDirectory(), root + c.data);
        EXPECT_EQ(SettingsFilePath(), root + c.settings);
        EXPECT_TRUE(env.ui().alerts.empty());
    }
}

TEST_F(DirectoriesTest, ARelativeDirectoryBecomesAbsolute) {
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(root);
    // The result is kept and checked only after the working directory is restored. A failing
    // ASSERT leaves the test at once and would leave the whole process in root.
    const bool ok = SetUpDirectories({"./mail"});
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(ok);
    EXPECT_EQ(dataDirectory(), root + "mail/");
}

TEST_F(DirectoriesTest, TheSettingsFileOfTheDirectoryIsRead) {
    ASSERT_TRUE(SetUpDirectories({root + "mail", "MY.INI"}));
    EXPECT_EQ(GetSetting(SettingId::RealName), "Ann");
}

TEST_F(DirectoriesTest, AMissingDirectoryIsReportedWithItsSource) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> nollexVariable;
        std::string message;
    };
    const std::string missing = root + "missing";
    // The message quotes the argument as typed, including the two trailing blanks in the second
    // row. In the last row two arguments are given, so the first has to be a directory; the same
    // path alone is accepted as a settings file.
    const Case cases[] = {
        {{missing},
         {},
         "The directory specified in the command line:\r\n\r\n    " + missing +
             "\r\n\r\ndoesn't exist."},
        {{missing + "  ", "X.INI"},
         {},
         "The directory specified in the command line:\r\n\r\n    " + missing +
             "  \r\n\r\ndoesn't exist."},
        {{},
         missing,
         "The directory specified in the NOLLEX environment variable:\r\n\r\n    " + missing +
             "\r\n\r\ndoesn't exist."},
        // A settings file given as the directory, with a second settings name.
        {{root + "mail/MY.INI", "X.INI"},
         {},
         "The directory specified in the command line:\r\n\r\n    " + root +
             "mail/MY.INI\r\n\r\ndoesn't exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        env.ui().alerts.clear();
        variables.set("NOLLEX", c.nollexVariable);
        EXPECT_FALSE(SetUpDirectories(c.arguments));
        ASSERT_EQ(env.ui().alertMessages(), std::vector<std::string>{c.message});
    }
}

TEST_F(DirectoriesTest, TheDefaultDataDirectoryIsCreatedPrivate) {
    // None of these parent directories exist yet, so the whole chain has to be created.
    variables.set("XDG_DATA_HOME", root + "deep/er/xdg");
    EXPECT_EQ(DefaultDataDirectory(), root + "deep/er/xdg/nollex/");
    ASSERT_TRUE(SetUpDirectories({}));
    struct stat info {};
    ASSERT_EQ(stat((root + "deep/er/xdg/nollex").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A relative XDG_DATA_HOME is treated like an unset one, and both lead to .local/share below
    // HOME.
    variables.set("XDG_DATA_HOME", "relative/is/ignored");
    variables.set("HOME", root + "home");
    EXPECT_EQ(DefaultDataDirectory(), root + "home/.local/share/nollex/");
    variables.set("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(DefaultDataDirectory(), root + "home/.local/share/nollex/");
}

TEST_F(DirectoriesTest, TheTemporaryDirectoryComesFromTmpTempTmpdirThenSlashTmp) {
    struct Case {
        std::optional<std::string> tmp, temp, tmpdir;
        std::string expected;
    };
    // The first variable with a value wins. An empty TMP counts as unset, so the fourth row falls
    // through to TMPDIR. A slash is added only where it is missing: "/a" becomes "/a/" while "/b/"
    // stays.
    const Case cases[] = {
        {"/a", "/b", "/c", "/a/"}, {{}, "/b/", "/c", "/b/"}, {{}, {}, "/c", "/c/"},
        {"", {}, "/c", "/c/"},     {{}, {}, {}, "/tmp/"},
    };
    for (const Case& c : cases) {
        variables.set("TMP", c.tmp);
        variables.set("TEMP", c.temp);
        variables.set("TMPDIR", c.tmpdir);
        ASSERT_TRUE(SetUpDirectories({root + "mail"}));
        EXPECT_EQ(tempDirectory(), c.expected);
    }
}

TEST_F(DirectoriesTest, TheProgramDirectoryIsThatOfTheExecutable) {
    ASSERT_TRUE(SetUpDirectories({root + "mail"}));
    // On Linux this link names the running executable, here the test program itself. The + 1 below
    // keeps the slash at the end.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(programDirectory(), exe.substr(0, exe.rfind('/') + 1));
}

TEST_F(DirectoriesTest, OnlyOneCopyRunsPerDataDirectory) {
    ASSERT_TRUE(SetUpDirectories({root + "mail"}));
    // Another copy of the program holds the lock.
    const std::string lock = root + "mail/nollex.lck";
    // A flock lock belongs to the opened file and not to the process, so a second open here
    // conflicts just as another program would.
    int other = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(LockDataDirectory());
    EXPECT_EQ(
        env.ui().alertMessages(),
        std::vector<std::string>{"Another copy of Nollex is already using the mail directory '" +
                                 root + "mail/'."});
    // Closing the only descriptor of this opening gives up its lock, so the next attempt can
    // succeed. It also shows that a refused attempt does not block a later one.
    close(other);

    ASSERT_TRUE(LockDataDirectory());
    struct stat info {};
    ASSERT_EQ(stat(lock.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Now a second process is the one refused.
    pid_t child = fork();
    if (child == 0) {
        // The child must open the file anew. A descriptor inherited through fork shares the
        // parent's lock, and locking it again would succeed.
        int fd = open(lock.c_str(), O_RDWR);
        // Exit code 0 requires the refusal to come from a held lock; a missing file or another
        // error gives 1.
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Paths, NormalizeResolvesDotsLexically) {
    // Only the text is worked on, so the paths need not exist. A ".." cancels the name before it,
    // is dropped at the root, and is kept at the start of a relative path: in "a/../../b" the
    // first one removes "a" and the second remains, giving "../b". A trailing slash is preserved.
    // A backslash is an ordinary character here, so ".\\in" is a single name and not a dot
    // component.
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b/../c", "/a/c"},
        {"./x", "x"},
        {"a/./b", "a/b"},
        {"/a//b///c", "/a/b/c"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"../a/b", "../a/b"},
        {"a/../../b", "../b"},
        {".", "."},
        {"./", "./"},
        {"/a/b/", "/a/b/"},
        {"/a/./", "/a/"},
        {"x./y", "x./y"},
        {"/a/.hidden", "/a/.hidden"},
        {"", ""},
        {"/mail/.\\in", "/mail/.\\in"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(NormalizePath(input), expected) << input;
    }
}

TEST(Paths, JoiningAndSplitting) {
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("", "b"), "b");
    EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");  // a name never escapes to the root
    EXPECT_EQ(DirectoryOf("/a/b/c.MBX"), "/a/b/");
    EXPECT_EQ(DirectoryOf("c.MBX"), "");
    EXPECT_EQ(FileNameOf("/a/b/c.MBX"), "c.MBX");
    EXPECT_EQ(FileNameOf("/a/b/"), "");
    EXPECT_TRUE(IsAbsolutePath("/x"));
    EXPECT_FALSE(IsAbsolutePath("x/y"));
    EXPECT_EQ(WithTrailingSeparator("/a"), "/a/");
    EXPECT_EQ(WithTrailingSeparator("/a/"), "/a/");
    // An empty path means no directory at all; adding a slash would turn it into the root.
    EXPECT_EQ(WithTrailingSeparator(""), "");
    // Stored paths use backslashes. Reading them back accepts both separators, as the mixed
    // example on the next line shows.
    EXPECT_EQ(ToStoredPath("Work.FOL/In.toc"), "Work.FOL\\In.toc");
    EXPECT_EQ(FromStoredPath("Work.FOL\\Sub.FOL/In.toc"), "Work.FOL/Sub.FOL/In.toc");
}

TEST(Paths, FindIgnoringCasePrefersTheExactName) {
    TestEnvironment env;
    env.writeFile("IN.MBX", "x");
    env.writeFile("in.toc", "x");
    // The whole name has to match: this file merely begins with "In.toc" and must not be picked.
    env.writeFile("In.toc.other", "x");
    EXPECT_EQ(FindIgnoringCase(env.dataDir(), "In.MBX"), env.path("IN.MBX"));
    EXPECT_EQ(FindIgnoringCase(env.dataDir(), "In.toc"), env.path("in.toc"));
    // Without a match the requested name comes back joined to the directory, so the caller can use
    // the result to create the file.
    EXPECT_EQ(FindIgnoringCase(env.dataDir(), "Out.MBX"), env.path("Out.MBX"));
    // From here on two names differ only in case, which needs a file system that distinguishes
    // them. The exact spelling must now win over IN.MBX, which was the answer before.
    env.writeFile("In.MBX", "y");
    EXPECT_EQ(FindIgnoringCase(env.dataDir(), "In.MBX"), env.path("In.MBX"));
    // Neither name matches exactly. "IN.MBX" sorts before "In.MBX" because capital letters have
    // lower codes, so the choice does not depend on the order in which the directory is listed.
    EXPECT_EQ(FindIgnoringCase(env.dataDir(), "in.mbx"), env.path("IN.MBX"));  // smallest of two
    EXPECT_TRUE(IsRegularFile(env.path("IN.MBX")));
    EXPECT_FALSE(IsDirectory(env.path("IN.MBX")));
    EXPECT_TRUE(IsDirectory(env.dataDir()));
    EXPECT_FALSE(FileExists(env.path("nothing")));
}

}  // namespace
}  // namespace nollex
