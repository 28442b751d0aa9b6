#pragma once
// An account setting ("POPAccount", the SMTP and dial-up accounts) names a
// user and a host as user@host. A user name may itself hold an at sign
// ("first@example.com@pop.example.com"), so the host is what follows the
// last one. Every protocol that reads an account splits it here.

#include <optional>
#include <string>
#include <string_view>

namespace nollex {

struct AccountParts {
    std::string user;
    std::string host;
    bool operator==(const AccountParts&) const = default;
};

// None when there is no at sign or nothing follows the last one. Blanks
// around the whole value are not part of it.
[[nodiscard]] std::optional<AccountParts> SplitAccount(std::string_view account);

}  // namespace nollex
