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
    std::string uid;  // empty without a usable id: no mark is kept for it
};

// The ids of a UIDL listing by message number (index 0 unused). A number
// listed with two different ids has none; an id listed for more than one
// number is `shared`: such messages are matched by id and size and never
// deleted on the strength of a mark.
struct IdListing {
    std::vector<std::string> uids;
    std::vector<bool> shared;
};

// 1 when the listing can tell old from new, 0 when the server refused UIDL
// or most of the listing is unusable (the numbers decide then), negative on
// failure (in `failure`). A few bad or repeated lines cost only the
// messages they name.
[[nodiscard]] int ReadUidl(Pop3Client& client, std::int32_t count, IdListing& ids,
                           PopResult& failure);

// The sizes of a LIST listing by message number (index 0 unused; -1 where a
// line made no sense). 1, 0 when the server refused (the refusal in
// `failure`), or negative on failure (in `failure`).
[[nodiscard]] int ReadSizes(Pop3Client& client, std::int32_t count,
                            std::vector<std::int64_t>& sizes, PopResult& failure);

// Whether any message on the server has a mark in `file` (and so its size
// must be known before anything is decided on the mark).
[[nodiscard]] bool AnyMarked(const IdListing& ids, const UidFile& file);

struct FetchPlan {
    std::vector<ServerMessage> wanted;
    std::vector<std::int32_t> toDelete;  // stored before, or "Get Rid of It"
};
// What the ids say: marks of ids no longer on the server are forgotten; a
// message without a mark is wanted, and so is one whose size differs from
// the size recorded with its mark (a new message under a reused id); a
// Stored one is deleted unless mail is left on the server; a Partial one is
// fetched whole once Skip Big Messages is off. A mark recorded without a
// size (by an older version) is taken as it is, and gets the size now.
// `sizes` may be empty when no message is marked.
[[nodiscard]] FetchPlan PlanFromIds(const IdListing& ids, const std::vector<std::int64_t>& sizes,
                                    UidFile& file, bool leaveOnServer, bool skipBig);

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
