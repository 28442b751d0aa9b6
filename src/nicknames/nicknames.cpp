/*
 * Keeps nicknames in memory and in two files: a text file of marked blocks and an index giving,
 * for each name, the place and length of its addresses and notes. The text file decides: LoadIndex
 * uses the index only when it is not older and its ranges fit, and otherwise RebuildIndex scans
 * the text and writes the index anew. Texts are read on demand, and a block that does not match
 * its index entry also sets off a rebuild, which replaces every record. The recipient list lives
 * here too and should be loaded before the index, since loading marks the nicknames found on it.
 */
#include "nicknames/nicknames.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/app.h"
#include "core/ascii.h"
#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/trace.h"
#include "message/address.h"

namespace nollex {

namespace {

// An index name line longer than this is not one the program wrote: the
// index is taken as damaged. (Names entered are at most 30 characters; an
// old line-format file may bring longer ones, which are kept whole.)
constexpr std::size_t kLongestIndexName = 4096;

// An empty file gives an empty string, and only a failure gives nullopt. Callers rely on the
// difference: an empty text file means no nicknames, an unreadable one stops the work.
std::optional<std::string> ReadWhole(const std::string& path, ReportErrors report) {
    BufferedFile file(8192, report);
    if (file.Open(path, ModeRead) < 0)
        return std::nullopt;
    const std::int64_t size = file.Size();
    if (size < 0)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (size > 0 && file.ReadBytes(bytes.data(), bytes.size()) != 1)
        return std::nullopt;
    return bytes;
}

// Writes the lowest byte first, whatever the machine's own order: 300 becomes 2C 01 00 00. The
// work is done on unsigned bits, so -1, the mark for no text, comes out as four FF bytes.
void PutInt32(std::string& out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((bits >> shift) & 0xFF);
}

// The inverse of PutInt32. The caller must have four bytes at hand, and the cast to unsigned char
// keeps a byte of 80 or more from spreading its sign into the higher bits.
std::int32_t GetInt32(const char* bytes) {
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(bytes[i]);
    return static_cast<std::int32_t>(bits);
}

// The block body of a text: every line behind ">", a CR travelling with the
// character after it, CR LF after an unfinished last line.
void AppendBlock(std::string& out, std::string_view text) {
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The marker is written only when a character of the line arrives. A text ending in a line
        // break therefore gets no empty marked line after it, and an empty text writes nothing:
        // "a\r\nb" becomes ">a\r\n>b\r\n".
        if (lineStart) {
            out += '>';
            lineStart = false;
        }
        const char c = text[i];
        if (c == '\r') {
            // The line still counts as unfinished here, so the code after the loop writes the full
            // CR LF: "a\r" gives ">a\r\n".
            if (i + 1 == text.size())
                break;  // a CR that ends the text ends it
            out += c;
            out += text[++i];
            lineStart = true;
        } else {
            out += c;
            if (c == '\n')
                lineStart = true;
        }
    }
    // WriteFiles does not count this added line end in the stored length, so ReadBlockText stops
    // before it and the text comes back without it.
    if (!lineStart)
        out += "\r\n";
}

// Whether `offset` (into `window`, which begins at `windowStart` of the
// file) is the first body byte after a header line naming `name`.
bool HeaderPrecedes(std::string_view window, std::int64_t windowStart, std::int64_t offset,
                    std::string_view name) {
    // Steps back over the line end to the header before it. In "<me>\r\n>a@x" offset 6 leads back
    // to position 4, the line "<me>" and the name "me". This is how an index entry is proved to
    // belong to its record before its text is believed.
    if (offset <= 0 || offset > static_cast<std::int64_t>(window.size()))
        return false;
    auto end = static_cast<std::size_t>(offset);
    if (window[end - 1] != '\n')
        return false;
    --end;
    if (end > 0 && window[end - 1] == '\r')
        --end;
    // The header line itself: from the line start to `end`.
    const std::size_t lf = end == 0 ? std::string_view::npos : window.rfind('\n', end - 1);
    if (lf == std::string_view::npos && windowStart != 0)
        return false;  // the line starts before the part that was read
    const std::size_t lineStart = lf == std::string_view::npos ? 0 : lf + 1;
    const std::string_view line = window.substr(lineStart, end - lineStart);
    if (line.size() < 2 || line.front() != '<')
        return false;
    // The last ">" closes the name, so a name that holds one itself is compared whole, just as
    // ScanBlocks reads it.
    const std::size_t close = line.rfind('>');
    if (close == std::string_view::npos || close == 0)
        return false;
    return SameNicknameName(line.substr(1, close - 1), name);
}

// Reads a text from a block body at `offset`: `length` characters without
// the ">" markers; a LF alone becomes CR LF (the CR not counted). nullopt
// when a line does not begin with ">".
std::optional<std::string> ReadBlockText(std::string_view file, std::int64_t offset,
                                         std::int32_t length) {
    std::string text;
    // No place or no length means no text, which is a valid empty result and not a failure.
    if (offset < 0 || length <= 0)
        return text;
    text.reserve(static_cast<std::size_t>(length));
    std::size_t at = static_cast<std::size_t>(offset);
    std::int32_t taken = 0;
    bool lineStart = true;
    while (taken < length && at < file.size()) {
        const char c = file[at++];
        // The marker is checked and dropped without being counted, since the lengths leave the
        // markers out.
        if (lineStart) {
            if (c != '>')
                return std::nullopt;
            lineStart = false;
            continue;
        }
        if (c == '\n') {
            // The added CR is not counted because the length was measured on the file as it
            // stands. The body ">a\n>b\n" has length 4, two letters and two LFs, and gives
            // "a\r\nb\r\n".
            if (text.empty() || text.back() != '\r')
                text += '\r';
            lineStart = true;
        }
        text += c;
        ++taken;
    }
    return text;
}

// The block format scanned into records (their texts not loaded). false
// after the structure message, with the records before the fault kept.
bool ScanBlocks(std::string_view file, std::vector<NicknamePtr>& list) {
    // Neighbouring blocks with the same name form one record: the first holds the addresses, the
    // second the notes, and a third is a fault. The flag expectAddresses says which of the two
    // comes next.
    NicknamePtr current;
    std::string previous;
    bool expectAddresses = true;
    std::size_t at = 0;
    // Gives the line without its end and sets lineEnd to the start of the next one. A last line
    // without a LF runs to the end of the file.
    auto nextLine = [&](std::size_t from, std::size_t& lineEnd) {
        const std::size_t lf = file.find('\n', from);
        lineEnd = lf == std::string_view::npos ? file.size() : lf + 1;
        std::size_t contentEnd = lf == std::string_view::npos ? file.size() : lf;
        if (contentEnd > from && file[contentEnd - 1] == '\r')
            --contentEnd;
        return file.substr(from, contentEnd - from);
    };
    while (at < file.size()) {
        std::size_t after = 0;
        const std::string_view line = nextLine(at, after);
        at = after;
        if (line.empty())
            continue;
        // The line is known to begin with "<": RebuildIndex passes only a text that is empty or
        // starts with it, and the body loop below stops only at one or at the end of the file.
        const std::size_t close = line.rfind('>');
        // A fault in the structure keeps every record read whole before it,
        // the one just finished included.
        if (close == std::string_view::npos || close == 0) {
            (void)ErrorAlert(GetString(Str::ErrorRebuildingNicknameTOCDatabase));
            if (current)
                list.push_back(std::move(current));
            return false;
        }
        const std::string_view name = line.substr(1, close - 1);
        // Only the name directly before is compared. The same name further down the file starts a
        // record of its own, and lookups then find the first.
        if (!SameNicknameName(name, previous) || current == nullptr) {
            previous = std::string(name);
            if (current)
                list.push_back(std::move(current));
            current = std::make_shared<Nickname>();
            current->name = std::string(name);
            expectAddresses = true;
        } else if (expectAddresses) {
            (void)ErrorAlert(GetString(Str::ErrorRebuildingNicknameTOCDatabase));
            list.push_back(std::move(current));
            return false;
        }
        const std::size_t blockStart = at;
        std::size_t blockEnd = at;
        std::int64_t lines = 0;
        bool marked = false;
        // Lines belong to the body until one begins with "<". A text line that itself starts with
        // "<" does not end it, because it stands behind its ">" marker.
        while (at < file.size() && file[at] != '<') {
            std::size_t lineEnd = 0;
            (void)nextLine(at, lineEnd);
            ++lines;
            marked = marked || file[at] == '>';
            at = lineEnd;
            blockEnd = at;
        }
        // One marker a line is taken off and the line ends stay in: ">a@x\r\n" has 6 bytes and 1
        // line, so the length is 5, for "a@x" and its CR LF.
        std::int64_t length =
            static_cast<std::int64_t>(blockEnd) - static_cast<std::int64_t>(blockStart) - lines;
        // A lone blank line under a header is no text. The test for a marker keeps short real
        // texts: ">a\n" also comes to a length of 2 but is kept.
        if (length <= 2 && !marked)
            length = 0;
        const auto offset = static_cast<std::int32_t>(blockStart);
        const auto length32 = static_cast<std::int32_t>(std::min<std::int64_t>(length, INT32_MAX));
        if (expectAddresses) {
            current->addressesOffset = offset;
            current->addressesLength = length32;
        } else {
            current->notesOffset = offset;
            current->notesLength = length32;
        }
        expectAddresses = !expectAddresses;
    }
    if (current)
        list.push_back(std::move(current));
    return true;
}

// The old line format: "alias NAME addresses" and "note NAME text".
std::vector<NicknamePtr> ImportLegacy(std::string_view file) {
    std::vector<NicknamePtr> list;
    // The map finds a name seen earlier, while the list keeps the order of first appearance.
    std::unordered_map<std::string, NicknamePtr> byKey;
    const std::string alias = GetString(Str::Alias);
    const std::string note = GetString(Str::Note);
    std::size_t at = 0;
    while (at < file.size()) {
        const std::size_t lf = file.find('\n', at);
        std::size_t end = lf == std::string_view::npos ? file.size() : lf;
        std::string_view line = file.substr(at, end - at);
        at = lf == std::string_view::npos ? file.size() : lf + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The keyword is compared without regard to case, and a line beginning with neither
        // keyword is skipped without an alert.
        bool isAlias = StartsWithIgnoringCase(line, alias);
        bool isNote = !isAlias && StartsWithIgnoringCase(line, note);
        if (!isAlias && !isNote)
            continue;
        line.remove_prefix(isAlias ? alias.size() : note.size());
        auto skipBlanks = [&] {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
        };
        skipBlanks();
        std::size_t nameEnd = 0;
        // The name ends at the first blank or tab, and the rest of the line is its text: "alias
        // bob  b@x, c@x" gives the name "bob" and the addresses "b@x, c@x".
        while (nameEnd < line.size() && line[nameEnd] != ' ' && line[nameEnd] != '\t')
            ++nameEnd;
        const std::string_view name = line.substr(0, nameEnd);
        line.remove_prefix(nameEnd);
        skipBlanks();
        if (name.empty())
            continue;
        // The reference points into the map, so filling it below also registers the new record.
        // When a name comes again, the later line replaces the earlier text of the same kind.
        NicknamePtr& record = byKey[NicknameKey(name)];
        if (!record) {
            record = std::make_shared<Nickname>();
            record->name = std::string(name);
            // Both texts are set even while empty, so a name that has only a note still has an
            // address text for WriteFiles to write.
            record->addresses = std::string();
            record->notes = std::string();
            list.push_back(record);
        }
        if (isAlias) {
            record->addresses = std::string(line);
            record->addressesLength = static_cast<std::int32_t>(line.size());
        } else {
            record->notes = std::string(line);
        }
    }
    return list;
}

// present is false when the file could not be examined, and the times then mean nothing.
struct FileTime {
    bool present = false;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

// The nanoseconds are kept because the text and the index are often written within the same
// second, where whole seconds could not tell which is newer.
FileTime ModificationTime(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return {};
    return {true, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// Holds the one database of the program behind a pointer, so that nicknameDatabase and
// ResetNicknameDatabase can replace it as a whole.
std::unique_ptr<NicknameDatabase>& databaseSlot() {
    static std::unique_ptr<NicknameDatabase> database;
    return database;
}

}  // namespace

// Makes the lookup key of the name map: "Bob" and "BOB" both become "bob". A name must be turned
// into its key before it is looked up in the map.
std::string NicknameKey(std::string_view name) {
    std::string key(name);
    for (char& c : key)
        c = LowerAscii(c);
    return key;
}

bool SameNicknameName(std::string_view a, std::string_view b) {
    return EqualIgnoringCase(a, b);
}

bool ValidNicknameName(std::string_view name) {
    // Blanks are refused only at the two ends and may stand inside. A comma is refused anywhere,
    // because it separates the items of an address text.
    if (name.empty() || name.front() == ' ' || name.back() == ' ')
        return false;
    return name.find(',') == std::string_view::npos;
}

// ---------------------------------------------------------------------------

NicknameDatabase::NicknameDatabase(std::string directory)
    : m_directory(WithTrailingSeparator(directory)) {}

std::string NicknameDatabase::pathOf(NicknameFile file) const {
    switch (file) {
        case NicknameFile::Text:
            return FindIgnoringCase(m_directory, GetString(Str::NNDBASETXT));
        case NicknameFile::Index:
            return FindIgnoringCase(m_directory, GetString(Str::NNDBASETOC));
        case NicknameFile::Backup:
            return FindIgnoringCase(m_directory, GetString(Str::NNDBASEBAK));
        case NicknameFile::Recipients:
            return FindIgnoringCase(m_directory, GetString(Str::RCPDBASETXT));
    }
    return {};
}

// The map holds positions in the list, so it must be made anew whenever records are erased or
// replaced or a name changes. emplace does not overwrite, so of two records with the same name the
// first is the one found.
void NicknameDatabase::Reindex() {
    m_byKey.clear();
    m_byKey.reserve(m_list.size());
    for (std::size_t i = 0; i < m_list.size(); ++i)
        m_byKey.emplace(NicknameKey(m_list[i]->name), i);
}

// The generation counts replacements of the whole list. Add, Rename and Remove leave it as it is.
void NicknameDatabase::ReplaceList(std::vector<NicknamePtr> list) {
    m_list = std::move(list);
    ++m_generation;
    Reindex();
}

void NicknameDatabase::SetList(std::vector<NicknamePtr> list) {
    ReplaceList(std::move(list));
    // Counts as loaded from now on, so a later LoadIndex does not replace the given list with the
    // one on disk.
    m_indexLoaded = true;
}

// Returns -1 when there was no text file and one had to be created, and 0 otherwise. Whether it
// existed is noted before the creation, because the choice further down depends on it.
int NicknameDatabase::CheckFiles() {
    const std::string text = pathOf(NicknameFile::Text);
    const std::string index = pathOf(NicknameFile::Index);
    int result = 0;
    bool existed = IsRegularFile(text);
    if (!existed) {
        BufferedFile create(512, ReportErrors::No);
        (void)create.Open(text, ModeWriteCreate);
        result = -1;
    }
    if (!IndexStale())
        return result;
    if (existed) {
        RebuildIndex();
    } else {
        // A text file made just now holds nothing, so an empty index fits it and no scan is
        // needed.
        ReplacementFile empty(index, 512);
        if (empty.ok())
            (void)empty.Commit();
    }
    return result;
}

bool NicknameDatabase::IndexFitsText(const std::vector<NicknamePtr>& list,
                                     std::int64_t textSize) const {
    for (const NicknamePtr& record : list) {
        for (auto [offset, length] : {std::pair(record->addressesOffset, record->addressesLength),
                                      std::pair(record->notesOffset, record->notesLength)}) {
            // An offset of -1 marks a text that is not there. Anything below it, or a negative
            // length, cannot come from a sound index.
            if (offset < -1 || length < 0)
                return false;
            // The sum is made in 64 bits: an offset and a length of 2,000,000,000 each would
            // overflow 32 bits and could then pass as small.
            if (offset >= 0 && static_cast<std::int64_t>(offset) + length > textSize)
                return false;
        }
    }
    return true;
}

// Equal times count as fresh, since WriteFiles writes the text first and the index after it. If
// either file is missing, the index is stale.
bool NicknameDatabase::IndexStale() const {
    const FileTime textTime = ModificationTime(pathOf(NicknameFile::Text));
    const FileTime indexTime = ModificationTime(pathOf(NicknameFile::Index));
    return !textTime.present || !indexTime.present ||
           std::pair(textTime.seconds, textTime.nanoseconds) >
               std::pair(indexTime.seconds, indexTime.nanoseconds);
}

// Returns 1 when the list can be used, after a rebuild too, and -1 when the index file cannot be
// read. Once loaded, further calls do nothing until Unload, so callers may ask before each lookup.
int NicknameDatabase::LoadIndex() {
    if (m_indexLoaded)
        return 1;
    ReplaceList({});
    // A command that starts without the start-up check (the batch front
    // end) finds a missing or stale index here: the text file decides.
    if (IndexStale()) {
        if (IsRegularFile(pathOf(NicknameFile::Text))) {
            RebuildIndex();
        } else {
            m_indexLoaded = true;  // no nicknames yet
        }
        return 1;
    }
    const std::string indexPath = pathOf(NicknameFile::Index);
    std::optional<std::string> index = ReadWhole(indexPath, ReportErrors::Yes);
    if (!index)
        return -1;
    std::vector<NicknamePtr> list;
    bool damaged = false;
    std::size_t at = 0;
    const std::string_view bytes = *index;
    while (at < bytes.size()) {
        const std::size_t lf = bytes.find('\n', at);
        // An entry is a name line followed by 16 bytes. The extra 1 leaves room for the CR, and an
        // entry cut short at the end of the file counts as damage.
        if (lf == std::string_view::npos || lf - at > kLongestIndexName + 1 ||
            bytes.size() - (lf + 1) < 16) {
            damaged = true;
            break;
        }
        std::string_view name = bytes.substr(at, lf - at);
        if (!name.empty() && name.back() == '\r')
            name.remove_suffix(1);
        const char* values = bytes.data() + lf + 1;
        auto record = std::make_shared<Nickname>();
        record->name = std::string(name);
        record->addressesOffset = GetInt32(values);
        record->addressesLength = GetInt32(values + 4);
        record->notesOffset = GetInt32(values + 8);
        record->notesLength = GetInt32(values + 12);
        list.push_back(std::move(record));
        // The next search starts behind the 16 bytes, because one of them may happen to equal a
        // LF.
        at = lf + 1 + 16;
    }
    // An index that does not fit the text file is never used to read it.
    const std::string textPath = pathOf(NicknameFile::Text);
    struct stat info {};
    // A text file that cannot be examined gives -1, which leads to the rebuild below.
    const std::int64_t textSize = stat(textPath.c_str(), &info) == 0 ? info.st_size : -1;
    if (damaged || textSize < 0 || !IndexFitsText(list, textSize)) {
        Trace(TraceTocCheck, "nickname index does not fit the text file: rebuilt");
        RebuildIndex();
        return 1;
    }
    ReplaceList(std::move(list));
    m_indexLoaded = true;
    // The records are new objects, so their recipient marks have to be set again. RebuildIndex
    // does the same for the lists it makes.
    MarkRecipientNicknames(*this, recipientList());
    return 1;
}

// Drops the records together with any change not yet saved. The next LoadIndex goes back to the
// files.
void NicknameDatabase::Unload() {
    ReplaceList({});
    m_indexLoaded = false;
}

void NicknameDatabase::RebuildIndex() {
    // From here on the database holds none of its former records. A caller still using one needs a
    // NicknamePtr of its own to keep it alive.
    ReplaceList({});
    const std::string textPath = pathOf(NicknameFile::Text);
    std::optional<std::string> text = ReadWhole(textPath, ReportErrors::No);
    if (!text)
        return;
    std::vector<NicknamePtr> list;
    // The first byte decides the format: "<" or an empty file means blocks, anything else the old
    // line format.
    if (text->empty() || text->front() == '<') {
        (void)ScanBlocks(*text, list);
        // When the scan stopped at a fault, the records read before it are still taken over. Their
        // texts are not loaded, so the write that follows touches only the index.
        ReplaceList(std::move(list));
        m_indexLoaded = true;
        (void)WriteFiles(m_list, {});
    } else {
        // The old text is passed on as the backup, so it is kept in its own file before the text
        // file is written in the block format.
        ReplaceList(ImportLegacy(*text));
        m_indexLoaded = true;
        (void)WriteFiles(m_list, *text);
    }
    MarkRecipientNicknames(*this, recipientList());
}

int NicknameDatabase::LoadTexts(Nickname& record) {
    BufferedFile file(2048, ReportErrors::Yes);
    if (file.Open(pathOf(NicknameFile::Text), ModeRead) < 0)
        return -1;
    const std::int64_t size = file.Size();
    // Only the part of the file that holds the two blocks is read, with the
    // header lines in front of them.
    std::int64_t first = size;
    // first starts at the end and last at the beginning, so the range is empty until cover widens
    // it. A record without texts therefore reads nothing.
    std::int64_t last = 0;
    auto cover = [&](std::int32_t offset, std::int32_t length) {
        if (offset < 0 || length <= 0)
            return;
        // The slack must reach back over the whole header line and the line end before it, or
        // HeaderPrecedes could not see where the header starts.
        const std::int64_t slack = static_cast<std::int64_t>(record.name.size()) + 512;
        first = std::min(first, std::max<std::int64_t>(0, offset - slack));
        // A length counts at most every other byte of its body (a LF alone
        // behind its ">").
        last = std::max(last, std::min(size, offset + 2 * static_cast<std::int64_t>(length) + 2));
    };
    cover(record.addressesOffset, record.addressesLength);
    cover(record.notesOffset, record.notesLength);
    // One stretch covers both blocks. With a name of 3 characters and 20 characters of addresses
    // at offset 1000, it runs from 485 to 1042, or to the end of a shorter file.
    std::string window;
    if (first < last) {
        window.resize(static_cast<std::size_t>(last - first));
        if (file.Seek(first) < 0 || file.ReadBytes(window.data(), window.size()) != 1)
            return -1;
    } else {
        // With an empty window a record without texts still reads as empty, while one whose place
        // lies far behind the end of the file fails the header check and leads to a rebuild.
        first = 0;
    }
    (void)file.Close();
    return LoadTextsFrom(record, window, first);
}

int NicknameDatabase::LoadTextsFrom(Nickname& record, std::string_view window,
                                    std::int64_t windowStart) {
    // A text that is not there has no header to compare, so it passes.
    auto fits = [&](std::int32_t offset, std::int32_t length) {
        return offset < 0 || length <= 0 ||
               HeaderPrecedes(window, windowStart, offset - windowStart, record.name);
    };
    // Both texts are read into locals first, so the record keeps what it had if either of them
    // fails.
    std::optional<std::string> addresses;
    std::optional<std::string> notes;
    if (fits(record.addressesOffset, record.addressesLength))
        addresses =
            ReadBlockText(window, record.addressesOffset - windowStart, record.addressesLength);
    const bool hasNotes = record.notesOffset >= 0 && record.notesLength > 0;
    if (addresses && hasNotes && fits(record.notesOffset, record.notesLength))
        notes = ReadBlockText(window, record.notesOffset - windowStart, record.notesLength);
    if (!addresses || (hasNotes && !notes)) {
        Trace(TraceTocCheck, "nickname index out of step with the text file: rebuilt");
        // The rebuild puts new records in the list, and the one passed in is no longer among them.
        // After the -1 a caller has to look the name up again.
        RebuildIndex();
        return -1;
    }
    SetAddresses(record, *addresses);
    // Without notes in the file, notes already set in memory are kept, and missing ones become an
    // empty string.
    if (hasNotes)
        record.notes = std::move(notes);
    else if (!record.notes)
        record.notes = std::string();
    return 1;
}

int NicknameDatabase::Save(const std::vector<NicknamePtr>& order) {
    // An empty order means the database's own. The records are copied because a failed load below
    // can rebuild the index and replace m_list during the loop.
    const std::vector<NicknamePtr> records = order.empty() ? m_list : order;
    // Every text is read before anything is written: a record that cannot
    // be read leaves both files as they were.
    std::optional<std::string> whole;
    for (const NicknamePtr& record : records) {
        if (record->loaded())
            continue;
        // The file is read once, for the first record that needs it. The whole file is the window
        // then, which is why its start is given as 0.
        if (!whole) {
            whole = ReadWhole(pathOf(NicknameFile::Text), ReportErrors::Yes);
            if (!whole)
                return -1;
        }
        if (LoadTextsFrom(*record, *whole, 0) < 0)
            return -1;
    }
    return WriteFiles(records, {});
}

// Builds both files in memory before writing either, setting the places in the records as it goes.
// The order given becomes the order in both files.
int NicknameDatabase::WriteFiles(const std::vector<NicknamePtr>& order, std::string_view backup) {
    std::string text;
    std::string index;
    for (const NicknamePtr& record : order) {
        if (!record->loaded()) {
            // Only a rebuild writes records that were never loaded: their
            // places are those just scanned from the text file.
            continue;
        }
        text += '<';
        text += record->name;
        text += ">\r\n";
        // The place is the first byte behind the header line, just what HeaderPrecedes expects:
        // for "me" at the start of the file, "<me>\r\n" makes it 6. The length is that of the text
        // in memory, without markers and without a line end added by AppendBlock.
        record->addressesOffset = static_cast<std::int32_t>(text.size());
        record->addressesLength = static_cast<std::int32_t>(record->addresses->size());
        AppendBlock(text, *record->addresses);
        if (record->notes && !record->notes->empty()) {
            text += '<';
            text += record->name;
            text += ">\r\n";
            record->notesOffset = static_cast<std::int32_t>(text.size());
            record->notesLength = static_cast<std::int32_t>(record->notes->size());
            AppendBlock(text, *record->notes);
        } else {
            // These two values tell LoadTextsFrom that there are no notes to look for.
            record->notesOffset = -1;
            record->notesLength = 0;
        }
    }
    // Unloaded records are listed too, with the places the scan gave them, which still hold
    // because the text file is not rewritten in that case.
    for (const NicknamePtr& record : order) {
        index += record->name;
        index += "\r\n";
        PutInt32(index, record->addressesOffset);
        PutInt32(index, record->addressesLength);
        PutInt32(index, record->notesOffset);
        PutInt32(index, record->notesLength);
    }
    // After a scan of the block format no record is loaded, and the text file stays as it is. A
    // backup means the old format was read, and that text must be replaced even if no line of it
    // was usable.
    const bool rewriteText =
        !backup.empty() ||
        std::any_of(order.begin(), order.end(), [](const NicknamePtr& r) { return r->loaded(); });
    if (!backup.empty()) {
        // The old file is kept before it is replaced: a crash in between
        // converts it again at the next start.
        ReplacementFile bak(JoinPath(m_directory, GetString(Str::NNDBASEBAK)), 8192);
        if (!bak.ok() || bak.file().WriteBytes(backup) < 0 || bak.Commit() < 0)
            return -1;
    }
    if (rewriteText) {
        ReplacementFile file(pathOf(NicknameFile::Text), 8192);
        // The file holds personal addresses, so only its owner may read and write it.
        file.setPermissions(0600);
        if (!file.ok() || file.file().WriteBytes(text) < 0 || file.Commit() < 0)
            return -1;
    }
    // The index goes last, so it is never newer than a text it does not fit.
    ReplacementFile file(pathOf(NicknameFile::Index), 8192);
    file.setPermissions(0600);
    // If this fails after the text was replaced, the index left behind is older than the text, and
    // IndexStale has it rebuilt at the next load.
    if (!file.ok() || file.file().WriteBytes(index) < 0 || file.Commit() < 0)
        return -1;
    return 1;
}

// Looks only at the records in memory and does not load the index, so a null result before
// LoadIndex says nothing about the files.
NicknamePtr NicknameDatabase::Find(std::string_view name) const {
    auto found = m_byKey.find(NicknameKey(name));
    return found == m_byKey.end() ? nullptr : m_list[found->second];
}

// Returns null when the name is taken, in whatever case. The new record exists only in memory
// until Save.
NicknamePtr NicknameDatabase::Add(std::string_view name, std::string_view addresses,
                                  std::string_view notes) {
    if (Find(name))
        return nullptr;
    auto record = std::make_shared<Nickname>();
    record->name = std::string(name);
    SetAddresses(*record, addresses);
    SetNotes(*record, notes);
    // The position is the size of the list before the record is added, so this line must stay
    // ahead of push_back.
    m_byKey.emplace(NicknameKey(name), m_list.size());
    m_list.push_back(record);
    return record;
}

bool NicknameDatabase::Rename(Nickname& record, std::string_view name) {
    NicknamePtr existing = Find(name);
    // Finding the record itself is allowed, so that "bob" can become "Bob".
    if (existing && existing.get() != &record)
        return false;
    record.name = std::string(name);
    Reindex();
    return true;
}

bool NicknameDatabase::Remove(std::string_view name) {
    NicknamePtr record = Find(name);
    if (!record)
        return false;
    m_list.erase(std::find(m_list.begin(), m_list.end(), record));
    // Every record behind the erased one has moved up by one, so all positions in the map are made
    // anew.
    Reindex();
    return true;
}

void NicknameDatabase::SetAddresses(Nickname& record, std::string_view addresses) {
    record.addresses = std::string(addresses);
    record.addressesLength = static_cast<std::int32_t>(addresses.size());
}

// notesLength is left alone here; WriteFiles sets it together with the offset.
void NicknameDatabase::SetNotes(Nickname& record, std::string_view notes) {
    record.notes = std::string(notes);
}

// nullopt covers an unreadable index, an unknown name and texts that could not be read, while a
// nickname without addresses gives an empty string. After a failure that rebuilt the index, asking
// again can succeed.
std::optional<std::string> NicknameDatabase::AddressesOf(std::string_view name) {
    if (LoadIndex() < 0)
        return std::nullopt;
    NicknamePtr record = Find(name);
    if (!record)
        return std::nullopt;
    if (!record->loaded() && LoadTexts(*record) < 0)
        return std::nullopt;
    return record->addresses;
}

NicknameDatabase& nicknameDatabase() {
    std::unique_ptr<NicknameDatabase>& slot = databaseSlot();
    // A change of the data directory makes a new database and destroys the old one, so references
    // from earlier calls must not be kept across it. Both sides are compared with the trailing
    // separator the constructor adds.
    if (!slot || slot->directory() != WithTrailingSeparator(dataDirectory()))
        slot = std::make_unique<NicknameDatabase>(dataDirectory());
    return *slot;
}

// Drops the present database with its unsaved changes. The next nicknameDatabase call keeps the
// new one only if its directory is the data directory.
void ResetNicknameDatabase(const std::string& directory) {
    databaseSlot() = std::make_unique<NicknameDatabase>(directory);
}

// ---------------------------------------------------------------------------

namespace {

// The order of the recipient list, and all its binary searches depend on it. Case is folded and a
// name comes before its longer continuations: "ann", "Anna", "bob". Bytes are compared unsigned,
// so those of 80 and above sort behind the letters.
bool NameLess(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char x = LowerAscii(a[i]);
        const char y = LowerAscii(b[i]);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

}  // namespace

bool RecipientList::contains(std::string_view name) const {
    auto at =
        std::lower_bound(m_names.begin(), m_names.end(), name,
                         [](const std::string& a, std::string_view b) { return NameLess(a, b); });
    // The search gives the first entry not less than the name, which may be a different name, so
    // equality is checked as well.
    return at != m_names.end() && SameNicknameName(*at, name);
}

// Returns 1 when the name went in and 0 when it was there already in any case. The insertion keeps
// the list sorted, as contains requires.
int RecipientList::Add(std::string_view name) {
    auto at =
        std::lower_bound(m_names.begin(), m_names.end(), name,
                         [](const std::string& a, std::string_view b) { return NameLess(a, b); });
    if (at != m_names.end() && SameNicknameName(*at, name))
        return 0;
    // Before the first entry that compares greater.
    at = std::upper_bound(m_names.begin(), m_names.end(), name,
                          [](std::string_view a, const std::string& b) { return NameLess(a, b); });
    m_names.insert(at, std::string(name));
    m_changed = true;
    appState().recipientListChanged = true;
    return 1;
}

// Returns 0 when the name is not on the list. With a database given, the nickname's mark is
// cleared too; with null the marks stay as they are.
int RecipientList::Remove(std::string_view name, NicknameDatabase* database) {
    auto at = std::find_if(m_names.begin(), m_names.end(),
                           [&](const std::string& entry) { return SameNicknameName(entry, name); });
    if (at == m_names.end())
        return 0;
    m_names.erase(at);
    m_changed = true;
    appState().recipientListChanged = true;
    if (database != nullptr) {
        if (NicknamePtr record = database->Find(name))
            record->onRecipientList = false;
    }
    return 1;
}

// Adds the names of the file to those already held. Going through Add sorts them and drops
// repeats, so the file may be in any order. A missing file counts as success, and only an
// unreadable one gives 0.
int RecipientList::Load(const std::string& path) {
    if (!FileExists(path)) {
        m_changed = false;
        return 1;
    }
    std::optional<std::string> bytes = ReadWhole(path, ReportErrors::Yes);
    if (!bytes)
        return 0;
    std::size_t at = 0;
    while (at < bytes->size()) {
        const std::size_t lf = bytes->find('\n', at);
        const std::size_t end = lf == std::string::npos ? bytes->size() : lf;
        std::string_view line = std::string_view(*bytes).substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        (void)Add(line);
        at = end + 1;
    }
    // Add has set the flag for each new name, but what came from the file does not need to be
    // written back.
    m_changed = false;
    return 1;
}

// Writes only when something changed. After a failure the flag stays set, so the next call tries
// again.
int RecipientList::Save(const std::string& path) {
    if (!m_changed)
        return 1;
    std::string text;
    for (const std::string& name : m_names) {
        text += name;
        text += "\r\n";
    }
    ReplacementFile file(path, 4096);
    file.setPermissions(0600);
    if (!file.ok() || file.file().WriteBytes(text) < 0 || file.Commit() < 0)
        return 0;
    m_changed = false;
    return 1;
}

void RecipientList::Clear() {
    m_names.clear();
    // With the flag down, a Save after this leaves the file as it is.
    m_changed = false;
}

RecipientList& recipientList() {
    static RecipientList list;
    return list;
}

// Only sets marks and clears none. The list is flagged as changed just for marks that are new, so
// a second call with the same lists has no effect.
void MarkRecipientNicknames(NicknameDatabase& database, RecipientList& recipients) {
    for (const std::string& name : recipients.names()) {
        NicknamePtr record = database.Find(name);
        if (record && !record->onRecipientList) {
            record->onRecipientList = true;
            recipients.markChanged();
        }
    }
}

void InstallNicknameHooks() {
    AppHooks& hooks = appHooks();
    // The earlier hook is captured before the assignment replaces it and runs first. The
    // recipients are loaded before CheckFiles, because a rebuild there marks the nicknames on the
    // list.
    hooks.startUpExtra = [previous = hooks.startUpExtra] {
        if (previous)
            previous();
        NicknameDatabase& database = nicknameDatabase();
        (void)recipientList().Load(database.pathOf(NicknameFile::Recipients));
        (void)database.CheckFiles();
    };
    // The database is asked for its path at the time of the call, so the list is saved in the data
    // directory then in use.
    hooks.saveRecipientList = [] {
        (void)recipientList().Save(nicknameDatabase().pathOf(NicknameFile::Recipients));
    };
    // The user's own addresses are looked up at each call, so an edit of that nickname takes
    // effect at once. Without such a nickname the result is nullopt.
    SetOwnNicknameLookup([]() -> std::optional<std::string> {
        return nicknameDatabase().AddressesOf(GetString(Str::NicknameMe));
    });
}

}  // namespace nollex
