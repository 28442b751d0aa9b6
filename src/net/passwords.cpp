#include "net/passwords.h"

#include <sys/prctl.h>

#include <cstdlib>

#include "core/app.h"
#include "core/front_end.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "mime/base64.h"
#include "net/credential_store.h"

namespace nollex {

namespace {

struct Passwords {
    std::string pop;
    std::string dialup;
    std::string smtp;
    bool forgetEnabled = false;
    ~Passwords() {
        WipeText(pop);
        WipeText(dialup);
        WipeText(smtp);
    }
};

Passwords& Held() {
    static Passwords passwords;
    return passwords;
}

std::string& HeldPassword(SavedPassword which) {
    switch (which) {
        case SavedPassword::Pop:
            return Held().pop;
        case SavedPassword::Dialup:
            return Held().dialup;
        case SavedPassword::Smtp:
            return Held().smtp;
    }
    return Held().pop;
}

SettingId SettingOf(SavedPassword which) {
    switch (which) {
        case SavedPassword::Pop:
            return SettingId::SavePasswordText;
        case SavedPassword::Dialup:
            return SettingId::SaveDialupPasswordText;
        case SavedPassword::Smtp:
            return SettingId::SaveSMTPPasswordText;
    }
    return SettingId::SavePasswordText;
}

// The entry name in the store is the setting's key.
std::string_view NameOf(SavedPassword which) {
    return StringText(static_cast<std::uint16_t>(SettingOf(which)));
}

void Replace(std::string& held, std::string_view password) {
    WipeText(held);
    if (!password.empty())
        ProtectPasswordsInMemory();
    held.assign(password);
}

// Before the store is read or written. Cheap when there is nothing to move:
// the settings file is cached, and a migrated key is gone from it.
void EnsureMigrated() {
    MigrateSavedPasswords();
}

}  // namespace

std::optional<std::string> PromptPassword(std::optional<std::string_view> prompt, PromptKind kind,
                                          std::optional<std::string_view> account) {
    PasswordPrompt request;
    request.title =
        GetString(kind == PromptKind::Change ? Str::ChangePassword : Str::EnterPassword);
    request.prompt = prompt ? std::string(*prompt) : GetString(Str::PleaseEnterThePasswordFor);
    request.account = account ? std::string(*account) : GetSetting(SettingId::POPAccount);
    ProtectPasswordsInMemory();
    std::optional<std::string> entry = frontEnd().promptPassword(request);
    if (!entry)
        return std::nullopt;
    if (entry->empty())
        return std::nullopt;  // OK with an empty entry counts as Cancel
    EnableForgetPassword(true);
    return entry;
}

const std::string& PopPassword() {
    return Held().pop;
}
void SetPopPassword(std::string_view password) {
    Replace(Held().pop, password);
}
const std::string& DialupPassword() {
    return Held().dialup;
}
void SetDialupPassword(std::string_view password) {
    Replace(Held().dialup, password);
}
const std::string& SmtpPassword() {
    return Held().smtp;
}
void SetSmtpPassword(std::string_view password) {
    Replace(Held().smtp, password);
}

void ProtectPasswordsInMemory() {
    const char* allow = std::getenv("NOLLEX_ALLOW_CORE_DUMPS");
    if (allow && std::string_view(allow) == "1")
        return;
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void MigrateSavedPasswords() {
    const std::string section = GetString(Str::SectionMiscellaneous);
    bool changed = false;
    for (SavedPassword which : {SavedPassword::Pop, SavedPassword::Dialup}) {
        std::optional<std::string> encoded = ReadProfileString(section, NameOf(which));
        if (!encoded)
            continue;  // an empty value holds no password, but its key goes too
        ProtectPasswordsInMemory();
        std::string password = decodeBase64Text(*encoded);
        WipeText(*encoded);
        std::optional<std::string> stored = LoadCredential(NameOf(which));
        const bool storeHasOne = stored && !stored->empty();
        if (stored)
            WipeText(*stored);
        // The key goes only once the store holds a password, so a failed
        // store loses nothing; a password stored already is newer than the
        // file's and stays.
        if (!password.empty() && !storeHasOne && !StoreCredential(NameOf(which), password)) {
            WipeText(password);
            continue;
        }
        WipeText(password);
        // Deleted through the profile, not SetSetting: a cleared setting is
        // written back as an empty key, and the key must go. The cached
        // setting is forgotten so no copy of the old value stays in memory.
        (void)WriteProfileString(section, NameOf(which), std::nullopt);
        ForgetCachedSetting(SettingOf(which));
        changed = true;
    }
    if (changed)
        (void)SaveSettings();
}

std::optional<std::string> LoadSavedPassword(SavedPassword which) {
    EnsureMigrated();
    std::optional<std::string> saved = LoadCredential(NameOf(which));
    if (saved && saved->empty())
        return std::nullopt;
    if (saved)
        ProtectPasswordsInMemory();
    return saved;
}

bool StoreSavedPassword(SavedPassword which, std::string_view text) {
    EnsureMigrated();
    if (StoreCredential(NameOf(which), text))
        return true;
    (void)ErrorAlert(GetString(Str::CouldNotSavePassword));
    return false;
}

void EraseSavedPassword(SavedPassword which) {
    EnsureMigrated();
    EraseCredential(NameOf(which));
}

int ObtainPassword(SavedPassword which, std::optional<std::string_view> prompt,
                   std::optional<std::string_view> account) {
    std::string& held = HeldPassword(which);
    const bool save = GetSettingBool(SettingId::SavePassword);
    std::optional<std::string> saved = LoadSavedPassword(which);
    if (held.empty() && save && saved) {
        Replace(held, *saved);
        EnableForgetPassword(true);
    }
    if (held.empty()) {
        std::optional<std::string> entry = PromptPassword(prompt, PromptKind::Enter, account);
        if (!entry)
            return -2;
        Replace(held, *entry);
        WipeText(*entry);
    }
    // Keep the saved copy in step with SavePassword: this saves a prompt's
    // answer too (nothing is saved when it was asked for), once, so a store
    // that fails is reported once.
    if (save && !saved) {
        (void)StoreSavedPassword(which, held);
    } else if (!save && saved) {
        EraseSavedPassword(which);
    }
    if (saved)
        WipeText(*saved);
    return 1;
}

void ForgetPassword() {
    // An old settings file's Base64 copy is a saved copy too: moved into the
    // store first, so the erasing below takes it as well.
    EnsureMigrated();
    WipeText(Held().pop);
    WipeText(Held().dialup);
    WipeText(Held().smtp);
    EraseSavedPassword(SavedPassword::Pop);
    EraseSavedPassword(SavedPassword::Dialup);
    EraseSavedPassword(SavedPassword::Smtp);
    EnableForgetPassword(false);
}

void ForgetPopPassword() {
    WipeText(Held().pop);
    EraseSavedPassword(SavedPassword::Pop);
    if (Held().dialup.empty() && Held().smtp.empty())
        EnableForgetPassword(false);
}

void ForgetSmtpPassword() {
    WipeText(Held().smtp);
    EraseSavedPassword(SavedPassword::Smtp);
    if (Held().dialup.empty() && Held().pop.empty())
        EnableForgetPassword(false);
}

bool ForgetPasswordEnabled() {
    return Held().forgetEnabled;
}

void EnableForgetPassword(bool enabled) {
    if (Held().forgetEnabled == enabled)
        return;
    Held().forgetEnabled = enabled;
    if (appHooks().updateCommandStates)
        appHooks().updateCommandStates();
}

}  // namespace nollex
