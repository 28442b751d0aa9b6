// links: nollex_net nollex_mime nollex_core
// The readers of what a POP server and the id file say: every line of the
// input is sorted as a reply and read as a STAT, LIST, LAST and UIDL line,
// the lines together as a capability listing (and each as a greeting with
// an APOP timestamp), and the whole input is read as an id file. Whatever was accepted must lie
// inside the ranges the check relies on, and an id file read back from its
// own text must be the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/pop3_reply.h"
#include "net/pop_uids.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nollex;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    constexpr std::int32_t count = 1000;

    std::vector<std::string> lines;
    for (std::string_view rest = input; !rest.empty();) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        lines.emplace_back(line);

        std::string stamp = ApopTimestamp(line);
        if (!stamp.empty() &&
            (stamp.front() != '<' || stamp.back() != '>' || stamp.find('@') == std::string::npos ||
             line.find(stamp) == std::string_view::npos))
            std::abort();

        (void)SortReply(line);
        if (auto stat = ParseStatReply(line)) {
            if (stat->count < 0 || stat->count > MaxServerMessages || stat->octets < 0)
                std::abort();
        }
        if (auto listed = ParseListReply(line)) {
            if (*listed < 0)
                std::abort();
        }
        if (auto entry = ParseListingLine(line, count)) {
            if (entry->number < 1 || entry->number > count || entry->size < 0)
                std::abort();
        }
        (void)ResponseCode(line);
        if (auto last = ParseLastReply(line, count)) {
            if (*last < 0 || *last > count)
                std::abort();
        }
        if (auto uidl = ParseUidlLine(line, count)) {
            if (uidl->number < 1 || uidl->number > count || !IsValidUid(uidl->uid))
                std::abort();
        }
    }

    Pop3Capabilities caps;
    ParseCapabilities(lines, caps);
    if (!caps.known || caps.lines != lines)
        std::abort();
    for (const std::string& mechanism : caps.sasl) {
        if (mechanism.empty() || mechanism.find_first_of(" \t") != std::string::npos)
            std::abort();
    }

    UidFile file = ParseUidFileText(input);
    for (const auto& [uid, entry] : file.marks) {
        if (!IsValidUid(uid) || entry.size < -1)
            std::abort();
    }
    if (ParseUidFileText(UidFileText(file)) != file) {
        // An account holding a line break cannot come back from one line.
        if (file.account.find_first_of("\r\n") == std::string::npos)
            std::abort();
    }
    return 0;
}
