#pragma once
// The address book: nicknames, each a short name standing for an addresses
// text (addresses or other nicknames) with a free notes text, and the
// recipient list of names the user wants at hand.
//
// The database is two files of the mail directory:
//
//   NNDBASE.TXT  blocks, one or two per nickname, in save order:
//                  <name>            header line
//                  >first line       the addresses, each line behind ">"
//                  >second line
//                  <name>            the same header again, only when there are notes
//                  >notes
//   NNDBASE.TOC  per nickname: the name, CR LF, then four little-endian
//                32-bit values: addresses offset and length, notes offset
//                and length (offset -1: no block). An offset is that of the
//                first body byte; a length counts the text without the ">"s.
//
// Only the index is read to list the names; a nickname's texts are read from
// NNDBASE.TXT when it is first needed. An index that does not fit the text
// file (older than it, a name line that is not followed by the header of the
// same name, an offset past the end) is rebuilt from the text file, never
// used to read. A text file in the old line format ("alias NAME addresses",
// "note NAME text") is converted on first use and kept as NNDBASE.BAK.
//
// Both files are rewritten through a temporary file in the mail directory,
// synced and renamed, the text file first: a crash between the two leaves
// an index older than the text, which is rebuilt at the next start.
//
// Names are compared with only A-Z folded to a-z.
//
// Results follow the program's convention: 1 success, -1 failure (reported).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nollex {

struct Nickname {
    std::string name;
    std::optional<std::string> notes;      // absent until loaded
    std::optional<std::string> addresses;  // absent until loaded
    bool onRecipientList = false;
    bool expanding = false;  // transient mark of an expansion
    std::int32_t notesOffset = -1;
    std::int32_t addressesOffset = -1;
    std::int32_t notesLength = 0;
    std::int32_t addressesLength = 0;

    [[nodiscard]] bool loaded() const { return addresses.has_value(); }
};
using NicknamePtr = std::shared_ptr<Nickname>;

// The key names are compared by: the name with A-Z folded to a-z.
[[nodiscard]] std::string NicknameKey(std::string_view name);
[[nodiscard]] bool SameNicknameName(std::string_view a, std::string_view b);

// Whether a name may be entered: not empty, no blank at either end, no comma.
[[nodiscard]] bool ValidNicknameName(std::string_view name);

enum class NicknameFile { Text, Index, Backup, Recipients };

class NicknameDatabase {
public:
    // `directory` ends in '/'.
    explicit NicknameDatabase(std::string directory);

    [[nodiscard]] const std::string& directory() const { return m_directory; }
    [[nodiscard]] std::string pathOf(NicknameFile file) const;

    // At start-up: creates an empty NNDBASE.TXT when there is none (-1 then,
    // else 0) and rebuilds the index when it is missing or stale.
    int CheckFiles();
    // Reads the index unless it is loaded: 1, or -1 with an empty list when it
    // could not be opened (reported). A damaged index is rebuilt instead.
    int LoadIndex();
    [[nodiscard]] bool indexLoaded() const { return m_indexLoaded; }
    // Forgets the list and every edit made to it: the next LoadIndex reads
    // the index again.
    void Unload();
    // Rebuilds the list and the index from NNDBASE.TXT (converting the old
    // line format). Every record held before is discarded.
    void RebuildIndex();
    // Reads the texts of one record: 1, or -1 when the index did not fit the
    // text file; the database was then rebuilt and `record` is no longer in
    // the list (the caller says so to the user, with the name it kept).
    int LoadTexts(Nickname& record);
    // Writes NNDBASE.TXT and NNDBASE.TOC with the records in `order` (every
    // record of the list when empty). -1 keeps the old files: a record's
    // texts could not be read (the database was then rebuilt) or a file
    // could not be written.
    int Save(const std::vector<NicknamePtr>& order = {});

    [[nodiscard]] const std::vector<NicknamePtr>& list() const { return m_list; }
    // Bumped whenever the list is replaced (loading the index, a rebuild), so
    // a view that keeps records knows they are gone.
    [[nodiscard]] std::uint64_t generation() const { return m_generation; }

    [[nodiscard]] NicknamePtr Find(std::string_view name) const;
    // A new record (texts empty and loaded) appended to the list; none when
    // a nickname of that name exists.
    NicknamePtr Add(std::string_view name, std::string_view addresses = {},
                    std::string_view notes = {});
    // false when another nickname has the new name.
    bool Rename(Nickname& record, std::string_view name);
    bool Remove(std::string_view name);
    void SetAddresses(Nickname& record, std::string_view addresses);
    void SetNotes(Nickname& record, std::string_view notes);
    // The addresses text of a nickname, loading it when needed; none when
    // there is no such nickname or it could not be read.
    [[nodiscard]] std::optional<std::string> AddressesOf(std::string_view name);

    // Replaces the list (tests and the importers) and marks it loaded.
    void SetList(std::vector<NicknamePtr> list);

private:
    std::string m_directory;
    std::vector<NicknamePtr> m_list;
    std::unordered_map<std::string, std::size_t> m_byKey;  // first record of each key
    bool m_indexLoaded = false;
    std::uint64_t m_generation = 0;

    [[nodiscard]] bool IndexStale() const;
    int LoadTextsFrom(Nickname& record, std::string_view window, std::int64_t windowStart);
    void Reindex();
    void ReplaceList(std::vector<NicknamePtr> list);
    [[nodiscard]] bool IndexFitsText(const std::vector<NicknamePtr>& list,
                                     std::int64_t textSize) const;
    int WriteFiles(const std::vector<NicknamePtr>& order, std::string_view backup);
};

// The program's database, in the data directory (made on first use).
NicknameDatabase& nicknameDatabase();
// Tests and the batch front end: a database in another directory.
void ResetNicknameDatabase(const std::string& directory);

// The recipient list: names kept sorted (A-Z folded), without two that
// compare equal, in RCPDBASE.TXT one per line.
class RecipientList {
public:
    [[nodiscard]] const std::vector<std::string>& names() const { return m_names; }
    [[nodiscard]] bool contains(std::string_view name) const;
    // 1 added, 0 a name that compares equal is already there. Every addition
    // goes through here.
    int Add(std::string_view name);
    // 1 removed (the nickname of that name, if any, loses its mark), 0 not there.
    int Remove(std::string_view name, NicknameDatabase* database);
    // 1, or 0 when the file exists but could not be read (reported).
    int Load(const std::string& path);
    // Writes only when changed: 1, or 0 when the file could not be written
    // (reported; the list stays changed so a later save tries again).
    int Save(const std::string& path);
    [[nodiscard]] bool changed() const { return m_changed; }
    void markChanged() { m_changed = true; }
    void Clear();

private:
    std::vector<std::string> m_names;
    bool m_changed = false;
};

RecipientList& recipientList();

// Marks the nicknames named on the recipient list; marks the list changed
// when one was not marked yet.
void MarkRecipientNicknames(NicknameDatabase& database, RecipientList& recipients);

// The start-up and idle work: loads the recipient list and checks the
// nickname files; saves the list when it changed; installs the lookup of
// the nickname "me" for RemoveOwnAddresses.
void InstallNicknameHooks();

}  // namespace nollex
