#include "ui/menu_table.h"

namespace nollex::ui {

namespace {

constexpr MenuItem Separator{};

constexpr MenuItem kFile[] = {
    {.id = 101},
    {.id = 102, .keys = "Ctrl+O|Ctrl+Shift+O"},
    {.id = 103, .keys = "Ctrl+W|Ctrl+Shift+W", .start = Start::Grayed},
    Separator,
    {.id = 104, .keys = "Ctrl+S", .start = Start::Grayed},
    {.id = 105, .start = Start::Grayed},
    Separator,
    {.id = CommandSendQueued, .keys = "Ctrl+T", .start = Start::Grayed},
    {.id = 107, .keys = "Ctrl+M|Ctrl+Shift+M"},
    Separator,
    {.id = 109},
    {.id = 110, .keys = "Ctrl+P", .start = Start::Grayed},
    Separator,
    {.id = 111, .keys = "Ctrl+Q|Ctrl+Shift+Q"},
};

constexpr MenuItem kFind[] = {
    {.id = 213, .keys = "Ctrl+F"},
    {.id = 214, .keys = "Ctrl+G", .start = Start::Grayed},
    {.id = 215, .keys = "Ctrl+=", .start = Start::Grayed},
    Separator,
    {.id = 216, .keys = "Ctrl+;", .start = Start::Grayed},
    {.id = 217, .start = Start::Grayed},
    {.id = 218, .start = Start::Grayed},
};

constexpr MenuItem kSort[] = {
    {.id = 220, .value = 1, .shiftAddsValue = 5}, {.id = 221, .value = 2, .shiftAddsValue = 5},
    {.id = 222, .value = 3, .shiftAddsValue = 5}, {.id = 223, .value = 4, .shiftAddsValue = 5},
    {.id = 224, .value = 5, .shiftAddsValue = 5},
};

constexpr MenuItem kEdit[] = {
    {.id = 201, .start = Start::Grayed},
    Separator,
    {.id = 202, .start = Start::Grayed},
    {.id = 203, .start = Start::Grayed},
    {.id = 204, .start = Start::Grayed},
    {.id = 205, .keys = "Ctrl+'", .start = Start::Grayed},
    {.id = 206, .start = Start::Grayed},
    Separator,
    {.id = 207, .keys = "Ctrl+A", .start = Start::Grayed},
    {.id = 208, .start = Start::Grayed},
    {.id = 209, .start = Start::Grayed},
    Separator,
    {.id = 210, .keys = "Ctrl+,|Ctrl+Shift+,", .start = Start::Grayed},
    {.id = 211, .start = Start::Grayed, .filledLater = true},
    Separator,
    {.id = 212, .submenu = kFind},
    {.id = 219, .start = Start::Grayed, .submenu = kSort},
};

// The mailbox tree is added after these by the mailbox directory.
constexpr MenuItem kMailbox[] = {
    {.id = 301, .keys = "Ctrl+I"}, {.id = 302}, {.id = 303}, Separator, {.id = 304, .value = 1},
};

constexpr MenuItem kSetStatus[] = {
    {.id = 417, .value = 0, .checkable = true}, {.id = 418, .value = 1, .checkable = true},
    {.id = 419, .value = 2, .checkable = true}, {.id = 420, .value = 3, .checkable = true},
    {.id = 421, .value = 4, .checkable = true},
};

constexpr MenuItem kMessage[] = {
    {.id = 401, .keys = "Ctrl+N"},
    {.id = 402,
     .keys = "Ctrl+R|Ctrl+Shift+R",
     .start = Start::Grayed,
     .labelWhenOn = 403,
     .switchSetting = SettingId::ReplyToAll},
    {.id = 404, .start = Start::Grayed},
    {.id = 405, .start = Start::Grayed},
    {.id = 406, .start = Start::Grayed},
    Separator,
    {.id = 407, .filledLater = true},
    {.id = 408, .start = Start::Grayed, .filledLater = true},
    {.id = 409, .start = Start::Grayed, .filledLater = true},
    {.id = 410, .start = Start::Grayed, .filledLater = true},
    Separator,
    {.id = 411,
     .label = 412,
     .keys = "Ctrl+E|Ctrl+Shift+E",
     .start = Start::Grayed,
     .labelWhenOn = 411,
     .switchSetting = SettingId::ImmediateSend},
    {.id = 413, .start = Start::Grayed},
    Separator,
    {.id = 414, .keys = "Ctrl+H", .start = Start::Grayed},
    Separator,
    {.id = 415, .keys = "Ctrl+D", .start = Start::Grayed},
    Separator,
    {.id = 416, .start = Start::Grayed, .submenu = kSetStatus},
};

constexpr MenuItem kTransfer[] = {
    {.id = 501}, {.id = 502}, {.id = 503}, Separator, {.id = 304, .value = 2},
};

constexpr MenuItem kSpecial[] = {
    {.id = 601, .keys = "Ctrl+J", .start = Start::Grayed},
    {.id = 602, .keys = "Ctrl+K"},
    Separator,
    {.id = 603, .start = Start::Grayed},
    {.id = 604, .filledLater = true},
    Separator,
    {.id = 605},
    {.id = 606},
    Separator,
    {.id = 607},
    {.id = 608},
    Separator,
    {.id = 609, .start = Start::Grayed},
    {.id = 610},
};

// The list of open windows follows the last separator.
constexpr MenuItem kWindow[] = {
    {.id = 701, .keys = "Shift+F5"},
    {.id = 702, .keys = "Shift+F4"},
    {.id = 703},
    {.id = 704, .keys = "Ctrl+B", .start = Start::Grayed},
    Separator,
    {.id = 705},
    {.id = 706},
    {.id = 707, .keys = "Ctrl+L"},
    {.id = 708, .keys = "Ctrl+U"},
    {.id = 709, .value = 1},
    {.id = 710, .value = 2},
    {.id = CommandTraceWindow},
    Separator,
};

constexpr MenuItem kHelp[] = {
    {.id = 801, .keys = "F1|Alt+F1"}, {.id = 802}, {.id = 803}, Separator, {.id = 804},
};

constexpr MenuItem kMenuBar[] = {
    {.id = 100, .submenu = kFile},
    {.id = 200, .submenu = kEdit},
    {.id = 300, .submenu = kMailbox},
    {.id = 400, .submenu = kMessage},
    {.id = 500, .start = Start::Grayed, .submenu = kTransfer},
    {.id = 600, .submenu = kSpecial},
    {.id = 700, .submenu = kWindow},
    {.id = 800, .submenu = kHelp},
};

}  // namespace

std::span<const MenuItem> MenuBar() {
    return kMenuBar;
}

std::uint16_t StartLabel(const MenuItem& item) {
    if (item.labelWhenOn != 0 && item.switchSetting != SettingId{0}) {
        return GetSettingInt(item.switchSetting) != 0 ? item.labelWhenOn : item.labelId();
    }
    return item.labelId();
}

}  // namespace nollex::ui
