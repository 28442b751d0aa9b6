#pragma once
// The table-of-contents file on bytes: the header and record layout and their
// encoding and decoding. Nothing here touches a file or a Mailbox, so every
// reader of tables (the mailbox, recovery, compaction, the mail check's
// journal) shares one definition of the format.
//
// A table of contents is a 104-byte header followed by `count` records of
// 218 bytes, in list order; record i begins at byte 104 + 218 * i. All
// integers are little-endian; texts are NUL-padded to their field width and
// keep at most width - 1 bytes.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "store/summary.h"

namespace nollex {

// Byte layout of the table of contents. All integers little-endian, texts
// NUL-padded to their width.
namespace toc {
constexpr std::size_t HeaderSize = 104;
constexpr std::size_t RecordSize = 218;
constexpr std::string_view CurrentVersion = "1.0a15";

// Header fields.
constexpr std::size_t VersionOffset = 0, VersionWidth = 8;
constexpr std::size_t NameOffset = 8, NameWidth = 32;
constexpr std::size_t TypeOffset = 40;
constexpr std::size_t SortOrderOffset = 42;
constexpr std::size_t NeedsCompactionOffset = 44;
constexpr std::size_t WindowRectOffset = 46;  // left, top, right, bottom
constexpr std::size_t ColumnWidthsOffset = 54, ColumnCount = 8;
constexpr std::size_t HeaderReservedOffset = 70, HeaderReservedWidth = 32;
constexpr std::size_t CountOffset = 102;  // unsigned 16-bit

// Record fields.
constexpr std::size_t RecordOffsetOffset = 0;   // signed 32-bit
constexpr std::size_t RecordLengthOffset = 4;   // signed 32-bit
constexpr std::size_t RecordSecondsOffset = 8;  // unsigned 32-bit
constexpr std::size_t RecordStateOffset = 12;
constexpr std::size_t RecordFlagsOffset = 14;
constexpr std::size_t RecordPriorityOffset = 16;
constexpr std::size_t RecordDateTextOffset = 18;  // DateTextWidth bytes
constexpr std::size_t RecordSenderOffset = 50;    // SenderWidth bytes
constexpr std::size_t RecordSubjectOffset = 114;  // SubjectWidth bytes
constexpr std::size_t RecordWindowRectOffset = 178;
constexpr std::size_t RecordReservedOffset = 186, RecordReservedWidth = 32;

[[nodiscard]] constexpr std::int64_t RecordPosition(std::size_t index) {
    return static_cast<std::int64_t>(HeaderSize + RecordSize * index);
}
}  // namespace toc

// The header's fields as stored.
struct TocHeader {
    std::string version{toc::CurrentVersion};
    std::string name;
    std::uint16_t type = 3;
    std::int16_t sortOrder = 0;
    std::uint16_t needsCompaction = 0;
    StoredRect windowRect;
    std::array<std::int16_t, toc::ColumnCount> columnWidths{-1, -1, -1, -1, -1, -1, -1, -1};
    std::uint16_t count = 0;
};

void EncodeTocHeader(const TocHeader& header, std::span<std::uint8_t, toc::HeaderSize> out);
[[nodiscard]] TocHeader DecodeTocHeader(std::span<const std::uint8_t, toc::HeaderSize> in);
void EncodeSummaryRecord(const Summary& summary, std::span<std::uint8_t, toc::RecordSize> out);
// Fills the record fields of `summary` (in-memory-only flag bits cleared).
void DecodeSummaryRecord(std::span<const std::uint8_t, toc::RecordSize> in, Summary& summary);

// Only the offset and length of a record, for the scans that check a table
// against its message file without making summaries.
struct RecordExtent {
    std::int64_t offset = 0;
    std::int64_t length = 0;
};
[[nodiscard]] RecordExtent DecodeRecordExtent(std::span<const std::uint8_t, toc::RecordSize> in);

}  // namespace nollex
