#pragma once
// The credential store for saved passwords: the desktop's Secret Service
// when one is reachable, otherwise a file in the data directory that only
// the user may read (mode 0600). Entries are named by the setting keys
// "SavePasswordText" and "SaveDialupPasswordText". A password never goes to
// the settings file.

#include <optional>
#include <string>
#include <string_view>

namespace nollex {

enum class CredentialBackend {
    Automatic,  // the Secret Service when reachable, the file otherwise
    FileOnly,   // never ask the Secret Service (tests; NOLLEX_NO_SECRET_SERVICE=1)
};
void SetCredentialBackend(CredentialBackend backend);
// Whether the Secret Service answered; asked once per run, and a service
// that fails later is given up for the rest of the run.
[[nodiscard]] bool SecretServiceAvailable();

[[nodiscard]] std::optional<std::string> LoadCredential(std::string_view name);
// false when neither the service nor the file could keep it.
[[nodiscard]] bool StoreCredential(std::string_view name, std::string_view secret);
void EraseCredential(std::string_view name);

// The path of the fallback file (in the data directory).
[[nodiscard]] std::string CredentialFilePath();

// Overwrites a text's bytes before it is released.
void WipeText(std::string& text);

}  // namespace nollex
