#pragma once
// The two passwords the program needs, the POP password and the dial-up
// password: asked for with one prompt, kept in memory for the rest of the
// run, and saved between runs in the credential store when SavePassword is
// on. The settings file never holds one; an old file's Base64 value is moved
// into the store and removed.

#include <optional>
#include <string>
#include <string_view>

namespace nollex {

// Smtp: the password of a separate SMTP user name (SMTPUserName).
enum class SavedPassword { Pop, Dialup, Smtp };
enum class PromptKind { Enter, Change };  // the title "Enter Password" or "Change Password"

// The prompt: `prompt` defaults to "Please enter the password for" and
// `account` to POPAccount. None when cancelled or left empty; an entry
// enables Forget Password.
[[nodiscard]] std::optional<std::string> PromptPassword(std::optional<std::string_view> prompt,
                                                        PromptKind kind,
                                                        std::optional<std::string_view> account);

// The passwords in memory (empty: not known).
[[nodiscard]] const std::string& PopPassword();
void SetPopPassword(std::string_view password);
[[nodiscard]] const std::string& DialupPassword();
void SetDialupPassword(std::string_view password);
[[nodiscard]] const std::string& SmtpPassword();
void SetSmtpPassword(std::string_view password);

// The saved copies, by the names SavePasswordText and SaveDialupPasswordText.
[[nodiscard]] std::optional<std::string> LoadSavedPassword(SavedPassword which);
// false (after telling the user) when the store could not keep it.
bool StoreSavedPassword(SavedPassword which, std::string_view text);
void EraseSavedPassword(SavedPassword which);

// Moves a Base64 value under SavePasswordText or SaveDialupPasswordText in
// the settings file into the credential store and deletes the key in the same
// save. Every function here that reads or writes the store runs it first, so
// the move happens once, before the store is used; and a password the store
// holds already is never overwritten by an old file's value (the key just
// goes), so an old value can never come back over a newer one. A value that
// cannot be stored stays, and is tried again next time.
void MigrateSavedPasswords();

// While a password is in memory the process may not be dumped (a core file
// would hold it): called whenever one is loaded, entered or set. The
// variable NOLLEX_ALLOW_CORE_DUMPS=1 leaves dumps allowed, for debugging.
void ProtectPasswordsInMemory();

// The order both passwords are obtained in: memory; with SavePassword on,
// the saved copy; otherwise the prompt (saved when SavePassword is on); then
// the saved copy is brought in step with SavePassword. 1, or -2 cancelled.
// `account` is shown in the prompt (default: POPAccount).
[[nodiscard]] int ObtainPassword(SavedPassword which, std::optional<std::string_view> prompt,
                                 std::optional<std::string_view> account = std::nullopt);

// Forget Password: the passwords become unknown, the saved copies are
// erased and the command is grayed.
void ForgetPassword();
// A refused POP log-in forgets the POP password and its saved copy only.
void ForgetPopPassword();
// A refused SMTP log-in with the separate SMTP user forgets that password.
void ForgetSmtpPassword();

// Whether Forget Password is enabled (a password was entered or loaded).
[[nodiscard]] bool ForgetPasswordEnabled();
void EnableForgetPassword(bool enabled);

}  // namespace nollex
