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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/mailbox_file.h"

namespace nollex {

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

// The tree as the Mailbox and Transfer menus show it (src/ui builds them):
// for the data directory the mailboxes after In, Out and Trash, then for each
// folder its own entries.
struct MailboxMenuNode {
    std::string name;       // display name
    std::string directory;  // the directory the entry lives in, ending in '/'
    EntryType type = EntryType::Mailbox;
    std::string file;                       // its file name in that directory
    std::vector<MailboxMenuNode> children;  // a folder's entries
};
[[nodiscard]] std::vector<MailboxMenuNode> MailboxMenuTree();
[[nodiscard]] std::vector<MailboxMenuNode> MailboxMenuTreeOf(const std::string& directory);
// Opens the mailbox called `name` in `directory` (ending in '/'), asking the
// directory's map for its file name (mailbox_file.h opens it). Shows "Could
// not get mapping for mailbox %s." and returns none when the name is not
// mapped.
[[nodiscard]] MailboxPtr OpenMailbox(const std::string& directory, const std::string& name,
                                     OpenScope scope = OpenScope::Full);

// A mailbox as the walk over the tree finds it.
struct TreeMailbox {
    std::string directory;  // ending in '/'
    MapEntry entry;         // its line in that directory's map (type S or M)
    std::size_t depth = 0;  // 0 in the directory the walk began in
};

// The one walk over the mailboxes of the tree, shared by compaction of the
// whole tree, Find and the filters: depth first in the order of the maps,
// entering each folder where its line stands. It starts at the root's first
// mailbox, or at a given mailbox, and then wraps round from the end of the
// tree to its beginning; either way it visits every mailbox at most once
// and stops after one full round.
//
// It is iterative and reads each map when it enters the directory, so it is
// safe on hostile and changing trees: folders that are symbolic links are not
// entered, no directory and no message file is visited twice (a loop of
// links, a folder listed twice, a mailbox moved during the walk), an entry
// whose file is gone when its turn comes is skipped, and a missing or
// unreadable map is an empty directory. The walk never changes a map.
class MailboxWalk {
public:
    // From the root's first mailbox to its last.
    explicit MailboxWalk(const std::string& root);
    // From the mailbox `startName` of `startDirectory` (included) round to
    // the one before it. When that mailbox is not in the tree, the walk is
    // an ordinary one from the root's first mailbox.
    MailboxWalk(const std::string& root, const std::string& startDirectory,
                const std::string& startName);
    ~MailboxWalk();
    MailboxWalk(const MailboxWalk&) = delete;
    MailboxWalk& operator=(const MailboxWalk&) = delete;

    // The next mailbox, or none when the round is complete.
    [[nodiscard]] std::optional<TreeMailbox> next();
    // Whether the root's map could be read (false: an empty or missing tree).
    [[nodiscard]] bool rootReadable() const { return m_rootReadable; }

private:
    struct Frame;
    using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    void enter(const std::string& directory, std::size_t depth);
    void restart();
    // The next mailbox of this pass in tree order that was not returned yet;
    // `mark`: count it as returned.
    std::optional<TreeMailbox> step(bool mark, std::optional<FileId>* id = nullptr);

    std::string m_root;
    std::optional<FileId> m_start;  // the start mailbox's message file
    std::vector<Frame> m_stack;
    std::set<FileId> m_directories;  // entered in this pass
    std::set<FileId> m_mailboxes;    // returned so far
    enum class Phase { Seeking, Onward, Wrapped, Done } m_phase = Phase::Onward;
    bool m_rootReadable = false;
};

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

// Plugs the tree scan and the regional time of day (the Check Mail label)
// into the life cycle.
void InstallMailboxTreeHooks();

}  // namespace nollex
