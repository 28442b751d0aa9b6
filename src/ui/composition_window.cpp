/*
 * Implements the window in which an outgoing message is written, or read once it can no longer be
 * edited, and keeps the list of open ones. The Composition holds the data: refresh copies it to
 * the widgets, and the edited methods copy the user's changes back, with m_showing set while the
 * code itself fills the widgets. Toolbar switches also go to the message's summary at once, while
 * text waits for a save. The constructor works out a placement that showWindow then applies.
 * Closing passes through queryClose, which stores the frame's rectangle, clears the window ids and
 * takes the window off the list.
 */
#include "ui/composition_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "core/app.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "store/mailbox.h"
#include "store/mailbox_view.h"
#include "ui/change_queueing_dialog.h"
#include "ui/display_text.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_window.h"
#include "ui/main_window.h"
#include "ui/open_windows.h"
#include "ui/qt_text.h"
#include "ui/reading_window.h"
#include "ui/window_components.h"

namespace nollex::ui {

namespace {

// Composition windows number their ids from here, so an id never names a
// reading window and a composition window at once.
constexpr WindowId kFirstId = 0x40000000;
WindowId g_nextId = kFirstId;
// The number of windows placed in the running cascade. place() multiplies it by the height of a
// title bar to get the next offset.
int g_cascade = 0;

// Newest first, since the constructor inserts at the front. A QPointer turns null when its window
// is destroyed, so an entry left behind does not dangle.
std::vector<QPointer<CompositionWindow>>& OpenWindows() {
    static std::vector<QPointer<CompositionWindow>> windows;
    return windows;
}

// Runs both at closing and in the destructor; the second run finds nothing left to remove.
void Forget(const CompositionWindow* window) {
    auto& windows = OpenWindows();
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [window](const QPointer<CompositionWindow>& w) {
                                     // Entries whose window is already gone are swept out along
                                     // the way.
                                     return w.isNull() || w.data() == window;
                                 }),
                  windows.end());
}

// A summary refers to its mailbox by plain pointer; this finds the owning pointer for it among the
// loaded mailboxes, or null if it is not there.
MailboxPtr SharedMailbox(const Mailbox* mailbox) {
    for (const MailboxPtr& loaded : loadedMailboxes()) {
        if (loaded.get() == mailbox)
            return loaded;
    }
    return nullptr;
}

// Clamps to the range of the stored 16-bit fields: 40000 becomes 32767, where a bare cast would
// give -25536.
std::int16_t Stored(int value) {
    return static_cast<std::int16_t>(std::clamp(value,
                                                int{std::numeric_limits<std::int16_t>::min()},
                                                int{std::numeric_limits<std::int16_t>::max()}));
}

// One header field. In the table below, row i has to be the field whose enum value is i:
// buildFields files the line edit under the row number, and field() looks it up by the enum value.
struct FieldInfo {
    Field field;
    Str label;
    int mnemonic;  // index of the label's letter that Alt selects the field with
};
// The mnemonics keep clear of the menu bar's (F, E, X, M, T, S, W, H).
constexpr FieldInfo kFields[FieldCount] = {
    {Field::To, Str::ToLabel, 1},           {Field::From, Str::FromLabel, 1},
    {Field::Subject, Str::SubjectLabel, 1}, {Field::Cc, Str::CcLabel, 0},
    {Field::Bcc, Str::BccLabel, 0},         {Field::Attachments, Str::AttachmentsLabel, 0},
};

// The tip serves both as the button's tooltip and as its accessible name.
struct ToggleInfo {
    Str label;
    Str tip;
};
// Row i belongs to the toggle with the enum value i; buildToolbar labels button i from it, and
// showSwitches and switchesEdited turn i into a CompositionToggle.
constexpr ToggleInfo kToggles[CompositionToggleCount] = {
    {Str::QuotedPrintableToggle, Str::QuotedPrintableTip},
    {Str::WordWrapToggle, Str::WordWrapTip},
    {Str::TabsInBodyToggle, Str::TabsInBodyTip},
    {Str::KeepCopyToggle, Str::KeepCopyTip},
    {Str::TextAsDocumentToggle, Str::TextAsDocumentTip},
    {Str::ReturnReceiptToggle, Str::ReturnReceiptTip},
};

// Returns a reference, so that one mapping serves showSwitches for reading and switchesEdited for
// writing.
bool& ToggleValue(CompositionSwitches& switches, CompositionToggle which) {
    switch (which) {
        case CompositionToggle::QuotedPrintable:
            return switches.quotedPrintable;
        case CompositionToggle::WordWrap:
            return switches.wordWrap;
        case CompositionToggle::TabsInBody:
            return switches.tabsInBody;
        case CompositionToggle::KeepCopy:
            return switches.keepCopy;
        case CompositionToggle::TextAsDocument:
            return switches.textAsDocument;
        case CompositionToggle::ReturnReceipt:
            return switches.returnReceipt;
    }
    return switches.quotedPrintable;
}

// The encoding popup lists MIME, BinHex, Uuencode in this order.
int EncodingIndex(AttachmentEncoding encoding) {
    // Has to match EncodingAt and the order in which buildToolbar adds the items, or the popup
    // would show one encoding and store another.
    switch (encoding) {
        case AttachmentEncoding::Mime:
            return 0;
        case AttachmentEncoding::BinHex:
            return 1;
        case AttachmentEncoding::Uuencode:
            return 2;
    }
    return 0;
}

// The inverse of EncodingIndex. Any index other than 1 and 2 gives MIME, also the -1 of a combo
// box with no current item.
AttachmentEncoding EncodingAt(int index) {
    return index == 1   ? AttachmentEncoding::BinHex
           : index == 2 ? AttachmentEncoding::Uuencode
                        : AttachmentEncoding::Mime;
}

// The signature popup: None, Signature, Alternate.
int SignatureIndex(SignatureChoice choice) {
    switch (choice) {
        case SignatureChoice::None:
            return 0;
        case SignatureChoice::Standard:
            return 1;
        case SignatureChoice::Alternate:
            return 2;
    }
    return 0;
}

// The inverse of SignatureIndex, with None for any index other than 1 and 2.
SignatureChoice SignatureAt(int index) {
    return index == 1   ? SignatureChoice::Standard
           : index == 2 ? SignatureChoice::Alternate
                        : SignatureChoice::None;
}

// "Alternate Signature" would give "Alternate"; a text without a space is returned whole.
QString FirstWord(const std::string& text) {
    std::size_t end = text.find(' ');
    return ToQt(end == std::string::npos ? text : text.substr(0, end));
}

// The step of the cascade is one title bar, so the title of the window beneath stays in view.
int CellHeight(const QWidget* widget) {
    return widget->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, widget);
}

// Why a path cannot go on the attachment list, or none. The list separates
// its paths by ';' and is stored on one line, so a name with either in it
// would come back as other paths; only files that can be read are attached.
enum class AttachRefusal { None, NotReadable, BadName };
AttachRefusal CheckAttachment(const std::string& path) {
    // The name is tested before the file, so a path with a ';' is refused as a bad name even when
    // no such file exists.
    if (path.find_first_of(";\r\n") != std::string::npos)
        return AttachRefusal::BadName;
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted. Directories and
    // devices are not.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(path.c_str(), R_OK) != 0) {
        return AttachRefusal::NotReadable;
    }
    return AttachRefusal::None;
}

}  // namespace

// ---- Send button -------------------------------------------------------------

SendButton::SendButton(QWidget* parent) : QPushButton(parent) {}

void SendButton::mousePressEvent(QMouseEvent* event) {
    m_shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    QPushButton::mousePressEvent(event);
}

void SendButton::mouseReleaseEvent(QMouseEvent* event) {
    // The state at the release counts: that is when the button is clicked.
    m_shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    // The base class emits clicked from inside this call, and the connected slot reads
    // shiftHeld(). So m_shift has to be set before it.
    QPushButton::mouseReleaseEvent(event);
}

void SendButton::keyPressEvent(QKeyEvent* event) {
    m_shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    QPushButton::keyPressEvent(event);
}

// The space bar clicks a button when it is released, so the modifier is taken again here, as for
// the mouse.
void SendButton::keyReleaseEvent(QKeyEvent* event) {
    m_shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    QPushButton::keyReleaseEvent(event);
}

// ---- Composition window ------------------------------------------------------

CompositionWindow::CompositionWindow(std::unique_ptr<Composition> composition, bool continueCascade)
    : DocumentWindow(KindComposition),
      m_composition(std::move(composition)),
      m_id(g_nextId++),
      m_priority(new PriorityControl(this)),
      m_signature(new QComboBox(this)),
      m_encoding(new QComboBox(this)),
      m_send(new SendButton(this)),
      m_body(new QPlainTextEdit(this)) {
    // Zero stands for "no window" in summaries and compositions, so a counter that has wrapped
    // round must not hand it out.
    if (g_nextId == 0)
        g_nextId = kFirstId;
    // The id goes into the composition and into its summary, because the hooks look the window up
    // by either of them.
    m_composition->window = m_id;
    if (SummaryPtr s = summary())
        s->window = m_id;
    setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    setAttribute(Qt::WA_SetWindowIcon);
    setAcceptDrops(true);

    auto* bar = new QWidget(this);
    buildToolbar(bar);
    auto* header = new QWidget(this);
    buildFields(header);

    m_body->setFont(ScreenFont());
    // Tab leaves the text unless bodyKey, which sees the key first through the event filter, turns
    // it into spaces.
    m_body->setTabChangesFocus(true);
    m_body->setAccessibleName(QtString(Id(Str::MessageTextName)));
    // Keys arrive at the text widget but drags and drops at its viewport, so both are filtered.
    m_body->installEventFilter(this);
    m_body->viewport()->installEventFilter(this);
    connect(m_body, &QPlainTextEdit::textChanged, this, [this] { bodyEdited(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(header);
    layout->addWidget(m_body, 1);

    // Tab goes through the fields and the text first, then the toolbar.
    QWidget* previous = nullptr;
    auto chain = [&previous](QWidget* next) {
        if (previous)
            setTabOrder(previous, next);
        previous = next;
    };
    for (QLineEdit* line : m_fields)
        chain(line);
    chain(m_body);
    chain(m_priority);
    chain(m_signature);
    chain(m_encoding);
    for (QToolButton* button : m_toggles)
        chain(button);
    chain(m_send);

    // refresh writes to all the widgets and place measures them, so both have to wait until
    // everything is built.
    refresh();
    place(continueCascade);
    OpenWindows().emplace(OpenWindows().begin(), this);
}

CompositionWindow::~CompositionWindow() {
    // The id is compared first, because the summary may by now carry the id of another window.
    // After an ordinary close, queryClose has already cleared it.
    if (SummaryPtr s = summary(); s && s->window == m_id)
        s->window = 0;
    Forget(this);
}

void CompositionWindow::buildToolbar(QWidget* bar) {
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(4);

    connect(m_priority, &PriorityControl::priorityChosen, this,
            [this](std::uint16_t p) { setPriority(p); });
    row->addWidget(m_priority);

    m_signature->addItem(QtString(Id(Str::None)));
    m_signature->addItem(QtString(Id(Str::Signature)));
    m_signature->addItem(FirstWord(GetString(Str::AlternateSignature)));
    m_signature->setToolTip(QtString(Id(Str::SignatureChoiceTip)));
    // activated is sent for a choice by the user and not for setCurrentIndex, so showSwitches does
    // not lead back into switchesEdited. The same goes for clicked and setChecked on the toggles
    // below.
    connect(m_signature, &QComboBox::activated, this, [this] { switchesEdited(); });
    row->addWidget(m_signature);

    m_encoding->addItem(QtString(Id(Str::MIME)));
    m_encoding->addItem(QtString(Id(Str::BinHex)));
    m_encoding->addItem(QtString(Id(Str::Uuencode)));
    m_encoding->setToolTip(QtString(Id(Str::EncodingChoiceTip)));
    connect(m_encoding, &QComboBox::activated, this, [this] { switchesEdited(); });
    row->addWidget(m_encoding);

    for (int i = 0; i < CompositionToggleCount; ++i) {
        auto* button = new ToggleButton(bar);
        button->setText(QtString(Id(kToggles[i].label)));
        button->setToolTip(QtString(Id(kToggles[i].tip)));
        button->setAccessibleName(QtString(Id(kToggles[i].tip)));
        button->setFocusPolicy(Qt::StrongFocus);
        connect(button, &QToolButton::clicked, this, [this] {
            // Clicks are ignored while a long operation runs.
            if (WaitCursorDepth() > 0) {
                // The click has already flipped the button, so it is set back to the stored value.
                showSwitches();
                return;
            }
            switchesEdited();
        });
        m_toggles[i] = button;
        row->addWidget(button);
    }
    row->addStretch(1);

    m_send->setToolTip(QtString(Id(Str::SendButtonTip)));
    m_send->setAutoDefault(false);
    connect(m_send, &QPushButton::clicked, this, [this] {
        // Shift has already served to pick the dialog here, so false is passed on and it does not
        // count a second time as the command's own Shift.
        if (m_send->shiftHeld()) {
            changeQueueing(false);
        } else {
            queue(false);
        }
    });
    row->addWidget(m_send);
}

void CompositionWindow::buildFields(QWidget* header) {
    auto* grid = new QGridLayout(header);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    for (std::size_t i = 0; i < FieldCount; ++i) {
        const FieldInfo& info = kFields[i];
        QString text = QtString(Id(info.label));
        // With mnemonic 1 a label "From:" becomes "F&rom:", which Alt+R selects. Without the test,
        // an index beyond the end would pad the label with spaces.
        if (info.mnemonic < text.size())
            text.insert(info.mnemonic, QLatin1Char('&'));
        auto* label = new QLabel(text, header);
        auto* line = new QLineEdit(header);
        line->setFont(ScreenFont());
        // The mnemonic sits in the label; the buddy is the widget that gets the focus from it.
        label->setBuddy(line);
        line->installEventFilter(this);
        const Field which = info.field;
        // Unlike textChanged, textEdited is not sent for setText, so filling the field from code
        // does not get here.
        connect(line, &QLineEdit::textEdited, this, [this, which] { fieldEdited(which); });
        grid->addWidget(label, static_cast<int>(i), 0);
        grid->addWidget(line, static_cast<int>(i), 1);
        m_fields[i] = line;
    }
    grid->setColumnStretch(1, 1);
    // The return address and the attachment list are never typed into.
    field(Field::From)->setReadOnly(true);
    field(Field::Attachments)->setReadOnly(true);
    field(Field::Attachments)->setToolTip(QtString(Id(Str::AttachmentsFieldTip)));
}

QLineEdit* CompositionWindow::field(Field which) const {
    return m_fields[static_cast<std::size_t>(which)];
}

QToolButton* CompositionWindow::toggle(CompositionToggle which) const {
    return m_toggles[static_cast<int>(which)];
}

bool CompositionWindow::readOnly() const {
    return m_composition->readOnly();
}

void CompositionWindow::refresh() {
    // The body's textChanged is sent for changes made by code as well. Without the flag,
    // bodyEdited would mark a message as changed just for being shown.
    m_showing = true;
    showFields();
    showSwitches();
    showState();
    m_showing = false;
    showTitle();
}

void CompositionWindow::showFields() {
    // The earlier value is put back at the end: called from refresh, the flag has to stay set
    // until refresh is through.
    const bool was = m_showing;
    m_showing = true;
    for (const FieldInfo& info : kFields) {
        QString text = ToQt(m_composition->field(info.field));
        QLineEdit* line = field(info.field);
        // Setting a text, even the same one, moves the cursor and drops the undo history. So field
        // and body are written only when they differ.
        if (line->text() != text)
            line->setText(text);
    }
    QString body = ToQt(m_composition->body);
    if (m_body->toPlainText() != body)
        m_body->setPlainText(body);
    m_showing = was;
}

void CompositionWindow::showSwitches() {
    const CompositionSwitches& switches = m_composition->switches;
    m_priority->showPriority(switches.priority);
    m_signature->setCurrentIndex(SignatureIndex(switches.signature));
    m_encoding->setCurrentIndex(EncodingIndex(switches.encoding));
    for (int i = 0; i < CompositionToggleCount; ++i) {
        auto which = static_cast<CompositionToggle>(i);
        m_toggles[i]->setChecked(ToggleValue(m_composition->switches, which));
    }
    // This wraps the view alone; no line ends are put into the text.
    m_body->setLineWrapMode(switches.wordWrap ? QPlainTextEdit::WidgetWidth
                                              : QPlainTextEdit::NoWrap);
}

void CompositionWindow::showState() {
    const bool locked = readOnly();
    // From and Attachments are missing because buildFields makes them read-only for good.
    for (Field which : {Field::To, Field::Subject, Field::Cc, Field::Bcc})
        field(which)->setReadOnly(locked);
    m_body->setReadOnly(locked);
    // The priority control is not locked here, and setPriority does not test readOnly either, so
    // the priority can still be changed on a locked message.
    m_signature->setEnabled(!locked);
    m_encoding->setEnabled(!locked);
    for (QToolButton* button : m_toggles)
        button->setEnabled(!locked);
    m_send->setEnabled(!locked);
    refreshSendButton();
    // A sent message's text takes the drops a reader would expect (none).
    m_body->setAcceptDrops(!locked);
}

void CompositionWindow::refreshSendButton() {
    QString label =
        QtString(Id(GetSettingBool(SettingId::ImmediateSend) ? Str::SendButton : Str::QueueButton));
    // UpdateCompositionCommands calls this for every open window at each update, so the button is
    // touched only when its label really changes.
    if (m_send->text() != label)
        m_send->setText(label);
}

void CompositionWindow::showTitle() {
    setTitle(CompositionTitle(*m_composition));
    setModified(m_composition->changed);
}

// Takes the priority over from the summary, the opposite way to setPriority. It sets nothing in
// the summary, so being called by the priorityChanged hook cannot start a loop.
void CompositionWindow::showPriority() {
    if (SummaryPtr s = summary()) {
        m_composition->switches.priority = s->priority;
        m_priority->showPriority(s->priority);
    }
}

void CompositionWindow::setPriority(std::uint16_t priority) {
    // The numbers rise from PriorityHighest to PriorityLowest. A value outside them becomes
    // normal, not the nearer end.
    if (priority < PriorityHighest || priority > PriorityLowest)
        priority = PriorityNormal;
    m_composition->switches.priority = priority;
    m_priority->showPriority(priority);
    if (SummaryPtr s = summary())
        SetPriority(*s, priority);
}

void CompositionWindow::markChanged() {
    m_composition->changed = true;
    // The window is told at the first edit only; further keystrokes find it already modified.
    if (!modified())
        setModified(true);
}

void CompositionWindow::fieldEdited(Field which) {
    if (m_showing || readOnly())
        return;
    m_composition->field(which) = FromQt(field(which)->text());
    markChanged();
}

void CompositionWindow::bodyEdited() {
    if (m_showing || readOnly())
        return;
    // The whole text is taken over at each change, so saving and queueing can work from the
    // composition without asking the widgets.
    m_composition->body = FromQt(m_body->toPlainText());
    markChanged();
}

void CompositionWindow::switchesEdited() {
    if (m_showing)
        return;
    CompositionSwitches& switches = m_composition->switches;
    // For a locked message the widgets are not read, and the showSwitches at the end sets them
    // back to the stored values.
    if (!readOnly()) {
        switches.signature = SignatureAt(m_signature->currentIndex());
        switches.encoding = EncodingAt(m_encoding->currentIndex());
        for (int i = 0; i < CompositionToggleCount; ++i) {
            ToggleValue(switches, static_cast<CompositionToggle>(i)) = m_toggles[i]->isChecked();
        }
    }
    // The switches live in the summary, not in the stored text: they are
    // kept there at once, so a switch changed and the window closed without
    // editing the text is not lost.
    if (SummaryPtr s = summary()) {
        // These bits do not come from the toolbar and are carried over. Any other bit that
        // FlagsFromSwitches does not set is cleared, so a new flag of another origin has to be
        // added to this mask.
        auto kept = static_cast<std::uint16_t>(
            s->flags & (FlagsInMemoryOnly | FlagHasAttachments | FlagShowAllHeaders));
        auto flags = static_cast<std::uint16_t>(kept | FlagsFromSwitches(switches));
        // Choosing the value that was already set leaves the mailbox clean and causes no needless
        // write.
        if (flags != s->flags) {
            s->flags = flags;
            if (s->mailbox)
                s->mailbox->dirty = true;
        }
    }
    showSwitches();
}

void CompositionWindow::place(bool continueCascade) {
    SummaryPtr s = summary();
    // A left edge of -1 marks a message that has no stored rectangle yet.
    if (s && s->windowRect.left != -1) {
        const StoredRect& r = s->windowRect;
        // The stored right and bottom lie one past the edge, while those of a QRect are inside it.
        // Left 10 and right 110 give the columns 10 to 109, a width of 100. storeRectangle adds
        // the 1 back.
        m_placement = QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
        return;
    }
    // The fields show the screen font before the window is measured in it.
    (void)ApplyScreenFont(*this);
    // The size hints used below are up to date only after the layout has taken in the new font.
    if (layout())
        layout()->activate();
    const ScreenMetrics& metrics = ScreenFontMetrics();
    int cell = CellHeight(this);
    int frame =
        2 * m_body->frameWidth() + 2 * static_cast<int>(m_body->document()->documentMargin());
    // One column more than the setting: 80 characters of 7 pixels give 81 * 7 = 567 pixels of
    // text. The height gets one spare line in the same way.
    int textWidth = (GetSettingInt(SettingId::MessageWidth) + 1) * metrics.characterWidth;
    int width = std::max(textWidth + frame + m_body->verticalScrollBar()->sizeHint().width(),
                         sizeHint().width());
    // What the toolbar and fields take up: a hint of 400 for the window and 192 for the text
    // leaves 208.
    int chrome = sizeHint().height() - m_body->sizeHint().height();
    int height =
        chrome + (GetSettingInt(SettingId::MessageLines) + 1) * metrics.screenLineHeight + frame;
    if (!continueCascade)
        g_cascade = 0;
    int offset = g_cascade * cell;
    if (MainWindow* main = CurrentMainWindow()) {
        QSize area = main->mdiArea()->viewport()->size();
        // A window that would reach past the area starts the cascade over at the corner. With a
        // step of 20, a height of 500 and an area of 530, the offsets 0 and 20 fit, and the third
        // window, which would end at 540, goes to 0 again.
        if (offset + width > area.width() || offset + height > area.height()) {
            g_cascade = 0;
            offset = 0;
        }
    }
    m_placement = QRect(offset, offset, width, height);
    ++g_cascade;
}

void CompositionWindow::showWindow() {
    SummaryPtr s = summary();
    bool saved = s && s->windowRect.left != -1;
    if (MainWindow* main = CurrentMainWindow()) {
        QMdiSubWindow* frame = main->addDocumentWindow(this);
        if (saved) {
            // A stored rectangle is that of the outer frame, as storeRectangle takes it, so it is
            // applied unchanged.
            frame->setGeometry(m_placement);
        } else {
            frame->move(m_placement.topLeft());
            // A computed placement is the size of the inner window, so the frame's border is
            // added. With a frame of 308 by 234 around 300 by 200, a placement of 580 by 500 gives
            // a frame of 588 by 534.
            frame->resize(frame->size() - size() + m_placement.size());
        }
        frame->installEventFilter(this);
    } else {
        setAttribute(Qt::WA_DeleteOnClose);
        if (saved) {
            setGeometry(m_placement);
        } else {
            resize(m_placement.size());
        }
        show();
    }
    // Keeps the mailbox marked as in use while one of its messages is open; queryClose works the
    // mark out afresh.
    if (s && s->mailbox)
        s->mailbox->inUse = true;
    // A locked message gets the focus in its text, where bodyKey lets the arrow keys move to the
    // neighbouring messages.
    QWidget* focus = m_body;
    if (!readOnly()) {
        switch (m_composition->focus) {
            case InitialFocus::To:
                focus = field(Field::To);
                break;
            case InitialFocus::Subject:
                focus = field(Field::Subject);
                break;
            case InitialFocus::Body:
                focus = m_body;
                break;
        }
    }
    focus->setFocus(Qt::OtherFocusReason);
    // The frame may still be moved or resized while the pending events are handled. Clearing the
    // flag from the event loop keeps such changes from being stored as the user's.
    QTimer::singleShot(0, this, [this] { m_placing = false; });
}

// A locked message has nothing to save and counts as saved. Otherwise a result other than 1 is a
// failure, and the title is redrawn in either case, since the changed mark may differ afterwards.
bool CompositionWindow::save() {
    if (readOnly())
        return true;
    int result = SaveComposition(*m_composition, ForQueueing::No);
    showTitle();
    return result == 1;
}

void CompositionWindow::queue(bool shift) {
    if (readOnly())
        return;
    // A queued message's window closes (through the close hook).
    (void)QueueComposition(*m_composition, QueueEvent::FromCommand, shift);
    // If the close hook ran during the call, m_closing is set and the title no longer matters.
    if (!m_closing)
        showTitle();
}

void CompositionWindow::changeQueueing(bool shift) {
    SummaryPtr s = summary();
    // The dialog's starting time comes from the summary, so without one there is nothing to
    // change.
    if (!s || readOnly())
        return;
    ChangeQueueingDialog dialog(
        InitialQueueTime(*s, Now()), DefaultQueueChoice(shift),
        CurrentMainWindow() ? static_cast<QWidget*>(CurrentMainWindow()) : this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    std::vector<SummaryPtr> messages{s};
    ChangeQueueing(messages, dialog.choice(), dialog.chosenTime());
    if (!m_closing)
        showTitle();
}

void CompositionWindow::chooseAttachments() {
    if (readOnly())
        return;
    // An empty list means that the choice was cancelled.
    std::vector<std::string> paths = attachmentChooser()();
    if (!paths.empty())
        attach(paths);
}

void CompositionWindow::attach(const std::vector<std::string>& paths) {
    if (readOnly())
        return;
    std::vector<std::string> accepted;
    // Unreadable files share one alert at the end, while each unusable name gets its own. Of five
    // paths, two unreadable and one with a ';', two are attached and two alerts appear.
    bool missing = false;
    for (const std::string& path : paths) {
        switch (CheckAttachment(path)) {
            case AttachRefusal::None:
                accepted.push_back(path);
                break;
            case AttachRefusal::NotReadable:
                missing = true;
                break;
            case AttachRefusal::BadName:
                (void)ErrorAlert(FormatString(Str::AttachmentNameUnusable, path.c_str()));
                break;
        }
    }
    if (missing)
        (void)ErrorAlert(GetString(Str::SomeAttachmentSCouldNot));
    if (accepted.empty())
        return;
    AttachDocuments(*m_composition, accepted);
    m_showing = true;
    field(Field::Attachments)->setText(ToQt(m_composition->attachmentsField));
    m_showing = false;
    // setText does not reach fieldEdited, so the change is marked here.
    markChanged();
}

void CompositionWindow::removeAttachmentAtCursor() {
    if (readOnly())
        return;
    std::vector<std::string> paths = m_composition->attachmentPaths();
    if (paths.empty())
        return;
    // The entry whose text (with its ';') holds the cursor; at the very end,
    // the last one.
    const int cursor = field(Field::Attachments)->cursorPosition();
    // Used when the loop finds no entry, with the cursor behind the last ';'.
    std::size_t remove = paths.size() - 1;
    int start = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The paths "/a" and "/bc" are shown as "/a;/bc;": cursor positions 0 to 2 belong to the
        // first and 3 to 6 to the second. Lengths are taken from the converted text, because the
        // cursor counts characters and not bytes.
        int end = start + static_cast<int>(ToQt(paths[i]).size()) + 1;
        if (cursor < end) {
            remove = i;
            break;
        }
        start = end;
    }
    paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(remove));
    std::string list;
    for (const std::string& path : paths)
        list += path + ";";
    m_composition->attachmentsField = list;
    m_showing = true;
    field(Field::Attachments)->setText(ToQt(list));
    // The cursor goes to where the removed entry began. After a removal from the very end, `start`
    // is the old length, 7 in the example above, and is cut to the new one, 3 for "/a;".
    field(Field::Attachments)
        ->setCursorPosition(std::min(start, static_cast<int>(ToQt(list).size())));
    m_showing = false;
    markChanged();
}

void CompositionWindow::switchMessage(Direction direction) {
    SummaryPtr s = summary();
    if (!s || !readOnly())
        return;
    // Neighbour and mailbox are looked up while the window is still open, and the pointers hold on
    // to them through the close.
    SummaryPtr neighbour =
        NeighbourOf(*s, direction == Direction::Next ? Neighbour::Next : Neighbour::Previous);
    MailboxPtr mailbox = SharedMailbox(s->mailbox);
    // This window closes first, whether or not there is a neighbour.
    if (!requestClose())
        return;
    // Checked after the close, which may have run other code: the neighbour still has to belong to
    // the same mailbox.
    if (!neighbour || !mailbox || neighbour->mailbox != mailbox.get())
        return;
    // OpenSelectedMessages goes by the selection, so the neighbour has to be the one message
    // selected. The flag is set directly as well, because there may be no list window to do it.
    ClearSelection(*mailbox);
    neighbour->selected = true;
    if (MailboxWindow* list = FindMailboxWindow(*mailbox))
        list->selectOnly(*neighbour);
    (void)OpenSelectedMessages(*mailbox, OpenMessageWindow);
}

void CompositionWindow::closeWithoutAsking() {
    if (m_closing)
        return;
    // Set before the request, so that queryClose skips CloseComposition, which could refuse. It
    // also makes a repeated call return at once.
    m_closing = true;
    (void)requestClose();
}

bool CompositionWindow::queryClose() {
    if (!m_closing) {
        // Any result but 1 keeps the window open with nothing cleared yet.
        if (CloseComposition(*m_composition) != 1)
            return false;
        m_closing = true;
    }
    storeRectangle();
    if (SummaryPtr s = summary(); s && s->window == m_id)
        s->window = 0;
    m_composition->window = 0;
    if (SummaryPtr s = summary(); s && s->mailbox) {
        Mailbox& mailbox = *s->mailbox;
        // In use as long as the mailbox's list or another of its messages is open. The window's
        // own id was cleared above; otherwise it would count itself and the mark would stay.
        mailbox.inUse = FindMailboxWindow(mailbox) != nullptr ||
                        std::any_of(mailbox.summaries.begin(), mailbox.summaries.end(),
                                    [](const SummaryPtr& other) { return other->window != 0; });
    }
    // From here on no lookup by id finds this window, even if the object is deleted later.
    Forget(this);
    return true;
}

void CompositionWindow::storeRectangle() {
    SummaryPtr s = summary();
    // A window that was not moved or resized stores nothing, so a message without a rectangle
    // joins the cascade again next time.
    if (!s || !s->mailbox || !m_geometryChanged)
        return;
    QWidget* outer = parentWidget() ? parentWidget() : this;
    QRect r = outer->geometry();
    StoredRect stored{Stored(r.left()), Stored(r.top()), Stored(r.right() + 1),
                      Stored(r.bottom() + 1)};
    if (stored != s->windowRect) {
        s->windowRect = stored;
        s->mailbox->dirty = true;
    }
}

std::vector<std::string> CompositionWindow::droppedFiles(const QMimeData* data) const {
    std::vector<std::string> paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        // Web links are passed over. A drag with nothing but those gives an empty list and is
        // treated as carrying no files.
        if (url.isLocalFile())
            paths.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    return paths;
}

void CompositionWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!readOnly() && !droppedFiles(event->mimeData()).empty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void CompositionWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!readOnly() && !droppedFiles(event->mimeData()).empty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void CompositionWindow::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths = droppedFiles(event->mimeData());
    // Drops on the fields and the text come here through eventFilter, without the tests of
    // dragEnterEvent, so both conditions are checked again.
    if (readOnly() || paths.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    attach(paths);
}

void CompositionWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateGeometry();
    DocumentWindow::changeEvent(event);
}

bool CompositionWindow::eventFilter(QObject* watched, QEvent* event) {
    QWidget* frame = parentWidget();
    if (frame && watched == frame) {
        // Moves during placement are not the user's, and a maximized frame would replace the
        // normal rectangle with the full area; neither counts.
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && !m_placing &&
            !frame->isMaximized()) {
            m_geometryChanged = true;
        }
        return false;
    }
    // Files dragged over a field or the text are attached, not pasted as names.
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!droppedFiles(drag->mimeData()).empty()) {
                if (readOnly()) {
                    drag->ignore();
                } else {
                    drag->acceptProposedAction();
                }
                // Swallowed even when refused, so the widget underneath does not take the files as
                // text.
                return true;
            }
            return false;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!droppedFiles(drop->mimeData()).empty()) {
                dropEvent(drop);
                return true;
            }
            return false;
        }
        default:
            break;
    }
    if (event->type() != QEvent::KeyPress)
        return DocumentWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == m_body)
        return bodyKey(key);
    // Keys that attachmentsKey does not take go on to the Enter rule below.
    if (watched == field(Field::Attachments) && attachmentsKey(key))
        return true;
    // Enter on the numeric keypad carries KeypadModifier, which is therefore left out of the test
    // for modifiers.
    if (qobject_cast<QLineEdit*>(watched) &&
        (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Enter in a header field goes on to the next field, as Tab does.
        focusNextChild();
        return true;
    }
    return false;
}

// The attachments field is read-only to the line edit itself, so Delete and Backspace are caught
// here and take away a whole entry instead of one character.
bool CompositionWindow::attachmentsKey(QKeyEvent* event) {
    if (event->key() != Qt::Key_Delete && event->key() != Qt::Key_Backspace)
        return false;
    if (readOnly()) {
        RefuseEdit();
    } else {
        removeAttachmentAtCursor();
    }
    return true;
}

bool CompositionWindow::bodyKey(QKeyEvent* event) {
    const int key = event->key();
    // Drops the keypad modifier, which arrow keys can carry, so that the comparisons with
    // NoModifier and ControlModifier below hold for them too.
    const Qt::KeyboardModifiers mods =
        event->modifiers() &
        (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key == Qt::Key_Tab && mods == Qt::NoModifier && !readOnly() &&
        m_composition->switches.tabsInBody) {
        // Spaces up to the next tab stop, counted from the start of the line.
        int stop = GetSettingInt(SettingId::TabStop);
        // A stop of zero would mean a division by zero in the remainder below.
        if (stop <= 0)
            stop = 8;
        QTextCursor cursor = m_body->textCursor();
        // The selection goes first, because the column has to be that of the place where the
        // spaces are inserted.
        cursor.removeSelectedText();
        int column = cursor.positionInBlock();
        // With a stop of 8, column 10 gets 8 - 2 = 6 spaces and ends at 16; column 16 gets a full
        // 8.
        cursor.insertText(QString(stop - column % stop, QLatin1Char(' ')));
        m_body->setTextCursor(cursor);
        return true;
    }
    if (!readOnly())
        return false;
    if (key == Qt::Key_Up || key == Qt::Key_Left || key == Qt::Key_Down || key == Qt::Key_Right) {
        // Two separate settings, one for bare arrows and one for arrows with Ctrl. Where neither
        // applies, the key just moves the cursor in the text.
        bool plain = GetSettingBool(SettingId::PlainArrows) && mods == Qt::NoModifier;
        bool ctrl = GetSettingBool(SettingId::CtrlArrows) && mods == Qt::ControlModifier;
        if (plain || ctrl) {
            bool back = key == Qt::Key_Up || key == Qt::Key_Left;
            switchMessage(back ? Direction::Previous : Direction::Next);
            return true;
        }
        return false;
    }
    // A sent message can be read, selected and copied, never edited.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll))
        return false;
    // A printable character counts as typing unless Ctrl, Alt or Meta is held, so shortcuts still
    // pass. Shift is not in that test, since a capital letter is typing as well.
    bool edit = event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Paste) ||
                key == Qt::Key_Backspace || key == Qt::Key_Delete || key == Qt::Key_Return ||
                key == Qt::Key_Enter ||
                (!event->text().isEmpty() && event->text().at(0).isPrint() &&
                 (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0);
    if (edit) {
        RefuseEdit();
        return true;
    }
    return false;
}

// ---- Opening and the open windows ----------------------------------------------

bool OpenCompositionWindow(Summary& summary, bool continueCascade) {
    // A message has one composition window at most: an open one is brought to the front, and that
    // counts as success.
    if (CompositionWindow* open = FindCompositionWindow(summary)) {
        if (MainWindow* main = CurrentMainWindow())
            main->bringToFront(open);
        return true;
    }
    if (!summary.mailbox)
        return false;
    SummaryPtr shared = SharedSummary(*summary.mailbox, summary);
    if (!shared)
        return false;
    std::unique_ptr<Composition> composition = CreateComposition({}, shared);
    // The window is created after the text has loaded, so a failed load leaves no empty window
    // behind.
    if (!composition || LoadComposition(*composition) != 1)
        return false;
    auto* window = new CompositionWindow(std::move(composition), continueCascade);
    window->showWindow();
    return true;
}

CompositionWindow* OpenNewComposition(const CompositionFields& fields) {
    std::unique_ptr<Composition> composition = CreateComposition(fields);
    if (!composition)
        return nullptr;
    // The composition now belongs to the window. Passing false starts the cascade over at the top
    // left corner.
    auto* window = new CompositionWindow(std::move(composition), false);
    window->showWindow();
    return window;
}

CompositionWindow* FindCompositionWindow(WindowId id) {
    return FindWindowById(OpenWindows(), id);
}

CompositionWindow* FindCompositionWindow(const Summary& summary) {
    CompositionWindow* window = FindCompositionWindow(summary.window);
    // The id alone is not proof enough: the window found must also hold this very summary, or the
    // answer is null.
    return window && window->summary().get() == &summary ? window : nullptr;
}

std::vector<CompositionWindow*> CompositionWindows() {
    return LiveWindows(OpenWindows());
}

// Returns a reference, so the function behind it can be replaced. The default one shows a file
// dialog, and cancelling that gives an empty list.
std::function<std::vector<std::string>()>& attachmentChooser() {
    static std::function<std::vector<std::string>()> chooser = [] {
        std::vector<std::string> paths;
        const QStringList chosen =
            QFileDialog::getOpenFileNames(CurrentMainWindow(), QtString(Id(Str::AttachDocument)));
        for (const QString& path : chosen)
            paths.emplace_back(QFile::encodeName(path).toStdString());
        return paths;
    };
    return chooser;
}

}  // namespace nollex::ui
