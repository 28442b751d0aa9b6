#pragma once
// Which messages on the POP server are new, and which may go: the unique
// ids of a UIDL listing against the marks of the id file (pop_uids.h), and,
// for old servers without UIDL, the "Status:" headers they add to messages
// once retrieved (probed with TOP) or the LAST command.
//
// Failures come back as a PopResult for the workflow to word; -2 is a
// cancel.

#include <cstdint>
#include <string>
#include <vector>

#include "net/pop3_client.h"
#include "net/pop_uids.h"

namespace nollex {

// One message on the server that the check will fetch.
struct ServerMessage {
    std::int32_t number = 0;
    std::string uid;  // empty without UIDL
};

// The UIDL listing by message number (index 0 unused): 1 when every message
// has an id of its own, 0 when the server refused UIDL or the listing cannot
// tell old from new (the numbers decide then), negative on failure (in
// `failure`).
[[nodiscard]] int ReadUidl(Pop3Client& client, std::int32_t count, std::vector<std::string>& uids,
                           PopResult& failure);

struct FetchPlan {
    std::vector<ServerMessage> wanted;
    std::vector<std::int32_t> toDelete;  // stored before, or "Get Rid of It"
};
// What the ids say: marks of ids no longer on the server are forgotten; a
// message without a mark is wanted; Stored ones are deleted unless mail is
// left on the server; Partial ones are fetched whole once Skip Big Messages
// is off.
[[nodiscard]] FetchPlan PlanFromIds(const std::vector<std::string>& uids, UidFile& file,
                                    bool leaveOnServer, bool skipBig);

// Whether message m has a "Status:" header (`any`), or one holding "R":
// 1 yes, 0 no (also when m is beyond `bound`), negative on failure.
[[nodiscard]] int HasStatus(Pop3Client& client, std::int32_t m, std::int32_t bound, bool any,
                            PopResult& failure);

// The number of the first message to fetch when mail is left on a server
// without UIDL; count + 1 when there is none (also when Escape was pressed
// during the probes), negative on failure. Uses and updates LastReadMessage,
// or asks LAST when UsePOPLast is on.
[[nodiscard]] int FindFirstUnread(Pop3Client& client, std::int32_t count, bool skipBig,
                                  PopResult& failure);

}  // namespace nollex
