/*
 * Moves, copies, deletes and restores messages between mailboxes. A transfer appends the message
 * bytes to the destination's file, syncs them, writes the destination's table and only then takes
 * the messages out of the source, so an interruption between the steps leaves a message in both
 * places rather than in neither. Deleting is a transfer to the Trash, and a transfer from the
 * Trash to itself removes for good. A move leaves its old and new summaries in the two mailboxes'
 * undo lists, from which the undo works without copying bytes. Windows and the writer of Out are
 * reached through hooks that may be unset. The outcome's status is 1 for done, 0 for nothing to
 * do, -1 for failure and -2 for a cancelled run.
 */
#include "store/transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <unordered_set>

#include "core/app.h"
#include "core/ascii.h"
#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/trace.h"
#include "store/mailbox_tree.h"
#include "store/toc_recovery.h"

namespace nollex {

// One set of hooks for the whole program, made on first use; callers install theirs through the
// returned reference.
TransferHooks& transferHooks() {
    static TransferHooks hooks;
    return hooks;
}

namespace {

// The result is a view into the caller's text, so it lives no longer than that text.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Returns -1 when the file cannot be examined, which lets the caller keep its old totals instead
// of taking the size as 0.
std::int64_t FileSizeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// True when the step is to fail: a hook is set and it returned false. Without a hook no step fails
// here.
bool Fault(const char* step) {
    return transferHooks().faultPoint && !transferHooks().faultPoint(step);
}

std::string StringOf(Str id) {
    return GetString(id);
}

void NotifyList(Mailbox& mailbox) {
    if (storeHooks().listChanged)
        storeHooks().listChanged(mailbox);
}

// Makes `summary` the only selected message of its mailbox.
void SelectOnly(Mailbox& mailbox, Summary* summary) {
    // With a null summary everything is deselected, and the caret and the anchor stay where they
    // were.
    for (const SummaryPtr& s : mailbox.summaries)
        s->selected = s.get() == summary;
    if (summary != nullptr) {
        std::ptrdiff_t index = IndexOfSummary(mailbox, *summary);
        mailbox.caret = static_cast<int>(index);
        mailbox.selectionAnchor = static_cast<int>(index);
    }
}

// The appended bytes of one transfer, copied a run of neighbouring messages
// at a time (a selection is mostly whole runs of the message file).
class RunCopier {
public:
    // Keeps references, so both files must outlive the copier. Adding only queues a run; the bytes
    // are written when a message does not adjoin it or on flush, so flush must be called at the
    // end and before anyone else appends to the target.
    RunCopier(BufferedFile& from, BufferedFile& to) : m_from(from), m_to(to) {}
    bool add(std::int64_t offset, std::int64_t length) {
        // A message that starts where the run ends extends it: 0 to 100 and then 100 to 150 become
        // one copy of 150 bytes, while a next one at 300 starts a new run.
        if (m_length > 0 && offset == m_offset + m_length) {
            m_length += length;
            return true;
        }
        // The old run goes out first, which keeps the target in the order of the calls; the
        // offsets given to the new summaries depend on that.
        if (!flush())
            return false;
        m_offset = offset;
        m_length = length;
        return true;
    }
    bool flush() {
        if (m_length == 0)
            return true;
        bool ok = m_to.CopyRange(m_from, m_offset, m_length) >= 0;
        // Emptied even after a failed copy, so a later flush does not append the same run again.
        m_length = 0;
        return ok;
    }

private:
    BufferedFile& m_from;
    BufferedFile& m_to;
    std::int64_t m_offset = 0;
    std::int64_t m_length = 0;
};

// Takes the messages of the Trash out for good (Delete inside the Trash).
TransferOutcome RemoveFromTrash(Mailbox& trash, Summary* single, const TransferOptions& options) {
    // Chooses, lets windows object, then removes what is left. The message bytes stay in the file
    // until a compaction; only the list and the table change here.
    TransferOutcome outcome;
    std::vector<SummaryPtr> chosen;
    for (const SummaryPtr& s : trash.summaries) {
        if (single ? s.get() == single : s->selected)
            chosen.push_back(s);
    }
    std::unordered_set<const Summary*> gone;
    for (const SummaryPtr& s : chosen) {
        // A stop ends the choosing, but the messages already accepted are still removed below.
        if (PumpMessages(true))
            break;
        if (options.closeWindows && s->window != 0 && transferHooks().closeWindow &&
            !transferHooks().closeWindow(*s)) {
            ++outcome.skipped;
            continue;
        }
        if (transferHooks().leavingMailbox)
            transferHooks().leavingMailbox(*s);
        // The raw pointer serves as a key only; `chosen` keeps the summary alive while the set is
        // in use.
        gone.insert(s.get());
    }
    if (outcome.skipped > 0)
        ErrorAlert(FormatString(Str::TransferSkipped, static_cast<int>(outcome.skipped),
                                trash.name.c_str()));
    if (gone.empty()) {
        // 0 means that nothing was selected; 1 means that messages were chosen but none of them
        // left.
        outcome.status = chosen.empty() ? 0 : 1;
        return outcome;
    }
    // The undo records that still point at these summaries must not bring
    // them back.
    ClearUndoAsSource(trash);
    ClearUndoAsDestination(trash);
    // The next selection is worked out before the removal, while the positions still hold. In a
    // list A B C D with B and C going, the last one going is at 2 and D is next; with D going too,
    // nothing follows and the new last message, A, is taken.
    std::ptrdiff_t last = -1;
    for (std::size_t i = 0; i < trash.summaries.size(); ++i) {
        if (gone.count(trash.summaries[i].get()))
            last = static_cast<std::ptrdiff_t>(i);
    }
    SummaryPtr next;
    for (std::size_t i = static_cast<std::size_t>(last) + 1; i < trash.summaries.size(); ++i) {
        if (!gone.count(trash.summaries[i].get())) {
            next = trash.summaries[i];
            break;
        }
    }
    outcome.moved = RemoveSummaries(trash, [&](const Summary& s) { return gone.count(&s) != 0; });
    if (!next && !trash.summaries.empty())
        next = trash.summaries.back();
    // Messages whose windows refused to close are still selected; in that case the selection is
    // left to them.
    bool anySelected = std::any_of(trash.summaries.begin(), trash.summaries.end(),
                                   [](const SummaryPtr& s) { return s->selected; });
    if (!anySelected && next)
        SelectOnly(trash, next.get());
    // The removed bytes are now unreferenced space in the file.
    trash.needsCompaction = true;
    if (!WriteToc(trash, TocPart::All))
        outcome.status = -1;
    else
        outcome.status = 1;
    NotifyList(trash);
    return outcome;
}

}  // namespace

// Turns the text of a transfer item into a mailbox name: the leading arrow goes, a single & is
// dropped and a doubled one stands for one. "-> R&&D &Notes" gives "R&D Notes".
std::string CleanTransferName(std::string_view item) {
    std::string_view text = Trimmed(item);
    if (text.starts_with("-> "))
        text.remove_prefix(3);
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\x10')
            continue;
        if (c == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                name += '&';
                // Steps over the second & as well, so that it is not taken for the start of
                // another pair.
                ++i;
            }
            continue;
        }
        name += c;
    }
    return name;
}

TransferOutcome TransferMessages(Mailbox& source, const std::string& destinationName,
                                 const std::string& destinationDirectory, Summary* single,
                                 const TransferOptions& options) {
    // Held here until the transfer returns, since the other overload works on a plain reference.
    MailboxPtr destination =
        OpenMailbox(destinationDirectory, CleanTransferName(destinationName), OpenScope::Full);
    if (!destination)
        return {.status = -1};
    return TransferMessages(source, *destination, single, options);
}

TransferOutcome TransferMessages(Mailbox& source, Mailbox& destination, Summary* single,
                                 const TransferOptions& options) {
    // Within one mailbox there is nowhere to move to, so nothing happens, except in the Trash,
    // where it means removal for good.
    if (&source == &destination) {
        if (source.type != MailboxType::Trash)
            return {};
        return RemoveFromTrash(source, single, options);
    }
    TransferOutcome outcome;
    const bool move = !options.copy;
    // Both lists are needed in full: the source's for the selection, the destination's because its
    // table is written from the list.
    if (!source.summariesLoaded && !ReadToc(source, TocPart::All))
        return {.status = -1};
    if (!destination.summariesLoaded && !ReadToc(destination, TocPart::All))
        return {.status = -1};

    // The summaries to transfer, in list order, held here: the list may
    // change while events are pumped.
    std::vector<SummaryPtr> chosen;
    // Size and count are summed up before any file is opened, so a destination without room is
    // refused with nothing appended.
    std::int64_t bytes = 0;
    for (const SummaryPtr& s : source.summaries) {
        if (single ? s.get() == single : s->selected) {
            chosen.push_back(s);
            bytes += s->length;
        }
    }
    if (chosen.empty())
        return {};
    if (!MailboxHasRoom(destination, bytes, chosen.size()))
        return {.status = -1};
    // New offsets come from the end of the destination's file: its list
    // must describe the file before anything is added to it.
    if (!VerifyTocForWriting(destination))
        return {.status = -1};

    // A move replaces the earlier undo record of this pair, while a copy leaves it alone. Only the
    // pointers are set now; the lists of moved messages follow once the destination's table is
    // written, and the undo needs both.
    if (move) {
        ClearUndoAsSource(source);
        ClearUndoAsDestination(destination);
        source.undoTo = &destination;
        destination.undoFrom = &source;
    }

    const bool toOut = destination.type == MailboxType::Out;
    BufferedFile to(64 * 1024);
    BufferedFile from(64 * 1024);
    if (to.Open(destination.mbxPath, ModeReadWriteAppendCreate) < 0 ||
        from.Open(source.mbxPath, ModeRead) < 0)
        return {.status = -1};
    // From here on `end` is the offset of the next message, counted ahead of the file itself,
    // because the copier may still be holding bytes back.
    std::int64_t end = to.Seek(0, SeekOrigin::End);
    if (end < 0)
        return {.status = -1};
    // The length to cut back to when the transfer fails.
    const std::int64_t startOfAppend = end;

    // Pairs a source summary with its new counterpart, so that both undo lists can be filled at
    // the end.
    struct Moved {
        SummaryPtr old;
        SummaryPtr made;
    };
    std::vector<Moved> done;
    done.reserve(chosen.size());
    RunCopier copier(from, to);
    bool asked = false;
    bool failed = false;
    int refused = 0;
    SummaryPtr nextSelection;
    std::vector<SummaryPtr> rebuiltIntoOut;  // already added to Out by the hook
    for (const SummaryPtr& s : chosen) {
        // A stop is not a failure: the messages handled so far are still listed and, for a move,
        // taken from the source, while the status stays -2.
        if (PumpMessages(true)) {
            outcome.status = -2;
            break;
        }
        if (s->mailbox != &source)
            continue;  // it left meanwhile
        const bool received = !IsOutgoingState(s->state);
        // Asked once for the whole transfer, when the first received message on its way to Out
        // comes up. Refusing stops at that message; those before it still go through.
        if (toOut && received && !asked) {
            int answer = Alert(StringOf(Str::SomeHeadersMayBeRemoved), StringOf(Str::Cancel),
                               StringOf(Str::Yes));
            if (answer != 2) {
                nextSelection = s;
                outcome.status = -2;
                break;
            }
            asked = true;
        }
        // Only a move has to close windows, since after a copy the original is still where its
        // window expects it.
        if (options.closeWindows && move && s->window != 0 && transferHooks().closeWindow &&
            !transferHooks().closeWindow(*s)) {
            // A window that keeps its message keeps it where it is, so the
            // window never shows a message that has gone elsewhere.
            ++outcome.skipped;
            // Counts window refusals alone and feeds the alert at the end; `skipped` also counts
            // messages for which no copy was made in Out.
            ++refused;
            continue;
        }
        if (move && transferHooks().leavingMailbox)
            transferHooks().leavingMailbox(*s);

        if (toOut && received) {
            // The hook writes to the same file on its own. Queued and buffered bytes must be in
            // the file before it runs, or its message would land where earlier summaries already
            // point.
            if (!copier.flush() || to.Flush() < 0) {
                failed = true;
                break;
            }
            SummaryPtr made;
            // Without the hook `made` stays empty, and the message is counted as skipped and
            // remains in the source.
            if (transferHooks().copyIntoOut)
                made = transferHooks().copyIntoOut(*s, destination);
            if (!made) {
                ++outcome.skipped;
                continue;
            }
            // The hook appended through its own file: continue after it.
            end = to.Seek(0, SeekOrigin::End);
            if (end < 0) {
                failed = true;
                break;
            }
            // Remembered apart, because these are listed in Out already: they must not be added a
            // second time, and their bytes forbid cutting the file back.
            rebuiltIntoOut.push_back(made);
            done.push_back({s, made});
            continue;
        }
        // The copy may be deferred, so a failure here can concern an earlier run; the transfer as
        // a whole is given up.
        if (!copier.add(s->offset, s->length)) {
            failed = true;
            break;
        }
        SummaryPtr made = NewSummary();
        // The offset is where the bytes will land: with the file ending at 5000, messages of 300
        // and 200 bytes get 5000 and 5300, and `end` becomes 5500.
        made->offset = end;
        made->length = s->length;
        made->state = s->state;
        made->priority = s->priority;
        made->seconds = s->seconds;
        made->windowRect = s->windowRect;
        made->dateText = s->dateText;
        made->sender = s->sender;
        made->subject = s->subject;
        made->flags = s->flags;
        // The sending states belong to Out. Whatever was not sent arrives elsewhere as plain
        // unsent, so a queued message does not stay queued in another mailbox.
        if (source.type == MailboxType::Out && made->state != MessageState::Sent)
            made->state = MessageState::Unsent;
        end += s->length;
        done.push_back({s, std::move(made)});
    }
    // The last run is still in the copier. Syncing before the table is written keeps a table on
    // disk from pointing at bytes that are not there yet.
    if (!failed && (!copier.flush() || to.Sync() < 0))
        failed = true;
    if (!failed && Fault("appended"))
        failed = true;
    if (failed) {
        // Nothing of this transfer is listed yet: the bytes appended become
        // unlisted space at the end of the destination's file, except for the
        // messages Out's writer stored, which are listed already.
        std::unordered_set<const Summary*> kept;
        for (const SummaryPtr& made : rebuiltIntoOut)
            kept.insert(made.get());
        // Only messages that Out already lists survive a failure. The steps below still run for
        // them, so a move takes them from the source although the status is -1.
        done.erase(std::remove_if(done.begin(), done.end(),
                                  [&](const Moved& m) { return !kept.count(m.made.get()); }),
                   done.end());
        // Bytes of Out's writer are listed already and must stay.
        if (to.isOpen() && rebuiltIntoOut.empty())
            (void)to.Truncate(startOfAppend);
        outcome.status = -1;
    }
    (void)to.Close();
    (void)from.Close();

    // Listed in the destination first, and on disk, before the source lets go.
    std::unordered_set<const Summary*> rebuilt;
    for (const SummaryPtr& made : rebuiltIntoOut)
        rebuilt.insert(made.get());
    for (Moved& m : done) {
        // Messages stored by the hook are in the list already; adding them here would list them
        // twice.
        if (!rebuilt.count(m.made.get()))
            AddSummary(destination, m.made);
    }
    // The totals follow the real file, including any unlisted bytes: a size of 1000 with 900 in
    // use gives 100 wasted and asks for compaction. If the size cannot be read, the old totals
    // stay.
    if (std::int64_t size = FileSizeOf(destination.mbxPath); size >= 0) {
        destination.totalSize = size;
        destination.wastedSize = std::max<std::int64_t>(0, size - destination.usedSize);
        destination.needsCompaction = destination.wastedSize != 0;
    }
    destination.sortOrder = 0;
    bool destinationWritten =
        !done.empty() && !Fault("destination table") && WriteToc(destination, TocPart::All);
    // With nothing to list there is no table to write and nothing to roll back; counting it as
    // written lets the status set above reach the caller.
    if (done.empty())
        destinationWritten = true;
    if (!destinationWritten) {
        // The source keeps every message: take the new summaries out again
        // (their bytes become unlisted space).
        std::unordered_set<const Summary*> made;
        // Covers every message of this transfer, those stored by Out's writer included, so the
        // destination no longer lists any of them.
        for (const Moved& m : done)
            made.insert(m.made.get());
        (void)RemoveSummaries(destination, [&](const Summary& s) { return made.count(&s) != 0; });
        // The appended bytes go again, so the destination's file still fits
        // its table (Out's writer's messages, listed already, stay).
        if (rebuiltIntoOut.empty()) {
            // A fresh handle is needed, as the one used for appending is closed by now.
            BufferedFile cut(64);
            if (cut.Open(destination.mbxPath, ModeReadWrite) >= 0 &&
                cut.Truncate(startOfAppend) >= 0 && cut.Sync() >= 0) {
                // Changed only when both the cut and its sync succeeded; otherwise the totals go
                // on describing the longer file.
                destination.totalSize = startOfAppend;
                destination.wastedSize =
                    std::max<std::int64_t>(0, startOfAppend - destination.usedSize);
                destination.needsCompaction = destination.wastedSize != 0;
                // Extents past the cut name bytes that are gone. Left in, they would make
                // FindTocFault accept an unlisted message that is later appended at the same
                // place.
                std::erase_if(destination.removedSinceLoad, [&](const RecordExtent& extent) {
                    return extent.offset >= startOfAppend;
                });
            }
        }
        if (move) {
            // Nothing was moved, so the pointer set at the start must not offer an undo.
            ClearUndoAsSource(source);
        }
        outcome.status = -1;
        return outcome;
    }
    outcome.moved = done.size();

    // A copy leaves the source's list, selection and table untouched.
    if (move && !done.empty()) {
        std::unordered_set<const Summary*> leaving;
        for (const Moved& m : done)
            leaving.insert(m.old.get());
        // The message to select afterwards: the first unselected one after
        // a moved one, or the one after a single message, or the last.
        if (!nextSelection) {
            // Searched while the moved messages are still in the list, because the removal shifts
            // the positions. With A B C D and B and C moved, the last moved is at 2 and D is
            // chosen.
            std::ptrdiff_t lastMoved = -1;
            for (std::size_t i = 0; i < source.summaries.size(); ++i) {
                if (leaving.count(source.summaries[i].get()))
                    lastMoved = static_cast<std::ptrdiff_t>(i);
            }
            for (std::size_t i = static_cast<std::size_t>(lastMoved + 1);
                 i < source.summaries.size(); ++i) {
                // In a transfer of the selection, a message that is still selected was refused or
                // not reached, so it is passed over; a single transfer takes the next one whatever
                // its mark.
                if (!leaving.count(source.summaries[i].get()) &&
                    (single || !source.summaries[i]->selected)) {
                    nextSelection = source.summaries[i];
                    break;
                }
            }
        }
        (void)RemoveSummaries(source, [&](const Summary& s) { return leaving.count(&s) != 0; });
        for (Moved& m : done) {
            m.old->selected = false;
            // The old summary itself is kept, offset included. Its bytes are still in the source's
            // file, so an undo only has to list it again.
            source.movedOut.push_back(m.old);
            destination.movedIn.push_back(m.made);
        }
        // Messages that stayed behind keep their selection, and then no new one is made.
        bool anySelected = std::any_of(source.summaries.begin(), source.summaries.end(),
                                       [](const SummaryPtr& s) { return s->selected; });
        if (!nextSelection && !source.summaries.empty() && !anySelected)
            nextSelection = source.summaries.back();
        // The candidate may have been picked before more events were pumped, so it is used only if
        // it still belongs to this mailbox.
        if (nextSelection && nextSelection->mailbox == &source && !anySelected)
            SelectOnly(source, nextSelection.get());
        // The moved bytes are still in the source's file but no longer listed.
        source.needsCompaction = true;
        if (Fault("source table") || !WriteToc(source, TocPart::All)) {
            // Both lists hold the messages on disk until the next write of
            // the source's table: housekeeping tries again.
            source.dirty = true;
            outcome.status = -1;
        }
        // Opens the next message only after moving a single one, with both the option and the
        // user's setting on, and only if it is unread.
        if (options.easyOpen && single && GetSettingBool(SettingId::EasyOpen) && nextSelection &&
            nextSelection->state == MessageState::Unread && transferHooks().openMessage)
            transferHooks().openMessage(*nextSelection);
    }
    if (refused > 0)
        ErrorAlert(FormatString(Str::TransferSkipped, refused, source.name.c_str()));
    // Both lists are redrawn at the end, when they and their totals agree.
    if (options.refresh) {
        NotifyList(source);
        NotifyList(destination);
    }
    // Still 0 means that no stop and no failure was recorded on the way.
    if (outcome.status == 0)
        outcome.status = 1;
    return outcome;
}

// ---- Delete ----------------------------------------------------------------

namespace {
// Callers must check for null, which means that the Trash could not be opened.
MailboxPtr TrashMailbox() {
    return OpenMailbox(dataDirectory(), StringOf(Str::Trash), OpenScope::Full);
}
}  // namespace

// Deletes the selection. The question and the storing of open compositions come before the Trash
// is opened, so declining leaves everything as it was.
TransferOutcome DeleteMessages(Mailbox& mailbox) {
    const bool easy = GetSettingBool(SettingId::EasyDelete);
    bool anySelected = false;
    bool unreadOrUnsent = false;
    for (const SummaryPtr& s : mailbox.summaries) {
        if (!s->selected)
            continue;
        anySelected = true;
        MessageState state = s->state;
        if (state == MessageState::Unread || state == MessageState::NotSendable ||
            state == MessageState::Sendable || state == MessageState::Queued)
            unreadOrUnsent = true;
    }
    if (!anySelected)
        return {};
    // Asked once however many messages qualify, and not at all with the easy-delete setting on or
    // inside the Trash.
    if (unreadOrUnsent && !easy && mailbox.type != MailboxType::Trash) {
        int answer = Alert(StringOf(Str::YouHavenTReadSent), StringOf(Str::Cancel),
                           StringOf(Str::TrashThem));
        if (answer != 2)
            return {.status = -2};
    }
    if (mailbox.type == MailboxType::Out && transferHooks().storeOpenComposition) {
        // Collected first, so that the hook does not run while the mailbox's own list is being
        // walked.
        std::vector<SummaryPtr> selected;
        for (const SummaryPtr& s : mailbox.summaries) {
            if (s->selected && s->window != 0)
                selected.push_back(s);
        }
        for (const SummaryPtr& s : selected)
            transferHooks().storeOpenComposition(*s);
    }
    MailboxPtr trash = TrashMailbox();
    if (!trash)
        return {.status = -1};
    // The null stands for the selection. If this mailbox is the Trash itself, both references name
    // the same object and the messages are removed for good.
    return TransferMessages(mailbox, *trash, nullptr, {});
}

// Deletes one message whatever the selection, and without the question about unread or unsent
// mail. A summary that belongs to no mailbox cannot be deleted.
TransferOutcome DeleteMessage(Summary& summary) {
    Mailbox* mailbox = summary.mailbox;
    if (mailbox == nullptr)
        return {.status = -1};
    MailboxPtr trash = TrashMailbox();
    if (!trash)
        return {.status = -1};
    return TransferMessages(*mailbox, *trash, &summary, {});
}

// ---- Undo ------------------------------------------------------------------

bool CanUndoTransfer(const Mailbox& mailbox) {
    // An undo can start from either side. The pointer alone is not enough, as a transfer sets it
    // before any message has moved.
    return (!mailbox.movedOut.empty() && mailbox.undoTo != nullptr) ||
           (!mailbox.movedIn.empty() && mailbox.undoFrom != nullptr);
}

// Names the two mailboxes in the order of the original move, whichever of them is asked, and tests
// the outgoing side first as UndoTransfer does.
std::string UndoTransferLabel(const Mailbox& mailbox) {
    if (!mailbox.movedOut.empty() && mailbox.undoTo != nullptr)
        return FormatString(Str::UndoTransferFromSTo, mailbox.name.c_str(),
                            mailbox.undoTo->name.c_str());
    if (!mailbox.movedIn.empty() && mailbox.undoFrom != nullptr)
        return FormatString(Str::UndoTransferFromSTo, mailbox.undoFrom->name.c_str(),
                            mailbox.name.c_str());
    return StringOf(Str::MenuUndo);
}

int UndoTransfer(Mailbox& mailbox) {
    // Called on the receiving side, it hands over to the mailbox the messages came from. The
    // comparison with itself prevents an endless call.
    if (mailbox.movedOut.empty() || mailbox.undoTo == nullptr) {
        if (!mailbox.movedIn.empty() && mailbox.undoFrom != nullptr && mailbox.undoFrom != &mailbox)
            return UndoTransfer(*mailbox.undoFrom);
        return 0;
    }
    Mailbox& source = mailbox;
    Mailbox& destination = *mailbox.undoTo;
    // Cleared first, so that afterwards exactly the restored messages are selected.
    for (const SummaryPtr& s : source.summaries)
        s->selected = false;
    std::unordered_set<const Summary*> restored;
    for (const SummaryPtr& s : source.movedOut) {
        s->selected = true;
        restored.insert(s.get());
        // The old summary returns to the end of the list, not to its former position, and still
        // points at its bytes in the source's file.
        InsertSummary(source, source.summaries.size(), s);
    }
    std::unordered_set<const Summary*> copies;
    for (const SummaryPtr& s : destination.movedIn)
        copies.insert(s.get());
    (void)RemoveSummaries(destination, [&](const Summary& s) {
        // A summary that was just put back is spared even if it is also recorded as moved in.
        return copies.count(&s) != 0 && !restored.count(&s);
    });
    // Emptied so that a second call cannot insert the same summaries again.
    source.movedOut.clear();
    destination.movedIn.clear();
    ClearUndoAsDestination(destination);
    ClearUndoAsSource(source);
    // The destination first: a crash between the two writes leaves the
    // messages in both, never in neither.
    (void)WriteToc(destination, TocPart::All);
    (void)WriteToc(source, TocPart::All);
    NotifyList(destination);
    NotifyList(source);
    return 1;
}

// ---- Empty Trash ------------------------------------------------------------

std::vector<std::string> TidyAttachmentFiles(std::string_view text,
                                             const std::string& attachmentDirectory) {
    std::vector<std::string> files;
    // Resolved once, so that files are compared by real location. realpath allocates the result,
    // which has to be freed; a directory that does not resolve yields no files.
    char* resolvedDirectory = realpath(attachmentDirectory.c_str(), nullptr);
    if (resolvedDirectory == nullptr)
        return files;
    // The trailing separator matters for the prefix test below: without it "/m/attx" would count
    // as lying under "/m/att".
    std::string root = WithTrailingSeparator(resolvedDirectory);
    std::free(resolvedDirectory);
    const std::string prefix = StringOf(Str::AttachmentConverted);
    // Skip the separator line and the header: only the decoder's lines in
    // the body name files it wrote.
    std::size_t at = text.find('\n');
    // A text without a line feed has no body, so the loop does not run.
    at = at == std::string_view::npos ? text.size() : at + 1;
    bool inHeader = true;
    while (at < text.size()) {
        std::size_t lf = text.find('\n', at);
        std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(at, stop - at);
        at = lf == std::string_view::npos ? text.size() : lf + 1;
        // Lines may end in CR LF; without this the blank line after the header would not look
        // empty.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (inHeader) {
            if (line.empty())
                inHeader = false;
            continue;
        }
        if (!line.starts_with(prefix))
            continue;
        std::string path(line.substr(prefix.size()));
        // The system calls stop at a NUL, so a path containing one would be checked under a
        // shorter name than the string holds.
        if (path.empty() || path.find('\0') != std::string::npos)
            continue;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;  // missing, a link, a directory, a device
        // The check above looks at the last component only; resolving also removes links and ".."
        // from the directories before it.
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr)
            continue;
        std::string real = resolved;
        std::free(resolved);
        // The file must lie directly in the directory: for "/m/att/", "/m/att/a.txt" is taken,
        // while "/m/att/sub/a.txt" is not.
        if (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
            real.find('/', root.size()) == std::string::npos)
            files.push_back(real);
    }
    return files;
}

namespace {
// The hook comes before the setting, and a relative setting is taken from the data directory. An
// empty result switches the removal of attachments off.
std::string DefaultAttachmentDirectory() {
    if (transferHooks().attachmentDirectory)
        return transferHooks().attachmentDirectory();
    std::string setting = GetSetting(SettingId::AutoReceiveAttachmentsDirectory);
    if (setting.empty())
        return {};
    return WithTrailingSeparator(IsAbsolutePath(setting) ? setting
                                                         : JoinPath(dataDirectory(), setting));
}
}  // namespace

// Removes what its windows let go, and cuts the message file to nothing only when no message is
// left. Returns whether the tables were written.
bool EmptyTrash() {
    MailboxPtr trash = TrashMailbox();
    if (!trash)
        return false;
    // An empty list over a file that still holds bytes goes on, so that those bytes are dropped
    // too.
    if (trash->summaries.empty() && trash->totalSize == 0)
        return true;
    bool tidy = GetSettingBool(SettingId::TidyAttach);
    std::string directory = tidy ? DefaultAttachmentDirectory() : std::string();
    if (directory.empty())
        tidy = false;
    // Undo records must go first: they could bring back summaries whose bytes are about to
    // disappear.
    ClearUndoAsSource(*trash);
    ClearUndoAsDestination(*trash);
    ProgressMessage(
        StringOf(Str::EmptyingTrash), 0,
        static_cast<std::int32_t>(std::min<std::size_t>(trash->summaries.size(), INT32_MAX)));
    // A copy of the list, because pumping events inside the loop may change the mailbox's own.
    std::vector<SummaryPtr> all = trash->summaries;
    BufferedFile file(64 * 1024);
    // Needed only for reading attachment lines. If it cannot be opened, the Trash is emptied all
    // the same and the attachments stay.
    bool fileOpen = tidy && file.Open(trash->mbxPath, ModeRead) >= 0;
    bool stopped = false;
    std::unordered_set<const Summary*> gone;
    for (const SummaryPtr& s : all) {
        // A refusing window keeps its message, which in turn keeps the message file from being
        // truncated below.
        if (s->window != 0 && transferHooks().closeWindow && !transferHooks().closeWindow(*s))
            continue;
        if (fileOpen && (s->flags & FlagHasAttachments) != 0 && s->length > 0) {
            std::string text(static_cast<std::size_t>(s->length), '\0');
            // Files are unlinked only after the whole message was read, so a partial text does not
            // decide what is removed.
            if (file.Seek(s->offset) == s->offset &&
                file.ReadBytes(text.data(), text.size()) == 1) {
                for (const std::string& path : TidyAttachmentFiles(text, directory))
                    (void)unlink(path.c_str());
            }
        }
        if (transferHooks().leavingMailbox)
            transferHooks().leavingMailbox(*s);
        gone.insert(s.get());
        ProgressAdvance(1);
        // Checked after the message is marked, so a stop still removes everything handled up to
        // here.
        if (PumpMessages(true)) {
            stopped = true;
            break;
        }
    }
    (void)file.Close();
    (void)RemoveSummaries(*trash, [&](const Summary& s) { return gone.count(&s) != 0; });
    bool ok = true;
    // Messages kept by a window, or added while events were pumped, still need their bytes; the
    // file is cut only when the list is really empty.
    if (!stopped && trash->summaries.empty()) {
        // The table first: a crash after it leaves an empty list over a full
        // file, which the next compaction drops; the other way round the
        // table would point into a truncated file.
        trash->usedSize = 0;
        // Written with the waste mark set, so that after an interruption the table on disk still
        // asks for the compaction.
        trash->needsCompaction = true;
        ok = WriteToc(*trash, TocPart::All);
        if (ok) {
            BufferedFile empty(64);
            if (empty.Open(trash->mbxPath, ModeWriteCreateTruncate) >= 0 && empty.Sync() >= 0 &&
                empty.Close() >= 0) {
                // Cleared only once the file is known to be empty; the second write then takes the
                // waste mark off the disk.
                trash->totalSize = 0;
                trash->wastedSize = 0;
                trash->needsCompaction = false;
                trash->removedSinceLoad.clear();
                trash->loadedWithWaste = false;
                ok = WriteToc(*trash, TocPart::All);
            }
        }
    } else {
        // The bytes of the removed messages stay in the file as waste, since others are still
        // listed.
        trash->needsCompaction = true;
        ok = WriteToc(*trash, TocPart::All);
    }
    ProgressHide();
    NotifyList(*trash);
    return ok;
}

// ---- Batch commands ---------------------------------------------------------

bool ResolveMailboxPlace(const std::string& path, std::string& directory, std::string& name) {
    // Walks the path one name at a time: for "Work/Done", Work must be a folder, whose directory
    // is searched for Done, which must not be one. On false `directory` may already have been
    // changed.
    directory = dataDirectory();
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        // Without a further slash the length is npos, which takes the rest of the path.
        std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
        std::optional<MapEntry> entry = FindMapEntry(directory, part);
        if (!entry)
            return false;
        if (slash == std::string::npos) {
            if (entry->type == EntryType::Folder)
                return false;
            // The name is taken from the map entry, not from the text that was typed.
            name = entry->name;
            return true;
        }
        if (entry->type != EntryType::Folder)
            return false;
        directory = FolderDirectory(directory, *entry);
        start = slash + 1;
    }
}

namespace {

int BatchUsage(Str command, Str arguments) {
    std::fputs(FormatString(Str::BatchCommandUsage, GetString(command).c_str(),
                            GetString(arguments).c_str())
                   .c_str(),
               stderr);
    // Wrong usage gives exit code 2, which sets it apart from 1 for a command that failed.
    return 2;
}

MailboxPtr OpenBatchMailbox(const std::string& path) {
    std::string directory, name;
    if (!ResolveMailboxPlace(path, directory, name)) {
        std::fputs(FormatString(Str::BatchNoSuchMailbox, path.c_str()).c_str(), stderr);
        return nullptr;
    }
    return OpenMailbox(directory, name, OpenScope::Full);
}

// Marks the messages at the given indexes selected (and every other one
// not); false after a message when one is not a valid index.
bool SelectIndexes(Mailbox& mailbox, std::span<const std::string> indexes) {
    // Indexes count from 0, and naming one twice does no harm. On false the indexes before the bad
    // one are already selected, so the caller must not go on.
    for (const SummaryPtr& s : mailbox.summaries)
        s->selected = false;
    for (const std::string& text : indexes) {
        char* stop = nullptr;
        // strtol reports an overflow through errno and does not reset it, so an old value would
        // look like an error.
        errno = 0;
        long index = std::strtol(text.c_str(), &stop, 10);
        // An empty text needs its own test, as strtol would return 0 for it with `stop` at the
        // end. "3x" stops at the x, and in a list of 3 messages "3" is one too far.
        if (text.empty() || *stop != '\0' || errno != 0 || index < 0 ||
            static_cast<std::size_t>(index) >= mailbox.summaries.size()) {
            std::fputs(FormatString(Str::BatchBadIndex, text.c_str(), mailbox.name.c_str(),
                                    static_cast<int>(mailbox.summaries.size()))
                           .c_str(),
                       stderr);
            return false;
        }
        mailbox.summaries[static_cast<std::size_t>(index)]->selected = true;
    }
    return true;
}

// Prints what was done and gives the exit code. The removal text takes no destination, hence the
// separate branch.
int Finish(const TransferOutcome& outcome, Str done, const std::string& to) {
    if (outcome.moved > 0 && done == Str::BatchRemoved)
        std::fputs(FormatString(Str::BatchRemoved, static_cast<int>(outcome.moved)).c_str(),
                   stdout);
    else if (outcome.moved > 0)
        std::fputs(FormatChosenString(done, static_cast<int>(outcome.moved), to.c_str()).c_str(),
                   stdout);
    UnloadAllMailboxes();
    // Skipped messages make it 1 even when others were moved, so a script can tell a partial
    // result from a full one.
    return outcome.status > 0 && outcome.skipped == 0 ? 0 : 1;
}

}  // namespace

int RunBatchMove(std::span<const std::string> arguments) {
    // Options may stand anywhere; what is left over is the source followed by the indexes.
    std::vector<std::string> rest;
    std::optional<std::string> to;
    bool copy = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == StringText(Id(Str::OptionTo))) {
            // The target needs a value after it and may be given only once.
            if (i + 1 >= arguments.size() || to)
                return BatchUsage(Str::BatchMove, Str::BatchMoveArguments);
            to = arguments[++i];
        } else if (arguments[i] == StringText(Id(Str::OptionCopy))) {
            copy = true;
        } else {
            rest.push_back(arguments[i]);
        }
    }
    // At least the source and one index must remain.
    if (!to || rest.size() < 2)
        return BatchUsage(Str::BatchMove, Str::BatchMoveArguments);
    BusyScope busy;
    MailboxPtr source = OpenBatchMailbox(rest[0]);
    if (!source)
        return 1;
    std::string directory, name;
    if (!ResolveMailboxPlace(*to, directory, name)) {
        std::fputs(FormatString(Str::BatchNoSuchMailbox, to->c_str()).c_str(), stderr);
        return 1;
    }
    MailboxPtr destination = OpenMailbox(directory, name, OpenScope::Full);
    if (!destination)
        return 1;
    // Indexes are checked after both mailboxes are open and before any message is copied, so one
    // bad index stops the whole batch.
    if (!SelectIndexes(*source, std::span(rest).subspan(1)))
        return 1;
    // The null selects what SelectIndexes marked; opening the next message is switched off for a
    // batch run.
    TransferOutcome outcome =
        TransferMessages(*source, *destination, nullptr, {.copy = copy, .easyOpen = false});
    return Finish(outcome, copy ? Str::BatchCopied : Str::BatchMoved, destination->name);
}

int RunBatchDelete(std::span<const std::string> arguments) {
    if (arguments.size() < 2)
        return BatchUsage(Str::BatchDelete, Str::BatchDeleteArguments);
    BusyScope busy;
    MailboxPtr source = OpenBatchMailbox(arguments[0]);
    if (!source)
        return 1;
    if (!SelectIndexes(*source, arguments.subspan(1)))
        return 1;
    // Goes to the transfer directly instead of through DeleteMessages, which could ask a question.
    MailboxPtr trash = TrashMailbox();
    if (!trash)
        return 1;
    // A batch run asks nothing: deleting by index is the answer already.
    TransferOutcome outcome = TransferMessages(*source, *trash, nullptr, {.easyOpen = false});
    // If the source is the Trash itself, the messages are gone for good, and the text says removed
    // instead of moved.
    return Finish(outcome, source.get() == trash.get() ? Str::BatchRemoved : Str::BatchMoved,
                  trash->name);
}

int RunBatchEmptyTrash(std::span<const std::string> arguments) {
    if (!arguments.empty())
        return BatchUsage(Str::BatchEmptyTrash, Str::BatchEmptyTrashArguments);
    BusyScope busy;
    // The result is kept while the mailboxes are unloaded, which happens after a failure too.
    bool ok = EmptyTrash();
    UnloadAllMailboxes();
    return ok ? 0 : 1;
}

}  // namespace nollex
