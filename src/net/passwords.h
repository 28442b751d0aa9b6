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

enum class SavedPassword { Pop, Dialup };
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

// The saved copies, by the names SavePasswordText and SaveDialupPasswordText.
[[nodiscard]] std::optional<std::string> LoadSavedPassword(SavedPassword which);
// false (after telling the user) when the store could not keep it.
bool StoreSavedPassword(SavedPassword which, std::string_view text);
void EraseSavedPassword(SavedPassword which);

// Moves a Base64 value under SavePasswordText or SaveDialupPasswordText in
// the settings file into the credential store and deletes the key. Runs at
// start-up and before every load; a value that cannot be stored stays.
void MigrateSavedPasswords();

// The order both passwords are obtained in: memory; with SavePassword on,
// the saved copy; otherwise the prompt (saved when SavePassword is on); then
// the saved copy is brought in step with SavePassword. 1, or -2 cancelled.
[[nodiscard]] int ObtainPassword(SavedPassword which, std::optional<std::string_view> prompt);

// Forget Password: both passwords become unknown, both saved copies are
// erased and the command is grayed.
void ForgetPassword();
// A refused POP log-in forgets the POP password and its saved copy only.
void ForgetPopPassword();

// Whether Forget Password is enabled (a password was entered or loaded).
[[nodiscard]] bool ForgetPasswordEnabled();
void EnableForgetPassword(bool enabled);

}  // namespace nollex
