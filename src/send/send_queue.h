#pragma once
// The send run: the queued messages of Out that are due go out over SMTP (or
// through the POP server with "XTND XMIT" when UsePOPSend is on), each as the
// outgoing MIME writer makes it, and leave Out for the Trash unless their
// keep-copy switch is on or an outgoing filter dealt with them.
//
// What reaches the server and the disk, for each message:
//   RSET, MAIL FROM, RCPT TO per recipient (Bcc, To, Cc), DATA, the message,
//   the end-of-data line; then, only after the server accepted the message,
//   its state 8 is written into Out's table of contents, and after that it
//   is moved. A run killed at any moment leaves an unsent message queued in
//   Out: sending twice is better than losing a message.
//
// A refused recipient (5xx) makes its message not sendable and reopens it; a
// message refused for any other reason stays queued, and the run goes on with
// the next one. A broken connection ends the run. The run reports failure
// whenever a due message in its scope was left unsent, so the quit questions
// never let the program quit over unsent mail.
//
// Results: 1 every due message went out (or none was due), 0 some stayed
// unsent (reported), -1 the run could not start (reported), -2 cancelled.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app.h"
#include "store/mailbox.h"

namespace nollex {

struct SendRunResult {
    int status = 1;
    int due = 0;   // messages in scope when the run began
    int sent = 0;  // accepted by the server
};

// The whole run for a scope (1 all queued, 2 due within 12 hours, 4 due now).
SendRunResult SendQueuedMessages(SendScope scope);

// Inside a mail check that logged into the POP server with UsePOPSend on:
// the due messages through "XTND XMIT" on that conversation.
SendRunResult SendThroughPop();

// The SMTP host: SMTPServer trimmed, else the host of POPAccount.
[[nodiscard]] std::string SmtpHost();
// The name given with EHLO: the machine's host name, else SMTPHELOString,
// else the SMTP server, else the POP account's host.
[[nodiscard]] std::string HeloName();
// "Date: Fri, 15 Jan 2027 13:30:00 +0530" for the local time `when`, with
// the real offset of the zone (minutes included); empty when the zone is
// unknown.
[[nodiscard]] std::string MakeDateLine(std::int64_t when);
// A new Message-ID, unique on the sender's domain.
[[nodiscard]] std::string MakeMessageId(std::int64_t when, std::string_view fromAddress);
// The whole signature file for the choice (flags 0x0003); empty when none.
[[nodiscard]] std::string ReadSignature(std::uint16_t flags);

// Work of other subsystems around a run. Empty hooks do nothing.
struct SendHooks {
    // Expands nicknames in an address field; none when the expansion failed
    // (reported). Empty: the field is used as it stands.
    std::function<std::optional<std::string>(std::string_view field)> expandNicknames;
    // The outgoing filters over a sent message; true when they dealt with it
    // (moved it), so it is not moved to the Trash.
    std::function<bool(Mailbox& out, const SummaryPtr& sent)> filterOutgoing;
    std::function<void()> beginFilterPass;
    std::function<void()> endFilterPass;
};
SendHooks& sendHooks();

// Registers Send Queued Messages (106) and plugs the run into the life cycle
// (idle send, quit questions, the mail check's SMTP send steps). The mail
// check's send through POP is plugged in where both are known (the app).
void InstallSendHooks();

// `nollex --batch send`: exit 0 only when every due message went out.
[[nodiscard]] int RunBatchSend(std::span<const std::string> arguments);
// `nollex --batch compose --to ADDR --subject TEXT [--cc ADDR] [--bcc ADDR]
// [--attach FILE]... < body`: queues a message in Out.
[[nodiscard]] int RunBatchCompose(std::span<const std::string> arguments);

}  // namespace nollex
