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
// The check is a machine of named steps (CheckStep), built with the
// transport it connects through; the POP3 conversation (pop3_client.h)
// answers what happened and the check words it for the user.
//
// Results follow the program's convention: the number of messages stored,
// -1 a failure already reported, -2 cancelled.

#include <functional>
#include <vector>

#include "core/app.h"
#include "store/mailbox.h"

namespace nollex {

class Transport;

// The whole check, through `transport` (the program's one by default). The
// number of messages stored (0 with none new), or negative when the check
// failed (reported) or was cancelled.
struct CheckReport {
    // Mail was stored, but the server did not confirm every deletion (a DELE
    // refused or unanswered, or no "+OK" to the QUIT after them).
    bool deletionsUncertain = false;
};
int CheckMail(CheckKind kind);
int CheckMail(CheckKind kind, Transport& transport, CheckReport* report = nullptr);

// The Check Mail command: with Shift the next automatic check is
// rescheduled first.
void CheckMailCommand(bool shift);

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

// Plugs the check into AppHooks.checkMail (the automatic check) and the
// recovery into start-up.
void InstallMailCheckHooks();

}  // namespace nollex
