/*
 * Carries an outgoing message from creation through saving and queueing to closing or the trash. A
 * Composition holds the editable texts, while a Summary in a mailbox holds the state, the flags
 * and the place of the stored copy; the composition reaches it through lockSummary, which can come
 * back empty. Saving appends a new copy to the mailbox file and points the summary at it. Queueing
 * saves first, then marks the summary, and ends by computing the application's queue flags from
 * the whole Out mailbox. A shared list of live compositions leads from a summary to the
 * composition open on it.
 */
#include "message/composition.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "core/app.h"
#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "message/address.h"
#include "message/attachment_line.h"
#include "message/reading.h"
#include "store/dates.h"
#include "store/mailbox_tree.h"

namespace nollex {

namespace {

// In seconds, 12 * 3600. Parts the queued messages due soon from those due later.
constexpr std::int64_t TwelveHours = 43200;
// How far before the opening of the Change Queueing dialog a chosen time may
// lie: the user needs a moment to type it.
constexpr std::int64_t QueueTimeLeeway = 60;

// Indexed by the numeric value of Field, so the entries must keep the order of that enum. It is
// also the order in which the header lines are stored.
constexpr Str kStoredLabels[FieldCount] = {Str::To, Str::From, Str::Subject,
                                           Str::Cc, Str::Bcc,  Str::XAttachments};

// Owns nothing: the constructor and destructor of Composition add and remove the plain pointers.
std::vector<Composition*>& openCompositions() {
    static std::vector<Composition*> list;
    return list;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A field value as one stored line.
std::string OneLine(std::string_view value) {
    std::size_t start = 0;
    while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) {
        ++start;
    }
    std::string line;
    line.reserve(value.size() - start);
    // A line break inside a value would end the header line early and turn the rest into a line of
    // its own. LF becomes a space and CR is dropped, so "a" CR LF "b" is stored as "a b".
    for (char c : value.substr(start)) {
        if (c == '\n') {
            line += ' ';
        } else if (c != '\r') {
            line += c;
        }
    }
    return line;
}

// Only To and Bcc count; a message with nothing but a Cc stays NotSendable.
MessageState StateForRecipients(const Composition& composition) {
    return (!composition.toField.empty() || !composition.bccField.empty())
               ? MessageState::Sendable
               : MessageState::NotSendable;
}

void MarkDirty(Summary& summary) {
    if (summary.mailbox != nullptr) {
        summary.mailbox->dirty = true;
    }
}

// The date column of a queued message shows its send-at time; others show
// the time of their stored copy (empty for a message never saved).
void ShowSendAt(Summary& summary) {
    SetDateText(summary, summary.seconds != 0 ? FormatTime(summary.seconds, WithDate::Yes) : "");
}

}  // namespace

// ---- Switches -----------------------------------------------------------------

CompositionSwitches SwitchesFromSummary(const Summary& summary) {
    CompositionSwitches switches;
    const std::uint16_t flags = summary.flags;
    // Any masked value other than 0 or the alternate flag alone reads as Standard.
    switch (flags & FlagSignatureMask) {
        case 0:
            switches.signature = SignatureChoice::None;
            break;
        case FlagAlternateSignature:
            switches.signature = SignatureChoice::Alternate;
            break;
        default:
            switches.signature = SignatureChoice::Standard;
            break;
    }
    // MIME wins if both bits are set. BinHex has no bit of its own: it is the absence of the other
    // two.
    if (flags & FlagMime) {
        switches.encoding = AttachmentEncoding::Mime;
    } else if (flags & FlagUuencode) {
        switches.encoding = AttachmentEncoding::Uuencode;
    } else {
        switches.encoding = AttachmentEncoding::BinHex;
    }
    switches.quotedPrintable = (flags & FlagQuotedPrintable) != 0;
    switches.wordWrap = (flags & FlagWordWrap) != 0;
    switches.tabsInBody = (flags & FlagTabsInBody) != 0;
    switches.keepCopy = (flags & FlagKeepCopy) != 0;
    switches.textAsDocument = (flags & FlagTextAsDocument) != 0;
    switches.returnReceipt = (flags & FlagReturnReceipt) != 0;
    switches.priority = summary.priority;
    return switches;
}

// The reverse of SwitchesFromSummary, except for the priority, which the summary keeps in a
// separate member. None and BinHex set no bit, which is how they are read back.
std::uint16_t FlagsFromSwitches(const CompositionSwitches& switches) {
    std::uint16_t flags = 0;
    switch (switches.signature) {
        case SignatureChoice::None:
            break;
        case SignatureChoice::Standard:
            flags |= FlagUseSignature;
            break;
        case SignatureChoice::Alternate:
            flags |= FlagAlternateSignature;
            break;
    }
    switch (switches.encoding) {
        case AttachmentEncoding::BinHex:
            break;
        case AttachmentEncoding::Mime:
            flags |= FlagMime;
            break;
        case AttachmentEncoding::Uuencode:
            flags |= FlagUuencode;
            break;
    }
    if (switches.quotedPrintable)
        flags |= FlagQuotedPrintable;
    if (switches.wordWrap)
        flags |= FlagWordWrap;
    if (switches.tabsInBody)
        flags |= FlagTabsInBody;
    if (switches.keepCopy)
        flags |= FlagKeepCopy;
    if (switches.textAsDocument)
        flags |= FlagTextAsDocument;
    if (switches.returnReceipt)
        flags |= FlagReturnReceipt;
    return flags;
}

// The return receipt is not taken from a setting, so a new message starts without one.
// SendUuencode is looked at only when SendMIME is off.
std::uint16_t FlagsFromSettings() {
    std::uint16_t flags = 0;
    if (GetSettingBool(SettingId::UseSignature))
        flags |= FlagUseSignature;
    if (GetSettingBool(SettingId::SendMIME))
        flags |= FlagMime;
    else if (GetSettingBool(SettingId::SendUuencode))
        flags |= FlagUuencode;
    if (GetSettingBool(SettingId::UseQP))
        flags |= FlagQuotedPrintable;
    if (GetSettingBool(SettingId::WordWrap))
        flags |= FlagWordWrap;
    if (GetSettingBool(SettingId::TabsInBody))
        flags |= FlagTabsInBody;
    if (GetSettingBool(SettingId::KeepCopies))
        flags |= FlagKeepCopy;
    if (GetSettingBool(SettingId::TextAsDoc))
        flags |= FlagTextAsDocument;
    return flags;
}

// ---- The composition object -----------------------------------------------------

Composition::Composition() {
    openCompositions().push_back(this);
}

Composition::~Composition() {
    auto& list = openCompositions();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::string& Composition::field(Field which) {
    switch (which) {
        case Field::To:
            return toField;
        case Field::From:
            return fromField;
        case Field::Subject:
            return subjectField;
        case Field::Cc:
            return ccField;
        case Field::Bcc:
            return bccField;
        case Field::Attachments:
            return attachmentsField;
    }
    return toField;
}

const std::string& Composition::field(Field which) const {
    // The cast lets both overloads share one switch. The other overload changes nothing, and the
    // result goes out as a const reference.
    return const_cast<Composition*>(this)->field(which);
}

// A composition whose summary is gone counts as editable.
bool Composition::readOnly() const {
    SummaryPtr own = lockSummary();
    return own && (own->state == MessageState::Sent || own->state == MessageState::Unsent);
}

// Cuts the field at each ';' and skips blank pieces, so the closing ';' that the other methods
// write adds no path: "/a; /b;" gives "/a" and "/b".
std::vector<std::string> Composition::attachmentPaths() const {
    std::vector<std::string> paths;
    std::string_view rest = attachmentsField;
    while (!rest.empty()) {
        std::size_t end = rest.find(';');
        // When no ';' is left, `end` is npos and substr takes the whole remainder.
        std::string path = TrimmedBlanks(rest.substr(0, end));
        if (!path.empty()) {
            paths.push_back(std::move(path));
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return paths;
}

std::string StoredFieldLabel(Field which) {
    return GetString(kStoredLabels[static_cast<std::size_t>(which)]);
}

Composition* OpenCompositionFor(const Summary& summary) {
    for (Composition* composition : openCompositions()) {
        // Compared by object identity: two summaries with equal contents are still different
        // messages.
        if (composition->lockSummary().get() == &summary) {
            return composition;
        }
    }
    return nullptr;
}

CompositionHooks& compositionHooks() {
    static CompositionHooks hooks;
    return hooks;
}

void InstallCompositionHooks() {
    // Lets code that knows only the application hooks have the queue flags computed.
    appHooks().computeQueueFlags = RecomputeQueueFlags;
}

MailboxPtr OpenOutMailbox() {
    return OpenMailbox(dataDirectory(), GetString(Str::Out), OpenScope::Full);
}

// ---- Creating and loading -------------------------------------------------------

std::unique_ptr<Composition> CreateComposition(const CompositionFields& fields,
                                               SummaryPtr summary) {
    auto composition = std::make_unique<Composition>();
    composition->toField = fields.to.value_or("");
    composition->subjectField = fields.subject.value_or("");
    composition->ccField = fields.cc.value_or("");
    composition->bccField = fields.bcc.value_or("");
    composition->body = fields.body.value_or("");
    composition->inReplyTo = fields.inReplyTo.value_or("");
    composition->references = fields.references.value_or("");
    // A From line that is given but empty is taken as it is; only an absent one is replaced by the
    // user's own.
    if (fields.from) {
        composition->fromField = *fields.from;
    } else {
        composition->fromField = UserFromLine().value_or("");
    }

    if (fields.attachments) {
        bool dropped = false;
        std::string kept;
        // The given list goes into the field first so that attachmentPaths can cut it up. The
        // field is then rewritten with the readable regular files alone, and one alert covers all
        // that were dropped.
        composition->attachmentsField = *fields.attachments;
        for (const std::string& path : composition->attachmentPaths()) {
            if (IsRegularFile(path) && access(path.c_str(), R_OK) == 0) {
                kept += path + ";";
            } else {
                dropped = true;
            }
        }
        composition->attachmentsField = kept;
        if (dropped) {
            (void)ErrorAlert(GetString(Str::SomeAttachmentSCouldNot));
        }
    }

    // Presence decides here, not content: a To that is given but empty already moves the focus
    // past the To field.
    if (fields.to || fields.cc || fields.bcc) {
        composition->focus = fields.body ? InitialFocus::Body : InitialFocus::Subject;
    } else {
        composition->focus = InitialFocus::To;
    }

    // An existing summary brings its own flags, so the settings are not consulted and nothing is
    // added to Out.
    if (summary) {
        composition->summary = summary;
        composition->switches = SwitchesFromSummary(*summary);
        return composition;
    }

    MailboxPtr out = OpenOutMailbox();
    if (!out) {
        return nullptr;
    }
    SummaryPtr created = NewSummary(out.get());
    created->flags = FlagsFromSettings();
    created->state = MessageState::NotSendable;
    // The display name is looked for in the first 127 bytes of the To field only, and then cut
    // again to the width of the column.
    created->sender.assign(CutToField(
        DisplayNameOf(std::string_view(composition->toField).substr(0, 127)), SenderWidth));
    created->subject.assign(CutToField(composition->subjectField, SubjectWidth));
    created->offset = out->totalSize;
    // Length 0 means that no copy is stored yet. SaveComposition relies on it to tell a first save
    // from one that leaves an older copy behind.
    created->length = 0;
    AddSummary(*out, created);
    composition->summary = created;
    // Read back from the flags just set, so that the switches and the summary agree from the
    // start.
    composition->switches = SwitchesFromSummary(*created);
    return composition;
}

// Reads header lines up to the first empty line and takes everything after it as the body. Lines
// without a colon or with an unknown label are passed over, and a label that occurs twice keeps
// its last value.
void ParseStoredForm(std::string_view text, Composition& composition) {
    // A label missing from the text would otherwise leave the composition's previous value in
    // place.
    for (std::size_t i = 0; i < FieldCount; ++i) {
        composition.field(static_cast<Field>(i)).clear();
    }
    composition.inReplyTo.clear();
    composition.references.clear();
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(position, next - position);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        // Advanced before the tests below: when the empty line ends the loop, the body starts
        // right after it.
        position = next;
        if (line.empty()) {
            break;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        // The colon stays in the name because the label strings include it, as StoredForm writes
        // them without adding one.
        std::string_view name = line.substr(0, colon + 1);
        auto valueOf = [&] {
            std::string_view value = line.substr(colon + 1);
            // Only one space goes, the one StoredForm puts after the label.
            if (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            return std::string(value);
        };
        if (CompareWithStringNoCase(Id(Str::InReplyToLabel), name, -1) == 0) {
            composition.inReplyTo = valueOf();
            continue;
        }
        if (CompareWithStringNoCase(Id(Str::ReferencesLabel), name, -1) == 0) {
            composition.references = valueOf();
            continue;
        }
        for (std::size_t i = 0; i < FieldCount; ++i) {
            if (CompareWithStringNoCase(Id(kStoredLabels[i]), name, -1) == 0) {
                std::string_view value = line.substr(colon + 1);
                if (!value.empty() && value.front() == ' ') {
                    value.remove_prefix(1);
                }
                composition.field(static_cast<Field>(i)) = std::string(value);
                break;
            }
        }
    }
    // Without an empty line the loop runs to the end of the text and the body comes out empty.
    composition.body = std::string(text.substr(std::min(position, text.size())));
}

// Returns 1, or -1 with the composition untouched when the summary is gone or its text cannot be
// read. The two marks at the end tell SaveComposition that the stored copy is current.
int LoadComposition(Composition& composition) {
    SummaryPtr summary = composition.lockSummary();
    if (!summary) {
        return -1;
    }
    std::optional<std::string> text = LoadMessageText(*summary, HeaderMode::AllHeaders);
    if (!text) {
        return -1;
    }
    ParseStoredForm(*text, composition);
    composition.switches = SwitchesFromSummary(*summary);
    composition.saved = true;
    composition.changed = false;
    return 1;
}

// ---- Saving ---------------------------------------------------------------------------

std::string StoredForm(const Composition& composition) {
    std::string text;
    text.reserve(composition.body.size() + 512);
    // Each field gets its line even when it is empty, unlike the threading lines below.
    for (std::size_t i = 0; i < FieldCount; ++i) {
        text += GetString(kStoredLabels[i]);
        text += ' ';
        text += OneLine(composition.field(static_cast<Field>(i)));
        text += "\r\n";
    }
    // The threading lines of a reply; other readers skip lines they do not know.
    for (auto [label, value] : {std::pair(Str::InReplyToLabel, &composition.inReplyTo),
                                std::pair(Str::ReferencesLabel, &composition.references)}) {
        if (!value->empty())
            text += GetString(label) + " " + OneLine(*value) + "\r\n";
    }
    text += "\r\n";
    std::string_view body = composition.body;
    std::size_t position = 0;
    while (position < body.size()) {
        std::size_t end = body.find('\n', position);
        std::size_t next = end == std::string_view::npos ? body.size() : end + 1;
        std::string_view line = body.substr(position, next - position);
        // Used for the test alone; the line itself is written with the line end it came with.
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) {
            bare.remove_suffix(1);
        }
        // A body line that reads as a separator would split the message.
        if (bare.starts_with("From ") && IsSeparatorLine(bare)) {
            text += '>';
        }
        text += line;
        position = next;
    }
    // The text must end with a line end so that a separator appended later starts on its own line.
    // An empty body needs none, since the blank line above already closes the text.
    if (!body.empty() && body.back() != '\n') {
        text += "\r\n";
    }
    return text;
}

// Returns 1 when the message is stored or nothing had to be written, and -1 on failure. The steps
// are: flags into the summary, new copy into the file, summary onto the new copy, table of
// contents to disk. `saved` and `changed` are set only after the last step, so after a failure the
// next call does not take the text for stored.
int SaveComposition(Composition& composition, ForQueueing forQueueing) {
    SummaryPtr summary = composition.lockSummary();
    if (!summary || summary->mailbox == nullptr) {
        return -1;
    }
    Mailbox& out = *summary->mailbox;
    // The bits that exist only in memory share this word and are carried over. The others are
    // built anew, so that a switch turned off also clears its bit.
    std::uint16_t flags = static_cast<std::uint16_t>(summary->flags & FlagsInMemoryOnly);
    flags |= FlagsFromSwitches(composition.switches);
    if (!composition.attachmentsField.empty()) {
        flags |= FlagHasAttachments;
    }
    summary->flags = flags;
    SetPriority(*summary, composition.switches.priority);
    out.dirty = true;

    // Switches and priority live in the summary, which is up to date by now, so unchanged text
    // needs no second copy. On this path the table of contents is only marked dirty, not written.
    if (composition.saved && !composition.changed) {
        return 1;
    }

    const std::string text = StoredForm(composition);
    const std::string separator = SeparatorLine(Now());
    const std::int64_t bytes = static_cast<std::int64_t>(separator.size() + text.size());
    if (!MailboxHasRoom(out, bytes, 0)) {
        return -1;
    }
    std::int64_t start = 0;
    {
        BufferedFile file(64 * 1024);
        if (file.Open(out.mbxPath, ModeReadWriteCreate) < 0) {
            return -1;
        }
        // The start of the new record: the rollback cuts the file here, and the summary's offset
        // is set to it.
        start = file.Seek(0, SeekOrigin::End);
        // The copy is synced before the summary is pointed at it, so a failed write leaves the
        // summary's offset and length as they were.
        bool written = start >= 0 && file.WriteBytes(separator) >= 0 &&
                       file.WriteBytes(text) >= 0 && file.Sync() >= 0;
        if (!written) {
            // The earlier copy stays the valid one; no half record is left.
            if (start >= 0) {
                (void)file.Truncate(start);
            }
            file.CloseDiscarding();
            return -1;
        }
        if (file.Close() < 0) {
            return -1;
        }
    }

    // The summary describes the new copy; state, send-at time and the date
    // column stay as they were (a queued message keeps showing its time).
    Summary parsed;
    // Scratch object for the scanner; only the sender and the subject are taken over from it.
    parsed.mailbox = &out;
    {
        BufferedFile file(4096);
        if (file.Open(out.mbxPath, ModeRead) < 0) {
            return -1;
        }
        MessageScanner scanner(file, start);
        if (scanner.next(parsed, false) < 0) {
            return -1;
        }
        const std::int64_t end = file.Size();
        // Must be read before the new length is stored below.
        const bool wasSaved = summary->length > 0;
        // Takes the old copy out of the count and the new one in, so it needs the old length too.
        // With 5000 bytes all in use, replacing a copy of 1000 by one of 1200 gives 5200 used,
        // 6200 in total and 1000 wasted.
        out.usedSize += (end - start) - summary->length;
        summary->offset = start;
        summary->length = end - start;
        out.totalSize = end;
        out.wastedSize = out.totalSize - out.usedSize;
        if (wasSaved) {
            out.needsCompaction = true;
        }
    }
    SetSender(*summary, parsed.sender);
    SetSubject(*summary, parsed.subject);
    // A queued message stays queued when it is edited and saved. When the save is part of
    // queueing, QueueComposition sets the state itself.
    if (forQueueing == ForQueueing::No && summary->state != MessageState::Queued) {
        SetState(*summary, StateForRecipients(composition));
    }
    summary->displayLine.clear();
    if (compositionHooks().refreshWindow) {
        compositionHooks().refreshWindow(composition);
    }
    if (!WriteToc(out, TocPart::All)) {
        return -1;
    }
    composition.saved = true;
    composition.changed = false;
    return 1;
}

// ---- Queueing ---------------------------------------------------------------------

bool HasRecipientText(std::string_view text) {
    // Blanks alone are no recipient.
    return std::any_of(text.begin(), text.end(), [](char c) { return !IsBlank(c); });
}

void RequestSendByImmediateSend(bool shift) {
    // Unequal bools act as an exclusive or: Shift reverses the setting, so ImmediateSend on with
    // Shift held gives false. The result is assigned, which also overwrites an earlier request.
    appState().sendNowRequested = GetSettingBool(SettingId::ImmediateSend) != shift;
}

// Returns 1 when queued, 0 when there is no recipient and -1 when the save fails. The text is
// saved before the state changes, so the queued state is never set for text that could not be
// stored.
int QueueComposition(Composition& composition, QueueEvent event, bool shift) {
    if (!HasRecipientText(composition.toField) && !HasRecipientText(composition.bccField)) {
        (void)ErrorAlert(GetString(Str::AMessageMustHaveA));
        return 0;
    }
    if (SaveComposition(composition, ForQueueing::Yes) < 0) {
        return -1;
    }
    SummaryPtr summary = composition.lockSummary();
    if (!summary) {
        return -1;
    }
    SetState(*summary, MessageState::Queued);
    // The queue survives a crash: the state is on disk at once.
    if (summary->mailbox != nullptr) {
        (void)WriteToc(*summary->mailbox, TocPart::All);
    }
    // The message it answers is answered now, not when the answer was begun.
    if (SummaryPtr answered = composition.answers.lock()) {
        // An outgoing message keeps its own state, which the answer state would otherwise
        // overwrite.
        if (!IsOutgoingState(answered->state))
            SetState(*answered, composition.answerState);
        // Dropped so that queueing this composition again does not mark the answered message a
        // second time.
        composition.answers.reset();
    }
    // Nothing below uses the composition, so the hook is free to dispose of it.
    if (composition.window != 0 && compositionHooks().closeWindow) {
        compositionHooks().closeWindow(composition);
    }
    // For an internal call the caller decides about sending, as ChangeQueueing does for its whole
    // group of messages.
    if (event == QueueEvent::FromCommand) {
        RequestSendByImmediateSend(shift);
    }
    RecomputeQueueFlags();
    return 1;
}

void QueueSelectedMessages(Mailbox& out, bool shift) {
    for (const SummaryPtr& summary : out.summaries) {
        // NotSendable messages are passed over without an alert. The send-at time is not touched,
        // so a message queued for later remains due later.
        if (summary->selected &&
            (summary->state == MessageState::Sendable || summary->state == MessageState::Queued)) {
            SetState(*summary, MessageState::Queued);
        }
    }
    if (out.dirty) {
        (void)WriteToc(out, TocPart::All);
    }
    RequestSendByImmediateSend(shift);
    RecomputeQueueFlags();
}

QueueChoice DefaultQueueChoice(bool shift) {
    // The same rule as in RequestSendByImmediateSend, so the suggested choice matches what the
    // queue command would do.
    bool immediate = GetSettingBool(SettingId::ImmediateSend) != shift;
    return immediate ? QueueChoice::RightNow : QueueChoice::NextTime;
}

std::int64_t InitialQueueTime(const Summary& summary, std::int64_t now) {
    // Zero stands for no time chosen.
    return summary.seconds != 0 ? summary.seconds : now;
}

bool AcceptQueueTime(std::int64_t when, std::int64_t dialogOpenedAt) {
    // Measured from the opening of the dialog, not from now, so a dialog left open for long does
    // not spoil its own suggested time. Opened at 1000, it accepts 940 and refuses 939.
    if (when < dialogOpenedAt - QueueTimeLeeway) {
        (void)ErrorAlert(GetString(Str::IKnowYouHadTo));
        return false;
    }
    return true;
}

// An open composition is queued through QueueComposition, so that its edited text is saved first;
// a message without one is judged by its stored state. One message that fails does not stop the
// others, and the alert for those refused by state comes once, after the loop.
void ChangeQueueing(std::span<const SummaryPtr> messages, QueueChoice choice, std::int64_t when) {
    bool refusedForRecipient = false;
    for (const SummaryPtr& summary : messages) {
        if (!summary) {
            continue;
        }
        if (choice == QueueChoice::DontSend) {
            // Taking a message off the queue must not make one without a recipient look ready to
            // send.
            if (summary->state != MessageState::NotSendable) {
                SetState(*summary, MessageState::Sendable);
            }
            continue;
        }
        if (Composition* composition = OpenCompositionFor(*summary)) {
            // The alert for a missing recipient has already been shown in there, so
            // refusedForRecipient is left alone.
            if (QueueComposition(*composition, QueueEvent::Internal) <= 0) {
                summary->seconds = 0;
                SetDateText(*summary, "");
                continue;
            }
        } else if (summary->state == MessageState::NotSendable) {
            refusedForRecipient = true;
            summary->seconds = 0;
            MarkDirty(*summary);
            continue;
        } else {
            SetState(*summary, MessageState::Queued);
        }
        // Zero makes the message due at once, since the queue tests compare this value with the
        // present time. Set after queueing, because neither branch above takes the chosen time.
        summary->seconds = choice == QueueChoice::OnOrAfter ? when : 0;
        MarkDirty(*summary);
        ShowSendAt(*summary);
    }
    for (const SummaryPtr& summary : messages) {
        if (summary && summary->mailbox != nullptr && summary->mailbox->dirty) {
            (void)WriteToc(*summary->mailbox, TocPart::All);
        }
    }
    if (refusedForRecipient) {
        (void)ErrorAlert(GetString(Str::AMessageMustHaveA));
    }
    if (choice == QueueChoice::RightNow) {
        appState().sendNowRequested = true;
    }
    RecomputeQueueFlags();
}

// The bits add up, so one mailbox can report all three at once. With `now` at 100000, a time of
// 143201 counts as later, 143200 as soon and 100000 as now.
unsigned QueueFlagsOf(const Mailbox& out, std::int64_t now) {
    unsigned flags = 0;
    for (const SummaryPtr& summary : out.summaries) {
        if (summary->state != MessageState::Queued) {
            continue;
        }
        if (summary->seconds > now + TwelveHours) {
            flags |= QueueDueLater;
        } else if (summary->seconds > now) {
            flags |= QueueDueSoon;
        } else {
            flags |= QueueDueNow;
        }
    }
    return flags;
}

void RecomputeQueueFlags() {
    MailboxPtr out = OpenOutMailbox();
    // If Out cannot be opened, the flags become 0, as if nothing were queued.
    appState().queueFlags = out ? QueueFlagsOf(*out, Now()) : 0;
    if (appHooks().updateCommandStates) {
        appHooks().updateCommandStates();
    }
}

bool DueInScope(const Summary& summary, int scope, std::int64_t now) {
    if (summary.state != MessageState::Queued) {
        return false;
    }
    // A scope value that matches neither case is treated as the narrowest one, messages already
    // due. The limits agree with QueueFlagsOf: a time exactly twelve hours ahead still belongs to
    // DueSoon.
    switch (scope) {
        case static_cast<int>(SendScope::All):
            return true;
        case static_cast<int>(SendScope::DueSoon):
            return summary.seconds <= now + TwelveHours;
        default:
            return summary.seconds <= now;
    }
}

// ---- Closing, deleting, attaching ----------------------------------------------

std::string KeepAttachmentsInside(std::string_view list, const std::string& attachmentDirectory) {
    // Serves only to split the list. It joins the open compositions while this runs, but no
    // summary is set for it, so OpenCompositionFor does not return it.
    Composition parsed;
    parsed.attachmentsField = std::string(list);
    std::string kept;
    for (const std::string& path : parsed.attachmentPaths()) {
        // A received line is outside input: it may name any file at all.
        CheckedAttachment checked = CheckAttachmentFile(path, attachmentDirectory);
        if (checked.result == AttachmentCheck::Ok) {
            // The resolved path is kept, not the given one, so the list names the very file that
            // was checked.
            kept += checked.path;
            kept += ';';
        } else {
            (void)ErrorAlert(FormatString(Str::AttachmentOutsideDirectory, path.c_str()));
        }
    }
    return kept;
}

std::string CompositionTitle(const Composition& composition) {
    SummaryPtr summary = composition.lockSummary();
    if (!summary) {
        return GetString(Str::Untitled);
    }
    return DescribeMessage(*summary);
}

// Returns 1 when the composition may go away and 0 when it must stay open. Answer 1 keeps it open
// and 3 saves first, where a failed save also keeps it open; other answers go on without saving.
int CloseComposition(Composition& composition) {
    if (composition.changed) {
        switch (AskSaveChanges(CompositionTitle(composition))) {
            case 1:
                return 0;
            case 3:
                if (SaveComposition(composition, ForQueueing::No) < 0) {
                    return 0;
                }
                break;
            default:
                break;
        }
    }
    // A message never saved has no text in the mailbox file, so its summary is taken out too.
    // After a successful save above, `saved` is already true and the summary stays.
    if (!composition.saved) {
        if (SummaryPtr summary = composition.lockSummary(); summary && summary->mailbox) {
            (void)RemoveSummary(*summary->mailbox, *summary);
        }
    }
    return 1;
}

// Returns 1 or -1 when it does the work itself; an installed hook replaces all of it, and its
// result is passed on.
int MoveOutgoingToTrash(const SummaryPtr& summary) {
    if (!summary || summary->mailbox == nullptr) {
        return -1;
    }
    if (compositionHooks().moveToTrash) {
        return compositionHooks().moveToTrash(summary);
    }
    Mailbox& out = *summary->mailbox;
    MailboxPtr trash = OpenMailbox(dataDirectory(), GetString(Str::Trash), OpenScope::Full);
    if (!trash) {
        return -1;
    }
    std::optional<std::string> text = LoadMessageText(*summary, HeaderMode::AllHeaders);
    if (!text) {
        return -1;
    }
    SummaryPtr added;
    // The copy keeps the time of the original's separator line.
    std::int64_t when = summary->seconds != 0 ? summary->seconds : Now();
    if (AppendMessage(*trash, *text, when, &added) < 0) {
        return -1;
    }
    // Whatever was not sent arrives as Unsent, so a queued message does not stay Queued in the
    // Trash.
    added->state = summary->state == MessageState::Sent ? MessageState::Sent : MessageState::Unsent;
    added->flags = summary->flags;
    added->priority = summary->priority;
    added->seconds = summary->seconds;
    added->dateText = summary->dateText;
    added->sender = summary->sender;
    trash->dirty = true;
    // The copy is on disk before the original leaves Out.
    if (!WriteToc(*trash, TocPart::All)) {
        return -1;
    }
    (void)RemoveSummary(out, *summary);
    out.needsCompaction = true;
    // A failure at this point comes after the copy has reached the Trash.
    return WriteToc(out, TocPart::All) ? 1 : -1;
}

int DeleteComposition(Composition& composition) {
    SummaryPtr summary = composition.lockSummary();
    if (!summary) {
        return -1;
    }
    // A new message without edits holds nothing to lose, so it goes without a question.
    const bool untouched = !composition.changed && !composition.saved;
    // Rests on the numeric order of MessageState. AttachDocuments uses the same bound, so the two
    // must change together.
    const bool sent = static_cast<std::uint16_t>(summary->state) > 7;
    if (!untouched && !GetSettingBool(SettingId::EasyDelete) && !sent) {
        // Only answer 2 goes on; with any other the message is left as it was.
        if (Alert(GetString(Str::YouHavenTReadSent), GetString(Str::Cancel),
                  GetString(Str::TrashThem)) != 2) {
            return 0;
        }
    }
    // The move copies the text from the mailbox file, so edits that exist only in memory must be
    // stored first. Otherwise the Trash would get an older text, or none.
    if (composition.changed || !composition.saved) {
        if (SaveComposition(composition, ForQueueing::No) < 0) {
            return -1;
        }
    }
    const bool wasQueued = summary->state == MessageState::Queued;
    int moved = MoveOutgoingToTrash(summary);
    // Only queued messages count in the queue flags, so removing one in another state leaves them
    // valid.
    if (moved > 0 && wasQueued) {
        RecomputeQueueFlags();
    }
    return moved;
}

void AttachDocuments(Composition& composition, std::span<const std::string> paths) {
    SummaryPtr summary = composition.lockSummary();
    // A message past the bound used in DeleteComposition is already sent, and its attachment list
    // is left alone.
    if (summary && static_cast<std::uint16_t>(summary->state) > 7) {
        return;
    }
    for (const std::string& path : paths) {
        // Written in the form attachmentPaths reads, with a ';' after each path. `changed` is set
        // inside the loop, so an empty span does not cause a new copy at the next save.
        composition.attachmentsField += path;
        composition.attachmentsField += ';';
        composition.changed = true;
    }
}

}  // namespace nollex
