/*
 * Takes a mailto: link apart into the fields of a new message. ParseMailtoUrl cuts the raw text at
 * '#', '?', '&' and '=' first and decodes percent escapes only in the resulting pieces, so an
 * escaped '&' or '#' stays inside its value. Cleaning comes after decoding, because a line break
 * written as an escape is a real one only then: header values go through OneLine, address fields
 * also through AddressList, and the body through CrLfLines.
 */
#include "message/mailto.h"

#include <vector>

namespace nollex {

namespace {

constexpr std::string_view kScheme = "mailto:";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX escapes decoded; a '%' not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2C" gives 2 * 16 + 12 = 44, a comma. Decoded output is not scanned again:
                // "%2541" becomes "%41", not "A".
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Every CR LF, lone CR or lone LF becomes CR LF.
std::string CrLfLines(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            // The LF of a pair is skipped here, or one CR LF would come out as two line ends.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// A header field is one line: breaks and other control characters become blanks.
std::string OneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they
        // would be blanked too.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return out;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Repeated fields gather in one list instead of replacing each other. An empty list leaves the
// field untouched, so one that was unset stays unset.
void AddAddresses(std::optional<std::string>& field, const std::string& addresses) {
    if (addresses.empty())
        return;
    if (field && !field->empty()) {
        *field += ", " + addresses;
    } else {
        field = addresses;
    }
}

// "a,b" as "a, b": the separator the composition window uses.
std::string AddressList(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    // The bound includes the size because a trailing comma puts `start` exactly there; the last
    // piece is then empty. Empty and all-blank pieces are dropped: "a,, b," gives "a, b".
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string_view one = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const std::size_t first = one.find_first_not_of(' ');
        const std::size_t last = one.find_last_not_of(' ');
        if (first != std::string_view::npos) {
            if (!out.empty())
                out += ", ";
            out.append(one.substr(first, last - first + 1));
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

bool IsMailtoUrl(std::string_view argument) {
    return argument.size() >= kScheme.size() &&
           Lower(argument.substr(0, kScheme.size())) == kScheme;
}

std::optional<CompositionFields> ParseMailtoUrl(std::string_view url) {
    if (!IsMailtoUrl(url))
        return std::nullopt;
    std::string_view rest = url.substr(kScheme.size());
    // A fragment is no part of the message.
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    CompositionFields fields;
    const std::size_t question = rest.find('?');
    // Without a '?', `question` is npos and the whole rest is taken as addresses.
    // "mailto:?subject=x" has none, and `to` stays unset.
    AddAddresses(fields.to, AddressList(OneLine(PercentDecode(rest.substr(0, question)))));
    if (question == std::string_view::npos)
        return fields;
    std::string_view query = rest.substr(question + 1);
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        std::string_view pair = query.substr(
            start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        const std::size_t equals = pair.find('=');
        // The name is decoded before it is compared, so "%63c" counts as "cc". A pair without '='
        // is all name and has an empty value.
        const std::string name = Lower(PercentDecode(pair.substr(0, equals)));
        const std::string value = equals == std::string_view::npos
                                      ? std::string()
                                      : PercentDecode(pair.substr(equals + 1));
        // Address fields add up, with `to` continuing the addresses before the '?':
        // "mailto:x?to=y" gives "x, y". For a repeated subject or body the last one wins.
        if (name == "to") {
            AddAddresses(fields.to, AddressList(OneLine(value)));
        } else if (name == "cc") {
            AddAddresses(fields.cc, AddressList(OneLine(value)));
        } else if (name == "bcc") {
            AddAddresses(fields.bcc, AddressList(OneLine(value)));
        } else if (name == "subject") {
            fields.subject = OneLine(value);
        } else if (name == "body") {
            fields.body = CrLfLines(value);
        }
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return fields;
}

}  // namespace nollex
