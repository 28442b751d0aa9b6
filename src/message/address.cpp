/*
 * Trims, compares and filters mail addresses held as plain text, and builds the user's From line
 * from the settings. Reduction to the bare address is the basis of the comparisons: list matching
 * cuts a list into elements and reduces each one, and the removal of the user's own addresses
 * applies that match to up to three lists. Two function-local statics hold the state: the
 * installed nickname lookup and the finished From line, which does not follow a changed setting
 * until it is forgotten.
 */
#include "message/address.h"

#include <vector>

#include "core/ascii.h"
#include "core/settings.h"

namespace nollex {

namespace {

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view SkipLeadingWhite(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && IsWhite(text[first]))
        ++first;
    return text.substr(first);
}

OwnNicknameLookup& ownNicknameLookup() {
    static OwnNicknameLookup lookup;
    return lookup;
}

// Stays empty until an address has been found, so a From line that could not be built is tried
// again on the next call.
std::optional<std::string>& cachedFromLine() {
    static std::optional<std::string> line;
    return line;
}

}  // namespace

// The end is cut first: a text of blanks only is already empty when the second scan starts.
void TrimBlanks(std::string& text) {
    std::size_t last = text.size();
    while (last > 0 && IsWhite(text[last - 1]))
        --last;
    text.erase(last);
    std::size_t first = 0;
    while (first < text.size() && IsWhite(text[first]))
        ++first;
    text.erase(0, first);
}

std::string TrimmedBlanks(std::string_view text) {
    std::string copy(text);
    TrimBlanks(copy);
    return copy;
}

void BareAddress(std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    int depth = 0;
    for (char c : text) {
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (depth == 0) {
            kept += c;
        }
    }
    std::size_t open = kept.find('<');
    std::size_t close = kept.find('>');
    // In "a> <b" the brackets are in the wrong order, so the text stays whole and is only trimmed.
    if (open != std::string::npos && close != std::string::npos && open < close) {
        kept = kept.substr(open + 1, close - open - 1);
    }
    TrimBlanks(kept);
    text = std::move(kept);
}

std::string BareAddressOf(std::string_view text) {
    std::string copy(text);
    BareAddress(copy);
    return copy;
}

// Only the elements are reduced; `address` is compared as passed, so the caller must have reduced
// it already.
bool AddressInList(std::optional<std::string_view> address, std::optional<std::string_view> list) {
    if (!address || !list)
        return false;
    std::string_view rest = *list;
    std::size_t pos = 0;
    auto isSeparator = [](char c) { return c == ',' || c == '\r' || c == '\n'; };
    while (pos < rest.size()) {
        std::size_t start = pos;
        int depth = 0;
        bool quoted = false;
        while (pos < rest.size()) {
            char c = rest[pos];
            if (!quoted && depth == 0 && isSeparator(c))
                break;
            if (!quoted && c == '(') {
                ++depth;
            } else if (!quoted && c == ')') {
                if (depth > 0)
                    --depth;
            } else if (depth == 0 && c == '"') {
                // A quote inside a comment is plain text and opens no quotation.
                quoted = !quoted;
            }
            ++pos;
        }
        if (EqualIgnoringCase(BareAddressOf(rest.substr(start, pos - start)), *address)) {
            return true;
        }
        // A CR LF pair is skipped as one run, so it leaves no empty element between two lines.
        while (pos < rest.size() && isSeparator(rest[pos]))
            ++pos;
    }
    return false;
}

void SetOwnNicknameLookup(OwnNicknameLookup lookup) {
    ownNicknameLookup() = std::move(lookup);
}

void RemoveOwnAddresses(std::string& list) {
    if (list.empty())
        return;
    std::optional<std::string> me;
    if (ownNicknameLookup())
        me = ownNicknameLookup()();
    std::string returnAddress = GetSetting(SettingId::ReturnAddress);
    std::string popAccount = GetSetting(SettingId::POPAccount);

    // Elements end at commas outside parentheses and double quotes, as
    // everywhere else: "Doe, Jane" <jane@example.org> is one element, and
    // its halves are never judged (or dropped) one by one. Line ends do not
    // separate here.
    std::vector<std::string_view> elements;
    std::string_view text = list;
    std::size_t start = 0;
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The index goes one past the end so that the last element is pushed too; the end test
        // comes first, so text[i] is not read there.
        if (i == text.size() || (text[i] == ',' && depth == 0 && !quoted)) {
            elements.push_back(text.substr(start, i - start));
            start = i + 1;
        } else if (!quoted && text[i] == '(') {
            ++depth;
        } else if (!quoted && text[i] == ')' && depth > 0) {
            --depth;
        } else if (depth == 0 && text[i] == '"') {
            quoted = !quoted;
        }
    }

    std::string kept;
    bool first = true;
    for (std::string_view element : elements) {
        std::string bare = BareAddressOf(element);
        bool own = AddressInList(bare, returnAddress) || AddressInList(bare, popAccount) ||
                   (me && AddressInList(bare, *me));
        if (own)
            continue;
        // An empty `kept` could not stand in for this flag: a kept element may itself be empty,
        // and the comma after it must still be written.
        if (!first)
            kept += ',';
        kept += element;
        first = false;
    }
    // The elements are views into `list`, so the result is built apart and moved in only after the
    // last one is read.
    list = std::move(kept);
}

std::optional<std::string> UserFromLine() {
    std::optional<std::string>& cache = cachedFromLine();
    if (cache)
        return cache;
    std::string returnAddress = GetSetting(SettingId::ReturnAddress);
    std::string address(SkipLeadingWhite(returnAddress));
    if (address.empty())
        address = std::string(SkipLeadingWhite(GetSetting(SettingId::POPAccount)));
    if (address.empty())
        return std::nullopt;
    std::string name(SkipLeadingWhite(GetSetting(SettingId::RealName)));
    // The whole line is kept: the old 255-character cap would cut a long
    // name or address in the middle of the From line.
    cache = name.empty() ? address : address + " (" + name + ")";
    return cache;
}

void ForgetUserFromLine() {
    cachedFromLine().reset();
}

}  // namespace nollex
