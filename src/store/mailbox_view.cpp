/*
 * Works on a Mailbox and its summaries and keeps no state of its own between calls. A column drag
 * passes from ColumnAtDragPoint through DragMinimum and DraggedWidth to SetColumnWidth, after
 * which ComputeColumnPositions has to run again to give the new lines. Sorting reduces each
 * summary to a small entry, orders the entries and only then moves the summary pointers. Opening
 * holds weak handles, because events run between messages and can change the list.
 */
#include "store/mailbox_view.h"

#include <algorithm>
#include <limits>

#include "core/notify.h"
#include "core/strings.h"

namespace nollex {

namespace {

// Default widths in characters of the sender, date and size columns.
constexpr std::array<int, UsedColumns> kDefaultWidths{DefaultMarkArea, 16, 16, 2};

// Changes only A-Z, so bytes of 0x80 and above, such as those of UTF-8 sequences, pass through as
// they are. The unsigned result orders them after ASCII.
unsigned char LowerByte(char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + 32) : byte;
}

// Compares ignoring the case of A-Z, bytes as unsigned.
int CompareNoCase(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = LowerByte(a[i]), y = LowerByte(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The subject without any number of leading "Re: ".
std::string_view SubjectKey(std::string_view subject) {
    std::string_view re = StringText(Id(Str::RePrefix));
    // Each pass drops one prefix, whatever its case: with "Re: ", the subject "RE: re: Lunch"
    // becomes "Lunch".
    while (subject.size() >= re.size() && CompareNoCase(subject.substr(0, re.size()), re) == 0) {
        subject.remove_prefix(re.size());
    }
    return subject;
}

// The first eight bytes of a text as a number that orders like the text
// (case of A-Z ignored); texts with equal prefixes are compared whole.
std::uint64_t PrefixKey(std::string_view text) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        // The first byte ends up highest and missing bytes count as 0, so a shorter text orders
        // first: "Ab" gives 0x6162000000000000, below "abc" with 0x6162630000000000.
        key = (key << 8) | (i < text.size() ? LowerByte(text[i]) : 0u);
    }
    return key;
}

// What the sort moves around: 16 bytes per summary. Texts are compared by
// their first eight bytes first; only texts with equal prefixes are
// compared whole, in one block of lowered copies (no case folding and no
// trips to the summaries while sorting).
struct SortEntry {
    std::uint64_t key;
    std::uint32_t index;
};

// Texts are numbered in the order of the add() calls, so SortSummaries adds one per summary, in
// list order. A view from at() holds only until the next add(), which may move the buffer.
struct LoweredTexts {
    std::string bytes;
    std::vector<std::uint32_t> starts;  // text i is bytes[starts[i], starts[i + 1])

    void add(std::string_view text) {
        // The leading 0 gives starts one entry more than there are texts, so at() can read
        // starts[i + 1] for the last text too.
        if (starts.empty())
            starts.push_back(0);
        std::size_t at = bytes.size();
        bytes.resize(at + text.size());
        char* out = bytes.data() + at;
        for (char c : text)
            *out++ = static_cast<char>(LowerByte(c));
        starts.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
    [[nodiscard]] std::string_view at(std::uint32_t i) const {
        return std::string_view(bytes).substr(starts[i], starts[i + 1] - starts[i]);
    }
};

}  // namespace

// ---- Columns ---------------------------------------------------------------

ColumnPositions ComputeColumnPositions(std::array<std::int16_t, toc::ColumnCount>& widths,
                                       const ListMetrics& metrics) {
    ColumnPositions positions;
    positions.fill(-1);
    if (widths[0] < 0)
        widths[0] = DefaultMarkArea;
    const int cw = std::max(metrics.characterWidth, 1);
    switch (widths[0]) {
        case 0:
            positions[0] = 4;
            break;
        case 1:
            positions[0] = metrics.statusWidth + 6;
            break;
        case 2:
            positions[0] = metrics.statusWidth + 17;
            break;
        case 3:
            positions[0] = metrics.statusWidth + 33;
            break;
        default:
            positions[0] = widths[0] * cw + 7;
            break;
    }
    for (std::size_t j = 1; j < UsedColumns; ++j) {
        // widths[j] belongs to the column that ends at positions[j]: 1 is the sender's width, 2
        // the date's, 3 the size's. With 6-pixel characters a width of 16 puts the next column 16
        // * 6 + 7 = 103 pixels on.
        int w = widths[j] < 0 ? kDefaultWidths[j] : widths[j];
        int pixels = w * cw;
        if (j == 2 && widths[j] < 0)
            pixels = std::max(pixels, metrics.dateWidth);
        // A collapsed column still takes 4 pixels, which keeps its line apart from the one before,
        // so ColumnAtDragPoint can still find it.
        positions[j] = positions[j - 1] + (w == 0 ? 4 : pixels + 7);
    }
    return positions;
}

int ColumnAtDragPoint(const ColumnPositions& positions, int x) {
    for (int j = 0; j < UsedColumns; ++j) {
        int at = positions[static_cast<std::size_t>(j)];
        if (x == at || x == at - 1)
            return j;
    }
    return -1;
}

int DragMinimum(const ColumnPositions& positions, int column) {
    return column <= 0 ? 4 : positions[static_cast<std::size_t>(column - 1)] + 4;
}

// Adding 4 back measures from the previous column's position, or from the left edge for column 0.
// With minimum 104, x 150 and 6-pixel characters the width is 50 / 6 = 8; at the limit itself 4 /
// 6 = 0 collapses the column.
int DraggedWidth(int x, int minimum, int characterWidth) {
    x = std::max(x, minimum);
    return (x - minimum + 4) / std::max(characterWidth, 1);
}

bool SetColumnWidth(Mailbox& mailbox, int column, int width) {
    if (column < 0 || column >= UsedColumns)
        return false;
    // Clamped before the cast, which could not hold larger values: 70000 becomes 32767. A negative
    // width becomes 0, so the -1 of a default width is not stored this way.
    auto stored = static_cast<std::int16_t>(
        std::clamp(width, 0, static_cast<int>(std::numeric_limits<std::int16_t>::max())));
    std::int16_t& current = mailbox.columnWidths[static_cast<std::size_t>(column)];
    if (current == stored)
        return false;
    current = stored;
    mailbox.dirty = true;
    return true;
}

// ---- Texts -----------------------------------------------------------------

std::string SizeColumnText(const Summary& summary) {
    // A negative length counts as 0. The + 1 below keeps the column from showing 0: 500 bytes give
    // 1, 2048 bytes give 3.
    std::int64_t length = std::max<std::int64_t>(summary.length, 0);
    return FormatText("%2lld", static_cast<long long>(length / 1024 + 1));
}

std::string SizeDisplayText(const Mailbox& mailbox) {
    return FormatString(Str::SizeDisplay, static_cast<int>(mailbox.summaries.size()),
                        static_cast<long>(mailbox.usedSize / 1024),
                        static_cast<long>(mailbox.wastedSize / 1024));
}

bool SizeDisplayEnabled(const Mailbox& mailbox) {
    // Tests the bytes, not the rounded K: with 500 wasted bytes the display shows 0 but can still
    // be pressed.
    return mailbox.wastedSize != 0;
}

bool DrawsCircle(const Summary& summary) {
    return summary.state == MessageState::Unread || summary.state == MessageState::Sendable;
}

// ---- Sorting ---------------------------------------------------------------

void SortSummaries(std::vector<SummaryPtr>& summaries, int key, SortPermutation* permutation) {
    // A key out of range leaves both the list and the permutation untouched.
    if (!IsSortKey(key))
        return;
    const bool descending = key > SortKeyCount;
    const int column = descending ? key - SortKeyCount : key;
    const bool byText = column == 3 || column == 5;

    std::vector<SortEntry> entries(summaries.size());
    LoweredTexts texts;
    if (byText)
        texts.bytes.reserve(summaries.size() * 24);
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        const Summary& s = *summaries[i];
        std::uint64_t value = 0;
        switch (column) {
            case 1:
                value = static_cast<std::uint16_t>(s.state);
                break;
            case 2:
                value = s.priority;
                break;
            case 3:
                texts.add(s.sender);
                break;
            case 4:
                // Offset so that negative times order before positive ones.
                value = static_cast<std::uint64_t>(s.seconds) ^ (std::uint64_t{1} << 63);
                break;
            case 5:
                texts.add(SubjectKey(s.subject));
                break;
        }
        if (byText)
            value = PrefixKey(texts.at(static_cast<std::uint32_t>(i)));
        entries[i] = SortEntry{value, static_cast<std::uint32_t>(i)};
    }
    // Equal keys keep their order; a descending sort is the ascending one
    // reversed, which reverses the order of equal keys too.
    if (byText) {
        std::stable_sort(entries.begin(), entries.end(),
                         [&texts](const SortEntry& a, const SortEntry& b) {
                             if (a.key != b.key)
                                 return a.key < b.key;
                             // string_view orders bytes as unsigned, just as the keys do, so both
                             // steps agree on the order.
                             return texts.at(a.index) < texts.at(b.index);
                         });
    } else {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const SortEntry& a, const SortEntry& b) { return a.key < b.key; });
    }
    if (descending)
        std::reverse(entries.begin(), entries.end());

    std::vector<SummaryPtr> sorted;
    sorted.reserve(summaries.size());
    for (const SortEntry& entry : entries)
        sorted.push_back(std::move(summaries[entry.index]));
    summaries = std::move(sorted);
    if (permutation != nullptr) {
        permutation->resize(entries.size());
        // Priorities 5, 1, 3 sorted with key 2 give the permutation 1, 2, 0.
        for (std::size_t i = 0; i < entries.size(); ++i)
            (*permutation)[i] = entries[i].index;
    }
}

bool SortMailbox(Mailbox& mailbox, int key, SortPermutation* permutation) {
    if (!IsSortKey(key))
        return false;
    WaitCursor cursor;
    SortSummaries(mailbox.summaries, key, permutation);
    mailbox.sortOrder = static_cast<std::int16_t>(key);
    // Set without checking whether the order or the key changed.
    mailbox.dirty = true;
    return true;
}

// ---- Selection -------------------------------------------------------------

std::size_t SelectedCount(const Mailbox& mailbox) {
    return static_cast<std::size_t>(std::count_if(mailbox.summaries.begin(),
                                                  mailbox.summaries.end(),
                                                  [](const SummaryPtr& s) { return s->selected; }));
}

void SelectAll(Mailbox& mailbox) {
    for (const SummaryPtr& s : mailbox.summaries)
        s->selected = true;
}

void ClearSelection(Mailbox& mailbox) {
    for (const SummaryPtr& s : mailbox.summaries)
        s->selected = false;
}

int SelectionKind(const Mailbox& mailbox) {
    bool any = std::any_of(mailbox.summaries.begin(), mailbox.summaries.end(),
                           [](const SummaryPtr& s) { return s->selected; });
    return any ? 2 : 1;
}

bool SelectionAllowsQueueing(const Mailbox& mailbox) {
    bool any = false;
    for (const SummaryPtr& s : mailbox.summaries) {
        if (!s->selected)
            continue;
        if (s->state != MessageState::Sendable && s->state != MessageState::Queued)
            return false;
        any = true;
    }
    return any;
}

// With an index the search runs forward and passes over other messages; without one it walks back
// from the end and stops at the first that is not unread. For read, unread, read, unread, unread,
// index 0 gives 1 and index -1 gives 3.
std::ptrdiff_t FirstNewUnread(const Mailbox& mailbox, std::ptrdiff_t firstNewIndex) {
    const auto count = static_cast<std::ptrdiff_t>(mailbox.summaries.size());
    auto unread = [&](std::ptrdiff_t i) {
        return mailbox.summaries[static_cast<std::size_t>(i)]->state == MessageState::Unread;
    };
    if (firstNewIndex >= 0) {
        for (std::ptrdiff_t i = firstNewIndex; i < count; ++i) {
            if (unread(i))
                return i;
        }
        return -1;
    }
    std::ptrdiff_t first = count;
    while (first > 0 && unread(first - 1))
        --first;
    // first still equals count when the list is empty or its last message is not unread.
    return first < count ? first : -1;
}

// ---- Opening ---------------------------------------------------------------

int OpenSelectedMessages(Mailbox& mailbox, const MessageOpener& open) {
    WaitCursor cursor;
    // Handles, not references: the pump below may delete or move any of them.
    std::vector<SummaryRef> selected;
    // The selection is fixed here, so marks changed by events during the walk do not alter which
    // messages are tried.
    for (auto it = mailbox.summaries.rbegin(); it != mailbox.summaries.rend(); ++it) {
        if ((*it)->selected)
            selected.emplace_back(*it);
    }
    int opened = 0;
    for (const SummaryRef& handle : selected) {
        // Comes before lock(), so the checks below see what the events did. Escape gives -2 even
        // when some messages have already opened.
        if (PumpMessages(true))
            return -2;
        SummaryPtr summary = handle.lock();
        if (!summary || summary->mailbox != &mailbox)
            continue;
        // opened counts successes, so the second argument stays false until one message has
        // opened, even if earlier ones failed.
        if (!open(*summary, opened > 0))
            continue;
        ++opened;
        // Looked at after open(), so a state other than Unread is kept, even one set while
        // opening.
        if (summary->state == MessageState::Unread)
            SetState(*summary, MessageState::Read);
    }
    return opened;
}

SummaryPtr NeighbourOf(const Summary& summary, Neighbour direction) {
    if (summary.mailbox == nullptr)
        return nullptr;
    std::ptrdiff_t index = IndexOfSummary(*summary.mailbox, summary);
    if (index < 0)
        return nullptr;
    index += direction == Neighbour::Next ? 1 : -1;
    const std::vector<SummaryPtr>& list = summary.mailbox->summaries;
    // Previous from the first summary gives -1 and Next from the last gives the list's size;
    // neither wraps round.
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(list.size()))
        return nullptr;
    return list[static_cast<std::size_t>(index)];
}

}  // namespace nollex
