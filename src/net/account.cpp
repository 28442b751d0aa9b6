/*
 * Splits an account setting into user and host at its last at sign, after dropping the blanks at
 * both ends.
 */
#include "net/account.h"

namespace nollex {

std::optional<AccountParts> SplitAccount(std::string_view account) {
    const std::size_t first = account.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return std::nullopt;
    account = account.substr(first, account.find_last_not_of(" \t") - first + 1);
    const std::size_t at = account.rfind('@');
    if (at == std::string_view::npos || at + 1 == account.size())
        return std::nullopt;
    // The user may be empty: "@host" is still split.
    return AccountParts{std::string(account.substr(0, at)), std::string(account.substr(at + 1))};
}

}  // namespace nollex
