/*
 * Shows one mailbox as a list of message lines with a toolbar, and keeps list, mailbox and window
 * in step. The model holds weak references to the summaries, the delegate paints them in columns,
 * and the view handles column drags, message drags and keys. The selection lives twice, as marks
 * on the summaries and as the view's own selection; selectionChanged copies view to marks,
 * showSelectionMarks copies back, and m_followMarks stops the two from echoing. The window does
 * not keep its mailbox loaded, so nearly every method first asks for it and copes with null.
 */
#include "ui/mailbox_window.h"

#include <QAction>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "core/app.h"
#include "core/commands.h"
#include "core/encoded_words.h"
#include "core/front_end.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "store/compaction.h"
#include "store/dates.h"
#include "ui/display_text.h"
#include "ui/mail_windows.h"
#include "ui/main_window.h"
#include "ui/message_pictures.h"
#include "ui/open_windows.h"
#include "ui/qt_text.h"
#include "ui/reading_window.h"
#include "ui/transfer_commands.h"

namespace nollex::ui {

namespace {

// The widest text the date column can show in this font: the time and date
// of the user's format at its longest (two-digit hours, days and months),
// with a zone, every digit the widest one.
int WidestDateWidth(const QFontMetrics& fm) {
    // Digits can differ in width in a proportional font, so the widest one is found first and then
    // put in place of each digit of the sample.
    QChar widest = QLatin1Char('0');
    for (char digit = '0'; digit <= '9'; ++digit) {
        if (fm.horizontalAdvance(QLatin1Char(digit)) > fm.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    }
    int width = 0;
    // 10:10 and 22:10 on 10 December 2010 (both halves of a 12-hour day).
    for (std::int64_t seconds : {std::int64_t{1291975800}, std::int64_t{1292019000}}) {
        QString text =
            QString::fromStdString(FormatTime(seconds, WithDate::Yes)) + QStringLiteral(" +0000");
        for (QChar& c : text) {
            if (c.isDigit())
                c = widest;
        }
        width = std::max(width, fm.horizontalAdvance(text));
    }
    return width;
}

// The default window: 70 characters wide, 7 lines high.
constexpr int kDefaultColumns = 70;
constexpr int kDefaultLines = 7;

// The one list of open windows, which FindMailboxWindow searches. A QPointer turns null when its
// window dies, so a reader must expect null entries.
std::vector<QPointer<MailboxWindow>>& OpenWindows() {
    static std::vector<QPointer<MailboxWindow>> windows;
    return windows;
}

bool SameSummary(const SummaryRef& a, const SummaryPtr& b) {
    // Compares owners without locking either side. A dead row cannot match a new summary that
    // happens to sit at the same address, because the weak reference keeps the old control block
    // distinct.
    return !a.owner_before(b) && !b.owner_before(a);
}

std::int16_t Stored(int value) {
    // The stored rectangle has 16-bit fields; a coordinate of 40000 is kept as 32767 instead of
    // wrapping to a negative one.
    return static_cast<std::int16_t>(std::clamp(value,
                                                int{std::numeric_limits<std::int16_t>::min()},
                                                int{std::numeric_limits<std::int16_t>::max()}));
}

}  // namespace

// ---- Model -----------------------------------------------------------------

MailboxListModel::MailboxListModel(MailboxRef mailbox, QObject* parent)
    : QAbstractListModel(parent), m_mailbox(std::move(mailbox)) {
    if (MailboxPtr m = m_mailbox.lock())
        assignRows(m->summaries, 0);
}

// Keeps the first `from` rows and takes the others from `list`. m_rows and m_raw must stay the
// same length and order, since isMarked reads one by the index of the other.
void MailboxListModel::assignRows(const std::vector<SummaryPtr>& list, std::size_t from) {
    m_rows.resize(from);
    m_raw.resize(from);
    m_rows.reserve(list.size());
    m_raw.reserve(list.size());
    for (std::size_t i = from; i < list.size(); ++i) {
        m_rows.emplace_back(list[i]);
        m_raw.push_back(list[i].get());
    }
}

bool MailboxListModel::isMarked(int row) const {
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return false;
    auto at = static_cast<std::size_t>(row);
    // The raw pointer may be followed only while the weak reference is alive, so expired() comes
    // first. This spares a lock for each row when a long list is scanned for marks.
    return !m_rows[at].expired() && m_raw[at]->selected;
}

Qt::ItemFlags MailboxListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractListModel::flags(index);
    return index.isValid() ? flags | Qt::ItemIsDragEnabled : flags;
}

int MailboxListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows exist only under the invalid root index, and a row has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant MailboxListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    // Null for a row whose summary is gone but which refresh has not yet dropped. The delegate
    // does not paint this text; it takes the summary itself.
    SummaryPtr s = summaryAt(index.row());
    if (!s)
        return {};
    QString status = QChar::fromLatin1(StatusCharacter(s->state));
    return QStringList{status, DisplayText(DecodeEncodedWords(s->sender)), DisplayText(s->dateText),
                       QString::fromStdString(SizeColumnText(*s)),
                       DisplayText(DecodeEncodedWords(s->subject))}
        .join(QLatin1Char('\t'));
}

SummaryPtr MailboxListModel::summaryAt(int row) const {
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return nullptr;
    return m_rows[static_cast<std::size_t>(row)].lock();
}

int MailboxListModel::rowOf(const Summary& summary) const {
    MailboxPtr m = m_mailbox.lock();
    if (!m || summary.mailbox != m.get())
        return -1;
    std::ptrdiff_t index = IndexOfSummary(*m, summary);
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(m_rows.size()))
        return -1;
    auto row = static_cast<std::size_t>(index);
    // The usual case: rows and list agree at this index, and no search is needed.
    if (SameSummary(m_rows[row], m->summaries[row]))
        return static_cast<int>(row);
    // The rows are behind the list: look for it.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].lock().get() == &summary)
            return static_cast<int>(i);
    }
    return -1;
}

// Picks the mildest change that brings the rows up to date. If the present rows are an unchanged
// beginning of the list, only the new tail is inserted and the view keeps its selection and caret;
// anything else resets the model, and the caller must restore both. A mailbox that is gone counts
// as an empty list.
MailboxListModel::Change MailboxListModel::refresh() {
    MailboxPtr m = m_mailbox.lock();
    static const std::vector<SummaryPtr> kNone;
    const std::vector<SummaryPtr>& list = m ? m->summaries : kNone;
    bool appended = list.size() >= m_rows.size();
    for (std::size_t i = 0; appended && i < m_rows.size(); ++i) {
        appended = SameSummary(m_rows[i], list[i]);
    }
    if (appended && list.size() == m_rows.size())
        return Change::None;
    if (appended) {
        // The range is inclusive: going from 100 rows to 103 announces rows 100 to 102. It must be
        // announced before assignRows changes the row count.
        beginInsertRows({}, static_cast<int>(m_rows.size()), static_cast<int>(list.size()) - 1);
        assignRows(list, m_rows.size());
        endInsertRows();
        return Change::Appended;
    }
    beginResetModel();
    assignRows(list, 0);
    endResetModel();
    return Change::Reset;
}

// permutation[i] is the old row that moves to row i. With {2, 0, 1} old row 2 comes first, and
// `destination` becomes the inverse {1, 2, 0}. A wrong length, an index out of range or a row
// named twice returns false before anything has changed, so the caller can fall back on refresh.
bool MailboxListModel::followSort(const SortPermutation& permutation) {
    const std::size_t count = m_rows.size();
    if (permutation.size() != count)
        return false;
    // Where each row goes; every row must be taken exactly once.
    std::vector<int> destination(count, -1);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t from = permutation[i];
        if (from >= count || destination[from] >= 0)
            return false;
        destination[from] = static_cast<int>(i);
    }
    // Views save their positions as persistent indexes on this signal, so it has to come before
    // the rows move and before persistentIndexList is read.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<SummaryRef> rows(count);
    std::vector<const Summary*> raw(count);
    for (std::size_t i = 0; i < count; ++i) {
        rows[i] = std::move(m_rows[permutation[i]]);
        raw[i] = m_raw[permutation[i]];
    }
    m_rows = std::move(rows);
    m_raw = std::move(raw);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& at : before) {
        // A persistent index still names the old row here; `destination` gives the row where the
        // same message is now.
        after.append(index(destination[static_cast<std::size_t>(at.row())]));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

void MailboxListModel::summaryChanged(const Summary& summary) {
    int row = rowOf(summary);
    // A summary that belongs to another mailbox or has no row yet needs no repaint.
    if (row < 0)
        return;
    QModelIndex at = index(row);
    emit dataChanged(at, at);
}

// ---- Delegate --------------------------------------------------------------

SummaryLineDelegate::SummaryLineDelegate(MailboxWindow& window)
    : QStyledItemDelegate(&window), m_window(window) {}

QSize SummaryLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // A line is as wide as the viewport, which is why resizeEvent asks for a new layout. The lower
    // bound of 1 covers a view that has no size yet.
    int width = std::max(m_window.view().viewport()->width(), 1);
    return {width, option.fontMetrics.height() + 2};
}

// Paints the background, the mark area, four text columns and then the separators. The positions
// come from the window and are offsets from the left edge of the line. If the summary is gone, the
// line still gets its background and separators.
void SummaryLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const QRect line = option.rect;
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QPalette& palette = option.palette;
    painter->save();
    painter->fillRect(line, selected ? palette.highlight() : palette.base());
    const QColor ink = selected ? palette.highlightedText().color() : palette.text().color();
    SummaryPtr s = m_window.model().summaryAt(index.row());
    const ColumnPositions& at = m_window.positions();
    const ListMetrics& metrics = m_window.metrics();
    if (s) {
        painter->setPen(ink);
        painter->setFont(option.font);
        const int top = line.top();
        const int height = line.height();
        auto column = [&](int left, int right, const QString& text) {
            QRect box(line.left() + left, top, right - left, height);
            // A column narrowed to nothing is skipped; otherwise the clip keeps long text from
            // running into the next column.
            if (box.width() <= 0)
                return;
            painter->save();
            painter->setClipRect(box);
            painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            painter->restore();
        };

        // The mark area: status, priority and attachment, clipped to the column.
        painter->save();
        // Ends one pixel short of the first position, where the separator is drawn.
        painter->setClipRect(QRect(line.left(), top, std::max(at[0] - 1, 0), height));
        const int markLeft = line.left() + 2;
        if (DrawsCircle(*s)) {
            int diameter = std::min({metrics.statusWidth, height - 4, 7});
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(ink);
            painter->drawEllipse(QRectF(markLeft + (metrics.statusWidth - diameter) / 2.0,
                                        top + (height - diameter) / 2.0, diameter, diameter));
            painter->setPen(ink);
        } else {
            painter->drawText(QRect(markLeft, top, metrics.statusWidth, height),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              QString(QChar::fromLatin1(StatusCharacter(s->state))));
        }
        const int imageTop = top + (height - MarkSize) / 2;
        const int priorityLeft = markLeft + metrics.statusWidth + 2;
        if (s->priority != PriorityNormal) {
            painter->drawPixmap(priorityLeft, imageTop, PriorityPicture(s->priority));
        }
        if ((s->flags & FlagHasAttachments) != 0) {
            // The place is fixed, whether or not a priority picture is drawn before it, so the
            // attachment marks line up down the list.
            painter->drawPixmap(priorityLeft + MarkSize + 4, imageTop, AttachmentPicture());
        }
        painter->restore();

        column(at[0] + 2, at[1] - 2, DisplayText(DecodeEncodedWords(s->sender)));
        column(at[1] + 2, at[2] - 2, DisplayText(s->dateText));
        column(at[2] + 2, at[3] - 2, QString::fromStdString(SizeColumnText(*s)));
        column(at[3] + 2, line.width(), DisplayText(DecodeEncodedWords(s->subject)));
    }
    // The separators at each used position.
    painter->setPen(selected ? ink : palette.mid().color());
    for (int j = 0; j < UsedColumns; ++j) {
        // Drawn at the position less one; the texts stop two pixels before a position and start
        // two after it, so they do not touch the line.
        int x = line.left() + at[static_cast<std::size_t>(j)] - 1;
        painter->drawLine(x, line.top(), x, line.bottom());
    }
    painter->restore();
}

// ---- View ------------------------------------------------------------------

MailboxListView::MailboxListView(MailboxWindow& window) : QListView(&window), m_window(window) {
    // Lets the view measure one line and use its size for all, which matters for mailboxes of many
    // messages. It holds because sizeHint does not depend on the row.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, moves arrive only while a button is down, and the cursor could not change
    // over a separator.
    setMouseTracking(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
}

void MailboxListView::startDrag(Qt::DropActions) {
    MailboxPtr m = m_window.mailbox();
    if (!m || MailboxWindow::Busy())
        return;
    auto* data = new QMimeData;
    // The drag carries the path of the mailbox's table of contents, not the messages; AcceptsDrop
    // uses it to tell whether the drag comes from its own mailbox.
    data->setData(QString::fromLatin1(MessageDragFormat()), QByteArray::fromStdString(m->tocPath));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    (void)drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

namespace {
// A drop onto a mailbox's own window from another mailbox's window.
bool AcceptsDrop(MailboxWindow& window, QDropEvent* event) {
    MailboxPtr m = window.mailbox();
    if (!m || !HoldsDraggedMessages(event->mimeData()))
        return false;
    QByteArray from = event->mimeData()->data(QString::fromLatin1(MessageDragFormat()));
    // False for the mailbox the drag started in, so messages cannot be dropped onto their own
    // list.
    return std::string(from.constData(), static_cast<std::size_t>(from.size())) != m->tocPath;
}
Qt::DropAction DropActionFor(QDropEvent* event) {
    return (event->modifiers() & Qt::ShiftModifier) != 0 ? Qt::CopyAction : Qt::MoveAction;
}
}  // namespace

void MailboxListView::dragEnterEvent(QDragEnterEvent* event) {
    if (!AcceptsDrop(m_window, event)) {
        event->ignore();
        return;
    }
    event->setDropAction(DropActionFor(event));
    event->accept();
}

void MailboxListView::dragMoveEvent(QDragMoveEvent* event) {
    if (!AcceptsDrop(m_window, event)) {
        event->ignore();
        return;
    }
    // Worked out again on each move, because Shift may be pressed or let go during the drag.
    event->setDropAction(DropActionFor(event));
    event->accept();
}

void MailboxListView::dropEvent(QDropEvent* event) {
    MailboxPtr m = m_window.mailbox();
    if (!m || !AcceptsDrop(m_window, event)) {
        event->ignore();
        return;
    }
    const bool copy = DropActionFor(event) == Qt::CopyAction;
    event->setDropAction(copy ? Qt::CopyAction : Qt::MoveAction);
    event->accept();
    // The target is named by directory and name, and the directory comes from the path of the
    // mailbox file.
    std::string directory = DirectoryOf(m->mbxPath);
    (void)DropMessages(event->mimeData(), directory, m->name, copy);
}

void MailboxListView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // m_dragColumn is -1 while no separator is being dragged. The list has been painted by then,
    // so the line lies on top of it.
    if (m_dragColumn < 0)
        return;
    // The line that tracks the drag.
    QPainter painter(viewport());
    painter.setPen(QPen(palette().text().color(), 1, Qt::DotLine));
    painter.drawLine(m_dragX, 0, m_dragX, viewport()->height());
}

void MailboxListView::mousePressEvent(QMouseEvent* event) {
    int x = static_cast<int>(event->position().x());
    // Negative when the point is not at a separator. A press on one is kept from the base class,
    // so it neither selects a line nor starts a message drag.
    int column = ColumnAtDragPoint(m_window.positions(), x);
    if (event->button() == Qt::LeftButton && column >= 0) {
        m_dragColumn = column;
        m_dragX = x;
        // The view needs the focus for Escape to reach keyPressEvent and cancel the drag.
        setFocus();
        viewport()->update();
        return;
    }
    QListView::mousePressEvent(event);
}

void MailboxListView::mouseMoveEvent(QMouseEvent* event) {
    int x = static_cast<int>(event->position().x());
    if (m_dragColumn >= 0) {
        // The separator cannot go left of the column's minimum, however far the mouse does.
        m_dragX = std::max(x, DragMinimum(m_window.positions(), m_dragColumn));
        viewport()->update();
        return;
    }
    if (ColumnAtDragPoint(m_window.positions(), x) >= 0) {
        viewport()->setCursor(Qt::SplitHCursor);
    } else {
        viewport()->unsetCursor();
    }
    QListView::mouseMoveEvent(event);
}

void MailboxListView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragColumn < 0) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    // Column and position are read first, since cancelDrag resets the column. Letting go outside
    // the viewport drops the drag without changing a width.
    int column = m_dragColumn;
    int x = m_dragX;
    bool inside = viewport()->rect().contains(event->position().toPoint());
    cancelDrag();
    if (inside)
        m_window.columnDropped(column, x);
}

void MailboxListView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_dragColumn >= 0)
        return;
    // A double click below the last line opens nothing, even if messages are selected.
    if (!indexAt(event->position().toPoint()).isValid())
        return;
    if (MailboxWindow::Busy())
        return;
    m_window.openSelected();
}

void MailboxListView::keyPressEvent(QKeyEvent* event) {
    // All keys are swallowed during a column drag, so the selection cannot change under it.
    if (m_dragColumn >= 0) {
        if (event->key() == Qt::Key_Escape)
            cancelDrag();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter is consumed even while the program is busy, so it does not fall through to the
        // list's own handling.
        if (!MailboxWindow::Busy())
            m_window.openSelected();
        return;
    }
    // The Delete key deletes the selected messages, as Ctrl+D does.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        // HasCommand is asked because the command may not be registered, for instance in a window
        // built on its own.
        if (!MailboxWindow::Busy() && HasCommand(Command::Delete))
            (void)RunCommand(Command::Delete);
        return;
    }
    QListView::keyPressEvent(event);
}

void MailboxListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // The lines are as wide as the list.
    scheduleDelayedItemsLayout();
}

void MailboxListView::cancelDrag() {
    m_dragColumn = -1;
    viewport()->update();
}

// ---- Window ----------------------------------------------------------------

MailboxWindow::MailboxWindow(const MailboxPtr& mailbox, QWidget* parent)
    : DocumentWindow(KindMailbox, parent),
      m_mailbox(mailbox),
      m_model(new MailboxListModel(mailbox, this)),
      m_view(new MailboxListView(*this)) {
    setTitle(mailbox->name);
    setWindowIcon(style()->standardIcon(QStyle::SP_DirIcon));
    setAttribute(Qt::WA_SetWindowIcon);

    // Set before measureFont, which reads the view's font; the metrics in turn are needed for the
    // default size below.
    m_view->setFont(ScreenFont());
    measureFont();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget(this);
    buildToolbar(bar);
    layout->addWidget(bar);
    layout->addWidget(m_view, 1);

    m_view->setItemDelegate(new SummaryLineDelegate(*this));
    m_view->setModel(m_model);
    // Comes after setModel, because that gives the view a new selection model and a connection to
    // an earlier one would be lost.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MailboxWindow::selectionChanged);

    // Width and height of the default window, for sizeHint.
    resize(kDefaultColumns * m_metrics.characterWidth,
           kDefaultLines * (m_view->fontMetrics().height() + 2) + bar->sizeHint().height());
    OpenWindows().emplace_back(this);
    updateSizeDisplay();
}

MailboxWindow::~MailboxWindow() {
    auto& windows = OpenWindows();
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [this](const QPointer<MailboxWindow>& w) {
                                     // The QPointer to this window is not yet null while this body
                                     // runs, so it is matched by address. Null entries go in the
                                     // same sweep.
                                     return w.isNull() || w.data() == this;
                                 }),
                  windows.end());
}

void MailboxWindow::buildToolbar(QWidget* bar) {
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    m_size = new QToolButton(bar);
    m_size->setAutoRaise(false);
    m_size->setToolTip(QtString(Id(Str::CompactTip)));
    connect(m_size, &QToolButton::clicked, this, [this] { compact(); });
    row->addWidget(m_size);
    struct Button {
        ToolPicture picture;
        Command command;
        bool replyToAll;
    };
    // Each button stands for a menu item and runs its command.
    const Button buttons[] = {
        {ToolPicture::Trash, Command::Delete, false},
        {ToolPicture::Reply, Command::Reply, false},
        {ToolPicture::ReplyAll, Command::Reply, true},
        {ToolPicture::Forward, Command::Forward, false},
        {ToolPicture::Redirect, Command::Redirect, false},
        {ToolPicture::Print, Command::Print, false},
    };
    // The command and flags are copied into locals for the click handler, since `buttons` is gone
    // once this function returns.
    for (const Button& b : buttons) {
        auto* button = new QToolButton(bar);
        button->setIcon(ToolIcon(b.picture));
        // The tip names the menu item the button stands for, with its key.
        std::uint16_t label = b.replyToAll ? Id(Command::ReplyToAll) : Id(b.command);
        QString tip = QtString(label);
        // A label such as "&Print\tCtrl+P" becomes "Print (Ctrl+P)"; without a tab no bracket is
        // opened, so none is closed.
        tip.remove(QLatin1Char('&'));
        tip.replace(QLatin1Char('\t'), QStringLiteral(" ("));
        if (tip.contains(QStringLiteral(" (")))
            tip += QLatin1Char(')');
        button->setToolTip(tip);
        button->setAutoRaise(true);
        Command command = b.command;
        bool isReply = command == Command::Reply;
        bool toAll = b.replyToAll;
        connect(button, &QToolButton::clicked, this, [command, isReply, toAll] {
            if (Busy())
                return;
            // A button acts as its menu item does, and not while that is grayed.
            if (MainWindow* main = CurrentMainWindow()) {
                // The states are brought up to date before the check, because the item may still
                // show those of an earlier moment.
                if (appHooks().updateCommandStates)
                    appHooks().updateCommandStates();
                QAction* item = main->action(command);
                if (item && !item->isEnabled())
                    return;
            }
            // Reply's Shift inverts ReplyToAll: the two buttons ask for one
            // or the other whatever the switch says.
            bool shift = isReply && (GetSettingBool(SettingId::ReplyToAll) != toAll);
            (void)RunCommand(command, shift, 0);
        });
        // Remembered so that updateSizeDisplay can enable each button according to whether its
        // command is registered.
        m_commandButtons.emplace_back(button, command);
        row->addWidget(button);
    }
    row->addStretch(1);
}

void MailboxWindow::measureFont() {
    QFontMetrics fm(m_view->font());
    m_metrics = ListMetrics{};
    for (char c : StringText(Id(Str::StatusCharacters))) {
        m_metrics.statusWidth = std::max(m_metrics.statusWidth, fm.horizontalAdvance(QChar(c)));
    }
    // At least 7, the largest circle the delegate draws, so a narrow font does not shrink it.
    m_metrics.statusWidth = std::max(m_metrics.statusWidth, 7);
    m_metrics.characterWidth = std::max(fm.averageCharWidth(), 1);
    m_metrics.dateWidth = WidestDateWidth(fm);
    // Column widths are stored in characters, so the pixel positions have to be computed anew for
    // each font. Without a mailbox the old positions stay.
    if (MailboxPtr m = mailbox())
        m_positions = ComputeColumnPositions(m->columnWidths, m_metrics);
}

void MailboxWindow::screenFontChanged() {
    // The columns are counted in characters and follow the new font; the
    // list lays out its lines again by itself, one text line high.
    measureFont();
    m_view->viewport()->update();
    DocumentWindow::screenFontChanged();
}

void MailboxWindow::layoutColumns() {
    if (MailboxPtr m = mailbox())
        m_positions = ComputeColumnPositions(m->columnWidths, m_metrics);
    m_view->viewport()->update();
}

void MailboxWindow::columnDropped(int column, int x) {
    MailboxPtr m = mailbox();
    if (!m)
        return;
    // The drop point is turned into a width in characters. Only when SetColumnWidth reports true
    // are the positions computed and the list repainted.
    int width = DraggedWidth(x, DragMinimum(m_positions, column), m_metrics.characterWidth);
    if (SetColumnWidth(*m, column, width))
        layoutColumns();
}

void MailboxWindow::scheduleRefresh() {
    // One pending refresh serves any number of requests.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so a change that arrives during it queues another instead of
        // being lost.
        m_refreshQueued = false;
        refresh();
    });
}

void MailboxWindow::refresh() {
    MailboxPtr m = mailbox();
    if (!m) {
        // The mailbox was unloaded under the window: nothing left to show.
        QTimer::singleShot(0, this, [this] { (void)requestClose(); });
        return;
    }
    // The caret is remembered as a message, not a row: a reset makes the view's indexes invalid,
    // and the message may end up on another line. Holding the shared pointer also keeps it alive
    // meanwhile.
    SummaryPtr caret = m_model->summaryAt(m_view->currentIndex().row());
    if (m_model->refresh() == MailboxListModel::Change::Reset) {
        showSelectionMarks();
        int row = caret ? m_model->rowOf(*caret) : -1;
        if (row >= 0) {
            // NoUpdate moves the caret alone; the selection just rebuilt from the marks is left as
            // it is.
            m_view->selectionModel()->setCurrentIndex(m_model->index(row),
                                                      QItemSelectionModel::NoUpdate);
        }
    }
    updateSizeDisplay();
    updateSelectionState();
}

void MailboxWindow::updateSizeDisplay() {
    MailboxPtr m = mailbox();
    if (!m)
        return;
    m_size->setText(QString::fromStdString(SizeDisplayText(*m)));
    m_size->setEnabled(SizeDisplayEnabled(*m));
    for (auto& [button, command] : m_commandButtons)
        button->setEnabled(HasCommand(command));
}

void MailboxWindow::showSelectionMarks() {
    MailboxPtr m = mailbox();
    if (!m)
        return;
    QItemSelection selection;
    const int rows = m_model->rowCount();
    int run = -1;
    // Collects runs of marked rows as ranges, which costs far less than selecting line by line.
    // Marks on rows 2, 3, 4 and 7 give the ranges 2-4 and 7-7. The loop goes one past the last
    // row, where isMarked is false, to close a run that reaches the end.
    for (int row = 0; row <= rows; ++row) {
        bool marked = m_model->isMarked(row);
        if (marked && run < 0)
            run = row;
        if (!marked && run >= 0) {
            selection.select(m_model->index(run), m_model->index(row - 1));
            run = -1;
        }
    }
    // The marks are the source here, so selectionChanged must not write them while the view is
    // being set.
    m_followMarks = false;
    m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_followMarks = true;
    updateSelectionState();
}

void MailboxWindow::selectionChanged(const QItemSelection& selected,
                                     const QItemSelection& deselected) {
    if (!m_followMarks)
        return;
    auto mark = [this](const QItemSelection& ranges, bool value) {
        for (const QItemSelectionRange& range : ranges) {
            for (int row = range.top(); row <= range.bottom(); ++row) {
                if (SummaryPtr s = m_model->summaryAt(row))
                    s->selected = value;
            }
        }
    };
    // Only the rows that changed are touched; the marks of the others are right already.
    mark(deselected, false);
    mark(selected, true);
    updateSelectionState();
}

void MailboxWindow::updateSelectionState() {
    MailboxPtr m = mailbox();
    // setKind must come before the hook is called, as UpdateMailWindowCommands reads the kind of
    // the front window.
    int kind = m_view->selectionModel()->hasSelection() ? KindMailboxWithSelection : KindMailbox;
    bool changed = kind != this->kind();
    setKind(kind);
    MainWindow* main = CurrentMainWindow();
    // Without a main window this window counts as the front one. A window behind another must not
    // change command states that belong to the front one.
    bool front = !main || main->frontWindow() == this;
    if (m && front && m->type == MailboxType::Out) {
        bool queueing = SelectionAllowsQueueing(*m);
        frontEnd().setCommandEnabled(Command::SendImmediately, queueing);
        frontEnd().setCommandEnabled(Command::ChangeQueueing, queueing);
    }
    // Runs only when the selection turns from empty to not empty or back, so extending a selection
    // does not redo all the command states.
    if (changed && front && appHooks().updateCommandStates)
        appHooks().updateCommandStates();
}

void MailboxWindow::sort(int key) {
    MailboxPtr m = mailbox();
    if (!m || !IsSortKey(key))
        return;
    // The rows are the list's before it is reordered, so they can follow it.
    (void)m_model->refresh();
    // Keeps the view from showing the cleared selection and the half-moved rows; it must be turned
    // on again below.
    m_view->setUpdatesEnabled(false);
    // The marks hold the selection. The view's copy is dropped before the
    // rows move and rebuilt from the marks afterwards, so the toolkit never
    // tracks (or compares) thousands of selected lines through the move.
    m_followMarks = false;
    m_view->selectionModel()->clearSelection();
    m_followMarks = true;
    SortPermutation permutation;
    (void)SortMailbox(*m, key, &permutation);
    // If the permutation does not fit the rows, the model is brought up to date from the list
    // itself. The marks are then shown either way.
    if (!m_model->followSort(permutation))
        (void)m_model->refresh();
    showSelectionMarks();
    m_view->setUpdatesEnabled(true);
    updateSizeDisplay();
}

void MailboxWindow::selectAll() {
    MailboxPtr m = mailbox();
    if (!m)
        return;
    // Sets the marks in the mailbox; the view then gets one range for the whole list, with
    // m_followMarks off so that the marks are not written a second time row by row.
    SelectAll(*m);
    const int rows = m_model->rowCount();
    m_followMarks = false;
    if (rows > 0) {
        m_view->selectionModel()->select(
            QItemSelection(m_model->index(0), m_model->index(rows - 1)),
            QItemSelectionModel::ClearAndSelect);
    }
    m_followMarks = true;
    updateSelectionState();
}

void MailboxWindow::openSelected() {
    MailboxPtr m = mailbox();
    if (!m || Busy())
        return;
    (void)OpenSelectedMessages(*m, OpenMessageWindow);
}

void MailboxWindow::selectOnly(const Summary& summary) {
    MailboxPtr m = mailbox();
    if (!m)
        return;
    // First of all, so that a message that has just arrived has a row to select and scroll to.
    refresh();
    ClearSelection(*m);
    // `summary` is const here, so the mark is set through the mailbox's own shared pointer to it.
    if (SummaryPtr s = SharedSummary(*m, summary))
        s->selected = true;
    showSelectionMarks();
    int row = m_model->rowOf(summary);
    if (row < 0)
        return;
    QModelIndex at = m_model->index(row);
    m_view->selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    m_view->scrollTo(at);
}

bool MailboxWindow::Busy() {
    // True during a wait cursor or a progress display. Opening, compacting, deleting and dragging
    // from this window are held back by it, so they do not start in the middle of other work.
    return WaitCursorDepth() > 0 || ProgressActive();
}

void MailboxWindow::compact() {
    MailboxPtr m = mailbox();
    if (!m || Busy())
        return;
    (void)CompactMailbox(*m);
    // Done whatever the compaction returned, because the size display may have to change as well
    // as the list.
    refresh();
}

bool MailboxWindow::queryClose() {
    MailboxPtr m = mailbox();
    if (!m)
        return true;
    // Stored while the frame still has its place. MaybeCompactOnClose then decides whether the
    // window may close; without a mailbox nothing stands in the way.
    storeRectangle();
    return MaybeCompactOnClose(*m);
}

bool MailboxWindow::eventFilter(QObject* watched, QEvent* event) {
    // The watched object is the frame around this window. Until m_placed is set, moves and resizes
    // come from opening the window and must not be saved. The event itself is passed on.
    if (m_placed && watched == parentWidget() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        storeRectangle();
    }
    return DocumentWindow::eventFilter(watched, event);
}

void MailboxWindow::storeRectangle() {
    MailboxPtr m = mailbox();
    auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
    // A minimized or maximized frame keeps the last normal rectangle on record, so that is the one
    // the window opens with next time.
    if (!m || !frame || !m_placed || frame->isMinimized() || frame->isMaximized())
        return;
    QRect r = frame->geometry();
    // QRect::right() is the last pixel inside, while the stored right and bottom lie one beyond: a
    // frame at 10 with width 400 has right() 409 and stores 410. OpenMailboxWindow takes the one
    // off again.
    StoredRect stored{Stored(r.left()), Stored(r.top()), Stored(r.right() + 1),
                      Stored(r.bottom() + 1)};
    // The mailbox becomes dirty only on a real change, so events that leave the rectangle alone
    // cause no write.
    if (stored != m->windowRect) {
        m->windowRect = stored;
        m->dirty = true;
    }
}

// ---- The open windows ------------------------------------------------------

MailboxWindow* FindMailboxWindow(const Mailbox& mailbox) {
    for (const QPointer<MailboxWindow>& window : OpenWindows()) {
        if (!window)
            continue;
        MailboxPtr m = window->mailbox();
        // A window whose mailbox has been unloaded gives null here and so matches none.
        if (m.get() == &mailbox)
            return window.data();
    }
    return nullptr;
}

std::vector<MailboxWindow*> MailboxWindows() {
    return LiveWindows(OpenWindows());
}

MailboxWindow* OpenMailboxWindow(const MailboxPtr& mailbox) {
    if (!mailbox)
        return nullptr;
    MainWindow* main = CurrentMainWindow();
    if (MailboxWindow* open = FindMailboxWindow(*mailbox)) {
        // One window for each mailbox: an open one is brought up and refreshed, and its selection
        // stays.
        if (main)
            main->bringToFront(open);
        open->refresh();
        return open;
    }
    // Marks left on the summaries would otherwise count as selected without showing, since the
    // constructor does not read them into the view.
    ClearSelection(*mailbox);
    auto* window = new MailboxWindow(mailbox);
    // Read before the window goes into its frame, which may resize it.
    QSize wanted = window->size();
    if (main) {
        QMdiSubWindow* frame = main->addDocumentWindow(window);
        const StoredRect& saved = mailbox->windowRect;
        // Four times -1 means that no rectangle has been saved.
        bool none = saved.left == -1 && saved.top == -1 && saved.right == -1 && saved.bottom == -1;
        if (none) {
            // The frame's size less the content's is the border and title bar; adding the wanted
            // size gives the content its default of 70 characters by 7 lines.
            frame->resize(frame->size() - window->size() + wanted);
            frame->move(0, 0);
        } else {
            frame->setGeometry(
                QRect(QPoint(saved.left, saved.top), QPoint(saved.right - 1, saved.bottom - 1)));
        }
        // Installed after the geometry is set. Late events from the layout are still held off by
        // m_placed.
        frame->installEventFilter(window);
    } else {
        window->show();
    }
    mailbox->inUse = true;
    // The caret at the last line, and no empty space below it.
    int last = window->model().rowCount() - 1;
    // For an empty mailbox this is -1, and no current index is set.
    mailbox->selectionAnchor = mailbox->caret = last;
    if (last >= 0) {
        window->view().selectionModel()->setCurrentIndex(window->model().index(last),
                                                         QItemSelectionModel::NoUpdate);
    }
    // Once more when the view has its size: to the caret, wherever it is then.
    window->view().scrollToBottom();
    // With the window as context object, the call is dropped if the window is destroyed before it
    // runs.
    QTimer::singleShot(0, window,
                       [window] { window->view().scrollTo(window->view().currentIndex()); });
    window->updateSelectionState();
    // Moves and resizes from now on are the user's.
    QTimer::singleShot(0, window, [window] { window->m_placed = true; });
    return window;
}

}  // namespace nollex::ui
