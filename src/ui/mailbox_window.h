#pragma once
// The mailbox window: one line per summary of a loaded mailbox, in list
// order, drawn by a delegate at the column positions the mailbox's stored
// widths give; columns resized by dragging their separators; a toolbar with
// the size display (pressing it compacts), the trash, reply, reply to all,
// forward, redirect and print buttons. The model holds its rows through
// handles, so a summary deleted while the window shows it is drawn as
// nothing until the list is refreshed, never through a dangling pointer.
//
// The view's selection and the summaries' selection marks are kept equal:
// the logic (open, sort, and every command on "the selected messages")
// reads the marks.

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <vector>

#include "core/commands.h"
#include "store/mailbox.h"
#include "store/mailbox_view.h"
#include "ui/document_window.h"

class QItemSelection;
class QToolButton;

namespace nollex::ui {

class MailboxWindow;

class MailboxListModel : public QAbstractListModel {
    Q_OBJECT
public:
    MailboxListModel(MailboxRef mailbox, QObject* parent);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    // DisplayRole: the line's texts separated by tabs (status, sender, date,
    // size, subject), for tests and accessibility.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

    // The summary of a row, or none when it is gone.
    [[nodiscard]] SummaryPtr summaryAt(int row) const;
    // Whether the row's summary is there and carries the selection mark.
    [[nodiscard]] bool isMarked(int row) const;
    // The row of a summary in the current rows, or -1.
    [[nodiscard]] int rowOf(const Summary& summary) const;

    // Follows the mailbox's list: rows appended at its end are inserted, any
    // other change resets the model.
    enum class Change { None, Appended, Reset };
    Change refresh();
    // The mailbox's list was sorted while the rows were equal to it: the rows
    // move the same way and the view's persistent indexes (its current line
    // among them) follow, without a reset. False, and nothing changed, when
    // the permutation does not fit the rows.
    bool followSort(const SortPermutation& permutation);
    void summaryChanged(const Summary& summary);

private:
    void assignRows(const std::vector<SummaryPtr>& list, std::size_t from);

    MailboxRef m_mailbox;
    std::vector<SummaryRef> m_rows;
    // The same summaries for quick reads, valid while their handle is.
    std::vector<const Summary*> m_raw;
};

class SummaryLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SummaryLineDelegate(MailboxWindow& window);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const override;

private:
    MailboxWindow& m_window;
};

class MailboxListView : public QListView {
    Q_OBJECT
public:
    explicit MailboxListView(MailboxWindow& window);

    // The column whose separator is being dragged, or -1.
    [[nodiscard]] int draggedColumn() const { return m_dragColumn; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Messages are dragged out as the source mailbox's selection and dropped
    // onto another mailbox's window (Shift copies).
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void cancelDrag();

    MailboxWindow& m_window;
    int m_dragColumn = -1;
    int m_dragX = 0;
};

class MailboxWindow : public DocumentWindow {
    Q_OBJECT
public:
    explicit MailboxWindow(const MailboxPtr& mailbox, QWidget* parent = nullptr);
    ~MailboxWindow() override;

    // The mailbox, or none once it was unloaded.
    [[nodiscard]] MailboxPtr mailbox() const { return m_mailbox.lock(); }
    [[nodiscard]] MailboxListModel& model() { return *m_model; }
    [[nodiscard]] MailboxListView& view() { return *m_view; }
    [[nodiscard]] QToolButton* sizeButton() const { return m_size; }

    [[nodiscard]] const ColumnPositions& positions() const { return m_positions; }
    [[nodiscard]] const ListMetrics& metrics() const { return m_metrics; }
    // Recomputes the positions from the mailbox's widths and redraws.
    void layoutColumns();
    // A column's separator was dropped at x (viewport pixels).
    void columnDropped(int column, int x);

    // The list changed: follow it and rewrite the size display. A window
    // whose mailbox is gone closes.
    void refresh();
    void scheduleRefresh();
    void updateSizeDisplay();
    // The selection marks to the view (after the logic changed them).
    void showSelectionMarks();
    // Sets the window kind and the Out mailbox's queueing commands.
    void updateSelectionState();

    // The commands of the window.
    void sort(int key);
    void selectAll();
    void openSelected();
    // Clears the selection, selects this message and scrolls it into view.
    void selectOnly(const Summary& summary);

    // Enter, double click and the like are ignored while the wait cursor or
    // the progress display is active.
    [[nodiscard]] static bool Busy();

    void screenFontChanged() override;

protected:
    bool queryClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend MailboxWindow* OpenMailboxWindow(const MailboxPtr& mailbox);
    // The status, character and date widths and the column positions in the list's font.
    void measureFont();
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void buildToolbar(QWidget* bar);
    void compact();
    void storeRectangle();

    MailboxRef m_mailbox;
    MailboxListModel* m_model;
    MailboxListView* m_view;
    QToolButton* m_size = nullptr;
    std::vector<std::pair<QToolButton*, Command>> m_commandButtons;
    ColumnPositions m_positions{};
    ListMetrics m_metrics;
    bool m_refreshQueued = false;
    bool m_followMarks = true;  // selection changes go to the marks
    bool m_placed = false;      // moves and resizes from now on are the user's
};

// The open mailbox windows.
[[nodiscard]] MailboxWindow* FindMailboxWindow(const Mailbox& mailbox);
[[nodiscard]] std::vector<MailboxWindow*> MailboxWindows();
// Brings the mailbox's window to the front, or creates it (inside the main
// window when there is one). Marks the mailbox in use.
MailboxWindow* OpenMailboxWindow(const MailboxPtr& mailbox);

}  // namespace nollex::ui
