#pragma once
// The logic behind a mailbox window: where the columns of a summary line lie,
// the size column and the toolbar's size display, the sort orders, the
// selection marks and which messages open on Enter or a double click. The
// window itself (drawing, scrolling, the mouse) lives in src/ui and keeps the
// summaries' selection marks equal to what the user selected, so this logic
// and the commands that act on "the selected messages" read the marks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/mailbox.h"
#include "store/summary.h"

namespace nollex {

// ---- Columns ---------------------------------------------------------------

// Of the list's font: the widest of the status characters and the average
// character width, in pixels.
struct ListMetrics {
    int statusWidth = 0;
    int characterWidth = 1;
    // The widest date text in pixels: the date column at its default width
    // is never narrower.
    int dateWidth = 0;
};

// Pixels from the left edge where the sender (0), date (1), size (2) and
// subject (3) columns begin; entries 4 to 7 are unused (-1).
using ColumnPositions = std::array<int, toc::ColumnCount>;
constexpr int UsedColumns = 4;

// The mark area's width setting: 1 status only, 2 with the priority mark,
// 3 with the attachment mark too; other values count characters.
constexpr std::int16_t DefaultMarkArea = 3;

// The positions for the stored widths (-1: the default; 0 collapses a
// column). A negative mark-area width is set to 3 in `widths` first.
[[nodiscard]] ColumnPositions ComputeColumnPositions(
    std::array<std::int16_t, toc::ColumnCount>& widths, const ListMetrics& metrics);

// Column dragging. The column whose right edge lies at x or one pixel to the
// right of it (0-3), or -1.
[[nodiscard]] int ColumnAtDragPoint(const ColumnPositions& positions, int x);
// How far left the line of `column` may go: the previous position + 4, or 4.
[[nodiscard]] int DragMinimum(const ColumnPositions& positions, int column);
// The width a release at x gives the column.
[[nodiscard]] int DraggedWidth(int x, int minimum, int characterWidth);
// Stores the width; true (and the mailbox dirty) when it changed.
bool SetColumnWidth(Mailbox& mailbox, int column, int width);

// ---- Texts -----------------------------------------------------------------

// The size column: the length in K as "%2d" of length / 1024 + 1.
[[nodiscard]] std::string SizeColumnText(const Summary& summary);
// The toolbar's size display "count/usedK/wastedK"; it is pressable (it
// compacts) only while some bytes are wasted.
[[nodiscard]] std::string SizeDisplayText(const Mailbox& mailbox);
[[nodiscard]] bool SizeDisplayEnabled(const Mailbox& mailbox);
// The text of a summary line's status column, and whether it is drawn as a
// filled circle instead (Unread and sendable messages).
[[nodiscard]] bool DrawsCircle(const Summary& summary);

// ---- Sorting ---------------------------------------------------------------

// Keys 1 status, 2 priority, 3 sender, 4 date, 5 subject; 6-10 the same
// descending. Ascending keeps summaries with equal keys in their order;
// descending reverses them (so two descending sorts restore the order).
constexpr int SortKeyCount = 5;
[[nodiscard]] inline bool IsSortKey(int key) {
    return key >= 1 && key <= 2 * SortKeyCount;
}
// The reordering a sort made: entry i is the position, before the sort, of
// the summary that is now at i. A window follows the sort with it instead of
// looking every summary up again.
using SortPermutation = std::vector<std::uint32_t>;
void SortSummaries(std::vector<SummaryPtr>& summaries, int key,
                   SortPermutation* permutation = nullptr);
// Sorts the list, stores the key as the mailbox's sortOrder and marks it
// dirty. False for a key outside 1-10.
bool SortMailbox(Mailbox& mailbox, int key, SortPermutation* permutation = nullptr);

// ---- Selection -------------------------------------------------------------

[[nodiscard]] std::size_t SelectedCount(const Mailbox& mailbox);
void SelectAll(Mailbox& mailbox);
void ClearSelection(Mailbox& mailbox);
// The window kind: 2 with a selection, else 1.
[[nodiscard]] int SelectionKind(const Mailbox& mailbox);
// Send Immediately / Queue and Change Queueing in Out: something is
// selected and every selected message is sendable or queued.
[[nodiscard]] bool SelectionAllowsQueueing(const Mailbox& mailbox);
// The message to select after a mail check: the first unread message at or
// after `firstNewIndex`; with a negative index, the first of the unread
// messages at the end of the list. -1 when there is none.
[[nodiscard]] std::ptrdiff_t FirstNewUnread(const Mailbox& mailbox, std::ptrdiff_t firstNewIndex);

// ---- Opening ---------------------------------------------------------------

// Opens one message's window (or brings it to the front); `continueCascade`
// is false for the first of a walk. False when it could not be opened.
using MessageOpener = std::function<bool(Summary& summary, bool continueCascade)>;

// Opens every selected message, from the last to the first, pumping events
// before each; Escape ends the walk. An Unread message that opened becomes
// Read. A message deleted or moved away meanwhile is passed over. Returns
// the number opened, or -2 when Escape ended the walk.
int OpenSelectedMessages(Mailbox& mailbox, const MessageOpener& open);

enum class Neighbour { Previous, Next };
// The summary before or after this one in its mailbox's list, or none.
[[nodiscard]] SummaryPtr NeighbourOf(const Summary& summary, Neighbour direction);

}  // namespace nollex
