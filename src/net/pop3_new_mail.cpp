/*
 * Works out which messages of a POP3 mailbox to fetch and which to delete. When ReadUidl returns
 * 1, PlanFromIds compares its ids, with the sizes from ReadSizes, against the marks kept in a
 * UidFile. Without usable ids, FindFirstUnread finds the first message to fetch from the LAST
 * command or by probing headers through HasStatus. Message numbers start at 1, so slot 0 of the
 * per-message vectors is unused. A return of -1 means the PopResult passed in holds the reason,
 * and a listing that was begun must be read to its end before the next probe.
 */
#include "net/pop3_new_mail.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/trace.h"

namespace nollex {

namespace {

// The header of a TOP probe is read up to this size.
constexpr std::int64_t kProbeLimit = 16 * 1024 * 1024;

}  // namespace

// Returns 1 with `ids` filled, 0 when the server refuses UIDL or its ids are of too little use,
// and -1 with `failure` set. `ids` is assigned only at the very end, so the other results leave it
// untouched.
int ReadUidl(Pop3Client& client, std::int32_t count, IdListing& ids, PopResult& failure) {
    // The byte bound allows two status-line sizes per message and one message to spare: for 10
    // messages, 11 * 512 * 2 = 11264 bytes.
    PopResult result = client.beginData(Str::PopUidl, {},
                                        std::int64_t{count + 1} * std::int64_t{PopReplySize} * 2);
    if (result.outcome == PopOutcome::Refused) {
        Trace(TraceReceived, "UIDL refused: " + result.reply);
        return 0;  // an old server: the "Status:" probes decide
    }
    if (!result.ok()) {
        failure = std::move(result);
        return -1;
    }
    std::vector<std::string> lines;
    // A few repeated lines are tolerated; a listing far longer than the
    // mailbox cannot be trusted, and a server that never ends it is cut off.
    result = client.readLines(lines, static_cast<std::size_t>(count) * 2 + 16);
    if (!result.ok()) {
        failure = std::move(result);
        return -1;
    }
    const std::size_t slots = static_cast<std::size_t>(count) + 1;
    std::vector<std::string> byNumber(slots);
    std::vector<bool> conflicting(slots, false);
    for (const std::string& line : lines) {
        std::optional<UidlLine> entry = ParseUidlLine(line, count);
        if (!entry)
            continue;
        const std::size_t m = static_cast<std::size_t>(entry->number);
        // An exact repeat of a line passes both branches and changes nothing. `conflicting` keeps
        // a number whose id was cleared from taking the id of a later line.
        if (byNumber[m].empty() && !conflicting[m]) {
            byNumber[m] = std::move(entry->uid);
        } else if (byNumber[m] != entry->uid) {
            // One number, two ids: neither can be believed.
            conflicting[m] = true;
            byNumber[m].clear();
        }
    }
    // The keys are views into the strings of `byNumber`, so those must not change until the second
    // loop below has finished counting.
    std::map<std::string_view, int> uses;
    for (std::size_t m = 1; m < slots; ++m) {
        if (!byNumber[m].empty())
            ++uses[byNumber[m]];
    }
    IdListing listing;
    listing.shared.assign(slots, false);
    std::int32_t unusable = 0;
    for (std::size_t m = 1; m < slots; ++m) {
        if (byNumber[m].empty()) {
            ++unusable;
        } else if (uses[byNumber[m]] > 1) {
            listing.shared[m] = true;
            ++unusable;
        }
    }
    if (unusable > 0) {
        Trace(TraceReceived,
              FormatText("UIDL listing: %d of %d messages without an id of their own", unusable,
                         count));
    }
    // Exactly half is still accepted: of 10 messages, 5 without an id of their own pass, 6 do not.
    if (unusable * 2 > count) {
        // Mostly missing or repeated ids cannot tell old from new.
        Trace(TraceReceived, "UIDL listing unusable; falling back to the message numbers");
        return 0;
    }
    listing.uids = std::move(byNumber);
    ids = std::move(listing);
    return 1;
}

// Returns 1 with `sizes` filled, 0 when the server refuses the listing, and -1 on other failures.
// `failure` is set for a refusal too, so the return value tells whether it matters.
int ReadSizes(Pop3Client& client, std::int32_t count, std::vector<std::int64_t>& sizes,
              PopResult& failure) {
    PopResult result = client.beginData(Str::PopListAll, {},
                                        std::int64_t{count + 1} * std::int64_t{PopReplySize} * 2);
    if (!result.ok()) {
        failure = std::move(result);
        return failure.outcome == PopOutcome::Refused ? 0 : -1;
    }
    std::vector<std::string> lines;
    result = client.readLines(lines, static_cast<std::size_t>(count) * 2 + 16);
    if (!result.ok()) {
        failure = std::move(result);
        return -1;
    }
    // A message that the listing leaves out keeps -1, which PlanFromIds reads as size unknown.
    // When a number is repeated, the last line wins.
    sizes.assign(static_cast<std::size_t>(count) + 1, -1);
    for (const std::string& line : lines) {
        if (std::optional<ListingLine> entry = ParseListingLine(line, count))
            sizes[static_cast<std::size_t>(entry->number)] = entry->size;
    }
    return 1;
}

bool AnyMarked(const IdListing& ids, const UidFile& file) {
    for (std::size_t m = 1; m < ids.uids.size(); ++m) {
        if (!ids.uids[m].empty() && file.marks.contains(ids.uids[m]))
            return true;
    }
    return false;
}

FetchPlan PlanFromIds(const IdListing& ids, const std::vector<std::int64_t>& sizes, UidFile& file,
                      bool leaveOnServer, bool skipBig) {
    FetchPlan plan;
    std::set<std::string> onServer;
    for (std::size_t m = 1; m < ids.uids.size(); ++m) {
        if (!ids.uids[m].empty())
            onServer.insert(ids.uids[m]);
    }
    // Marks whose id is no longer listed are dropped, so the file does not grow with messages that
    // have gone. Shared ids count as listed and keep their marks.
    std::erase_if(file.marks, [&](const auto& entry) { return !onServer.contains(entry.first); });
    const std::int32_t count = static_cast<std::int32_t>(ids.uids.size()) - 1;
    for (std::int32_t m = 1; m <= count; ++m) {
        const std::size_t slot = static_cast<std::size_t>(m);
        const std::string& uid = ids.uids[slot];
        const bool shared = ids.shared[slot];
        // A shared id keeps no new mark: the mark it has names one of them.
        const std::string keptUid = shared ? std::string() : uid;
        auto known = uid.empty() ? file.marks.end() : file.marks.find(uid);
        if (known == file.marks.end()) {
            plan.wanted.push_back({m, keptUid});
            continue;
        }
        // `sizes` may be empty or short; the message then counts as having no listed size.
        const std::int64_t listed = slot < sizes.size() ? sizes[slot] : -1;
        UidEntry& mark = known->second;
        // An id alone does not prove a match. A mark of size 1200 against a listed 900, or against
        // no listed size, makes the message wanted again. A shared id whose mark has no size is
        // always wanted, since nothing tells which message was marked.
        if (mark.size < 0 && !shared) {
            mark.size = listed;  // a mark from before sizes were kept
        } else if (listed < 0 || mark.size != listed) {
            // Not the message the mark was made for.
            plan.wanted.push_back({m, keptUid});
            continue;
        }
        // From here the mark is taken to fit the message. A shared id still never leads to a
        // deletion, as the mark may belong to the other message.
        switch (mark.mark) {
            case UidMark::Stored:
                // Stored by a check that ended before the server deleted it.
                if (!leaveOnServer && !shared)
                    plan.toDelete.push_back(m);
                break;
            case UidMark::Delete:
                if (!shared)
                    plan.toDelete.push_back(m);
                break;
            case UidMark::Partial:
                // Turning Skip Big Messages off fetches the whole thing.
                if (!skipBig)
                    plan.wanted.push_back({m, keptUid});
                break;
            case UidMark::Seen:
                break;
        }
    }
    return plan;
}

// Returns 1 when the header has a matching status line, 0 when not, -1 on failure and -2 when
// cancelled. With `any` the line's presence is enough; otherwise an R must follow the name, so
// "RO" counts and "O" does not.
int HasStatus(Pop3Client& client, std::int32_t m, std::int32_t bound, bool any,
              PopResult& failure) {
    // A number past `bound` counts as unread without asking the server, which lets FindFirstUnread
    // probe one past the last message.
    if (m > bound)
        return 0;
    PopResult result =
        client.beginData(Str::PopTop, FormatString(Str::PopTopHeaderOnly, m), kProbeLimit);
    if (!result.ok()) {
        failure = std::move(result);
        return failure.outcome == PopOutcome::Cancelled ? -2 : -1;
    }
    const std::string status = GetString(Str::Status);
    bool found = false;
    bool inHeader = true;
    LinePiece piece;
    while (true) {
        switch (client.readData(piece)) {
            case Pop3Client::DataStatus::Failed:
                failure = client.failure();
                return failure.outcome == PopOutcome::Cancelled ? -2 : -1;
            case Pop3Client::DataStatus::End:
                return found ? 1 : 0;
            case Pop3Client::DataStatus::Piece:
                break;
        }
        // Lines go on being read after a match or the blank line, because the client stays in its
        // Data state until End. A long line comes in several pieces, and only its first can hold
        // the header name.
        if (!inHeader || !piece.startsLine)
            continue;
        if (piece.bytes == "\r\n") {
            inHeader = false;
            continue;
        }
        std::string_view line = piece.bytes;
        if (line.size() >= status.size() &&
            CompareWithStringNoCase(Id(Str::Status), line.substr(0, status.size()), -1) == 0) {
            if (any || line.substr(status.size()).find('R') != std::string_view::npos)
                found = true;
        }
    }
}

// Returns the number of the first message to fetch, `count` + 1 when there is nothing to fetch, or
// -1 with `failure` set.
int FindFirstUnread(Pop3Client& client, std::int32_t count, bool skipBig, PopResult& failure) {
    if (GetSettingBool(SettingId::UsePOPLast)) {
        PopResult result = client.command(Str::PopLast);
        if (result.ok()) {
            std::optional<std::int32_t> last = ParseLastReply(result.reply, count);
            if (last)
                return *last + 1;
            result.outcome = PopOutcome::Nonsense;
            client.abandon();
        }
        failure = std::move(result);
        return -1;
    }
    // The old hint must be read before the setting is overwritten. The new value is stored ahead
    // of the probes, so it stays even when they fail or are cancelled.
    int hint = std::max<std::int32_t>(GetSettingLong(SettingId::LastReadMessage), 0);
    (void)SetSettingLong(SettingId::LastReadMessage, count);
    // Escape, looked for before every probe, fetches nothing.
    auto probe = [&](std::int32_t m) -> int {
        if (PumpMessages())
            return -2;
        return HasStatus(client, m, count, false, failure);
    };
    auto answer = [&](int r) { return r == -2 ? count + 1 : -1; };

    std::int32_t lower = 1;
    // If message 5 was the last one read, two probes settle it: 5 read and 6 unread answers 6. If
    // 6 is read as well, the search starts at 7. An unread hint tells nothing, and the search
    // starts at 1.
    if (hint != 0 && hint <= count) {
        int r = probe(hint);
        if (r < 0)
            return answer(r);
        if (r == 1) {
            r = probe(hint + 1);
            if (r < 0)
                return answer(r);
            if (r == 0)
                return hint + 1;
            lower = hint + 2;
        }
    }
    // A read last message is taken to mean that all before it are read too.
    int r = probe(count);
    if (r < 0)
        return answer(r);
    if (r == 1)
        return count + 1;
    if (count == 1)
        return 1;

    ProgressMessage(GetString(Str::IgnoringPreviouslyReadMessages), 0, count);
    if (skipBig) {
        // Big messages fetched in part stay unread, so read ones need not be
        // contiguous: look downwards for the last one read.
        for (std::int32_t m = count - 1; m >= 1; --m) {
            r = probe(m);
            if (r < 0)
                return answer(r);
            if (r == 1)
                return m + 1;
            ProgressMessage(static_cast<const char*>(nullptr), count - m, -1);
        }
        return 1;
    }
    // The last message is known to be unread, so the search ends below it. It relies on the read
    // messages coming first. With 8 messages of which 5 are read, it probes 4 (read), 6 (unread)
    // and 5 (read), and answers 6.
    std::int32_t upper = count - 1;
    std::int32_t last = 0;
    bool lastRead = false;
    while (lower <= upper) {
        std::int32_t middle = (lower + upper) / 2;
        r = probe(middle);
        if (r < 0)
            return answer(r);
        ProgressMessage(static_cast<const char*>(nullptr), middle, -1);
        last = middle;
        lastRead = r == 1;
        if (lastRead) {
            lower = middle + 1;
        } else {
            upper = middle - 1;
        }
    }
    // No probe was made because the range was empty: with 8 messages, a hint of 6 and 7 also read,
    // `lower` is 8 and `upper` 7, so the unread last message is the first one.
    if (last == 0)
        return count;
    return lastRead ? last + 1 : last;
}

}  // namespace nollex
