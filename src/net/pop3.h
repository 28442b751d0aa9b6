#pragma once
// The POP3 mail check: log in, work out which messages are new, fetch them
// one by one into the In mailbox (header parsed, body decoded, attachments
// saved as files), delete them from the server unless mail is left there,
// then run the incoming filters and tell the user.
//
// What reaches the server and the disk, in order:
//   USER, PASS, STAT, UIDL (the ids decide what is new; when the server
//   refuses UIDL, the "Status:" probes or LAST of old servers do), then per
//   new message LIST and RETR (or TOP for a big message that is skipped);
//   every message is appended to In's message file as it arrives. After the
//   last one, In's message file and table of contents are synced and the ids
//   of what was stored are written; only then are the DELE commands sent, and
//   QUIT. So a check killed at any moment leaves every message on the server
//   or in In, and the next check does not store one twice (see pop_uids.h).
//
// Results follow the program's convention: 1 or a count for success, -1 a
// failure already reported, -2 cancelled.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/strings.h"
#include "store/mailbox.h"

namespace nollex {

// A server reply sorted once, before anything acts on it.
enum class ReplyKind {
    Positive,  // "+OK ..." (any line beginning with "+")
    Negative,  // "-ERR ..." (any line beginning with "-")
    Other,     // not a status line: banners before a greeting, noise; skipped
};
[[nodiscard]] ReplyKind SortReply(std::string_view line);

// The numbers of the replies, checked. None when the reply has no number
// where one belongs or the number lies outside what a server can mean.
struct StatReply {
    std::int32_t count = 0;
    std::int64_t octets = 0;
};
constexpr std::int32_t MaxServerMessages = 10'000'000;
[[nodiscard]] std::optional<StatReply> ParseStatReply(std::string_view line);
// "+OK 3 4518": the size (the third item), 0 to 2^31 - 1.
[[nodiscard]] std::optional<std::int32_t> ParseListReply(std::string_view line);
// "+OK 17": the number of the last message read, 0 to count.
[[nodiscard]] std::optional<std::int32_t> ParseLastReply(std::string_view line, std::int32_t count);
// One line of a UIDL listing ("3 000000016b2b8b81", line end removed): the
// message number (1 to count) and its id.
struct UidlLine {
    std::int32_t number = 0;
    std::string uid;
};
[[nodiscard]] std::optional<UidlLine> ParseUidlLine(std::string_view line, std::int32_t count);

// The POP password: from memory, the credential store or the prompt.
// 1, or -2 when the user cancelled the prompt.
[[nodiscard]] int GetPopPassword();
// Opens the POP server on the current connection and logs in: the message
// count, or negative. 1 when already connected.
[[nodiscard]] int PopConnect();
// Sends one command (the command text and the argument) and reads its
// status line into `reply` (line end removed): 1 for "+", negative
// otherwise, the error already shown.
[[nodiscard]] int PopCommand(Str command, std::string_view argument, std::string& reply);
enum class QuitSkip { No, Yes };
void PopQuit(QuitSkip skip);
[[nodiscard]] bool PopConnected();

// The whole check. The number of messages stored (0 with none new), or
// negative when the check failed (reported) or was cancelled.
int CheckMail(CheckKind kind);

// Settles the files a killed check left behind: messages appended to In
// whose table-of-contents records were never written are cut off again (the
// server still has them), and the ids of those that were recorded are kept.
// Runs at the start of every check and at start-up.
void RecoverInterruptedCheck();

// Work of later subsystems around the check. Empty hooks do nothing.
struct PopHooks {
    // Applies the incoming filters to the summaries this check added to In
    // (in mailbox order); answers whether at least one message stayed in In.
    // Without filters every message stays.
    std::function<bool(Mailbox& in, const std::vector<SummaryPtr>& added)> filterIncoming;
    // Opens the In mailbox's window and selects the first unread message at
    // its end; redraws In's window if it is open.
    std::function<void(Mailbox& in)> openInMailbox;
    std::function<void(Mailbox& in)> redrawInMailbox;
    // Sends the queued messages through the POP server (XTND XMIT).
    std::function<bool()> sendThroughPop;
};
PopHooks& popHooks();

// Registers Check Mail (107; with Shift the next automatic check is
// rescheduled first) and plugs the check into AppHooks.checkMail, and the
// recovery into start-up.
void InstallPopHooks();

// `nollex --batch check`: the same check on the console front end. The exit
// status: 0 when the check ran (with or without new mail), 1 when it failed.
[[nodiscard]] int RunBatchCheck(std::span<const std::string> arguments);

}  // namespace nollex
