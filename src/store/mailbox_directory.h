#pragma once
// The tree of mailboxes and folders. Every directory of the tree (the data
// directory and each folder, a subdirectory ending in ".FOL") holds a map
// file "descmap.pce" whose CR LF lines "name,file,type" map display names to
// 8.3 file names; the type is S (system mailbox), M (mailbox) or F (folder).
// The data directory always holds In, Out and Trash.
//
// The map files are outside input: a line without two commas, with an empty
// name, a file field that is not a plain file name (a '/', '\' or NUL in it,
// or "." / "..") or a type other than S, M and F is skipped by every reader
// the same way, kept as it stands when a map is rewritten, and dropped by the
// next rebuild, which lists the files it stood for again.
//
// Changes keep the maps truthful: files are created before their line is
// added and renamed before the lines change, and a failed later step undoes
// the earlier ones, so no line points at a missing file. Every map rewrite
// goes through a temporary file, fsync and rename.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/front_end.h"

namespace nollex {

struct Mailbox;

enum class EntryType : char { System = 'S', Mailbox = 'M', Folder = 'F' };

struct MapEntry {
    std::string name;  // display name
    std::string file;  // file name in this directory
    EntryType type = EntryType::Mailbox;
    friend bool operator==(const MapEntry&, const MapEntry&) = default;
};

// Display names are cut to this many bytes where they are entered (the
// name field of a table of contents has 32 bytes).
constexpr std::size_t MaxDisplayName = 31;

// One line of a map: the entry, or none when the line is malformed.
[[nodiscard]] std::optional<MapEntry> ParseMapLine(std::string_view line);
// The valid entries of a map text, in file order.
[[nodiscard]] std::vector<MapEntry> ParseMapText(std::string_view text);
// The valid entries of directory's map (empty when it is missing).
[[nodiscard]] std::vector<MapEntry> ReadMap(const std::string& directory);

// The display name's file in `directory`; none when it is not mapped. A
// missing map is rebuilt first. A file name without a dot is returned as it
// stands (here "ABC" and "ABC." are different files).
[[nodiscard]] std::optional<std::string> MapNameToFile(const std::string& directory,
                                                       const std::string& name);
// The entry for a display name (compared exactly), after the same rebuild.
[[nodiscard]] std::optional<MapEntry> FindMapEntry(const std::string& directory,
                                                   const std::string& name);
// The display name of a mailbox file or folder (a folder path may end in
// '/'), comparing file names ignoring case; none when it is not mapped.
enum class PathKind { File, Folder };
[[nodiscard]] std::optional<std::string> MapFileToName(const std::string& path, PathKind kind);

// A new 8.3 file name for `name` in `directory`: the display name without
// . space tab CR LF " * + , / : ; < = > ? [ \ ] |, cut to 8 bytes (never in
// the middle of a UTF-8 character), with ".MBX" or ".FOL", and a counter in
// place of its end while a file of that name (or the table of contents of
// that base, ignoring case) exists. A name of removed characters only gets
// the base "MAILBOX" or "FOLDER".
[[nodiscard]] std::string GenerateFileName(const std::string& directory, std::string_view name,
                                           EntryType type);

// Inserts the line in sorted position (types S, M, F; names in byte order)
// unless the name is mapped already. Returns the file name mapped to the
// name (the given one, a generated one, or the existing line's), or none
// when the map could not be written.
enum class FileNameChoice { Generate, UseGiven };
[[nodiscard]] std::optional<std::string> AddMapping(const std::string& directory,
                                                    const std::string& name, EntryType type,
                                                    FileNameChoice choice,
                                                    const std::string& given = {});
// 1, or -1 when the map could not be read or written.
int RemoveMapping(const std::string& directory, const std::string& name);

// Brings the map up to date with the files of the directory: keeps every
// valid line whose file is there, adds one for each "*.mbx" file and "*.fol"
// directory that has none (named from its table of contents, else from its
// base name), and in the data directory makes sure In, Out and Trash exist.
[[nodiscard]] bool RebuildMap(const std::string& directory);
// At start-up: rebuilds missing or incomplete maps through the whole tree.
// Symbolic links are never followed and no directory is visited twice.
void ScanMailboxTree(const std::string& directory);
// The mapping and the (possibly empty) message file exist afterwards.
[[nodiscard]] bool EnsureMailbox(const std::string& directory, const std::string& name,
                                 EntryType type);

// Replaces commas and ampersands by spaces and trims: the form names are
// stored in.
[[nodiscard]] std::string CleanDisplayName(std::string_view name);

// 1 on success, -1 after a message (also for an empty name, without one).
enum class CreateKind { Mailbox, Folder };
[[nodiscard]] int CreateMailboxOrFolder(const std::string& directory, const std::string& name,
                                        CreateKind kind);
// 1 renamed, 0 nothing to do (an empty new name), -1 after a message.
[[nodiscard]] int RenameMailboxOrFolder(const std::string& directory, const std::string& oldName,
                                        const std::string& newName);
// Moves a mailbox (never a folder) to another directory of the tree.
// 1 moved, -1 after a message.
[[nodiscard]] int MoveMailbox(const std::string& sourceDirectory,
                              const std::string& destinationDirectory, const std::string& name);
// Deletes a mailbox's files, or a folder with everything in it, without the
// Trash; the caller then removes the mapping. 0 on success, -1 on failure.
[[nodiscard]] int RemoveMailboxOrFolder(const std::string& directory, const std::string& name,
                                        EntryType type);
// The Remove button's question: whether the entry holds nothing (a mailbox
// with an empty or missing message file; a folder with no mapped entries and
// no mail files).
[[nodiscard]] bool IsEntryEmpty(const std::string& directory, const MapEntry& entry);

// The directory of a folder entry of `directory`, ending in '/'.
[[nodiscard]] std::string FolderDirectory(const std::string& directory, const MapEntry& folder);

// What the Mailbox and Transfer menus show: for the data directory the
// mailboxes after In, Out and Trash, then for each folder its own entries.
struct MailboxMenuNode {
    std::string name;       // display name
    std::string directory;  // the directory the entry lives in, ending in '/'
    EntryType type = EntryType::Mailbox;
    std::string file;                       // its file name in that directory
    std::vector<MailboxMenuNode> children;  // a folder's entries
};
[[nodiscard]] std::vector<MailboxMenuNode> MailboxMenuTree();
[[nodiscard]] std::vector<MailboxMenuNode> MailboxMenuTreeOf(const std::string& directory);
// A menu label that shows the name literally (ampersands doubled);
// the Transfer menu's "-> %s" form with `transfer`.
enum class MenuKind { Mailbox, Transfer };
[[nodiscard]] std::string MailboxMenuLabel(std::string_view name, MenuKind kind);

// The Mailbox (300) and Transfer (500) menus' items after their fixed ones,
// for FrontEnd::setMenuEntries. A mailbox item runs its menu's command (300
// or 500) with a value that MailboxMenuTarget turns back into the mailbox;
// each folder's submenu begins with "New..." running 304 with a value that
// NewMailboxTarget reads (1 and 2, as the fixed items carry, mean the data
// directory from the Mailbox and the Transfer menu).
struct MenuTarget {
    std::string directory;  // ending in '/'
    std::string name;
};
[[nodiscard]] std::vector<MenuEntry> MailboxMenuEntries(MenuKind kind);
// Rebuilds both menus through the front end and clears mailboxTreeChanged.
void RebuildMailboxMenus();
[[nodiscard]] std::optional<MenuTarget> MailboxMenuTarget(int value);
struct NewMailboxRequest {
    std::string directory;  // where the new mailbox goes, ending in '/'
    MenuKind from = MenuKind::Mailbox;
};
[[nodiscard]] NewMailboxRequest NewMailboxTarget(int value);

// Who else must hear of changes to the tree. Empty hooks do nothing.
struct MailboxTreeHooks {
    std::function<void()> treeChanged;  // refresh the Mailboxes window's lists
    // A mailbox's table of contents moved or was renamed (the Find window).
    std::function<void(const std::string& oldTocPath, const std::string& newTocPath,
                       const std::string& newName)>
        mailboxRenamed;
    // A message file moved to another path (the filters' transfer targets).
    std::function<void(const std::string& oldMbxPath, const std::string& newMbxPath)> mailboxMoved;
    // Close the loaded mailbox's windows as if MailboxSuperclose were on;
    // false when a window refused.
    std::function<bool(Mailbox&)> closeMailboxWindows;
    // Tests: called before each rename ("rename") and map rewrite ("write
    // map"); returning false makes that step fail.
    std::function<bool(const char* step)> faultPoint;
};
MailboxTreeHooks& mailboxTreeHooks();

// Plugs the tree scan, the menu rebuild and the regional time of day (the
// Check Mail label) into the life cycle and registers "Compac&t Mailboxes".
void InstallMailboxTreeHooks();

}  // namespace nollex
