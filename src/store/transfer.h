#pragma once
// Moving and copying messages between mailboxes, the Trash, Empty Trash and
// the undo of the last transfer.
//
// A move never loses a message, whenever the program stops: the messages'
// bytes are appended to the destination's message file and synced, then the
// destination's table of contents is written, and only then is the source's
// table written without them. A crash before the destination's table is
// written leaves unlisted bytes at the end of its message file (found again
// by a rebuild) and the messages in the source; a crash after it leaves them
// in both; never in neither.
//
// Undo lives in memory only: the records of a move (Mailbox::movedOut and
// movedIn) go with the next transfer out of the same source or into the same
// destination, with an undo, with a compaction of the source and with an
// unload. A mailbox that holds undo records is never unloaded by the idle
// housekeeping (MayUnload), so the undo stays available until the user does
// something that ends it.

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "store/mailbox.h"

namespace nollex {

struct TransferOptions {
    bool closeWindows = true;  // close a moved message's window
    bool copy = false;         // copy instead of move (no undo records)
    bool refresh = true;       // redraw the windows afterwards (filters redraw at the end)
    bool easyOpen = true;      // honour EasyOpen (a filter's transfer does not)
};

struct TransferOutcome {
    int status = 0;           // 1 done (possibly in part), 0 nothing to do, -1 failed, -2 cancelled
    std::size_t moved = 0;    // messages now in the destination (or removed from Trash)
    std::size_t skipped = 0;  // messages left in the source (a window refused to close, ...)
};

// Moves or copies the selected summaries of `source` (or only `single`) to
// `destination`. Inside the Trash (source and destination the Trash) the
// messages are removed for good. Into Out a received message is rebuilt as
// an outgoing one through TransferHooks::copyIntoOut (asked once).
TransferOutcome TransferMessages(Mailbox& source, Mailbox& destination, Summary* single,
                                 const TransferOptions& options = {});
// The same with the destination named by its display name in a directory;
// menu decorations ("-> ", "&") are removed from the name first.
TransferOutcome TransferMessages(Mailbox& source, const std::string& destinationName,
                                 const std::string& destinationDirectory, Summary* single,
                                 const TransferOptions& options = {});

// A menu item's text as a mailbox name: trimmed, without a leading "-> ",
// "&&" as "&" and other "&" dropped, without the 0x10 character.
[[nodiscard]] std::string CleanTransferName(std::string_view item);

// The Delete command of a mailbox window: asks about unread and unsent
// messages unless EasyDelete, then moves the selection to the Trash (inside
// the Trash: removes it for good).
TransferOutcome DeleteMessages(Mailbox& mailbox);
// Delete in a reading window: the one message to the Trash without asking.
TransferOutcome DeleteMessage(Summary& summary);

// Whether Undo Transfer can run for the mailbox, and its menu label.
[[nodiscard]] bool CanUndoTransfer(const Mailbox& mailbox);
[[nodiscard]] std::string UndoTransferLabel(const Mailbox& mailbox);
// Puts the last move's messages back at the end of its source, selected,
// and takes the copies out of the destination. 1 done, 0 nothing to undo.
int UndoTransfer(Mailbox& mailbox);

// Removes every message of the Trash for good, with the attachment files of
// those that have some when TidyAttach is on. False when the Trash could
// not be opened.
bool EmptyTrash();

// The attachment files an emptied message leaves behind: the paths of the
// "Attachment Converted: " lines of its body (never of its header, which
// the sender wrote) that name a regular file strictly inside
// `attachmentDirectory` (both resolved; a symbolic link is never followed
// nor deleted). `text` begins with the separator line.
[[nodiscard]] std::vector<std::string> TidyAttachmentFiles(std::string_view text,
                                                           const std::string& attachmentDirectory);

// What the windows and other subsystems do around a transfer. Empty hooks
// do nothing.
struct TransferHooks {
    // Closes the reading or composition window open on the summary; false
    // when it refused (a composition whose changes could not be saved), and
    // the message then stays where it is.
    std::function<bool(Summary&)> closeWindow;
    // The summary leaves its mailbox (the Find window forgets it).
    std::function<void(Summary&)> leavingMailbox;
    // Opens a reading window on the summary (EasyOpen).
    std::function<void(Summary&)> openMessage;
    // Rebuilds a received message as an outgoing one at the end of Out; the
    // new summary, or none when it could not be made (reported).
    std::function<SummaryPtr(Summary& received, Mailbox& out)> copyIntoOut;
    // Stores an open composition of a message of Out that was never saved,
    // before it is deleted.
    std::function<void(Summary&)> storeOpenComposition;
    // The directory received attachments are saved in (ending in '/').
    std::function<std::string()> attachmentDirectory;
    // Tests: called at the steps of a transfer ("appended", "destination
    // table", "source table"); returning false makes the step fail.
    std::function<bool(const char* step)> faultPoint;
};
TransferHooks& transferHooks();

// The batch commands. MAILBOX is a display name of the data directory or
// "Folder/Name"; INDEX counts from 0 in list order, as `find` prints it.
// `move MAILBOX INDEX... --to MAILBOX [--copy]`
[[nodiscard]] int RunBatchMove(std::span<const std::string> arguments);
// `delete MAILBOX INDEX...`
[[nodiscard]] int RunBatchDelete(std::span<const std::string> arguments);
// `empty-trash`
[[nodiscard]] int RunBatchEmptyTrash(std::span<const std::string> arguments);

// "Folder/Sub/Name" (or a name of the data directory) to the mailbox's
// directory and display name; false when a part is not in the tree.
[[nodiscard]] bool ResolveMailboxPlace(const std::string& path, std::string& directory,
                                       std::string& name);

}  // namespace nollex
