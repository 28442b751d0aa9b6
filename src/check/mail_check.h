#pragma once
// The POP3 mail check: log in, work out which messages are new, fetch them
// one by one into the In mailbox (header parsed, body decoded, attachments
// saved as files), delete them from the server unless mail is left there,
// then run the incoming filters and tell the user.
//
// What reaches the server and the disk, in order:
//   USER, PASS, STAT, UIDL (the ids decide what is new; when the server
//   refuses UIDL, the "Status:" probes or LAST of old servers do), one LIST
//   for the sizes of the whole mailbox, then a RETR (or TOP for a big
//   message that is skipped) per new message; every message is appended to
//   In's message file as it arrives. When the server lists PIPELINING (and
//   no probe is needed), the RETRs go out in a sliding window while earlier
//   replies are still being read and decoded, and the DELEs travel in the
//   same window; otherwise one command waits for the reply to the last.
//
//   Stored mail is made durable in batches (1,000 messages or 64 MB, and at
//   least half of what the check stored before; the rest at the end): the files decoded from the
//   batch's messages (one syncfs per file system), In's message file (fsync), its table of
//   contents, then the ids of what was stored (each written to a temporary
//   file, synced and renamed). Only then are the DELEs of that batch sent,
//   and QUIT once every reply has come. So a check killed at any moment
//   leaves every message on the server or in In, and the next check does
//   not store one twice (see pop_uids.h).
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
