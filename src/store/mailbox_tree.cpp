/*
 * Keeps the tree of mailboxes and folders: the map files that give names to files, the files
 * themselves, and walks over both. Lookups read a map afresh from disk and rebuild it when it is
 * missing; changes read its lines, alter them and write the whole map again. Creating, renaming
 * and moving change files before maps and undo the files when a map fails, then update loaded
 * mailboxes and tell the hooks. Recursion through folders tests for real directories and remembers
 * device and inode numbers, so links and repeated lines cannot make it loop. MailboxWalk goes
 * through the same tree one mailbox at a time, optionally starting in the middle and coming round.
 */
#include "store/mailbox_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "core/app.h"
#include "core/ascii.h"
#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/trace.h"
#include "store/compaction.h"
#include "store/dates.h"
#include "store/mailbox_file.h"

namespace nollex {

namespace {

// NUL cannot stand in this literal without ending it, so GenerateFileName tests for it separately.
constexpr std::string_view kRemovedFromFileNames = ". \t\r\n\"*+,/:;<=>?[\\]|";

// The text must be longer than the suffix: a file called just ".mbx" has no base name and does not
// match.
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() > suffix.size() &&
           EqualIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// The file name without its extension (the text from the last dot on).
std::string BaseName(std::string_view file) {
    // Cuts at the last dot, so "A.B.MBX" gives "A.B"; a name without a dot comes back whole.
    std::size_t dot = file.rfind('.');
    return std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
}

// At most `limit` bytes of `text`, never ending inside a UTF-8 sequence.
std::string CutAtCharacter(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    std::size_t end = limit;
    // text[end] is the first byte to be dropped. While it is a continuation byte the cut would
    // split a character, so it moves back to the lead byte: seven letters and a two-byte character
    // cut to 8 start at end = 8, step to 7 and keep the seven letters.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

// Map files are outside input and their file field is joined to a directory path, so a name that
// could lead out of that directory is refused here.
bool IsPlainFileName(std::string_view file) {
    if (file.empty() || file == "." || file == "..")
        return false;
    // The explicit length 3 brings the NUL into the searched set; without it the literal would end
    // at the backslash.
    return file.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// lstat does not follow links, so a symbolic link to a directory gives false. The path must come
// without a trailing slash, which would make the system resolve the link after all.
bool IsRealDirectory(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Unlike IsRealDirectory this follows symbolic links: a link to a regular message file counts as a
// mail file.
bool IsMailFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string MapPath(const std::string& directory) {
    return FindIgnoringCase(directory, GetString(Str::Descmap));
}

// Every entry name of a directory, "." and ".." excluded.
std::vector<std::string> ListDirectory(const std::string& directory) {
    // A directory that cannot be opened gives an empty list, the same as one with nothing in it.
    std::vector<std::string> names;
    struct Closer {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    std::unique_ptr<DIR, Closer> dir(opendir(directory.c_str()));
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir.get())) {
        std::string name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    // readdir has no fixed order. Sorting makes a rebuild hand out names such as "Work" and "Work
    // 2" the same way each time.
    std::sort(names.begin(), names.end());
    return names;
}

// A map as lines: the valid ones parsed, the malformed ones kept as they are.
struct MapLine {
    // Written back just when `entry` is empty; lines made from a new entry leave it blank.
    std::string raw;
    std::optional<MapEntry> entry;
};

// Missing and Failed must stay apart: a missing map may be written anew, while rewriting one that
// could not be read would lose its lines. The functions that change a map therefore stop on Failed
// alone.
enum class MapRead { Missing, Read, Failed };

MapRead ReadMapLines(const std::string& directory, std::vector<MapLine>& lines) {
    lines.clear();
    std::string path = MapPath(directory);
    if (!FileExists(path))
        return MapRead::Missing;
    BufferedFile file(4096, ReportErrors::Yes);
    if (file.Open(path, ModeRead) < 0)
        return MapRead::Failed;
    std::int64_t size = file.Size();
    if (size < 0)
        return MapRead::Failed;
    std::string text(static_cast<std::size_t>(size), '\0');
    // ReadBytes has to deliver the whole size; a short read counts as a failure, so a rewrite
    // cannot be based on half a map.
    if (size > 0 && file.ReadBytes(text.data(), text.size()) != 1)
        return MapRead::Failed;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its line feed; it then runs to the end of the text.
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Blank lines are not kept, so they vanish with the next rewrite, unlike malformed ones.
        if (!line.empty())
            lines.push_back({std::string(line), ParseMapLine(line)});
        start = end + 1;
    }
    return MapRead::Read;
}

// Nothing is escaped, so the name must be free of commas. "A,B" with file "AB.MBX" would be read
// back as name "A", file "B" and type 'A', which ParseMapLine rejects.
std::string FormatMapLine(const MapEntry& entry) {
    return FormatString(Str::MapLineFormat, entry.name.c_str(), entry.file.c_str(),
                        static_cast<int>(static_cast<char>(entry.type)));
}

// Without a faultPoint hook the step goes ahead; a hook that returns false makes the caller take
// its failure path.
bool Step(const char* name) {
    return !mailboxTreeHooks().faultPoint || mailboxTreeHooks().faultPoint(name);
}

// A return before Commit leaves the old map in force, so readers find either the old lines or the
// new ones.
bool WriteMapLines(const std::string& directory, const std::vector<MapLine>& lines) {
    if (!Step("write map"))
        return false;
    ReplacementFile out(MapPath(directory), 4096);
    if (!out.ok())
        return false;
    for (const MapLine& line : lines) {
        std::string text = line.entry ? FormatMapLine(*line.entry) : line.raw;
        text += "\r\n";
        if (out.file().WriteBytes(text) < 0)
            return false;
    }
    return out.Commit() >= 0;
}

// Where the sorted order puts a new entry: before the first valid line of a
// smaller type letter, or of the same type with a name not smaller.
std::size_t InsertPosition(const std::vector<MapLine>& lines, const MapEntry& entry) {
    // The letters run downwards, 'S' > 'M' > 'F', which puts system mailboxes first and folders
    // last. With In (S), Home (M), Work (M) and Old (F), a new mailbox "Jobs" gets index 2, before
    // Work. Malformed lines are passed over and keep their place among the others.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].entry)
            continue;
        const MapEntry& other = *lines[i].entry;
        char otherType = static_cast<char>(other.type), type = static_cast<char>(entry.type);
        if (otherType < type || (otherType == type && !(other.name < entry.name)))
            return i;
    }
    return lines.size();
}

// The result points into `lines` and is valid until that vector changes. Names are compared byte
// for byte, whatever the type of the entry.
const MapLine* FindLine(const std::vector<MapLine>& lines, std::string_view name) {
    for (const MapLine& line : lines) {
        if (line.entry && line.entry->name == name)
            return &line;
    }
    return nullptr;
}

// Must give the same order as InsertPosition, or lines added after a rebuild would land in the
// wrong place.
bool SortedBefore(const MapEntry& a, const MapEntry& b) {
    if (a.type != b.type)
        return static_cast<char>(a.type) > static_cast<char>(b.type);
    return a.name < b.name;
}

// Replaces the line of `oldName` by `entry` in one rewrite.
bool ReplaceMapping(const std::string& directory, const std::string& oldName,
                    const MapEntry& entry) {
    std::vector<MapLine> lines;
    if (ReadMapLines(directory, lines) == MapRead::Failed)
        return false;
    // The old line goes before the position is worked out, since removing it afterwards would
    // shift the lines behind it. Writing both changes at once leaves no moment when the entry has
    // no line.
    std::erase_if(lines, [&](const MapLine& l) { return l.entry && l.entry->name == oldName; });
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(InsertPosition(lines, entry)),
                 MapLine{{}, entry});
    return WriteMapLines(directory, lines);
}

// The display name of a mailbox file found without a line: the name in its
// table of contents when there is one, else its base name.
std::string NameFromToc(const std::string& directory, const std::string& file) {
    std::string toc = FindIgnoringCase(directory, BaseName(file) + ".toc");
    if (!IsMailFile(toc))
        return {};
    // Errors stay silent here: the table is just one source for a name, and the callers fall back
    // to the file name when this returns nothing.
    BufferedFile in(4096, ReportErrors::No);
    if (in.Open(toc, ModeRead) < 0)
        return {};
    char header[toc::NameOffset + toc::NameWidth] = {};
    if (in.ReadBytes(header, sizeof header) != 1)
        return {};
    std::string_view name(header + toc::NameOffset, toc::NameWidth);
    // A field without a NUL makes find return npos, and the minimum then limits the name to
    // MaxDisplayName bytes.
    name = name.substr(0, std::min(name.find('\0'), MaxDisplayName));
    return CleanDisplayName(name);
}

// "PROJECTN" -> "Projectn": the first letter as it is, the others small.
std::string NameFromBase(std::string_view file) {
    std::string name = BaseName(file);
    for (std::size_t i = 1; i < name.size(); ++i)
        name[i] = LowerAscii(name[i]);
    return CutAtCharacter(CleanDisplayName(name), MaxDisplayName);
}

// A name no entry has yet: "Work", else "Work 2", "Work 3", ... Two files
// that carry the same name must both stay reachable.
std::string UniqueName(std::string name, const std::vector<MapEntry>& entries) {
    // Checks entries of all types, because mailboxes and folders of a directory share one set of
    // names.
    auto taken = [&](const std::string& candidate) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const MapEntry& e) { return e.name == candidate; });
    };
    if (!taken(name))
        return name;
    for (int counter = 2;; ++counter) {
        std::string suffix = " " + std::to_string(counter);
        // The name gives way to the suffix so that the result stays within the limit: 31 ASCII
        // letters are cut to 29 before " 2" is added, again 31 bytes.
        std::string candidate =
            CutAtCharacter(name, MaxDisplayName - std::min(MaxDisplayName, suffix.size())) + suffix;
        if (!taken(candidate))
            return candidate;
    }
}

bool CreateEmptyFile(const std::string& path) {
    BufferedFile file(512, ReportErrors::Yes);
    if (file.Open(path, ModeReadWriteCreate) < 0)
        return false;
    // Close is checked as well, since an error may show up only there.
    return file.Close() >= 0;
}

// rename replaces an existing target without asking, so the target must be free: callers pass a
// name from GenerateFileName, or, when undoing, the old path they have just vacated. A move to
// another file system fails here and is reported like other errors.
bool RenamePath(const std::string& from, const std::string& to) {
    if (Step("rename") && rename(from.c_str(), to.c_str()) == 0)
        return true;
    Trace(TraceAlert, FormatText("rename %s -> %s: %s", from.c_str(), to.c_str(), strerror(errno)));
    (void)ErrorAlert(FormatString(Str::CouldNotRenameFileFrom, from.c_str(), to.c_str()));
    return false;
}

bool DeletePath(const std::string& path) {
    // A file that is gone already counts as deleted, so a removal that stopped half-way can be
    // repeated.
    if (unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    (void)ErrorAlert(FormatString(Str::CouldNotDeleteFileS, path.c_str()));
    return false;
}

// To be called once files and maps agree again, because the hook may read the tree at once. The
// flag marks the menus as out of date.
void TreeChanged() {
    appState().mailboxTreeChanged = true;
    if (mailboxTreeHooks().treeChanged)
        mailboxTreeHooks().treeChanged();
}

// Both sides get a trailing separator and are normalised, so different spellings of the data
// directory compare equal.
bool IsDataDirectory(const std::string& directory) {
    return NormalizePath(WithTrailingSeparator(directory)) ==
           NormalizePath(WithTrailingSeparator(dataDirectory()));
}

// The entries whose files are missing, malformed lines, and mail files of the
// directory without a line: what a rebuild would repair.
bool MapNeedsRebuild(const std::string& directory, const std::vector<MapLine>& lines) {
    std::vector<const MapEntry*> entries;
    for (const MapLine& line : lines) {
        if (!line.entry)
            return true;
        entries.push_back(&*line.entry);
    }
    for (const MapEntry* entry : entries) {
        std::string path = FindIgnoringCase(directory, entry->file);
        bool present = entry->type == EntryType::Folder ? IsRealDirectory(path) : IsMailFile(path);
        if (!present)
            return true;
    }
    for (const std::string& name : ListDirectory(directory)) {
        std::string path = directory + name;
        bool mailFile = EndsWithIgnoringCase(name, ".mbx") && IsMailFile(path);
        bool folder = EndsWithIgnoringCase(name, ".fol") && IsRealDirectory(path);
        if (!mailFile && !folder)
            continue;
        // File names are compared ignoring case, as on a lookup: "Work.mbx" on disk is covered by
        // a line naming "WORK.MBX".
        bool mapped = std::any_of(entries.begin(), entries.end(), [&](const MapEntry* e) {
            return EqualIgnoringCase(e->file, name);
        });
        if (!mapped)
            return true;
    }
    return false;
}

// Just the names are looked for; whether their files are there is the business of MapNeedsRebuild.
bool LacksSystemMailboxes(const std::vector<MapLine>& lines) {
    for (Str id : {Str::In, Str::Out, Str::Trash}) {
        if (!FindLine(lines, GetString(id)))
            return true;
    }
    return false;
}

using Visited = std::set<std::pair<dev_t, ino_t>>;

// A directory is known by its device and inode, not by its path, so two map lines that lead to the
// same folder count once. A directory that cannot be examined is treated as visited and skipped.
bool FirstVisit(const std::string& directory, Visited& visited) {
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0)
        return false;
    return visited.insert({info.st_dev, info.st_ino}).second;
}

void ScanDirectory(const std::string& directory, Visited& visited) {
    if (!FirstVisit(directory, visited))
        return;
    std::vector<MapLine> lines;
    MapRead read = ReadMapLines(directory, lines);
    if (read == MapRead::Failed)
        return;
    // Interrupted compactions are finished first, so that the check below judges the files as they
    // are left by that.
    for (const MapLine& line : lines) {
        if (line.entry && line.entry->type != EntryType::Folder) {
            FinishInterruptedCompaction(FindIgnoringCase(directory, line.entry->file));
        }
    }
    if (read == MapRead::Missing || MapNeedsRebuild(directory, lines) ||
        (IsDataDirectory(directory) && LacksSystemMailboxes(lines))) {
        (void)RebuildMap(directory);
        // The map is read again whether or not the rebuild worked. If the rewrite failed, the walk
        // still goes on with the old lines; it ends here when there is no readable map.
        if (ReadMapLines(directory, lines) != MapRead::Read)
            return;
    }
    for (const MapLine& line : lines) {
        if (!line.entry || line.entry->type != EntryType::Folder)
            continue;
        std::string folder = FolderDirectory(directory, *line.entry);
        // The trailing slash is taken off because lstat on "X.FOL/" would follow a link, while
        // "X.FOL" shows the link itself.
        if (IsRealDirectory(folder.substr(0, folder.size() - 1)))
            ScanDirectory(folder, visited);
    }
}

void MenuTreeOf(const std::string& directory, std::vector<MailboxMenuNode>& nodes,
                Visited& visited) {
    if (!FirstVisit(directory, visited))
        return;
    bool top = IsDataDirectory(directory);
    for (const MapEntry& entry : ReadMap(directory)) {
        // System mailboxes are left out in the data directory alone, where the menus have fixed
        // items for them; an S line inside a folder is listed.
        if (top && entry.type == EntryType::System)
            continue;
        MailboxMenuNode node{entry.name, directory, entry.type, entry.file, {}};
        if (entry.type == EntryType::Folder) {
            std::string folder = FolderDirectory(directory, entry);
            // A folder that is missing or a symbolic link still gets its node, with no children.
            // `visited` is shared through the recursion, so a folder met a second time stays empty
            // too.
            if (IsRealDirectory(folder.substr(0, folder.size() - 1))) {
                MenuTreeOf(folder, node.children, visited);
            }
        }
        nodes.push_back(std::move(node));
    }
}

// Moves loaded mailboxes whose files lie under `oldDirectory` to the same
// place under `newDirectory` (a folder was renamed).
void RelocateLoadedMailboxes(const std::string& oldDirectory, const std::string& newDirectory) {
    // A copy of the list, so that changes made to it by a hook do not disturb the loop.
    std::vector<MailboxPtr> loaded = loadedMailboxes();
    for (const MailboxPtr& mailbox : loaded) {
        // rfind from position 0 is a prefix test. The directories must end in '/', or "WORK.FOL"
        // would also match the files under "WORK.FOL2".
        if (mailbox->tocPath.rfind(oldDirectory, 0) != 0)
            continue;
        std::string oldToc = mailbox->tocPath;
        // Keeps what follows the folder, deeper levels included: from "/m/A.FOL/" to "/m/B.FOL/",
        // "/m/A.FOL/C.FOL/X.toc" becomes "/m/B.FOL/C.FOL/X.toc".
        std::string newToc = newDirectory + oldToc.substr(oldDirectory.size());
        (void)SetMailboxName(*mailbox, newToc, mailbox->name);
        if (mailboxTreeHooks().mailboxRenamed) {
            mailboxTreeHooks().mailboxRenamed(oldToc, newToc, mailbox->name);
        }
    }
}

}  // namespace

// One set of hooks for the whole program, made on first use; callers assign its members through
// the reference.
MailboxTreeHooks& mailboxTreeHooks() {
    static MailboxTreeHooks hooks;
    return hooks;
}

std::optional<MapEntry> ParseMapLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::size_t first = line.find(',');
    if (first == std::string_view::npos)
        return std::nullopt;
    std::size_t second = line.find(',', first + 1);
    // There must be at least one character after the second comma. Just that one is read as the
    // type: "Work,WORK.MBX,Mx" is a mailbox, and a rewrite drops the "x".
    if (second == std::string_view::npos || second + 1 >= line.size())
        return std::nullopt;
    MapEntry entry;
    entry.name = std::string(line.substr(0, first));
    entry.file = std::string(line.substr(first + 1, second - first - 1));
    char type = line[second + 1];
    if (entry.name.empty() || !IsPlainFileName(entry.file))
        return std::nullopt;
    // Names are written back through c_str(), where a NUL would cut the line short.
    if (entry.name.find('\0') != std::string::npos)
        return std::nullopt;
    if (type != 'S' && type != 'M' && type != 'F')
        return std::nullopt;
    entry.type = static_cast<EntryType>(type);
    return entry;
}

std::vector<MapEntry> ParseMapText(std::string_view text) {
    std::vector<MapEntry> entries;
    std::size_t start = 0;
    // Splits lines as ReadMapLines does but drops the malformed ones, so its result is for reading
    // and not for writing a map back.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (std::optional<MapEntry> entry = ParseMapLine(text.substr(start, end - start))) {
            entries.push_back(std::move(*entry));
        }
        start = end + 1;
    }
    return entries;
}

std::vector<MapEntry> ReadMap(const std::string& directory) {
    std::vector<MapLine> lines;
    std::vector<MapEntry> entries;
    // A missing map and one that could not be read both come back empty here. Code about to
    // rewrite a map must use ReadMapLines, which tells them apart.
    if (ReadMapLines(directory, lines) != MapRead::Read)
        return entries;
    for (MapLine& line : lines) {
        if (line.entry)
            entries.push_back(std::move(*line.entry));
    }
    return entries;
}

std::optional<MapEntry> FindMapEntry(const std::string& directory, const std::string& name) {
    // The result of the rebuild is not needed: if it fails, the map reads as empty and the name is
    // not found.
    if (!FileExists(MapPath(directory)))
        (void)RebuildMap(directory);
    for (MapEntry& entry : ReadMap(directory)) {
        // With two lines of the same name the first one wins, as in FindLine.
        if (entry.name == name)
            return std::move(entry);
    }
    return std::nullopt;
}

std::optional<std::string> MapNameToFile(const std::string& directory, const std::string& name) {
    // A mapped name without a dot stays as it is: on this file system "ABC"
    // and "ABC." are different files, and the table of contents of a name
    // without a dot is found by appending ".toc".
    std::optional<MapEntry> entry = FindMapEntry(directory, name);
    if (!entry)
        return std::nullopt;
    return entry->file;
}

std::optional<std::string> MapFileToName(const std::string& path, PathKind kind) {
    std::string full = path;
    if (kind == PathKind::Folder && !full.empty() && full.back() == '/')
        full.pop_back();
    std::size_t slash = full.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? full : full.substr(slash + 1);
    // A trailing dot is dropped from both sides, so "ABC." and "ABC" match here, although lookups
    // by name keep them apart.
    if (!file.empty() && file.back() == '.')
        file.pop_back();
    // Unlike FindMapEntry this does not rebuild a missing map; the path is then simply not mapped.
    for (MapEntry& entry : ReadMap(directory)) {
        std::string mapped = entry.file;
        if (!mapped.empty() && mapped.back() == '.')
            mapped.pop_back();
        if (EqualIgnoringCase(mapped, file))
            return std::move(entry.name);
    }
    return std::nullopt;
}

std::string GenerateFileName(const std::string& directory, std::string_view name, EntryType type) {
    std::string base;
    for (char c : name) {
        if (kRemovedFromFileNames.find(c) == std::string_view::npos && c != '\0')
            base += c;
    }
    base = CutAtCharacter(base, 8);
    if (base.empty())
        base = type == EntryType::Folder ? "FOLDER" : "MAILBOX";
    std::string extension =
        GetString(type == EntryType::Folder ? Str::FolderExtension : Str::MailboxExtension);
    std::vector<MapEntry> entries = ReadMap(directory);
    // A name is taken when its file exists, when a table of contents has its base, or when a map
    // line names it even though the file is gone. Without the last test two lines could share one
    // file.
    auto taken = [&](const std::string& candidate) {
        std::string file = candidate + extension;
        if (FileExists(FindIgnoringCase(directory, file)))
            return true;
        if (type != EntryType::Folder &&
            FileExists(FindIgnoringCase(directory, candidate + ".toc"))) {
            return true;  // an orphaned table of contents would be taken for the new one's
        }
        return std::any_of(entries.begin(), entries.end(),
                           [&](const MapEntry& e) { return EqualIgnoringCase(e.file, file); });
    };
    if (!taken(base))
        return base + extension;
    for (long counter = 1; counter < 100000000; ++counter) {
        std::string digits = std::to_string(counter);
        // The digits replace the end of the base: when "PROJECTS" is taken, 1 gives "PROJECT1" and
        // 10 gives "PROJEC10". The loop's limit keeps the digits to 8, so the subtraction cannot
        // go below zero.
        std::string candidate = CutAtCharacter(base, 8 - digits.size()) + digits;
        if (!taken(candidate))
            return candidate + extension;
    }
    // An empty result means that no name was free; callers have to treat it as a failure.
    return {};
}

std::optional<std::string> AddMapping(const std::string& directory, const std::string& name,
                                      EntryType type, FileNameChoice choice,
                                      const std::string& given) {
    std::vector<MapLine> lines;
    if (ReadMapLines(directory, lines) == MapRead::Failed)
        return std::nullopt;
    // An existing line wins over `given`, so the caller must use the returned name and not assume
    // its own was entered.
    if (const MapLine* existing = FindLine(lines, name))
        return existing->entry->file;
    MapEntry entry{
        name, choice == FileNameChoice::UseGiven ? given : GenerateFileName(directory, name, type),
        type};
    // Also catches the empty name GenerateFileName returns when it finds none free. That the file
    // exists is not checked; the callers here create or rename it first.
    if (!IsPlainFileName(entry.file))
        return std::nullopt;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(InsertPosition(lines, entry)),
                 MapLine{{}, entry});
    if (!WriteMapLines(directory, lines))
        return std::nullopt;
    return entry.file;
}

// A name that is not mapped is no error: the map is rewritten without change and the result is 1.
// A missing map is thereby created empty. The files are left alone.
int RemoveMapping(const std::string& directory, const std::string& name) {
    std::vector<MapLine> lines;
    if (ReadMapLines(directory, lines) == MapRead::Failed)
        return -1;
    std::erase_if(lines, [&](const MapLine& l) { return l.entry && l.entry->name == name; });
    return WriteMapLines(directory, lines) ? 1 : -1;
}

bool RebuildMap(const std::string& directory) {
    std::vector<MapLine> lines;
    if (ReadMapLines(directory, lines) == MapRead::Failed)
        return false;

    // Keep the lines whose files are there, each name and each file once.
    std::vector<MapEntry> entries;
    for (MapLine& line : lines) {
        if (!line.entry)
            continue;
        MapEntry& entry = *line.entry;
        std::string path = FindIgnoringCase(directory, entry.file);
        bool present = entry.type == EntryType::Folder ? IsRealDirectory(path) : IsMailFile(path);
        // The first line wins: a later one with the same name, or with the same file in another
        // case, is dropped. A file that loses its line this way can be listed again below under a
        // name of its own.
        bool duplicate = std::any_of(entries.begin(), entries.end(), [&](const MapEntry& e) {
            return e.name == entry.name || EqualIgnoringCase(e.file, entry.file);
        });
        if (present && !duplicate)
            entries.push_back(std::move(entry));
    }
    auto mapped = [&](const std::string& file) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const MapEntry& e) { return EqualIgnoringCase(e.file, file); });
    };

    if (IsDataDirectory(directory)) {
        // Comes before the listing of loose files. Otherwise an unmapped file of In, Out or Trash
        // would be entered as an ordinary mailbox.
        for (Str id : {Str::In, Str::Out, Str::Trash}) {
            std::string name = GetString(id);
            auto it = std::find_if(entries.begin(), entries.end(),
                                   [&](const MapEntry& e) { return e.name == name; });
            if (it != entries.end())
                continue;
            std::string path =
                FindIgnoringCase(directory, FormatString(Str::SystemMailboxFile, name.c_str()));
            // A file that cannot be created costs just this one entry; the others and the rest of
            // the map are still handled.
            if (!IsMailFile(path) && !CreateEmptyFile(path))
                continue;
            entries.push_back({name, FileNameOf(path), EntryType::System});
        }
    }

    // Listed after the system mailboxes were made, so their new files appear too and are passed
    // over as mapped.
    std::vector<std::string> names = ListDirectory(directory);
    for (const std::string& file : names) {
        if (!EndsWithIgnoringCase(file, ".mbx") || !IsMailFile(directory + file) || mapped(file)) {
            continue;
        }
        // Three sources in turn: the table of contents, the file name, a fixed word. UniqueName
        // then settles clashes.
        std::string name = NameFromToc(directory, file);
        if (name.empty())
            name = NameFromBase(file);
        if (name.empty())
            name = "Mailbox";
        entries.push_back({UniqueName(name, entries), file, EntryType::Mailbox});
    }
    // Folders come after mailboxes and yield to them in a clash: "WORK.FOL" beside a mailbox
    // "Work" becomes "Work 2".
    for (const std::string& file : names) {
        if (!EndsWithIgnoringCase(file, ".fol") || !IsRealDirectory(directory + file) ||
            mapped(file)) {
            continue;
        }
        std::string name = NameFromBase(file);
        if (name.empty())
            name = "Folder";
        entries.push_back({UniqueName(name, entries), file, EntryType::Folder});
    }

    // Lines kept from the old map may be in a different order, and InsertPosition relies on a
    // sorted map.
    std::stable_sort(entries.begin(), entries.end(), SortedBefore);
    std::vector<MapLine> rebuilt;
    for (MapEntry& entry : entries)
        rebuilt.push_back({{}, std::move(entry)});
    // Malformed lines were not carried into `rebuilt`; this is where they disappear.
    return WriteMapLines(directory, rebuilt);
}

// A fresh set for each scan; within one scan it is handed down through the folders.
void ScanMailboxTree(const std::string& directory) {
    Visited visited;
    ScanDirectory(WithTrailingSeparator(directory), visited);
}

bool EnsureMailbox(const std::string& directory, const std::string& name, EntryType type) {
    std::optional<MapEntry> entry = FindMapEntry(directory, name);
    // With a line there, just the file is made good, under the mapped file name. `type` matters
    // for a new line and is not compared with the old one.
    if (entry) {
        std::string path = FindIgnoringCase(directory, entry->file);
        return IsMailFile(path) || CreateEmptyFile(path);
    }
    // System mailboxes get a fixed file name built from their name, the same one RebuildMap uses,
    // so both find the same file.
    std::string file = type == EntryType::System
                           ? FileNameOf(FindIgnoringCase(
                                 directory, FormatString(Str::SystemMailboxFile, name.c_str())))
                           : GenerateFileName(directory, name, type);
    if (file.empty())
        return false;
    std::string path = directory + file;
    // The file comes before its line, so a failure in between leaves an unmapped file, which a
    // scan lists again, and no line without a file.
    if (!IsMailFile(path) && !CreateEmptyFile(path))
        return false;
    return AddMapping(directory, name, type, FileNameChoice::UseGiven, file).has_value();
}

std::string CleanDisplayName(std::string_view name) {
    std::string clean(name);
    // Each unwanted byte becomes one space and runs are not joined: " R&D,new " ends as "R D new".
    // The comparison needs the unsigned cast, or bytes of UTF-8 characters could count as negative
    // and be blanked.
    for (char& c : clean) {
        // Commas and ampersands would break the map line and the menus; line
        // ends and other control bytes (possible in a name read from a table
        // of contents) would break the line as well.
        if (c == ',' || c == '&' || static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    std::size_t first = clean.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    std::size_t last = clean.find_last_not_of(" \t");
    return clean.substr(first, last - first + 1);
}

namespace {

// The cleaned name, or none after the length message.
std::optional<std::string> EnteredName(const std::string& name) {
    std::string clean = CleanDisplayName(name);
    // Measured in bytes and after cleaning, so blanks at the ends do not count. No value means
    // that the user has seen the message; an empty string means that nothing was entered, which
    // callers treat in their own way.
    if (clean.size() > MaxDisplayName) {
        (void)ErrorAlert(GetString(Str::NameTooLong));
        return std::nullopt;
    }
    return clean;
}

}  // namespace

int CreateMailboxOrFolder(const std::string& directory, const std::string& name, CreateKind kind) {
    std::optional<std::string> clean = EnteredName(name);
    if (!clean || clean->empty())
        return -1;
    // Mailboxes and folders share the names of a directory, so a folder cannot be called like a
    // mailbox beside it.
    if (FindMapEntry(directory, *clean)) {
        (void)ErrorAlert(FormatString(Str::MailboxOrFolderExists, clean->c_str()));
        return -1;
    }
    EntryType type = kind == CreateKind::Folder ? EntryType::Folder : EntryType::Mailbox;
    std::string file = GenerateFileName(directory, *clean, type);
    std::string path = directory + file;
    if (kind == CreateKind::Folder) {
        // The folder is open to its owner alone. mkdir fails on an existing path, so a directory
        // that appeared meanwhile is not taken over.
        if (file.empty() || mkdir(path.c_str(), 0700) != 0) {
            (void)ErrorAlert(FormatString(Str::ErrorCreatingFolder, clean->c_str()));
            return -1;
        }
        std::vector<MapLine> none;
        // A new folder gets an empty map at once; without it the next lookup there would start a
        // rebuild.
        if (!WriteMapLines(path + "/", none)) {
            (void)rmdir(path.c_str());
            return -1;
        }
        // On failure the folder's map is deleted before the folder, as rmdir takes just empty
        // directories.
        if (!AddMapping(directory, *clean, type, FileNameChoice::UseGiven, file)) {
            (void)unlink(MapPath(path + "/").c_str());
            (void)rmdir(path.c_str());
            return -1;
        }
    } else {
        if (file.empty())
            return -1;
        // CreateMailboxFiles adds the extensions itself, so it gets the bare base; the name it
        // returns is the one that goes into the map.
        std::string created = CreateMailboxFiles(directory, BaseName(file), *clean);
        if (created.empty())
            return -1;
        if (!AddMapping(directory, *clean, type, FileNameChoice::UseGiven, created)) {
            (void)unlink((directory + created).c_str());
            (void)unlink(TocPathFor(directory + created).c_str());
            return -1;
        }
    }
    // Reached when files and map are both in place; the failure paths above return without
    // announcing a change.
    TreeChanged();
    return 1;
}

int RenameMailboxOrFolder(const std::string& directory, const std::string& oldName,
                          const std::string& newName) {
    std::optional<std::string> clean = EnteredName(newName);
    if (!clean)
        return -1;
    if (clean->empty())
        return 0;
    // The comparison is exact, so a change of case alone, "work" to "Work", gets through, while
    // the unchanged old name is refused as existing.
    if (FindMapEntry(directory, *clean)) {
        (void)ErrorAlert(FormatString(Str::MailboxOrFolderExists, clean->c_str()));
        return -1;
    }
    std::optional<MapEntry> entry = FindMapEntry(directory, oldName);
    if (!entry || entry->type == EntryType::System)
        return -1;

    MailboxPtr mailbox;
    if (entry->type == EntryType::Mailbox) {
        // Opened before a file is touched, so a mailbox that cannot be read stops the rename while
        // nothing has changed. The pointer is needed below to give the loaded object its new path.
        mailbox = OpenMailbox(directory, oldName, OpenScope::HeaderOnly);
        if (!mailbox)
            return -1;
    }
    // The old file still exists and is in the map, so the new name differs from it: renaming
    // "work" in "WORK.MBX" to "Work" gives the base "Work1".
    std::string newFile = GenerateFileName(directory, *clean, entry->type);
    if (newFile.empty())
        return -1;
    std::string oldPath = FindIgnoringCase(directory, entry->file);
    std::string newPath = directory + newFile;

    // Files first, then the map in one rewrite; each failure undoes what
    // went before it, so the map never names a file that is not there.
    if (!RenamePath(oldPath, newPath))
        return -1;
    std::string oldToc = TocPathFor(oldPath);
    std::string newToc = TocPathFor(newPath);
    bool tocMoved = false;
    // A mailbox without a table is renamed without one. `tocMoved` remembers this, so the undo
    // does not try to move back a file that was not there.
    if (entry->type == EntryType::Mailbox && FileExists(oldToc)) {
        if (!RenamePath(oldToc, newToc)) {
            (void)RenamePath(newPath, oldPath);
            return -1;
        }
        tocMoved = true;
    }
    // If the map cannot be written the renames are undone in reverse order, and the old line,
    // still in the map, fits again.
    if (!ReplaceMapping(directory, oldName, MapEntry{*clean, newFile, entry->type})) {
        if (tocMoved)
            (void)RenamePath(newToc, oldToc);
        (void)RenamePath(newPath, oldPath);
        return -1;
    }

    // Loaded objects and listeners hear of the change after the disk is finished, so none of the
    // undo paths above has to take back a notice.
    if (mailbox) {
        (void)SetMailboxName(*mailbox, newToc, *clean);
        if (mailboxTreeHooks().mailboxMoved)
            mailboxTreeHooks().mailboxMoved(oldPath, newPath);
        if (mailboxTreeHooks().mailboxRenamed) {
            mailboxTreeHooks().mailboxRenamed(oldToc, newToc, *clean);
        }
    } else {
        // The slashes make these prefixes for the files inside the folder; its mailboxes keep
        // their names and get new paths.
        RelocateLoadedMailboxes(oldPath + "/", newPath + "/");
        if (mailboxTreeHooks().mailboxMoved) {
            mailboxTreeHooks().mailboxMoved(oldPath + "/", newPath + "/");
        }
    }
    TreeChanged();
    return 1;
}

int MoveMailbox(const std::string& sourceDirectory, const std::string& destinationDirectory,
                const std::string& name) {
    // Also ends a move into the directory the mailbox is in already, since its own line is found
    // there.
    if (FindMapEntry(destinationDirectory, name)) {
        (void)ErrorAlert(FormatString(Str::MailboxOrFolderExists, name.c_str()));
        return -1;
    }
    std::optional<MapEntry> entry = FindMapEntry(sourceDirectory, name);
    if (!entry || entry->type != EntryType::Mailbox)
        return -1;
    MailboxPtr mailbox = OpenMailbox(sourceDirectory, name, OpenScope::HeaderOnly);
    if (!mailbox)
        return -1;
    // Chosen against the destination's files and map, so the file name can change although the
    // display name does not: "Work" becomes the base "Work1" where "WORK.MBX" exists.
    std::string newFile = GenerateFileName(destinationDirectory, name, EntryType::Mailbox);
    if (newFile.empty())
        return -1;
    std::string oldPath = FindIgnoringCase(sourceDirectory, entry->file);
    std::string newPath = destinationDirectory + newFile;
    std::string oldToc = TocPathFor(oldPath);
    std::string newToc = TocPathFor(newPath);

    // Files, then the source's line, then the destination's: a crash between
    // the two map rewrites leaves an unmapped message file in the
    // destination, which the next scan of the tree lists again.
    if (!RenamePath(oldPath, newPath))
        return -1;
    bool tocMoved = false;
    if (FileExists(oldToc)) {
        if (!RenamePath(oldToc, newToc)) {
            (void)RenamePath(newPath, oldPath);
            return -1;
        }
        tocMoved = true;
    }
    // Puts the table back first and then the message file, the reverse of the renames above. Used
    // by both map failures.
    auto undoFiles = [&] {
        if (tocMoved)
            (void)RenamePath(newToc, oldToc);
        (void)RenamePath(newPath, oldPath);
    };
    if (RemoveMapping(sourceDirectory, name) < 0) {
        undoFiles();
        return -1;
    }
    // The source's line is gone by now, so a failure here has to restore it as well as the files;
    // it returns under the old file name in its sorted place.
    if (!AddMapping(destinationDirectory, name, EntryType::Mailbox, FileNameChoice::UseGiven,
                    newFile)) {
        undoFiles();
        (void)AddMapping(sourceDirectory, name, EntryType::Mailbox, FileNameChoice::UseGiven,
                         entry->file);
        return -1;
    }
    if (mailboxTreeHooks().mailboxMoved)
        mailboxTreeHooks().mailboxMoved(oldPath, newPath);
    (void)SetMailboxName(*mailbox, newToc, name);
    if (mailboxTreeHooks().mailboxRenamed)
        mailboxTreeHooks().mailboxRenamed(oldToc, newToc, name);
    TreeChanged();
    return 1;
}

// The result ends in exactly the slash added here, which is why callers cut one character before
// testing for a link.
std::string FolderDirectory(const std::string& directory, const MapEntry& folder) {
    return FindIgnoringCase(directory, folder.file) + "/";
}

bool IsEntryEmpty(const std::string& directory, const MapEntry& entry) {
    std::string path = FindIgnoringCase(directory, entry.file);
    if (entry.type != EntryType::Folder) {
        struct stat info {};
        // A file that cannot be examined holds nothing to lose, so it counts as empty.
        return stat(path.c_str(), &info) != 0 || info.st_size == 0;
    }
    // A missing folder or a symbolic link counts as empty, since removing the entry would not
    // touch messages behind it.
    if (!IsRealDirectory(path))
        return true;
    std::string folder = path + "/";
    // Malformed lines are not among these entries; the files they stood for are found by the
    // listing below.
    if (!ReadMap(folder).empty())
        return false;
    for (const std::string& name : ListDirectory(folder)) {
        if (EndsWithIgnoringCase(name, ".mbx") || EndsWithIgnoringCase(name, ".fol"))
            return false;
    }
    return true;
}

int RemoveMailboxOrFolder(const std::string& directory, const std::string& name, EntryType type) {
    std::optional<MapEntry> entry = FindMapEntry(directory, name);
    // An unmapped name counts as removed already, so the caller can go on to take out the line.
    if (!entry)
        return 0;
    // In, Out and Trash of the data directory stay. An "S" line inside a
    // folder (a map edited by hand) is an ordinary mailbox, or its folder
    // could never be removed.
    if (entry->type == EntryType::System && IsDataDirectory(directory))
        return -1;
    std::string path = FindIgnoringCase(directory, entry->file);
    (void)type;

    if (entry->type == EntryType::Mailbox) {
        // The windows are closed before a file is touched; if one refuses, the mailbox stays whole
        // and the result is -1.
        if (MailboxPtr loaded = FindLoadedMailbox(TocPathFor(path))) {
            if (mailboxTreeHooks().closeMailboxWindows &&
                !mailboxTreeHooks().closeMailboxWindows(*loaded)) {
                return -1;
            }
            loaded->dirty = false;  // its table is about to go
            UnloadMailbox(*loaded);
        }
        if (!DeletePath(path))
            return -1;
        std::string toc = TocPathFor(path);
        return DeletePath(toc) ? 0 : -1;
    }

    // A folder that is a symbolic link: only the link goes, never what it
    // points at.
    if (!IsRealDirectory(path))
        return DeletePath(path) ? 0 : -1;
    std::string folder = path + "/";
    // Works depth first through the recursion. ReadMap returns a copy, so taking out lines does
    // not disturb the loop, and each entry's files go before its line: after a failure the map
    // still names what is left.
    auto removeEntries = [&] {
        for (const MapEntry& inner : ReadMap(folder)) {
            if (RemoveMailboxOrFolder(folder, inner.name, inner.type) < 0)
                return false;
            if (RemoveMapping(folder, inner.name) < 0)
                return false;
        }
        return true;
    };
    // The mapped entries, then the mail files dropped in by hand, which are
    // part of what the user was asked about.
    if (!removeEntries())
        return -1;
    (void)RebuildMap(folder);
    // The rebuild has given loose mail files and subfolders a line, so this second pass removes
    // them like the rest.
    if (!removeEntries())
        return -1;
    // The map is deleted after the entries, which needed it, and before rmdir, which needs an
    // empty directory.
    if (!DeletePath(MapPath(folder)))
        return -1;
    if (rmdir(path.c_str()) != 0) {
        Trace(TraceAlert, FormatText("rmdir %s: %s", path.c_str(), strerror(errno)));
        (void)ErrorAlert(FormatString(Str::CouldNotDeleteFileS, path.c_str()));
        // Whatever else was in it stays; the emptied folder is listed again.
        (void)CreateEmptyFile(MapPath(folder));
        return -1;
    }
    return 0;
}

// ---- Opening by name and the walk ------------------------------------------

MailboxPtr OpenMailbox(const std::string& directory, const std::string& name, OpenScope scope) {
    // The lookup may rebuild a missing map, so a mailbox whose map was lost can still be opened if
    // its rebuilt name is the same.
    std::optional<std::string> fileName = MapNameToFile(directory, name);
    if (!fileName) {
        ErrorAlert(FormatString(Str::CouldNotGetMapping, name.c_str()));
        return nullptr;
    }
    return OpenMailboxFile(directory, *fileName, name, scope);
}

// One open directory of the walk. The entries are a snapshot taken on entering, so later map
// changes do not move `next`; the root has depth 0.
struct MailboxWalk::Frame {
    std::string directory;
    std::vector<MapEntry> entries;
    std::size_t next = 0;
    std::size_t depth = 0;
};

namespace {

// Device and inode identify a file whatever path or map line leads to it. Links are followed; a
// missing path or one of the wrong kind gives none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> IdOf(const std::string& path,
                                                            bool regularFile) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return std::nullopt;
    if (regularFile ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode))
        return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{info.st_dev, info.st_ino};
}

}  // namespace

MailboxWalk::MailboxWalk(const std::string& root) : m_root(WithTrailingSeparator(root)) {
    restart();
}

MailboxWalk::MailboxWalk(const std::string& root, const std::string& startDirectory,
                         const std::string& startName)
    : m_root(WithTrailingSeparator(root)) {
    std::string directory = WithTrailingSeparator(startDirectory);
    for (const MapEntry& entry : ReadMap(directory)) {
        if (entry.name == startName && entry.type != EntryType::Folder) {
            // The start is kept by identity rather than by name, so it is recognised even when the
            // walk reaches it under another line. If it is not found, m_start stays empty and the
            // walk is a plain one from the root.
            m_start = IdOf(FindIgnoringCase(directory, entry.file), true);
            break;
        }
    }
    restart();
    if (m_start)
        m_phase = Phase::Seeking;
}

MailboxWalk::~MailboxWalk() = default;

// Forgets the directories, so they can be entered again, but keeps m_mailboxes: what was returned
// before a restart is not returned twice.
void MailboxWalk::restart() {
    m_stack.clear();
    m_directories.clear();
    enter(m_root, 0);
    m_rootReadable = !m_stack.empty() && FileExists(MapPath(m_root));
}

// A directory that is missing or was entered since the last restart is skipped, which ends loops
// among folders.
void MailboxWalk::enter(const std::string& directory, std::size_t depth) {
    std::optional<FileId> id = IdOf(directory, false);
    if (!id || !m_directories.insert(*id).second)
        return;
    m_stack.push_back(Frame{directory, ReadMap(directory), 0, depth});
}

// Walks depth first with m_stack in place of recursion, so it can stop after each mailbox and
// resume there. `mark` decides whether the mailbox found counts as returned.
std::optional<TreeMailbox> MailboxWalk::step(bool mark, std::optional<FileId>* found) {
    while (!m_stack.empty()) {
        Frame& frame = m_stack.back();
        if (frame.next == frame.entries.size()) {
            m_stack.pop_back();
            continue;
        }
        // The entry is copied and `next` moved on before a folder is entered: enter may push a
        // frame and so invalidate `frame`, and on the way back the walk must continue behind the
        // folder.
        MapEntry entry = frame.entries[frame.next++];
        std::string path = FindIgnoringCase(frame.directory, entry.file);
        if (entry.type == EntryType::Folder) {
            // Never through a symbolic link: it could lead anywhere, also
            // back up the tree.
            if (IsRealDirectory(path))
                enter(path + "/", frame.depth + 1);
            continue;
        }
        std::optional<FileId> id = IdOf(path, true);
        // Must come before the test of m_mailboxes. The start is in that set already and would be
        // skipped there, and the walk would go on past it.
        if (id && m_phase == Phase::Wrapped && id == m_start) {
            m_stack.clear();  // round again at the start: the round is complete
            return std::nullopt;
        }
        if (!id || m_mailboxes.count(*id) != 0)
            continue;  // gone meanwhile, or met already under another line
        if (mark)
            m_mailboxes.insert(*id);
        if (found)
            *found = id;
        return TreeMailbox{frame.directory, std::move(entry), frame.depth};
    }
    return std::nullopt;
}

// With mailboxes A, B, C, D and the start C: Seeking passes A and B and returns C, Onward returns
// D, Wrapped starts over with A and B and ends on meeting C. Without a start the walk is Onward
// from the root and then Done.
std::optional<TreeMailbox> MailboxWalk::next() {
    for (;;) {
        switch (m_phase) {
            case Phase::Seeking: {
                std::optional<FileId> id;
                // Passed over without marking, because the mailboxes before the start are still to
                // be returned after the wrap.
                std::optional<TreeMailbox> mailbox = step(false, &id);
                if (!mailbox) {
                    // The start is not in the tree (any more): one plain round.
                    m_start.reset();
                    restart();
                    m_phase = Phase::Onward;
                    continue;
                }
                // step was told not to mark, so the start is marked here; otherwise another line
                // for the same file could return it again.
                if (id == m_start) {
                    m_mailboxes.insert(*id);
                    m_phase = Phase::Onward;
                    return mailbox;
                }
                continue;
            }
            case Phase::Onward:
                if (std::optional<TreeMailbox> mailbox = step(true))
                    return mailbox;
                // A plain walk began at the root, so the end of the tree is the end of the round.
                if (!m_start) {
                    m_phase = Phase::Done;
                    continue;
                }
                // From the end of the tree round to its beginning; what was
                // returned already is skipped, so the round ends at the start.
                restart();
                m_phase = Phase::Wrapped;
                continue;
            case Phase::Wrapped: {
                if (std::optional<TreeMailbox> mailbox = step(true))
                    return mailbox;
                m_phase = Phase::Done;
                continue;
            }
            // Done is final: further calls come here again and return none.
            case Phase::Done:
                m_stack.clear();
                return std::nullopt;
        }
    }
}

std::vector<MailboxMenuNode> MailboxMenuTree() {
    return MailboxMenuTreeOf(dataDirectory());
}

// The set of visited directories lives for one call, so each menu tree is built from the maps as
// they are now.
std::vector<MailboxMenuNode> MailboxMenuTreeOf(const std::string& directory) {
    std::vector<MailboxMenuNode> nodes;
    Visited visited;
    MenuTreeOf(WithTrailingSeparator(directory), nodes, visited);
    return nodes;
}

void InstallMailboxTreeHooks() {
    // The data directory is asked for when the hook runs, not when it is installed, so a directory
    // set later is the one scanned.
    appHooks().scanMailboxTree = [] { ScanMailboxTree(dataDirectory()); };
    appHooks().formatTimeOfDay = [](std::int64_t when) { return FormatTime(when, WithDate::No); };
}

}  // namespace nollex
