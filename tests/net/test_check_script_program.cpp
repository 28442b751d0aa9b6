// links: nollex_core
// `nollex --batch check-script [NAME]`: the scripts checked as the link
// checks them, each error printed with its file and line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/smtp_peer.h"
#include "support/test_env.h"

namespace nollex::test {
namespace {

// The environment variable wins. Otherwise the path is worked out from the running test, one
// directory below the build root: from /b/tests/t it gives /b/src/app/nollex.
std::string ProgramPath() {
    if (const char* built = std::getenv("NOLLEX_BINARY_DIR"))
        return std::string(built) + "/src/app/nollex";
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string() +
           "/src/app/nollex";
}

class CheckScriptProgram : public ::testing::Test {
protected:
    // Writes three of the four scripts and leaves serial.end out on purpose. File names are
    // appended to m_dir directly, so it must end with a separator.
    CheckScriptProgram() : m_dir(MakeTempDirectory("nollex-check-script")) {
        WriteWholeFile(m_dir + "NOLLEX.INI", "[Configurations]\r\nDialupUsername=dave\r\n");
        WriteWholeFile(m_dir + "serial.mod", "send ATZ\\r\r\nwaitfor OK\r\n");
        WriteWholeFile(m_dir + "serial.nav", "send ATDT{DialNumber}\\r\r\nwaitfor |CONNECT|\r\n");
        WriteWholeFile(m_dir + "serial.mid", "waitfor |$ |\r\n");
    }
    ~CheckScriptProgram() override { RemoveTree(m_dir); }

    int run(std::vector<std::string> arguments, std::string& output) {
        // The program and its fixed options go in front of the caller's arguments, which were
        // passed by value and can be changed here.
        arguments.insert(arguments.begin(), {ProgramPath(), "--batch", "--dir", m_dir});
        return RunTool(arguments, m_dir, &output);
    }

    std::string m_dir;
};

TEST_F(CheckScriptProgram, GoodScriptsPassAndAMissingEndScriptIsFine) {
    std::string output;
    EXPECT_EQ(run({"check-script"}, output), 0) << output;
    // serial.end does not exist in the directory, yet it is reported by name as having no errors.
    for (const char* name : {"serial.mod", "serial.nav", "serial.mid", "serial.end"})
        EXPECT_NE(output.find(m_dir + name + ": no errors"), std::string::npos) << output;
}

TEST_F(CheckScriptProgram, TheFirstErrorIsPrintedWithItsLine) {
    WriteWholeFile(m_dir + "serial.nav", "send ATZ\\r\r\n# dial\r\nwaitfor |CONNECT\r\nbogus\r\n");
    std::string output;
    EXPECT_EQ(run({"check-script"}, output), 1);
    EXPECT_NE(
        output.find("'Missing trailing delimiter' in script file " + m_dir + "serial.nav, line 3."),
        std::string::npos)
        << output;
    EXPECT_EQ(output.find("line 4"), std::string::npos) << output;
    // An error in one script does not stop the others from being checked, though the exit code is
    // 1 for the whole run.
    EXPECT_NE(output.find(m_dir + "serial.mod: no errors"), std::string::npos) << output;

    // One file by name, in the mail directory.
    WriteWholeFile(m_dir + "other.scr", "timeout 5x\r\n");
    EXPECT_EQ(run({"check-script", "other.scr"}, output), 1);
    EXPECT_NE(output.find("'Bad time value' in script file " + m_dir + "other.scr, line 1."),
              std::string::npos)
        << output;
    // serial.nav is still broken at this point. The run succeeds because a given name limits the
    // check to that one file.
    EXPECT_EQ(run({"check-script", "serial.mod"}, output), 0) << output;
}

}  // namespace
}  // namespace nollex::test
