// Compiles: each call's arguments fit its table text.
#include <string>

#include "core/strings.h"

std::string Good(const std::string& title) {
    return nollex::FormatString(nollex::Str::WindowListItem, 2, title);
}
