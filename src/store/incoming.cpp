#include "store/incoming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/trace.h"
#include "store/dates.h"
#include "store/mailbox_tree.h"
#include "store/summary.h"

namespace nollex {

namespace {

// The separator test of the message store looks at this much of a line.
constexpr std::size_t kSeparatorWindow = 512;

std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

// The offsets of the records of a table of contents read straight from its
// file, and the end of the last message they cover; none when the file is
// missing or not whole.
struct TocCoverage {
    std::set<std::int64_t> offsets;
    std::int64_t end = 0;
};

std::optional<TocCoverage> ReadTocCoverage(const std::string& path) {
    BufferedFile file(64 * 1024, ReportErrors::No);
    if (file.Open(path, ModeRead) < 0)
        return std::nullopt;
    std::array<std::uint8_t, toc::HeaderSize> header{};
    if (file.ReadBytes(header.data(), header.size()) != 1)
        return std::nullopt;
    TocHeader decoded = DecodeTocHeader(header);
    if (file.Size() != toc::RecordPosition(decoded.count))
        return std::nullopt;
    TocCoverage coverage;
    std::array<std::uint8_t, toc::RecordSize> record{};
    for (std::size_t i = 0; i < decoded.count; ++i) {
        if (file.ReadBytes(record.data(), record.size()) != 1)
            return std::nullopt;
        Summary summary;
        DecodeSummaryRecord(record, summary);
        coverage.offsets.insert(summary.offset);
        coverage.end = std::max(coverage.end, summary.offset + summary.length);
    }
    return coverage;
}

}  // namespace

bool LooksLikeSeparator(std::string_view piece) {
    std::string_view line = WithoutLineEnd(piece);
    return IsSeparatorLine(line) || IsSeparatorLine(line.substr(0, kSeparatorWindow));
}

std::optional<InPaths> InMailboxPaths() {
    std::optional<std::string> file = MapNameToFile(dataDirectory(), GetString(Str::In));
    if (!file)
        return std::nullopt;
    InPaths paths;
    paths.mbx = FindIgnoringCase(dataDirectory(), *file);
    paths.toc = TocPathFor(paths.mbx);
    return paths;
}

int SplitIncomingEntry(BufferedFile& file, std::int64_t start, std::int64_t headEnd,
                       std::int64_t& end, std::vector<std::int64_t>& starts,
                       bool& headInFirstOnly) {
    // The start of the line after the first line end at or after `from`.
    auto nextLineStart = [&](std::int64_t from) -> std::int64_t {
        if (from >= end)
            return end;
        if (file.Seek(from) < 0)
            return -1;
        std::int64_t position = from;
        std::string line;
        while (position < end) {
            std::int64_t consumed = file.ReadLine(line, 64 * 1024);
            if (consumed < 0)
                return -1;
            if (consumed == 0)
                return end;
            position += consumed;
            if (file.lastLineEnded())
                return std::min(position, end);
        }
        return end;
    };

    // The head is never cut: a header line moved into a body would be read
    // as text, and the fields after it lost. A head that does not fit an
    // entry stays whole in the first part alone; the later parts then begin
    // with the separator line and an empty header, and their summaries are
    // taken from the first (AddIncomingSummaries).
    const std::int64_t bodyStart = headEnd;
    headInFirstOnly = headEnd - start > IncomingEntryLimit;
    std::string head;
    if (headInFirstOnly) {
        // The separator line is short; its line end comes within the first
        // bytes of the head.
        std::string first(static_cast<std::size_t>(std::min<std::int64_t>(512, headEnd - start)),
                          '\0');
        if (file.Seek(start) < 0 || file.ReadBytes(first.data(), first.size()) != 1)
            return -1;
        std::size_t lineEnd = first.find('\n');
        if (lineEnd == std::string::npos)
            return -1;
        head = first.substr(0, lineEnd + 1) + "\r\n";  // and the later parts' empty header
    } else {
        head.resize(static_cast<std::size_t>(bodyStart - start));
        if (file.Seek(start) < 0 || file.ReadBytes(head.data(), head.size()) != 1)
            return -1;
    }
    const std::int64_t headLength = static_cast<std::int64_t>(head.size());
    const std::int64_t firstHeadLength = bodyStart - start;

    const std::int64_t bodyLength = end - bodyStart;
    // A head nearly as long as an entry still leaves some room per part.
    const std::int64_t room =
        headInFirstOnly ? IncomingEntryLimit - headLength
                        : std::max<std::int64_t>(IncomingEntryLimit - headLength, IncomingHeadCut);
    std::int64_t parts = (bodyLength + room - 1) / room;
    if (parts < 1)
        parts = 1;
    const std::int64_t slice = bodyLength / parts;
    std::vector<std::int64_t> cuts{bodyStart};
    for (std::int64_t k = 1; k < parts; ++k) {
        std::int64_t cut = nextLineStart(cuts.back() + slice);
        if (cut < 0)
            return -1;
        if (cut >= end)
            break;
        cuts.push_back(cut);
    }
    cuts.push_back(end);
    const std::size_t n = cuts.size() - 1;

    // Part k starts after the first part's head, the k - 1 copies of the
    // later parts' head and the body before its cut.
    starts.assign(n, 0);
    starts[0] = start;
    for (std::size_t k = 1; k < n; ++k) {
        starts[k] = start + firstHeadLength + static_cast<std::int64_t>(k - 1) * headLength +
                    (cuts[k] - bodyStart);
    }
    // Every part moves towards the end, the later ones further, so working
    // backwards never overwrites a byte before it was moved. The first part
    // stays where it is.
    for (std::size_t k = n; k-- > 1;) {
        const std::int64_t sliceStart = cuts[k];
        const std::int64_t sliceEnd = cuts[k + 1];
        const std::int64_t target = starts[k] + headLength;
        if (sliceEnd > sliceStart && target != sliceStart &&
            file.ShiftRange(sliceStart, sliceEnd - 1, target - 1) < 0)
            return -1;
        if (file.Seek(starts[k]) < 0 ||
            file.WriteBytes(head) != static_cast<std::int64_t>(head.size()))
            return -1;
    }
    end = n == 1 ? end : starts.back() + headLength + (cuts[n] - cuts[n - 1]);
    if (file.Flush() < 0 || file.Seek(end) != end)
        return -1;
    return static_cast<int>(n);
}

void MarkPartOfParts(Summary& summary, int part, int parts) {
    std::string suffix = FormatString(Str::PartOfParts, part, parts);
    std::string_view subject = CutToField(summary.subject, SubjectWidth);
    std::size_t keep = SubjectWidth - 1 - suffix.size();
    summary.subject = std::string(subject.substr(0, std::min(subject.size(), keep))) + suffix;
}

int AddIncomingSummaries(Mailbox& in, const std::vector<std::int64_t>& starts, std::int64_t end,
                         bool attachments, bool headInFirstOnly, std::vector<SummaryPtr>& added) {
    BufferedFile reader(16 * 1024);
    if (reader.Open(in.mbxPath, ModeRead) < 0)
        return -1;
    const int parts = static_cast<int>(starts.size());
    std::string firstSubject;
    for (int k = 0; k < parts; ++k) {
        const std::int64_t offset = starts[static_cast<std::size_t>(k)];
        const std::int64_t next = k + 1 < parts ? starts[static_cast<std::size_t>(k) + 1] : end;
        SummaryPtr summary = NewSummary(&in);
        if (k > 0 && headInFirstOnly) {
            // The later parts have no header of their own: they are the
            // first part's message, and say so in the list.
            const Summary& first = *added[added.size() - static_cast<std::size_t>(k)];
            summary->seconds = first.seconds;
            summary->state = first.state;
            summary->flags = first.flags;
            summary->priority = first.priority;
            summary->dateText = first.dateText;
            summary->sender = first.sender;
            summary->subject = firstSubject;
        } else {
            MessageScanner scanner(reader, offset);
            if (scanner.next(*summary, false) < 0)
                return -1;
            if (k == 0)
                firstSubject = summary->subject;
        }
        // The summary covers the whole entry, even when a line inside looked
        // like a separator to the scanner.
        summary->offset = offset;
        summary->length = next - offset;
        if (parts > 1)
            MarkPartOfParts(*summary, k + 1, parts);
        if (attachments)
            summary->flags |= FlagHasAttachments;
        in.sortOrder = 0;
        AddSummary(in, summary);
        added.push_back(summary);
    }
    in.totalSize = end;
    in.wastedSize = in.totalSize - in.usedSize;
    in.needsCompaction = in.wastedSize != 0;
    return 1;
}

std::optional<std::set<std::int64_t>> CutBackInterruptedAppend(std::int64_t appendStart) {
    std::optional<InPaths> in = InMailboxPaths();
    if (!in)
        return std::nullopt;
    std::set<std::int64_t> stored;
    if (MailboxPtr loaded = FindLoadedMailbox(in->toc); loaded && loaded->summariesLoaded) {
        for (const SummaryPtr& summary : loaded->summaries)
            stored.insert(summary->offset);
        return stored;
    }
    std::optional<TocCoverage> coverage = ReadTocCoverage(in->toc);
    if (!coverage)
        return std::nullopt;
    // What the interrupted check appended past the last recorded message
    // has no record: the server still has it, so it goes, and the table of
    // contents matches the message file again (its time is brought forward
    // so the next open does not take it for a stale one).
    std::int64_t keep = std::max(appendStart, coverage->end);
    struct stat info {};
    if (::stat(in->mbx.c_str(), &info) == 0 && info.st_size > keep) {
        Trace(TraceTocCheck,
              FormatText("%s: cut back from %lld to %lld after a killed check", in->mbx.c_str(),
                         static_cast<long long>(info.st_size), static_cast<long long>(keep)));
        if (::truncate(in->mbx.c_str(), keep) == 0)
            (void)::utimensat(AT_FDCWD, in->toc.c_str(), nullptr, 0);
    }
    return std::move(coverage->offsets);
}

}  // namespace nollex
