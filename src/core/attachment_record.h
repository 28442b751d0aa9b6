#pragma once
// The attachment files the user saved through the save dialog, wherever they
// chose to put them. An "Attachment Converted: " line can come from a
// sender too, so a file is opened from one only inside the attachment
// directory, or when this record shows that the program itself wrote it.
//
// The record is "attsaved.pce" in the mail directory: one resolved path a
// line (CR LF), the most recent last, at most RecordLimit of them; it is
// rewritten through a temporary file, fsynced and renamed.

#include <string>

namespace nollex {

inline constexpr std::size_t SavedAttachmentRecordLimit = 2000;

// Adds `path` (resolved; it must exist) to the record. 1, or -1 when the
// record could not be written (traced; the file itself is kept).
[[nodiscard]] int RecordSavedAttachment(const std::string& path);

// Whether the record names `resolvedPath` exactly.
[[nodiscard]] bool IsRecordedAttachment(const std::string& resolvedPath);

}  // namespace nollex
