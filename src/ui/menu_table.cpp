/*
 * Holds the menu bar as constant arrays of MenuItem and hands it out through MenuBar(). The arrays
 * nest: an item of kMenuBar points with its submenu span at the array of that menu, and some items
 * there point at a further array, so a reader walks the whole bar from one span. StartLabel works
 * out the string id an item shows, reading a setting where a switch decides. An array must be
 * defined above the one that refers to it, hence kFind and kSort before kEdit.
 */
#include "ui/menu_table.h"

namespace nollex::ui {

namespace {

// A default MenuItem has Command::None, which is what separator() tests, so copying this one into
// an array makes a dividing line there.
constexpr MenuItem Separator{};

// An item that names no start is Enabled by MenuItem's default, so one that must not be usable at
// start has to say Grayed itself.
constexpr MenuItem kFile[] = {
    {.command = Command::NewTextFile},
    {.command = Command::OpenTextFile, .keys = "Ctrl+O|Ctrl+Shift+O"},
    {.command = Command::Close, .keys = "Ctrl+W|Ctrl+Shift+W", .start = Start::Grayed},
    Separator,
    {.command = Command::Save, .keys = "Ctrl+S", .start = Start::Grayed},
    {.command = Command::SaveAs, .start = Start::Grayed},
    Separator,
    {.command = Command::SendQueuedMessages, .keys = "Ctrl+T", .start = Start::Grayed},
    {.command = Command::CheckMail, .keys = "Ctrl+M|Ctrl+Shift+M"},
    {.command = Command::ImportMail},
    Separator,
    {.command = Command::PrintSetup},
    {.command = Command::Print, .keys = "Ctrl+P", .start = Start::Grayed},
    Separator,
    {.command = Command::Exit, .keys = "Ctrl+Q|Ctrl+Shift+Q"},
};

constexpr MenuItem kFind[] = {
    {.command = Command::Find, .keys = "Ctrl+F"},
    {.command = Command::FindAgain, .keys = "Ctrl+G", .start = Start::Grayed},
    {.command = Command::EnterSelection, .keys = "Ctrl+=", .start = Start::Grayed},
    Separator,
    {.command = Command::NextMenu, .keys = "Ctrl+;", .start = Start::Grayed},
    {.command = Command::NextMessage, .start = Start::Grayed},
    {.command = Command::NextMailbox, .start = Start::Grayed},
};

// Shift adds 5, so the command receives 1 to 5 or 6 to 10: Sort by Sender gives 3, or 3 + 5 = 8
// with Shift. A sixth sort with value 6 would collide with the shifted first one unless
// shiftAddsValue grew too.
constexpr MenuItem kSort[] = {
    {.command = Command::SortByStatus, .value = 1, .shiftAddsValue = 5},
    {.command = Command::SortByPriority, .value = 2, .shiftAddsValue = 5},
    {.command = Command::SortBySender, .value = 3, .shiftAddsValue = 5},
    {.command = Command::SortByDate, .value = 4, .shiftAddsValue = 5},
    {.command = Command::SortBySubject, .value = 5, .shiftAddsValue = 5},
};

// Insert Recipient has an empty submenu span, which alone would make it a plain item; filledLater
// makes hasSubmenu() true all the same. Cut, Copy and Paste name no keys because those keys belong
// to the text fields.
constexpr MenuItem kEdit[] = {
    {.command = Command::Undo, .start = Start::Grayed},
    Separator,
    {.command = Command::Cut, .start = Start::Grayed},
    {.command = Command::Copy, .start = Start::Grayed},
    {.command = Command::Paste, .start = Start::Grayed},
    {.command = Command::PasteAsQuotation, .keys = "Ctrl+'", .start = Start::Grayed},
    {.command = Command::Clear, .start = Start::Grayed},
    Separator,
    {.command = Command::SelectAll, .keys = "Ctrl+A", .start = Start::Grayed},
    {.command = Command::ShowInsertionPoint, .start = Start::Grayed},
    {.command = Command::WrapSelection, .start = Start::Grayed},
    Separator,
    {.command = Command::FinishNickname, .keys = "Ctrl+,|Ctrl+Shift+,", .start = Start::Grayed},
    {.command = Command::InsertRecipient, .start = Start::Grayed, .filledLater = true},
    Separator,
    {.command = Command::FindMenu, .submenu = kFind},
    {.command = Command::SortMenu, .start = Start::Grayed, .submenu = kSort},
};

// The mailbox tree is added after these by the mailbox directory.
constexpr MenuItem kMailbox[] = {
    {.command = Command::In, .keys = "Ctrl+I"},
    {.command = Command::Out},
    {.command = Command::Trash},
    Separator,
    {.command = Command::NewMailbox, .value = 1},
    {.command = Command::ExportMailbox, .start = Start::Grayed},
};

constexpr MenuItem kSetStatus[] = {
    {.command = Command::Unread, .value = 0, .checkable = true},
    {.command = Command::Read, .value = 1, .checkable = true},
    {.command = Command::Replied, .value = 2, .checkable = true},
    {.command = Command::Forwarded, .value = 3, .checkable = true},
    {.command = Command::Redirected, .value = 4, .checkable = true},
};

// Reply and Send Immediately change their label with a switch. Reply sets no label, so with its
// switch off it falls back to the command's own text, while Send Immediately names
// MenuQueueForDelivery for that case.
constexpr MenuItem kMessage[] = {
    {.command = Command::NewMessage, .keys = "Ctrl+N"},
    {.command = Command::Reply,
     .keys = "Ctrl+R|Ctrl+Shift+R",
     .start = Start::Grayed,
     .labelWhenOn = Str::MenuReplyToAll,
     .switchSetting = SettingId::ReplyToAll},
    {.command = Command::Forward, .start = Start::Grayed},
    {.command = Command::Redirect, .start = Start::Grayed},
    {.command = Command::SendAgain, .start = Start::Grayed},
    Separator,
    {.command = Command::NewMessageTo, .filledLater = true},
    {.command = Command::ReplyTo, .start = Start::Grayed, .filledLater = true},
    {.command = Command::ForwardTo, .start = Start::Grayed, .filledLater = true},
    {.command = Command::RedirectTo, .start = Start::Grayed, .filledLater = true},
    Separator,
    {.command = Command::SendImmediately,
     .label = Str::MenuQueueForDelivery,
     .keys = "Ctrl+E|Ctrl+Shift+E",
     .start = Start::Grayed,
     .labelWhenOn = Str::MenuSendImmediately,
     .switchSetting = SettingId::ImmediateSend},
    {.command = Command::ChangeQueueing, .start = Start::Grayed},
    Separator,
    {.command = Command::AttachDocument, .keys = "Ctrl+H", .start = Start::Grayed},
    Separator,
    {.command = Command::Delete, .keys = "Ctrl+D", .start = Start::Grayed},
    Separator,
    {.command = Command::SetStatusMenu, .start = Start::Grayed, .submenu = kSetStatus},
};

// New Mailbox is the same command as in kMailbox but passes 2 instead of 1, and its handler tells
// the two menus apart by that value.
constexpr MenuItem kTransfer[] = {
    {.command = Command::TransferToIn},           {.command = Command::TransferToOut},
    {.command = Command::TransferToTrash},        Separator,
    {.command = Command::NewMailbox, .value = 2},
};

constexpr MenuItem kSpecial[] = {
    {.command = Command::FilterMessages, .keys = "Ctrl+J", .start = Start::Grayed},
    {.command = Command::MakeNickname, .keys = "Ctrl+K"},
    Separator,
    {.command = Command::AddAsRecipient, .start = Start::Grayed},
    {.command = Command::RemoveRecipient, .filledLater = true},
    Separator,
    {.command = Command::EmptyTrash},
    {.command = Command::CompactMailboxes},
    Separator,
    {.command = Command::Configuration},
    {.command = Command::Switches},
    Separator,
    {.command = Command::ForgetPassword, .start = Start::Grayed},
    {.command = Command::ChangePassword},
};

// The list of open windows follows the last separator.
constexpr MenuItem kWindow[] = {
    {.command = Command::Cascade, .keys = "Shift+F5"},
    {.command = Command::Tile, .keys = "Shift+F4"},
    {.command = Command::ArrangeIcons},
    {.command = Command::SendToBack, .keys = "Ctrl+B", .start = Start::Grayed},
    Separator,
    {.command = Command::Filters},
    {.command = Command::Mailboxes},
    {.command = Command::Nicknames, .keys = "Ctrl+L"},
    {.command = Command::Ph, .keys = "Ctrl+U"},
    {.command = Command::Signature, .value = 1},
    {.command = Command::AlternateSignature, .value = 2},
    {.command = Command::TraceWindow},
    Separator,
};

constexpr MenuItem kHelp[] = {
    {.command = Command::Contents, .keys = "F1|Alt+F1"},
    {.command = Command::SearchForHelpOn},
    {.command = Command::HowToUseHelp},
    Separator,
    {.command = Command::AboutNollex},
};

// The Transfer menu is grayed as a whole at start, although the items of kTransfer are themselves
// enabled.
constexpr MenuItem kMenuBar[] = {
    {.command = Command::FileMenu, .submenu = kFile},
    {.command = Command::EditMenu, .submenu = kEdit},
    {.command = Command::MailboxMenu, .submenu = kMailbox},
    {.command = Command::MessageMenu, .submenu = kMessage},
    {.command = Command::TransferMenu, .start = Start::Grayed, .submenu = kTransfer},
    {.command = Command::SpecialMenu, .submenu = kSpecial},
    {.command = Command::WindowMenu, .submenu = kWindow},
    {.command = Command::HelpMenu, .submenu = kHelp},
};

}  // namespace

// The span refers to an array with static lifetime, so callers may keep it, and pointers to its
// items, for the whole run.
std::span<const MenuItem> MenuBar() {
    return kMenuBar;
}

// Both fields must be set for the switch to count; otherwise labelId() decides. For Reply, a
// nonzero ReplyToAll gives the id of MenuReplyToAll and 0 gives the id of Command::Reply. The
// setting is read at the call, so an id taken earlier does not follow a later change.
std::uint16_t StartLabel(const MenuItem& item) {
    if (item.labelWhenOn != Str{0} && item.switchSetting != SettingId{0}) {
        return GetSettingInt(item.switchSetting) != 0 ? Id(item.labelWhenOn) : item.labelId();
    }
    return item.labelId();
}

}  // namespace nollex::ui
