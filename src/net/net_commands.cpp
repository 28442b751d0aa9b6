/*
 * Ties the password functions to two commands and three AppHooks entries. savedPasswordExists is
 * replaced outright; the other two hooks still call what was there before.
 */
#include "net/net_commands.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/strings.h"
#include "net/credential_store.h"
#include "net/password_change.h"
#include "net/passwords.h"

namespace nollex {

void InstallNetCommands() {
    RegisterCommand(Command::ForgetPassword, [](bool, int) { ForgetPassword(); });
    RegisterCommand(Command::ChangePassword, [](bool, int) { (void)ChangePassword(); });

    AppHooks& hooks = appHooks();
    hooks.savedPasswordExists = [] {
        // An old settings file is migrated inside this call, and an empty stored password counts
        // as none.
        std::optional<std::string> saved = LoadSavedPassword(SavedPassword::Pop);
        bool exists = saved.has_value();
        if (saved)
            WipeText(*saved);
        return exists;
    };
    // Copied before the assignment, because the lambda outlives this function.
    auto previous = hooks.onSavedPasswordPresent;
    hooks.onSavedPasswordPresent = [previous] {
        EnableForgetPassword(true);
        if (previous)
            previous();
    };
    // The migration runs even with SavePassword off: a password must not
    // stay in the settings file either way.
    auto startUp = hooks.startUpExtra;
    hooks.startUpExtra = [startUp] {
        if (startUp)
            startUp();
        MigrateSavedPasswords();
    };
}

}  // namespace nollex
