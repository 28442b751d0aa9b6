#pragma once
// The "Attachment Converted: " lines of a received message name the files
// the decoder wrote. A line of that form can also come from the sender, so
// before a file is opened its path is resolved (links included) and must
// name a regular file inside the attachment directory, or one the user saved
// elsewhere through the save dialog (core/attachment_record.h).

#include <optional>
#include <string>
#include <string_view>

namespace nollex {

// The path after "Attachment Converted: " (line ends removed), or none when
// the line does not begin with it.
[[nodiscard]] std::optional<std::string> AttachmentLinePath(std::string_view line);

enum class AttachmentCheck {
    Ok,
    Missing,  // no readable regular file of that name
    Outside,  // outside the attachment directory, and not saved there by the user
};

struct CheckedAttachment {
    AttachmentCheck result = AttachmentCheck::Missing;
    std::string path;  // resolved, when Ok
    // A program (any execute bit) or a desktop launcher: ask before opening.
    bool needsConfirmation = false;
};

// Resolves `path` and checks it against `attachmentDirectory`.
[[nodiscard]] CheckedAttachment CheckAttachmentFile(const std::string& path,
                                                    const std::string& attachmentDirectory);

}  // namespace nollex
