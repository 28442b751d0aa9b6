// Must not compile: the text is "&%d %s" and the arguments are swapped.
#include <string>

#include "core/strings.h"

std::string Bad(const std::string& title) {
    return nollex::FormatString(nollex::Str::WindowListItem, title, 2);
}
