#pragma once
// The store's side of incoming mail: what the mail check needs of the In
// mailbox besides appending bytes. A received line that would pass for a
// separator is recognised here; an entry longer than a mailbox entry may be
// is split into parts that each carry the whole head; the summaries of what
// was stored are made and added; and after a check that was killed, what it
// appended past the last recorded message is cut off again.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/mailbox.h"

namespace nollex {

class BufferedFile;

// A mailbox entry holds at most this many bytes; a longer message is split.
constexpr std::int64_t IncomingEntryLimit = 55296;
// A head longer than an entry is cut at the first line end after this much.
constexpr std::int64_t IncomingHeadCut = 4096;

// Whether a received line (a piece that begins a line, line end included or
// not) would be taken for the start of another message.
[[nodiscard]] bool LooksLikeSeparator(std::string_view piece);

// The In mailbox's message file and table of contents in the data
// directory; none when the map names no In.
struct InPaths {
    std::string mbx;
    std::string toc;
};
[[nodiscard]] std::optional<InPaths> InMailboxPaths();

// Splits the entry [start, end) of `file` (open for reading and writing)
// into parts of at most IncomingEntryLimit bytes that all begin with its
// separator line and head (which ends at `headEnd`). The head is never cut:
// one longer than an entry stays whole in the first part, and the later
// parts get the separator line and an empty header (`headInFirstOnly`).
// The file is rewritten in place from the last part backwards; `end`
// becomes the new end and `starts` the parts' offsets. The number of parts,
// or -1.
[[nodiscard]] int SplitIncomingEntry(BufferedFile& file, std::int64_t start, std::int64_t headEnd,
                                     std::int64_t& end, std::vector<std::int64_t>& starts,
                                     bool& headInFirstOnly);

// Ends the summary's subject with " k/n" (within its field): the part
// `part` of a message split into `parts` entries.
void MarkPartOfParts(Summary& summary, int part, int parts);

// One summary per stored entry (the parts of a split message get "k/n"
// after their subjects), added to `in` and to `added`. With
// `headInFirstOnly` the later parts' summaries are the first part's. 1, or -1.
[[nodiscard]] int AddIncomingSummaries(Mailbox& in, const std::vector<std::int64_t>& starts,
                                       std::int64_t end, bool attachments, bool headInFirstOnly,
                                       std::vector<SummaryPtr>& added);

// After a killed check that began appending at `appendStart`: the offsets
// of the messages In's table of contents records. What was appended past
// the last recorded message is cut off again (its table is touched so the
// next open does not take it for a stale one). None when In cannot be read.
[[nodiscard]] std::optional<std::set<std::int64_t>> CutBackInterruptedAppend(
    std::int64_t appendStart);

}  // namespace nollex
