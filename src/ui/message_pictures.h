#pragma once
// The small pictures of the message lists and toolbars, drawn once and kept:
// the priority marks, the attachment mark and the toolbar buttons.

#include <QIcon>
#include <QPixmap>
#include <cstdint>

namespace nollex::ui {

// The mark of priorities 1-5 (priority 3 has none: a null pixmap).
[[nodiscard]] QPixmap PriorityPicture(std::uint16_t priority);
[[nodiscard]] QPixmap AttachmentPicture();

enum class ToolPicture { Trash, Reply, ReplyAll, Forward, Redirect, Print, ShowAllHeaders };
[[nodiscard]] QIcon ToolIcon(ToolPicture picture);

// The drawn circle of Unread and sendable messages, in `colour`, centred in a
// cell of this size.
constexpr int MarkSize = 11;

}  // namespace nollex::ui
