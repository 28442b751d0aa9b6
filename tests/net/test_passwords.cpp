// links: nollex_net nollex_mime nollex_core
// Passwords in memory, the prompt, the saved copies in the credential
// store's file fallback, the migration out of the settings file, and the
// Forget Password and Change Password commands.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "core/app.h"
#include "core/commands.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "net/credential_store.h"
#include "net/net_commands.h"
#include "net/passwords.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

class PasswordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetCredentialBackend(CredentialBackend::FileOnly);
        ForgetPassword();
        ASSERT_TRUE(SetSetting(SettingId::POPAccount, std::string_view("alice@mail.example")));
    }
    void TearDown() override { ForgetPassword(); }

    unsigned fileMode(const std::string& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return 0;
        return info.st_mode & 0777;
    }

    TestEnvironment env;
};

TEST_F(PasswordsTest, ThePromptHasItsDefaultsAndAnEmptyEntryIsACancel) {
    env.ui().passwordAnswers = {"", std::nullopt, "s3cret"};
    EXPECT_EQ(PromptPassword(std::nullopt, PromptKind::Enter, std::nullopt), std::nullopt);
    EXPECT_FALSE(ForgetPasswordEnabled());
    EXPECT_EQ(PromptPassword(std::nullopt, PromptKind::Enter, std::nullopt), std::nullopt);
    EXPECT_EQ(PromptPassword(std::nullopt, PromptKind::Enter, std::nullopt),
              std::optional<std::string>("s3cret"));
    EXPECT_TRUE(ForgetPasswordEnabled());  // an entry enables Forget Password
    const PasswordPrompt& p = env.ui().passwordPrompts.front();
    EXPECT_EQ(p.title, "Enter Password");
    EXPECT_EQ(p.prompt, "Please enter the password for");
    EXPECT_EQ(p.account, "alice@mail.example");
    EXPECT_EQ(p.maxLength, 32);
}

TEST_F(PasswordsTest, ObtainingAPasswordFollowsTheOrder) {
    // Not known, SavePassword off: asked, kept in memory, not saved.
    env.ui().passwordAnswers = {"first"};
    ASSERT_EQ(ObtainPassword(SavedPassword::Pop, std::nullopt), 1);
    EXPECT_EQ(PopPassword(), "first");
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Pop), std::nullopt);
    // Known: never asked again.
    ASSERT_EQ(ObtainPassword(SavedPassword::Pop, std::nullopt), 1);
    EXPECT_EQ(env.ui().passwordPrompts.size(), 1u);
    // SavePassword turned on: the known password is saved at the next use.
    ASSERT_TRUE(SetSettingInt(SettingId::SavePassword, 1));
    ASSERT_EQ(ObtainPassword(SavedPassword::Pop, std::nullopt), 1);
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Pop), std::optional<std::string>("first"));
    // A new run (memory empty) uses the saved copy without asking.
    SetPopPassword("");
    ASSERT_EQ(ObtainPassword(SavedPassword::Pop, std::nullopt), 1);
    EXPECT_EQ(PopPassword(), "first");
    EXPECT_EQ(env.ui().passwordPrompts.size(), 1u);
    // SavePassword off again: the saved copy goes.
    ASSERT_TRUE(SetSettingInt(SettingId::SavePassword, 0));
    ASSERT_EQ(ObtainPassword(SavedPassword::Pop, std::nullopt), 1);
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Pop), std::nullopt);
}

// A store that cannot keep the password: the password still serves this
// run, and the user is told once.
TEST_F(PasswordsTest, AStoreThatFailsIsReportedOnceAndThePasswordStillServes) {
    ASSERT_TRUE(SetSettingInt(SettingId::SavePassword, 1));
    ASSERT_EQ(::mkdir(CredentialFilePath().c_str(), 0700), 0);  // no file can go there
    env.ui().passwordAnswers = {"typed-pw"};
    EXPECT_EQ(ObtainPassword(SavedPassword::Pop, std::nullopt), 1);
    EXPECT_EQ(PopPassword(), "typed-pw");
    // The file layer names the file it could not write; then the consequence, once.
    const std::vector<std::string> alerts = env.ui().alertMessages();
    EXPECT_EQ(std::count(alerts.begin(), alerts.end(), GetString(Str::CouldNotSavePassword)), 1);
    ::rmdir(CredentialFilePath().c_str());
}

TEST_F(PasswordsTest, ACancelledPromptAnswersMinusTwo) {
    env.ui().passwordAnswers = {std::nullopt};
    EXPECT_EQ(ObtainPassword(SavedPassword::Dialup, std::string_view("Dialup user login")), -2);
    EXPECT_EQ(DialupPassword(), "");
    EXPECT_EQ(env.ui().passwordPrompts.front().prompt, "Dialup user login");
}

TEST_F(PasswordsTest, ForgetPasswordForgetsBothAndPopRefusalOnlyThePop) {
    ASSERT_TRUE(StoreSavedPassword(SavedPassword::Pop, "pop-pw"));
    ASSERT_TRUE(StoreSavedPassword(SavedPassword::Dialup, "dial-pw"));
    SetPopPassword("pop-pw");
    SetDialupPassword("dial-pw");
    EnableForgetPassword(true);

    ForgetPopPassword();
    EXPECT_EQ(PopPassword(), "");
    EXPECT_EQ(DialupPassword(), "dial-pw");
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Pop), std::nullopt);
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Dialup), std::optional<std::string>("dial-pw"));
    EXPECT_TRUE(ForgetPasswordEnabled());

    ForgetPassword();
    EXPECT_EQ(DialupPassword(), "");
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Dialup), std::nullopt);
    EXPECT_FALSE(ForgetPasswordEnabled());
    // Nothing is left behind: the file goes with its last entry.
    EXPECT_FALSE(FileExists(CredentialFilePath()));
}

TEST_F(PasswordsTest, TheFallbackFileIsTheUsersAloneAndTheSettingsFileNeverHoldsAPassword) {
    ASSERT_TRUE(SetSettingInt(SettingId::SavePassword, 1));
    ASSERT_TRUE(StoreSavedPassword(SavedPassword::Pop, "Plain-Text-9"));
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(fileMode(CredentialFilePath()), 0600u);
    EXPECT_EQ(CredentialFilePath(), env.path("SECRETS.DAT"));
    EXPECT_EQ(env.readFile("NOLLEX.INI").find("Plain-Text-9"), std::string::npos);
    EXPECT_EQ(env.readFile("NOLLEX.INI").find("SavePasswordText"), std::string::npos);
    // Any bytes survive the file's line format.
    ASSERT_TRUE(StoreSavedPassword(SavedPassword::Dialup, "with\r\nbreak=and équals"));
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Dialup),
              std::optional<std::string>("with\r\nbreak=and équals"));
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Pop), std::optional<std::string>("Plain-Text-9"));
}

TEST_F(PasswordsTest, AnOldSettingsFilesBase64PasswordMovesIntoTheStore) {
    // An old settings file: the Base64 of "secret" and of "dial up".
    env.writeFile("NOLLEX.INI",
                  "[Switches]\r\nSavePassword=1\r\n[Miscellaneous]\r\nSavePasswordText=c2VjcmV0\r\n"
                  "SaveDialupPasswordText=ZGlhbCB1cA==\r\nNetworkTimeout=30\r\n");
    SetSettingsFile(std::nullopt);
    SetCredentialBackend(CredentialBackend::FileOnly);

    // The next mail check gets the password without asking.
    ASSERT_EQ(ObtainPassword(SavedPassword::Pop, std::nullopt), 1);
    EXPECT_EQ(PopPassword(), "secret");
    EXPECT_TRUE(env.ui().passwordPrompts.empty());
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Dialup), std::optional<std::string>("dial up"));

    const std::string ini = env.readFile("NOLLEX.INI");
    EXPECT_EQ(ini.find("SavePasswordText"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("SaveDialupPasswordText"), std::string::npos) << ini;
    EXPECT_NE(ini.find("NetworkTimeout=30"), std::string::npos) << ini;  // the rest stays
}

TEST_F(PasswordsTest, AnEmptyOldPasswordKeyIsRemovedToo) {
    env.writeFile("NOLLEX.INI", "[Miscellaneous]\r\nSavePasswordText=\r\nNetworkTimeout=30\r\n");
    SetSettingsFile(std::nullopt);
    MigrateSavedPasswords();
    EXPECT_EQ(env.readFile("NOLLEX.INI"), "[Miscellaneous]\r\nNetworkTimeout=30\r\n");
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Pop), std::nullopt);
}

// A password saved already (by a password change, say) is newer than an old
// settings file's copy: the old copy goes without replacing it.
TEST_F(PasswordsTest, AnOldSettingsFilesPasswordNeverReplacesAStoredOne) {
    ASSERT_TRUE(StoreSavedPassword(SavedPassword::Pop, "newer"));
    env.writeFile("NOLLEX.INI", "[Miscellaneous]\r\nSavePasswordText=c2VjcmV0\r\n");
    SetSettingsFile(std::nullopt);
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Pop), std::optional<std::string>("newer"));
    EXPECT_EQ(env.readFile("NOLLEX.INI").find("SavePasswordText"), std::string::npos);
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Pop), std::optional<std::string>("newer"));
}

// The store is never written before the old copy has moved: storing a new
// password with the old key still in the file keeps the new one.
TEST_F(PasswordsTest, StoringFirstMovesTheOldCopyOutOfTheWay) {
    env.writeFile("NOLLEX.INI", "[Miscellaneous]\r\nSavePasswordText=c2VjcmV0\r\n");
    SetSettingsFile(std::nullopt);
    ASSERT_TRUE(StoreSavedPassword(SavedPassword::Pop, "brand-new"));
    EXPECT_EQ(env.readFile("NOLLEX.INI").find("SavePasswordText"), std::string::npos);
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Pop), std::optional<std::string>("brand-new"));
}

// Once moved, the old value is not kept in the settings cache either.
TEST_F(PasswordsTest, TheMovedValueLeavesTheCachedSettings) {
    env.writeFile("NOLLEX.INI", "[Miscellaneous]\r\nSavePasswordText=c2VjcmV0\r\n");
    SetSettingsFile(std::nullopt);
    EXPECT_EQ(GetSetting(SettingId::SavePasswordText), "c2VjcmV0");  // read and cached
    MigrateSavedPasswords();
    EXPECT_EQ(GetSetting(SettingId::SavePasswordText), "");
    EXPECT_EQ(ReadProfileString("Miscellaneous", "SavePasswordText"), std::nullopt);
    EXPECT_EQ(LoadSavedPassword(SavedPassword::Pop), std::optional<std::string>("secret"));
}

// A core dump would hold the password: once one is in memory the process may
// not be dumped, unless NOLLEX_ALLOW_CORE_DUMPS=1 asks for dumps.
TEST_F(PasswordsTest, APasswordInMemoryMakesTheProcessUndumpable) {
    GTEST_FLAG_SET(death_test_style, "fast");
    auto check = [](const char* allow, int expected) {
        if (allow)
            setenv("NOLLEX_ALLOW_CORE_DUMPS", allow, 1);
        else
            unsetenv("NOLLEX_ALLOW_CORE_DUMPS");
        (void)prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1)
            _exit(2);
        SetPopPassword("in-memory");
        _exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == expected ? 0 : 1);
    };
    EXPECT_EXIT(check(nullptr, 0), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(check("1", 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(PasswordsTest, TheCommandsAndStartUpHooksAreInstalled) {
    InstallNetCommands();
    EXPECT_TRUE(HasCommand(Command::ForgetPassword));
    EXPECT_TRUE(HasCommand(Command::ChangePassword));

    ASSERT_TRUE(appHooks().savedPasswordExists);
    EXPECT_FALSE(appHooks().savedPasswordExists());
    ASSERT_TRUE(StoreSavedPassword(SavedPassword::Pop, "pw"));
    EXPECT_TRUE(appHooks().savedPasswordExists());
    appHooks().onSavedPasswordPresent();
    EXPECT_TRUE(ForgetPasswordEnabled());

    SetPopPassword("pw");
    ASSERT_TRUE(RunCommand(Command::ForgetPassword));
    EXPECT_EQ(PopPassword(), "");
    EXPECT_FALSE(appHooks().savedPasswordExists());
    EXPECT_FALSE(ForgetPasswordEnabled());
    appHooks() = AppHooks{};
}

}  // namespace
}  // namespace nollex
