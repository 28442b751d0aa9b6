#pragma once
// Outgoing messages: the composition model, its stored form in the Out
// mailbox, the message states 5-9 and the queue commands.
//
// Every outgoing message lives in Out from the moment it is created. A
// Composition holds the six header fields, the body and the per-message
// switches while a window (or a send run) works on it; its Summary in Out
// carries the state, the send-at time, the priority and the switches as flag
// bits. Each save appends one record to Out's message file:
//
//   From ???@??? Wed Dec 23 08:27:55 2026        (separator, time of saving)
//   To: ...                                       the six fields, always all
//   From: ...                                     six, in this order, each
//   Subject: ...                                  one line
//   Cc: ...
//   Bcc: ...
//   X-Attachments: /path/one;/path/two;
//                                                 empty line
//   body, CR LF lines                             (a separator-like line gets ">")
//
// The switches are not part of the text; they live in the summary.
//
// How a window uses it:
//
//   auto composition = CreateComposition({.to = "bob@example.org"});  // New Message
//   // ... or CreateComposition({}, summary) and LoadComposition() for a message of Out
//   composition->subjectField = "...";        // any edit: also set changed = true
//   composition->switches.wordWrap = false;   // toolbar controls edit the switches
//   AttachDocuments(*composition, {path});    // Attach Document, files dropped
//   SaveComposition(*composition, ForQueueing::No);             // Save
//   QueueComposition(*composition, QueueEvent::FromCommand, shift);  // the Send/Queue button
//   CloseComposition(*composition);           // asks "Save changes to '%s'?"
//
// The registry of open compositions (OpenCompositionFor) lets the queue
// commands and the send run find the window-edited copy of a message. A
// window that shows the composition sets `window` and installs the
// CompositionHooks, so the logic can close or reopen it.
//
// Results follow the program's convention: 1 success, 0 refused (the user
// was told), -1 failure already reported, -2 cancelled.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/mailbox.h"
#include "store/summary.h"

namespace nollex {

// Summary flag bits that only outgoing messages use (the rest are in summary.h).
constexpr std::uint16_t FlagSignatureMask = 0x0003;
constexpr std::uint16_t FlagAlternateSignature = 0x0001;
constexpr std::uint16_t FlagReturnReceipt = 0x0040;
constexpr std::uint16_t FlagEncodingMask = 0x0300;

enum class SignatureChoice { None, Standard, Alternate };
enum class AttachmentEncoding { BinHex, Mime, Uuencode };

// The toolbar controls of a composition window.
struct CompositionSwitches {
    SignatureChoice signature = SignatureChoice::None;
    AttachmentEncoding encoding = AttachmentEncoding::BinHex;
    bool quotedPrintable = false;
    bool wordWrap = false;
    bool tabsInBody = false;
    bool keepCopy = false;
    bool textAsDocument = false;
    bool returnReceipt = false;
    std::uint16_t priority = PriorityNormal;  // 1 highest ... 5 lowest

    friend bool operator==(const CompositionSwitches&, const CompositionSwitches&) = default;
};

// The switches a summary's flags and priority describe, and back. Both
// encoding bits set (a hand-edited table) read as MIME.
[[nodiscard]] CompositionSwitches SwitchesFromSummary(const Summary& summary);
// The flag bits of the switches (signature, encoding, toggles), without
// 0x8000 and the in-memory bits.
[[nodiscard]] std::uint16_t FlagsFromSwitches(const CompositionSwitches& switches);
// The flags a new message gets from the settings UseSignature, SendMIME,
// SendUuencode, UseQP, WordWrap, TabsInBody, KeepCopies, TextAsDoc. SendMIME
// wins over SendUuencode when a hand-edited file sets both; BinHex is used
// when neither is set.
[[nodiscard]] std::uint16_t FlagsFromSettings();

// The six header fields in their fixed order.
enum class Field { To, From, Subject, Cc, Bcc, Attachments };
constexpr std::size_t FieldCount = 6;

// Which field a new window puts the cursor in.
enum class InitialFocus { To, Subject, Body };

// Designated initializers name only what is given: {.to = "bob@example.org"}.
struct CompositionFields {
    std::optional<std::string> to = std::nullopt;
    std::optional<std::string> from = std::nullopt;
    std::optional<std::string> subject = std::nullopt;
    std::optional<std::string> cc = std::nullopt;
    std::optional<std::string> bcc = std::nullopt;
    std::optional<std::string> attachments = std::nullopt;  // paths, each followed by ';'
    std::optional<std::string> body = std::nullopt;
    // Threading lines of a reply ("<id>" and the ids before it).
    std::optional<std::string> inReplyTo = std::nullopt;
    std::optional<std::string> references = std::nullopt;
};

class Composition {
public:
    Composition();
    ~Composition();  // leaves the registry of open compositions
    Composition(const Composition&) = delete;
    Composition& operator=(const Composition&) = delete;

    std::string toField, fromField, subjectField, ccField, bccField, attachmentsField;
    std::string body;  // lines end in CR LF
    // A reply's threading lines, stored after the six fields when set.
    std::string inReplyTo, references;
    CompositionSwitches switches;
    SummaryRef summary;  // its message in Out
    bool changed = false;
    bool saved = false;
    WindowId window = 0;  // the window showing it, 0: none (a send run's copy)
    InitialFocus focus = InitialFocus::To;
    // The received message this one answers: it takes `answerState`
    // (Replied, Forwarded, Redirected) when this one is queued.
    SummaryRef answers;
    MessageState answerState = MessageState::Read;

    [[nodiscard]] std::string& field(Field which);
    [[nodiscard]] const std::string& field(Field which) const;
    // The summary, or none when the message has gone meanwhile.
    [[nodiscard]] SummaryPtr lockSummary() const { return summary.lock(); }
    // Sent (8) or unsent copy (9): the fields and body are read-only.
    [[nodiscard]] bool readOnly() const;
    // The paths of attachmentsField, in order (each ends at its ';').
    [[nodiscard]] std::vector<std::string> attachmentPaths() const;
};

// The label of a stored field line ("To:" ... "X-Attachments:").
[[nodiscard]] std::string StoredFieldLabel(Field which);

// The Out mailbox of the data directory (opened when needed), or none after
// an alert.
[[nodiscard]] MailboxPtr OpenOutMailbox();

// A new composition. With `summary` given it is that stored message (the
// fields stay empty until LoadComposition); otherwise a new summary (state
// 5, flags from the settings) is added to Out. Missing attachment files are
// dropped with the alert "Some attachment(s) could not be found and were
// not attached.". None when Out could not be opened (reported).
[[nodiscard]] std::unique_ptr<Composition> CreateComposition(const CompositionFields& fields,
                                                             SummaryPtr summary = nullptr);
// Fills the fields and the body from the stored message (the whole text,
// never a capped copy); the switches from the summary. 1, or -1 after an
// alert.
[[nodiscard]] int LoadComposition(Composition& composition);

// The stored form of the fields and body (without the separator line).
// Field values are made one line: leading blanks dropped, LF becomes a
// space, CR is dropped.
[[nodiscard]] std::string StoredForm(const Composition& composition);
// Reads the six fields and the body back from a stored text (separator line
// already dropped): field names compared ignoring case, other header lines
// ignored.
void ParseStoredForm(std::string_view text, Composition& composition);

enum class ForQueueing { No, Yes };
// Writes the switches into the summary and, when something changed (or it
// was never saved), appends the stored form to Out, re-reads the summary from
// it (its state, send-at time and date text kept) and writes the table of
// contents. Unless for queueing or queued, the state becomes 6 when To or Bcc
// has any character, else 5. 1, or -1 after an alert (the earlier copy stays
// valid).
[[nodiscard]] int SaveComposition(Composition& composition, ForQueueing forQueueing);

// Whether a text has a recipient by the queueing rule: anything but spaces,
// tabs, CRs and LFs.
[[nodiscard]] bool HasRecipientText(std::string_view text);

enum class QueueEvent { FromCommand, Internal };
// Queues the message: refused with "A message must have a recipient (To: or
// Bcc: field) before it can be queued." when both To and Bcc are blank (0).
// Otherwise saves it for queueing, sets state 7, asks the window (if any) to
// close, and for a command sets sendNowRequested to ImmediateSend inverted by
// `shift`. The queue flags are recomputed. 1 queued, 0 refused, -1 failed.
[[nodiscard]] int QueueComposition(Composition& composition, QueueEvent event, bool shift = false);

// Send Immediately / Queue For Delivery on a mailbox window of Out: every
// selected message in state 6 or 7 gets state 7 (its send-at time is kept);
// then the send request and the queue flags as for a composition.
void QueueSelectedMessages(Mailbox& out, bool shift);
// sendNowRequested := ImmediateSend, inverted while Shift is held.
void RequestSendByImmediateSend(bool shift);

// Change Queueing.
enum class QueueChoice { RightNow, NextTime, OnOrAfter, DontSend };
// The choice the dialog preselects: Right Now when ImmediateSend is on,
// Next Time otherwise; the other way round while Shift is held.
[[nodiscard]] QueueChoice DefaultQueueChoice(bool shift);
// The time the dialog's fields start at: the send-at time, or `now`.
[[nodiscard]] std::int64_t InitialQueueTime(const Summary& summary, std::int64_t now);
// Whether "On or after" `when` may be accepted: at most 60 seconds before the
// moment the dialog opened. A refusal shows "I know you had to send this
// message yesterday, ..." (the dialog then stays open).
[[nodiscard]] bool AcceptQueueTime(std::int64_t when, std::int64_t dialogOpenedAt);
// Applies the choice to the messages (those of Out that are selected, or the
// composition's own). Don't Send: state 6 unless 5, send-at time kept. The
// others queue the message (through its open composition, if any; a message
// without a recipient stays unqueued, with the recipient alert once) and set
// the send-at time: `when` for OnOrAfter, 0 for Right Now and Next Time.
// Right Now also sets sendNowRequested. The queue flags are recomputed.
void ChangeQueueing(std::span<const SummaryPtr> messages, QueueChoice choice, std::int64_t when);

// QueueFlags from the queued messages of Out (bit 1 later than 12 hours from
// now, bit 2 within 12 hours, bit 4 due now, send-at time 0 included).
void RecomputeQueueFlags();
// The same over a given mailbox at a given time (tests, and the send run).
[[nodiscard]] unsigned QueueFlagsOf(const Mailbox& out, std::int64_t now);
// Whether a queued message is in the scope of a send run at `now`.
[[nodiscard]] bool DueInScope(const Summary& summary, int scope, std::int64_t now);

// The open composition of a message, or none.
[[nodiscard]] Composition* OpenCompositionFor(const Summary& summary);

// Closing: when changed, asks "Save changes to '%s'?" (Cancel refuses, Save
// saves); a never-saved message is then removed from Out. 1 closed (the
// caller destroys the composition), 0 refused.
[[nodiscard]] int CloseComposition(Composition& composition);
// Delete on a composition window: asks "You haven't read/sent all those
// messages..." unless it is untouched, EasyDelete is on or it was sent; then
// saves it and moves it to the Trash. 1 done (the caller closes the window),
// 0 refused, -1 failed.
[[nodiscard]] int DeleteComposition(Composition& composition);
// Appends each path with its ';' to attachmentsField and sets changed;
// ignored once the message was sent.
void AttachDocuments(Composition& composition, std::span<const std::string> paths);

// The attachments named by a received message (its X-Attachments line, for
// Send Again or a transfer into Out): only regular files inside
// `attachmentDirectory` are kept; each other one is dropped with the alert
// "The attachment '%s' is not in the attachment directory, so it was left
// out.". The kept paths, each followed by ';'.
[[nodiscard]] std::string KeepAttachmentsInside(std::string_view list,
                                                const std::string& attachmentDirectory);

// The window title: the one-line description of the message.
[[nodiscard]] std::string CompositionTitle(const Composition& composition);

// Moves a message of Out to the Trash (appended there, removed from Out).
// The mailbox subsystem can install its own transfer (with undo) through
// CompositionHooks::moveToTrash. 1, or -1 after an alert.
[[nodiscard]] int MoveOutgoingToTrash(const SummaryPtr& summary);

// What the window layer provides. Empty hooks do nothing.
struct CompositionHooks {
    // Close the composition's window without asking (after queueing, or
    // before a send run takes the message).
    std::function<void(Composition&)> closeWindow;
    // Open a window on a message of Out (a refused recipient: the user
    // corrects it).
    std::function<void(const SummaryPtr&)> openWindow;
    // Redraw a composition's window (its fields changed, a new title).
    std::function<void(Composition&)> refreshWindow;
    // Transfer to the Trash with undo; empty: MoveOutgoingToTrash's own.
    std::function<int(const SummaryPtr&)> moveToTrash;
};
CompositionHooks& compositionHooks();

// Plugs the queue flags into the life cycle (AppHooks::computeQueueFlags).
void InstallCompositionHooks();

}  // namespace nollex
