/*
 * Shows a stored message in its own window, with a bar for priority, header display and subject
 * above a read-only text. OpenMessageWindow brings a window that is already open to the front,
 * hands outgoing messages to a composition opener if one is set, or builds a ReadingWindow, which
 * must load its text before it is shown. Message and window are tied by an id in the summary's
 * window field, and a shared list keeps the open windows in order of activation. Closing commits a
 * pending subject edit, stores a changed rectangle and recomputes whether the mailbox is in use.
 */
#include "ui/reading_window.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QShortcut>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>

#include "core/encoded_words.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "message/attachment_line.h"
#include "message/reading.h"
#include "mime/attachment_files.h"
#include "store/mailbox.h"
#include "store/mailbox_view.h"
#include "ui/display_text.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_window.h"
#include "ui/main_window.h"
#include "ui/message_pictures.h"
#include "ui/open_windows.h"
#include "ui/qt_text.h"

namespace nollex::ui {

namespace {

// Windows placed in the current cascade.
int g_readingCascade = 0;
// Starts at 1 because 0 in a summary's window field means that no window is open for it.
WindowId g_nextId = 1;

// The entries are weak pointers, so a deleted window leaves a null here, not a dangling address.
// New windows go in at the front, and activation moves a window back there.
std::vector<QPointer<ReadingWindow>>& OpenWindows() {
    static std::vector<QPointer<ReadingWindow>> windows;  // most recently activated first
    return windows;
}

// Sweeps out null entries along with the given window. A second call for the same window finds
// nothing, so queryClose and the destructor can both make it.
void Forget(const ReadingWindow* window) {
    auto& windows = OpenWindows();
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [window](const QPointer<ReadingWindow>& w) {
                                     return w.isNull() || w.data() == window;
                                 }),
                  windows.end());
}

// The loaded mailbox behind a raw link, kept alive while we work with it.
MailboxPtr SharedMailbox(const Mailbox* mailbox) {
    // The raw link is compared as an address and not followed here, so a link to a mailbox that is
    // no longer loaded gives null.
    for (const MailboxPtr& loaded : loadedMailboxes()) {
        if (loaded.get() == mailbox)
            return loaded;
    }
    return nullptr;
}

// Stored rectangles have 16-bit coordinates. Clamping keeps a large value at the edge of the
// range: 40000 becomes 32767, where a bare cast would wrap it to -25536.
std::int16_t Stored(int value) {
    return static_cast<std::int16_t>(std::clamp(value,
                                                int{std::numeric_limits<std::int16_t>::min()},
                                                int{std::numeric_limits<std::int16_t>::max()}));
}

// A subject as the record keeps it: at most 63 bytes, never cut inside a
// UTF-8 character.
std::string FitSubject(std::string subject) {
    std::size_t limit = SubjectWidth - 1;
    if (subject.size() <= limit)
        return subject;
    // subject[cut] is the first byte to be dropped. If it is a continuation byte (binary
    // 10xxxxxx), the cut falls inside a character and moves back to its lead byte. With a two-byte
    // character at offsets 62 and 63, cut goes from 63 to 62 and the whole character is left out.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(subject[cut]) & 0xC0) == 0x80)
        --cut;
    subject.resize(cut);
    return subject;
}

// The height of a title bar: the unit of the cascade.
int CellHeight(const QWidget* widget) {
    return widget->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, widget);
}

}  // namespace

// ---- Priority control ------------------------------------------------------

PriorityControl::PriorityControl(QWidget* parent) : PicturePopupList(parent) {
    // Entries are added in priority order, so list index and priority differ by one throughout
    // this class. The name texts are found by offset from Str::Highest and must stay consecutive
    // in the string table.
    for (std::uint16_t p = PriorityHighest; p <= PriorityLowest; ++p) {
        addEntry(PriorityPicture(p),
                 QtString(static_cast<std::uint16_t>(Id(Str::Highest) + p - 1)));
    }
    setToolTip(QtString(Id(Str::PriorityTip)));
    connect(this, &PicturePopupList::entryChosen, this,
            [this](int index) { emit priorityChosen(static_cast<std::uint16_t>(index + 1)); });
}

// A value outside the range shows as normal. Without this a 0 would become index -1, which leaves
// a combo box with nothing selected.
void PriorityControl::showPriority(std::uint16_t priority) {
    if (priority < PriorityHighest || priority > PriorityLowest)
        priority = PriorityNormal;
    setCurrentIndex(priority - 1);
}

std::uint16_t PriorityControl::priority() const {
    return static_cast<std::uint16_t>(currentIndex() + 1);
}

// Ctrl+1 to Ctrl+5 choose a priority directly: Ctrl+3 gives Key_3 - Key_0 = 3. The signal is
// emitted by hand so that the reading window stores the choice as it does one made from the list.
void PriorityControl::keyPressEvent(QKeyEvent* event) {
    int key = event->key();
    if ((event->modifiers() & Qt::ControlModifier) && key >= Qt::Key_1 && key <= Qt::Key_5) {
        auto priority = static_cast<std::uint16_t>(key - Qt::Key_0);
        showPriority(priority);
        emit priorityChosen(priority);
        return;
    }
    QComboBox::keyPressEvent(event);
}

// ---- Reading window --------------------------------------------------------

ReadingWindow::ReadingWindow(const SummaryPtr& summary, bool continueCascade)
    : DocumentWindow(KindReading),
      m_summary(summary),
      m_id(g_nextId++),
      m_priority(new PriorityControl(this)),
      m_showAll(new ToggleButton(this)),
      m_subject(new QLineEdit(this)),
      m_text(new QPlainTextEdit(this)) {
    // From here on FindReadingWindow can find this window through the summary. The destructor
    // takes the id back, also when the window is deleted without having been shown.
    summary->window = m_id;
    setWindowIcon(style()->standardIcon(QStyle::SP_FileIcon));
    setAttribute(Qt::WA_SetWindowIcon);
    showTitle();

    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(4);
    m_priority->showPriority(summary->priority);
    // The summary is fetched anew at each choice, since it may be gone by then. The explicit
    // this-> is needed because the constructor's parameter hides the method of the same name.
    connect(m_priority, &PriorityControl::priorityChosen, this, [this](std::uint16_t p) {
        if (SummaryPtr s = this->summary())
            SetPriority(*s, p);
    });
    row->addWidget(m_priority);
    m_showAll->setIcon(ToolIcon(ToolPicture::ShowAllHeaders));
    m_showAll->setToolTip(QtString(Id(Str::ShowAllHeadersTip)));
    m_showAll->setChecked((summary->flags & FlagShowAllHeaders) != 0);
    connect(m_showAll, &QToolButton::clicked, this, [this] {
        // Clicks are ignored while a long operation runs.
        if (MailboxWindow::Busy()) {
            SummaryPtr s = this->summary();
            // A checkable button has already flipped itself when clicked arrives, so the ignored
            // click is undone by showing the stored flag again.
            m_showAll->setChecked(s && (s->flags & FlagShowAllHeaders) != 0);
            return;
        }
        toggleShowAllHeaders();
    });
    row->addWidget(m_showAll);
    row->addWidget(new QLabel(QtString(Id(Str::Subject)), bar));
    // Kept as the reference for commitSubject, which compares the field with it to tell an edit
    // from a subject merely looked at.
    m_shownSubject = DisplayText(DecodeEncodedWords(summary->subject));
    m_subject->setText(m_shownSubject);
    connect(m_subject, &QLineEdit::editingFinished, this, [this] { commitSubject(); });
    row->addWidget(m_subject, 1);

    m_text->setReadOnly(true);
    m_text->setFont(ScreenFont());
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setAcceptDrops(false);
    m_text->setContextMenuPolicy(Qt::NoContextMenu);
    // Both objects need the filter: key presses go to the text widget itself, mouse events to its
    // viewport.
    m_text->installEventFilter(this);
    m_text->viewport()->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_text, 1);
    place(continueCascade);
    OpenWindows().emplace(OpenWindows().begin(), this);

    // Escape closes the window, wherever its focus is; while a long
    // operation runs, Escape is its cancel key instead.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr,
                                 Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (WaitCursorDepth() == 0)
            (void)requestClose();
    });
}

// The id is compared first so that a summary by now linked to another window keeps that link.
ReadingWindow::~ReadingWindow() {
    if (SummaryPtr s = summary(); s && s->window == m_id)
        s->window = 0;
    Forget(this);
}

void ReadingWindow::showTitle() {
    SummaryPtr s = summary();
    if (!s)
        return;
    setTitle(DescribeMessage(*s));
}

// Sets m_placement, which showWindow applies later. A left edge of -1 marks a message without a
// stored rectangle; one with a rectangle returns early and takes no step in the cascade.
void ReadingWindow::place(bool continueCascade) {
    SummaryPtr s = summary();
    if (s && s->windowRect.left != -1) {
        const StoredRect& r = s->windowRect;
        // The stored right and bottom lie one past the edge, while QRect's corner is inclusive.
        // Left 10 and right 110 become columns 10 to 109, a width of 100; storeRectangle adds the
        // 1 back.
        m_placement = QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
        return;
    }
    // The fields show the screen font before the window is measured in it.
    (void)ApplyScreenFont(*this);
    const ScreenMetrics& metrics = ScreenFontMetrics();
    int cell = CellHeight(this);
    // With a setting of 80 columns, characters 8 pixels wide and a cell of 30, the width is 81 * 8
    // + 30 = 678.
    int width = (GetSettingInt(SettingId::MessageWidth) + 1) * metrics.characterWidth + cell;
    int height = (GetSettingInt(SettingId::MessageLines) + 2) * metrics.screenLineHeight + cell;
    if (!continueCascade)
        g_readingCascade = 0;
    // Each window is shifted by one title bar both ways, so the titles beneath stay readable: with
    // a cell of 30 the third window starts at 60, 60. If the shifted window would stick out of the
    // main window's area, the cascade begins again at the corner.
    int offset = g_readingCascade * cell;
    if (MainWindow* main = CurrentMainWindow()) {
        QSize area = main->mdiArea()->viewport()->size();
        if (offset + width > area.width() || offset + height > area.height()) {
            g_readingCascade = 0;
            offset = 0;
        }
    }
    m_placement = QRect(offset, offset, width, height);
    ++g_readingCascade;
}

// Must succeed before showWindow is called; on false the caller deletes the window, so no empty
// one appears.
bool ReadingWindow::loadText() {
    SummaryPtr s = summary();
    if (!s)
        return false;
    std::optional<DisplayedMessage> text = LoadDisplayText(*s);
    if (!text)
        return false;
    showMessage(*text);
    return true;
}

namespace {

// The message as shown: header lines with their encoded words decoded
// (line by line, so the lines stay as stored), the body in its charset.
QString ShownMessageText(const std::string& bytes, const std::string& charset) {
    std::string_view text = bytes;
    // BodyStart is capped at the text's size because substr throws when its start lies beyond the
    // end.
    std::size_t bodyStart = std::min(BodyStart(text), text.size());
    std::string header;
    std::string_view rest = text.substr(0, bodyStart);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        // The line includes its "\n"; a last line without one takes all that is left, so the loop
        // advances on every pass.
        end = end == std::string_view::npos ? rest.size() : end + 1;
        std::string_view line = rest.substr(0, end);
        std::size_t breakAt = line.find_first_of("\r\n");
        if (breakAt == std::string_view::npos)
            breakAt = line.size();
        // Only the part before the first CR or LF is decoded, and the line end is appended
        // untouched. This keeps the header's line ends as stored, which lineBytes needs when it
        // matches shown lines to stored ones.
        header += DecodeEncodedWords(line.substr(0, breakAt));
        header += line.substr(breakAt);
        rest.remove_prefix(end);
    }
    return DisplayText(header) + DisplayText(text.substr(bodyStart), charset);
}

}  // namespace

namespace {

// The bytes the window shows for a message text and the charset they are in:
// an HTML body is shown as text, for the eyes only (the stored message stays
// as it came). Entities become UTF-8, so a text in another charset is made
// UTF-8 first.
std::pair<std::string, std::string> ReadableBytes(const std::string& text, std::string charset,
                                                  const std::string& type) {
    if (type == "text/html" || type.starts_with("multipart/")) {
        std::string converted = text;
        if (!charset.empty() && charset != "utf-8" && charset != "utf8" && charset != "us-ascii" &&
            charset != "ascii") {
            // For example, an e with acute accent is the single byte E9 in iso-8859-1 and becomes
            // C3 A9 here, the same form the entities will take.
            QByteArray utf8 = DisplayText(converted, charset).toUtf8();
            converted.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
            charset = "utf-8";
        }
        if (std::optional<std::string> readable = ReadableText(converted, type))
            return {std::move(*readable), charset};
    }
    return {text, charset};
}

}  // namespace

void ReadingWindow::showMessage(const DisplayedMessage& message) {
    auto [bytes, charset] = ReadableBytes(message.text, message.charset, message.contentType);
    setText(bytes, charset);
}

// Goes through the same two steps as showMessage, so the result equals what a reading window would
// put in its view, without needing a window.
QString MessageTextAsShown(const DisplayedMessage& message) {
    auto [bytes, charset] = ReadableBytes(message.text, message.charset, message.contentType);
    return ShownMessageText(bytes, charset);
}

// m_bytes and m_shown must change together: lineBytes counts line ends in one and looks up the
// line in the other.
void ReadingWindow::setText(const std::string& bytes, const std::string& charset) {
    m_bytes = bytes;
    m_shown = ShownMessageText(bytes, charset);
    m_text->setPlainText(m_shown);
}

void ReadingWindow::selectFoundText(const std::string& text, std::size_t start, std::size_t end) {
    // The end is limited first and the start then to the end, so a range past the text or a
    // reversed one becomes an empty selection. Start 9 with end 4 gives 4 and 4.
    end = std::min(end, text.size());
    start = std::min(start, end);
    const std::string charset = DeclaredCharset(text);
    // The positions count in the caller's text. If the window holds other bytes, such as an HTML
    // body turned into plain text, the caller's text replaces them first.
    if (m_bytes != text)
        setText(text, charset);
    // Byte positions become character positions of the shown text.
    const std::string_view bytes(text);
    auto at = [&](std::size_t position) {
        return static_cast<int>(DisplayText(bytes.substr(0, position), charset).size());
    };
    QTextCursor cursor = m_text->textCursor();
    cursor.setPosition(at(start));
    cursor.setPosition(at(end), QTextCursor::KeepAnchor);
    m_text->setTextCursor(cursor);
    m_text->ensureCursorVisible();
}

void ReadingWindow::showWindow() {
    SummaryPtr s = summary();
    bool saved = s && s->windowRect.left != -1;
    if (MainWindow* main = CurrentMainWindow()) {
        QMdiSubWindow* frame = main->addDocumentWindow(this);
        // A stored rectangle was taken from the frame, borders included, so it goes back to the
        // frame as it is.
        if (saved) {
            frame->setGeometry(m_placement);
        } else {
            // The placement is the window's own size; the frame adds its borders.
            frame->move(m_placement.topLeft());
            // The frame's size less this widget's size is the thickness of the borders. With a
            // frame of 408 x 330 around 400 x 300, a placement of 500 x 400 makes the frame 508 x
            // 430.
            frame->resize(frame->size() - size() + m_placement.size());
        }
        frame->installEventFilter(this);
        connect(main->mdiArea(), &QMdiArea::subWindowActivated, this,
                [this, frame](QMdiSubWindow* active) {
                    if (active != frame)
                        return;
                    // Removing the window before putting it in front keeps it in the list once,
                    // however often it is activated.
                    Forget(this);
                    OpenWindows().emplace(OpenWindows().begin(), this);
                });
    } else {
        // Without a main window this is a top-level window with no frame around it, so it has to
        // delete itself on closing.
        setAttribute(Qt::WA_DeleteOnClose);
        if (saved) {
            setGeometry(m_placement);
        } else {
            resize(m_placement.size());
        }
        show();
    }
    // Holds until queryClose works out anew whether anything else still uses the mailbox.
    if (s && s->mailbox)
        s->mailbox->inUse = true;
    if (!saved && GetSettingBool(SettingId::ZoomWindows))
        zoomToText();
    // From the next turn of the event loop on, moves and resizes are the user's.
    QTimer::singleShot(0, this, [this] { m_placing = false; });
}

// Fits the height to the text and leaves the width alone. The lines are counted at the present
// width, so the layout is activated first to give the viewport its real size.
void ReadingWindow::zoomToText() {
    QWidget* outer = parentWidget() ? parentWidget() : this;
    if (layout())
        layout()->activate();
    QFontMetrics fm(m_text->font());
    int textWidth =
        m_text->viewport()->width() - 2 * static_cast<int>(m_text->document()->documentMargin());
    int columns = textWidth / std::max(fm.averageCharWidth(), 1);
    int lines = DisplayLineCount(m_bytes, columns);
    // After a final line end the view shows one more, empty line.
    if (m_bytes.empty() || m_bytes.back() == '\n' || m_bytes.back() == '\r')
        ++lines;
    // All the height that is not text view: frame, title and bar. With an outer height of 400 and
    // a viewport of 300 it is 100; ten lines of 15 pixels and a margin of 4 then give 150 + 100 +
    // 3 + 8 = 261.
    int chrome = outer->height() - m_text->viewport()->height();
    int height = lines * fm.lineSpacing() + chrome + 3 +
                 2 * static_cast<int>(m_text->document()->documentMargin());
    if (MainWindow* main = CurrentMainWindow()) {
        // A longer text gets the full height of the area and is scrolled.
        height = std::min(height, main->mdiArea()->viewport()->height());
    }
    outer->resize(outer->width(), height);
}

void ReadingWindow::toggleShowAllHeaders() {
    SummaryPtr s = summary();
    if (!s)
        return;
    // The flag is changed before the text is loaded, because LoadDisplayText is given just the
    // summary. If loading fails, the old text stays in view while the flag and the button keep
    // their new state.
    s->flags ^= FlagShowAllHeaders;
    if (s->mailbox)
        s->mailbox->dirty = true;
    m_showAll->setChecked((s->flags & FlagShowAllHeaders) != 0);
    std::optional<DisplayedMessage> text = LoadDisplayText(*s);
    if (text)
        showMessage(*text);
}

// Runs when the field reports the end of editing and again from queryClose, which catches an edit
// still in progress. The second run does nothing, since m_shownSubject has been brought up to
// date.
void ReadingWindow::commitSubject() {
    SummaryPtr s = summary();
    if (!s)
        return;
    // The field starts with the subject as shown; only an edit is stored
    // (so a subject in another charset is not rewritten by merely looking).
    QString now = m_subject->text();
    if (now == m_shownSubject)
        return;
    SetSubject(*s, FitSubject(FromQt(now)));
    // Read back from the record because FitSubject may have shortened the text; the field then
    // shows what was kept.
    m_shownSubject = DisplayText(DecodeEncodedWords(s->subject));
    if (m_subject->text() != m_shownSubject)
        m_subject->setText(m_shownSubject);
    showTitle();
}

void ReadingWindow::showPriority() {
    if (SummaryPtr s = summary())
        m_priority->showPriority(s->priority);
}

// Returns the stored bytes of the cursor's line without its line end. Take the bytes "To: a", CR
// LF, "x", CR LF, "y" with the cursor on "y": its block starts at shown position 8, two "\n"
// precede it, and skipping two line ends in m_bytes leads to offset 10, the "y".
std::string ReadingWindow::lineBytes(const QTextCursor& cursor) const {
    // The view starts a block at each "\n" of the shown text and also at a
    // paragraph separator (U+2029) inside a line, so its block number is not
    // the line number: the line ends before the block's position count.
    // CR LF, a lone CR and a lone LF each end a line, as DisplayText reads them.
    const qsizetype position = std::min<qsizetype>(cursor.block().position(), m_shown.size());
    const qsizetype lineNumber = QStringView(m_shown).first(position).count(QLatin1Char('\n'));
    std::size_t start = 0;
    for (qsizetype line = 0; line < lineNumber; ++line) {
        std::size_t end = m_bytes.find_first_of("\r\n", start);
        // Fewer stored lines than shown ones: the empty result is not taken from a neighbouring
        // line.
        if (end == std::string::npos)
            return {};
        if (m_bytes[end] == '\r' && end + 1 < m_bytes.size() && m_bytes[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    std::size_t end = m_bytes.find_first_of("\r\n", start);
    return m_bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// False means that the cursor's line names no attachment. Once it does, the result is true
// whatever follows, be it an error alert, a cancelled question or a program that does not start,
// so the double click counts as used up.
bool ReadingWindow::openAttachmentLine() {
    std::optional<std::string> path = AttachmentLinePath(lineBytes(m_text->textCursor()));
    if (!path)
        return false;
    // The path in the text is checked against the attachment directory from the settings. The
    // steps below open checked.path, not the path as written in the line.
    CheckedAttachment checked =
        CheckAttachmentFile(*path, AttachmentOptionsFromSettings().directory);
    switch (checked.result) {
        case AttachmentCheck::Missing:
            ErrorAlert(FormatString(Str::TheFileSCouldNot, path->c_str()));
            return true;
        case AttachmentCheck::Outside:
            ErrorAlert(FormatString(Str::NotInAttachmentDirectory, path->c_str()));
            return true;
        case AttachmentCheck::Ok:
            break;
    }
    // Answer 1 is the first button, Open Anyway; any other answer leaves the file unopened.
    if (checked.needsConfirmation &&
        Alert(FormatString(Str::OpenProgramAnyway, checked.path.c_str()),
              GetString(Str::OpenAnyway), GetString(Str::Cancel)) != 1) {
        return true;
    }
    FileOpeners& openers = fileOpeners();
    if (openers.openWithDesktop(checked.path))
        return true;
    // Reached when the desktop could not open the file. An empty answer means that the user chose
    // no program, which is not an error.
    std::string program =
        openers.chooseProgram(FormatString(Str::ChooseProgramToOpenS, checked.path.c_str()));
    if (program.empty())
        return true;
    if (!openers.startProgram(program, checked.path)) {
        ErrorAlert(FormatString(Str::TheFileSCouldNot, program.c_str()));
    }
    return true;
}

void ReadingWindow::switchMessage(Direction direction) {
    SummaryPtr s = summary();
    if (!s)
        return;
    // Neighbour and mailbox are looked up while this window is still open, and the shared pointers
    // keep both alive. After requestClose the method works with these locals alone and touches no
    // member of the window.
    SummaryPtr neighbour =
        NeighbourOf(*s, direction == Direction::Next ? Neighbour::Next : Neighbour::Previous);
    MailboxPtr mailbox = SharedMailbox(s->mailbox);
    // This window closes first, whether or not there is a neighbour.
    if (!requestClose())
        return;
    // Checked after closing, so that a neighbour which no longer belongs to this mailbox is not
    // opened.
    if (!neighbour || !mailbox || neighbour->mailbox != mailbox.get())
        return;
    ClearSelection(*mailbox);
    // Set directly because the mailbox may have no list window open; OpenSelectedMessages goes by
    // the selection in the mailbox.
    neighbour->selected = true;
    if (MailboxWindow* list = FindMailboxWindow(*mailbox))
        list->selectOnly(*neighbour);
    (void)OpenSelectedMessages(*mailbox, OpenMessageWindow);
}

// Unlike switchMessage this leaves the reading window open, and it opens the mailbox's list if
// need be.
void ReadingWindow::showInMailbox() {
    SummaryPtr s = summary();
    if (!s)
        return;
    MailboxPtr mailbox = SharedMailbox(s->mailbox);
    if (!mailbox)
        return;
    ClearSelection(*mailbox);
    if (MailboxWindow* list = OpenMailboxWindow(mailbox))
        list->selectOnly(*s);
}

// Never refuses, and does its work once: m_closing makes later calls return at once. The subject
// and rectangle are stored first, while the summary is still linked to this window.
bool ReadingWindow::queryClose() {
    if (m_closing)
        return true;
    commitSubject();
    storeRectangle();
    SummaryPtr s = summary();
    // Must come before the search below, or this message would count as still open and keep its
    // mailbox in use.
    if (s && s->window == m_id)
        s->window = 0;
    if (s && s->mailbox) {
        // The mailbox stays in use while its list or another of its messages is open.
        Mailbox& mailbox = *s->mailbox;
        mailbox.inUse = FindMailboxWindow(mailbox) != nullptr ||
                        std::any_of(mailbox.summaries.begin(), mailbox.summaries.end(),
                                    [](const SummaryPtr& other) { return other->window != 0; });
    }
    m_closing = true;
    Forget(this);
    return true;
}

// Without a move or resize by the user nothing is stored, so a message placed by the cascade is
// cascaded again next time. The mailbox is marked dirty only if the rectangle differs from the
// stored one.
void ReadingWindow::storeRectangle() {
    SummaryPtr s = summary();
    if (!s || !m_geometryChanged)
        return;
    QWidget* outer = parentWidget() ? parentWidget() : this;
    QRect r = outer->geometry();
    StoredRect stored{Stored(r.left()), Stored(r.top()), Stored(r.right() + 1),
                      Stored(r.bottom() + 1)};
    if (stored != s->windowRect) {
        s->windowRect = stored;
        if (s->mailbox)
            s->mailbox->dirty = true;
    }
}

// Serves three sources: the frame for geometry and title bar clicks, the viewport for double
// clicks, the text widget for keys. Returning true keeps the event from its receiver.
bool ReadingWindow::eventFilter(QObject* watched, QEvent* event) {
    QWidget* frame = parentWidget();
    if (frame && watched == frame) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                // Moves made while showWindow places the window do not count, nor does the size of
                // a maximized window, which would otherwise replace the ordinary rectangle.
                if (!m_placing && !static_cast<QWidget*>(frame)->isMaximized()) {
                    m_geometryChanged = true;
                }
                break;
            case QEvent::MouseButtonDblClick: {
                // Ctrl+double-click on the title bar: the message in its
                // mailbox (the toolkit would maximize the window instead).
                auto* mouse = static_cast<QMouseEvent*>(event);
                // This widget's top edge in frame coordinates, so anything above it belongs to the
                // title bar.
                int titleBottom = mapTo(frame, QPoint(0, 0)).y();
                if ((mouse->modifiers() & Qt::ControlModifier) &&
                    mouse->position().y() < titleBottom) {
                    showInMailbox();
                    return true;
                }
                break;
            }
            default:
                break;
        }
        return false;
    }
    if (watched == m_text->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            QTextCursor at = m_text->cursorForPosition(mouse->position().toPoint());
            std::optional<std::string> path = AttachmentLinePath(lineBytes(at));
            if (path) {
                // openAttachmentLine reads the line at the text cursor, so the cursor has to be
                // moved to the clicked line first.
                m_text->setTextCursor(at);
                (void)openAttachmentLine();
                return true;
            }
        }
        return false;  // a double click keeps its ordinary meaning
    }
    if (watched == m_text && event->type() == QEvent::KeyPress) {
        return textKey(static_cast<QKeyEvent*>(event));
    }
    return DocumentWindow::eventFilter(watched, event);
}

bool ReadingWindow::textKey(QKeyEvent* event) {
    const int key = event->key();
    // Other modifier bits are dropped, above all the keypad one, which would make a plain arrow
    // key from the keypad compare unequal to NoModifier.
    const Qt::KeyboardModifiers mods =
        event->modifiers() &
        (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key == Qt::Key_Up || key == Qt::Key_Left || key == Qt::Key_Down || key == Qt::Key_Right) {
        // The modifiers must match exactly, so Shift with an arrow still extends the selection
        // even when both settings are on.
        bool plain = GetSettingBool(SettingId::PlainArrows) && mods == Qt::NoModifier;
        bool ctrl = GetSettingBool(SettingId::CtrlArrows) && mods == Qt::ControlModifier;
        if (plain || ctrl) {
            bool back = key == Qt::Key_Up || key == Qt::Key_Left;
            switchMessage(back ? Direction::Previous : Direction::Next);
            return true;
        }
        return false;
    }
    // The text is read-only: copying, selecting and moving are allowed,
    // every edit is refused.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
        return false;
    }
    // Printable text counts as an edit unless Ctrl, Alt or Meta is held: "a" and Shift+"a" are
    // refused, while Ctrl+F passes on to the view. Backspace, Delete, Return and Enter are refused
    // with any modifier.
    bool edit = event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Paste) ||
                event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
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

// ---- Opening and the open windows -----------------------------------------

bool OpenMessageWindow(Summary& summary, bool continueCascade) {
    if (ReadingWindow* open = FindReadingWindow(summary)) {
        if (MainWindow* main = CurrentMainWindow())
            main->bringToFront(open);
        return true;
    }
    // With no opener set, an outgoing message falls through and opens in a reading window.
    if (IsOutgoingState(summary.state) && compositionOpener()) {
        return compositionOpener()(summary, continueCascade);
    }
    if (!summary.mailbox)
        return false;
    // The window needs a shared pointer to the summary, while the caller has a plain reference; a
    // summary its mailbox does not yield this way cannot be opened.
    SummaryPtr shared = SharedSummary(*summary.mailbox, summary);
    if (!shared)
        return false;
    auto* window = new ReadingWindow(shared, continueCascade);
    if (!window->loadText()) {
        // The destructor clears the summary's window field and the list entry, both set by the
        // constructor, so a later attempt starts afresh.
        delete window;
        return false;
    }
    window->showWindow();
    return true;
}

ReadingWindow* FindReadingWindow(WindowId id) {
    return FindWindowById(OpenWindows(), id);
}

// The id alone is not enough: the window must also hold this very summary object, compared by
// address. A copy of a summary carries the same id but does not match.
ReadingWindow* FindReadingWindow(const Summary& summary) {
    ReadingWindow* window = FindReadingWindow(summary.window);
    return window && window->summary().get() == &summary ? window : nullptr;
}

std::vector<ReadingWindow*> ReadingWindows() {
    return LiveWindows(OpenWindows());
}

// Handed out by reference, so each of the three functions can be replaced for the whole program.
FileOpeners& fileOpeners() {
    static FileOpeners openers{
        [](const std::string& path) {
            // xdg-open through the toolkit: no shell, no command line.
            return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(path.c_str())));
        },
        [](const std::string& title) {
            QString chosen = QFileDialog::getOpenFileName(CurrentMainWindow(), ToQt(title));
            return chosen.isEmpty() ? std::string() : std::string(QFile::encodeName(chosen));
        },
        [](const std::string& program, const std::string& path) {
            // The path is passed as one element of an argument list, so spaces or quotes in a file
            // name do not split it. The program runs on independently of this process.
            return QProcess::startDetached(QFile::decodeName(program.c_str()),
                                           {QFile::decodeName(path.c_str())});
        },
    };
    return openers;
}

// Empty until someone assigns a function through the reference, so OpenMessageWindow tests it
// before calling.
std::function<bool(Summary&, bool)>& compositionOpener() {
    static std::function<bool(Summary&, bool)> opener;
    return opener;
}

}  // namespace nollex::ui
