/*
 * Turns mailbox headers and summaries into fixed-size byte blocks and back, placing each field at
 * a constant offset so that neither struct padding nor the machine's byte order reaches the disk.
 * The small integer, text and rectangle helpers do the byte work; the encoders and decoders pair
 * fields with offsets, so a change on one side needs its mirror on the other. An encoder clears
 * its whole block before filling it, which leaves the reserved bytes zero. No state is kept
 * between calls and no error is returned.
 */
#include "store/toc_format.h"

#include <cstring>

namespace nollex {

namespace {

// Little-endian fields.
void Put16(std::uint8_t* at, std::uint16_t value) {
    // The cast keeps the low byte: 0x1234 is stored as 34 12.
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}
std::uint16_t Get16(const std::uint8_t* at) {
    // Both bytes are promoted to int before the shift, so the high byte is not lost, and the sum
    // fits 16 bits.
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
std::uint32_t Get32(const std::uint8_t* at) {
    // Each byte is widened to unsigned first; a top byte of 0x80 or more, shifted as an int, would
    // run into the sign bit.
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// A text field: at most width - 1 bytes, NUL-padded.
void PutText(std::uint8_t* at, std::size_t width, std::string_view text) {
    // Clearing the full width supplies the terminator and the padding, so nothing of an earlier
    // text stays behind a shorter one.
    std::memset(at, 0, width);
    text = CutToField(text, width);
    std::memcpy(at, text.data(), text.size());
}
std::string GetText(const std::uint8_t* at, std::size_t width) {
    // The search is bounded by the width, so a field without a NUL does not run on into the next
    // one: 8 full bytes give 7 characters.
    const void* nul = std::memchr(at, 0, width);
    std::size_t length = nul != nullptr
                             ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - at)
                             : width - 1;  // unterminated: keep what the field may hold
    return std::string(reinterpret_cast<const char*>(at), length);
}

void PutRect(std::uint8_t* at, const StoredRect& rect) {
    // Coordinates may be negative: -1 goes out as FF FF, and the signed cast in GetRect turns that
    // back into -1.
    Put16(at, static_cast<std::uint16_t>(rect.left));
    Put16(at + 2, static_cast<std::uint16_t>(rect.top));
    Put16(at + 4, static_cast<std::uint16_t>(rect.right));
    Put16(at + 6, static_cast<std::uint16_t>(rect.bottom));
}
StoredRect GetRect(const std::uint8_t* at) {
    return StoredRect{
        static_cast<std::int16_t>(Get16(at)), static_cast<std::int16_t>(Get16(at + 2)),
        static_cast<std::int16_t>(Get16(at + 4)), static_cast<std::int16_t>(Get16(at + 6))};
}

}  // namespace

void EncodeTocHeader(const TocHeader& header, std::span<std::uint8_t, toc::HeaderSize> out) {
    std::uint8_t* at = out.data();
    std::memset(at, 0, toc::HeaderSize);
    PutText(at + toc::VersionOffset, toc::VersionWidth, header.version);
    PutText(at + toc::NameOffset, toc::NameWidth, header.name);
    Put16(at + toc::TypeOffset, header.type);
    Put16(at + toc::SortOrderOffset, static_cast<std::uint16_t>(header.sortOrder));
    Put16(at + toc::NeedsCompactionOffset, header.needsCompaction);
    PutRect(at + toc::WindowRectOffset, header.windowRect);
    for (std::size_t i = 0; i < toc::ColumnCount; ++i) {
        // Two bytes a column: column 7 lands at 54 + 14 = 68 and ends just before the reserved
        // bytes at 70.
        Put16(at + toc::ColumnWidthsOffset + 2 * i,
              static_cast<std::uint16_t>(header.columnWidths[i]));
    }
    Put16(at + toc::CountOffset, header.count);
}

// The span's fixed size replaces a length check. Values come back as stored, so judging the
// version or the count is left to the caller.
TocHeader DecodeTocHeader(std::span<const std::uint8_t, toc::HeaderSize> in) {
    const std::uint8_t* at = in.data();
    TocHeader header;
    header.version = GetText(at + toc::VersionOffset, toc::VersionWidth);
    header.name = GetText(at + toc::NameOffset, toc::NameWidth);
    header.type = Get16(at + toc::TypeOffset);
    header.sortOrder = static_cast<std::int16_t>(Get16(at + toc::SortOrderOffset));
    header.needsCompaction = Get16(at + toc::NeedsCompactionOffset);
    header.windowRect = GetRect(at + toc::WindowRectOffset);
    for (std::size_t i = 0; i < toc::ColumnCount; ++i) {
        header.columnWidths[i] =
            static_cast<std::int16_t>(Get16(at + toc::ColumnWidthsOffset + 2 * i));
    }
    header.count = Get16(at + toc::CountOffset);
    return header;
}

void EncodeSummaryRecord(const Summary& summary, std::span<std::uint8_t, toc::RecordSize> out) {
    std::uint8_t* at = out.data();
    std::memset(at, 0, toc::RecordSize);
    // Offset and length are narrowed to 32 bits and read back as signed, so a value above 2^31 - 1
    // would return negative.
    Put32(at + toc::RecordOffsetOffset, static_cast<std::uint32_t>(summary.offset));
    Put32(at + toc::RecordLengthOffset, static_cast<std::uint32_t>(summary.length));
    // A time outside the unsigned 32-bit range is stored as 0 (no date)
    // rather than wrapped into a wrong one.
    std::uint32_t seconds = (summary.seconds > 0 && summary.seconds <= 0xFFFFFFFFLL)
                                ? static_cast<std::uint32_t>(summary.seconds)
                                : 0;
    Put32(at + toc::RecordSecondsOffset, seconds);
    Put16(at + toc::RecordStateOffset, static_cast<std::uint16_t>(summary.state));
    // Bits that have meaning only in memory are masked here and again when decoding, so a table
    // that carries them cannot switch them on.
    Put16(at + toc::RecordFlagsOffset,
          static_cast<std::uint16_t>(summary.flags & ~FlagsInMemoryOnly));
    Put16(at + toc::RecordPriorityOffset, summary.priority);
    PutText(at + toc::RecordDateTextOffset, DateTextWidth, summary.dateText);
    PutText(at + toc::RecordSenderOffset, SenderWidth, summary.sender);
    PutText(at + toc::RecordSubjectOffset, SubjectWidth, summary.subject);
    PutRect(at + toc::RecordWindowRectOffset, summary.windowRect);
}

// Writes into an existing summary and leaves what the record does not hold, such as the selection,
// the window and the owning mailbox, as it was.
void DecodeSummaryRecord(std::span<const std::uint8_t, toc::RecordSize> in, Summary& summary) {
    const std::uint8_t* at = in.data();
    summary.offset = static_cast<std::int32_t>(Get32(at + toc::RecordOffsetOffset));
    summary.length = static_cast<std::int32_t>(Get32(at + toc::RecordLengthOffset));
    // Widened from unsigned, so a time at or above 2^31 stays positive.
    summary.seconds = Get32(at + toc::RecordSecondsOffset);
    summary.state = static_cast<MessageState>(Get16(at + toc::RecordStateOffset));
    summary.flags =
        static_cast<std::uint16_t>(Get16(at + toc::RecordFlagsOffset) & ~FlagsInMemoryOnly);
    summary.priority = Get16(at + toc::RecordPriorityOffset);
    summary.dateText = GetText(at + toc::RecordDateTextOffset, DateTextWidth);
    summary.sender = GetText(at + toc::RecordSenderOffset, SenderWidth);
    summary.subject = GetText(at + toc::RecordSubjectOffset, SubjectWidth);
    summary.windowRect = GetRect(at + toc::RecordWindowRectOffset);
}

// Reads the two fields as DecodeSummaryRecord does but builds no strings. The sign is kept in the
// wider type, so a negative offset stays visible to the caller.
RecordExtent DecodeRecordExtent(std::span<const std::uint8_t, toc::RecordSize> in) {
    const std::uint8_t* at = in.data();
    return {static_cast<std::int32_t>(Get32(at + toc::RecordOffsetOffset)),
            static_cast<std::int32_t>(Get32(at + toc::RecordLengthOffset))};
}

}  // namespace nollex
