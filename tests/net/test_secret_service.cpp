// links: nollex_net nollex_mime nollex_core
// The credential store against a real Secret Service: the test runs itself
// again inside a private session bus (dbus-run-session) with Debian's
// gnome-keyring daemon unlocked in a temporary home, so no real keyring is
// touched. Without those programs it is skipped; the file fallback is
// tested here with no bus at all and with a bus that has no secret service.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/paths.h"
#include "net/credential_store.h"
#include "net/passwords.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

bool HaveProgram(const char* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string SelfPath() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Runs this program again with one test selected, inside a private session
// bus, after `setup` (shell commands) ran there.
int RunInner(const std::string& filter, const std::string& setup) {
    std::string home = test::MakeTempDirectory("nollex-keyring");
    test::WriteWholeFile(home + "inner.sh",
                         "unset NOLLEX_NO_SECRET_SERVICE\n"
                         "export HOME='" +
                             home + "' XDG_DATA_HOME='" + home + "data' XDG_RUNTIME_DIR='" + home +
                             "run' NOLLEX_INNER_SECRET_TEST=1\n"
                             "mkdir -p \"$XDG_RUNTIME_DIR\" && chmod 700 \"$XDG_RUNTIME_DIR\"\n" +
                             setup + "\nexec '" + SelfPath() + "' --gtest_filter=" + filter + "\n");
    // The bus, and the keyring daemon it starts on demand, get the temporary
    // home too: they take their environment from the command, not from the
    // script that runs inside.
    std::string command = "mkdir -p '" + home + "run' && chmod 700 '" + home + "run' && HOME='" +
                          home + "' XDG_DATA_HOME='" + home + "data' XDG_CACHE_HOME='" + home +
                          "cache' XDG_CONFIG_HOME='" + home + "config' XDG_RUNTIME_DIR='" + home +
                          "run' dbus-run-session -- sh '" + home + "inner.sh' 2>/dev/null";
    int status = std::system(command.c_str());
    test::RemoveTree(home);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Inner() {
    return std::getenv("NOLLEX_INNER_SECRET_TEST") != nullptr;
}

TEST(SecretService, StoresLoadsAndErasesThroughAPrivateKeyring) {
    if (Inner())
        GTEST_SKIP();
    if (!HaveProgram("dbus-run-session") || !HaveProgram("dbus-send") ||
        !HaveProgram("gnome-keyring-daemon")) {
        GTEST_SKIP() << "dbus-run-session, dbus-send or gnome-keyring-daemon is not installed";
    }
    EXPECT_EQ(
        RunInner(
            "Inner.KeyringRoundTrip",
            "printf unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null\n"
            // The daemon takes its bus name a moment later; until then a
            // request would start a second, locked one.
            "for i in $(seq 50); do dbus-send --session --print-reply --dest=org.freedesktop.DBus "
            "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
            "string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break; "
            "sleep 0.1; done"),
        0);
}

TEST(SecretService, AServiceThatCannotStoreFallsBackToTheFile) {
    if (Inner())
        GTEST_SKIP();
    if (!HaveProgram("dbus-run-session"))
        GTEST_SKIP() << "dbus-run-session is not installed";
    EXPECT_EQ(RunInner("Inner.FallbackOnTheBus", ""), 0);
}

TEST(SecretService, NoSessionBusFallsBackToTheFileAtOnce) {
    if (Inner())
        GTEST_SKIP();
    TestEnvironment env;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent-nollex", 1);
    ::unsetenv("NOLLEX_NO_SECRET_SERVICE");
    SetCredentialBackend(CredentialBackend::Automatic);
    EXPECT_FALSE(SecretServiceAvailable());
    ASSERT_TRUE(StoreCredential("SavePasswordText", "pw-in-file"));
    EXPECT_TRUE(FileExists(CredentialFilePath()));
    EXPECT_EQ(LoadCredential("SavePasswordText"), std::optional<std::string>("pw-in-file"));
    EraseCredential("SavePasswordText");
    EXPECT_FALSE(FileExists(CredentialFilePath()));
}

// --- Run only inside the private session.

TEST(Inner, KeyringRoundTrip) {
    if (!Inner())
        GTEST_SKIP();
    TestEnvironment env;
    SetCredentialBackend(CredentialBackend::Automatic);
    ASSERT_TRUE(SecretServiceAvailable());
    ASSERT_TRUE(StoreCredential("SavePasswordText", "in-the-keyring"));
    EXPECT_FALSE(FileExists(CredentialFilePath()));  // the file is not used
    EXPECT_EQ(LoadCredential("SavePasswordText"), std::optional<std::string>("in-the-keyring"));
    ASSERT_TRUE(StoreCredential("SavePasswordText", "replaced"));
    EXPECT_EQ(LoadCredential("SavePasswordText"), std::optional<std::string>("replaced"));
    EraseCredential("SavePasswordText");
    EXPECT_EQ(LoadCredential("SavePasswordText"), std::nullopt);
}

// gnome-keyring is started on demand by the bus here, but without an
// unlocked keyring it cannot store (it would have to show a prompt): the
// store falls back to the file and gives the service up for the run.
TEST(Inner, FallbackOnTheBus) {
    if (!Inner())
        GTEST_SKIP();
    TestEnvironment env;
    SetCredentialBackend(CredentialBackend::Automatic);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(StoreCredential("SaveDialupPasswordText", "dial"));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("fell back after %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_TRUE(FileExists(CredentialFilePath()));
    EXPECT_FALSE(SecretServiceAvailable());
    EXPECT_EQ(LoadCredential("SaveDialupPasswordText"), std::optional<std::string>("dial"));
}

}  // namespace
}  // namespace nollex
