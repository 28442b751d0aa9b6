/*
 * Turns a sender's attachment name into a file on disk and looks up file types in the mappings
 * table. A name is cleaned first, then tried in the attachment directory with rising counters
 * until an exclusive create succeeds; when saving without asking is off or the directory is
 * unusable, the user picks the file. The open file buffers its writes, so a disk error may surface
 * only at a later write or at close, and callers must check both. The mapping lookups are
 * separate: they work on a table the caller loads and passes in. The last save folder and the
 * progress counts are shared state for the whole process.
 */
#include "mime/attachment_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/ascii.h"
#include "core/attachment_record.h"
#include "core/directories.h"
#include "core/encoded_words.h"
#include "core/front_end.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/profile.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/trace.h"
#include "mime/message_sink.h"
#include "mime/mime_header.h"

namespace nollex {

namespace {

// A clash counter past this means something is badly wrong with the directory.
constexpr int MaxClashCounter = 100000;

// The folder the user last saved an attachment in, where the next save
// dialog starts (for this run of the program).
std::string g_lastSaveDirectory;

// Characters that never reach a file name: controls, bytes from 0x80 up,
// and those DOS reserves (the directory separators among them).
bool LegalNameCharacter(char c) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80)
        return false;
    return std::string_view(" \t\r\n\".*+,/:;<=>?[\\]|").find(c) == std::string_view::npos;
}

// The limit counts characters kept, not characters read, so illegal ones are skipped without using
// up room. Blanks and full stops are illegal here too.
void AppendLegal(std::string& out, std::string_view text, std::size_t limit) {
    std::size_t kept = 0;
    for (char c : text) {
        if (kept == limit)
            break;
        if (LegalNameCharacter(c)) {
            out.push_back(c);
            ++kept;
        }
    }
}

// An empty directory becomes "/", the root, so callers must settle an empty value before they get
// here.
std::string WithSlash(std::string directory) {
    if (directory.empty() || directory.back() != '/')
        directory.push_back('/');
    return directory;
}

// Both sides are normalized and given a slash, so "/a/b" and "/a/b/" compare equal.
bool SameDirectory(const std::string& a, const std::string& b) {
    return WithSlash(NormalizePath(a)) == WithSlash(NormalizePath(b));
}

// The error number is a parameter because CreateUnique also reports EEXIST after running out of
// counters. The system's reason goes to the trace only; the alert names just the path.
void ReportCreateFailure(const std::string& path, int error) {
    Trace(TraceAlert, FormatText("%s: %s", path.c_str(), std::strerror(error)));
    (void)ErrorAlert(
        FormatString(Str::CouldNotOpenTheFile, path.c_str(), GetString(Str::Writing).c_str()));
}

// The directory can take new files: it exists (the default one is created).
bool UsableDirectory(const std::string& directory, bool create) {
    // EEXIST is no failure here: something may have made the directory since the check. Whether it
    // really is a directory is settled by the test below.
    if (create && !IsDirectory(directory) && mkdir(directory.c_str(), 0700) != 0 &&
        errno != EEXIST) {
        (void)ErrorAlert(FormatString(Str::CouldNotCreateDirectory, directory.c_str()));
        return false;
    }
    // Creating an entry in a directory needs both write and search permission, so both are asked
    // for.
    if (IsDirectory(directory) && access(directory.c_str(), W_OK | X_OK) == 0)
        return true;
    (void)ErrorAlert(FormatString(Str::DirectorySDoesNotExist, directory.c_str()));
    return false;
}

std::unique_ptr<AttachmentFile> CreateUnique(const std::string& directory, const std::string& name,
                                             const AttachmentOptions& options) {
    // Counter 0 tries the plain name. O_EXCL makes the create itself the real test, so a file that
    // turns up at the last moment gives EEXIST and the loop moves on to the next counter; any
    // other error would repeat for each name and ends the search at once.
    for (int counter = 0; counter <= MaxClashCounter; ++counter) {
        std::string path = CandidatePath(directory, name, counter);
        if (options.aboutToCreate) {
            // Only a name that nothing has is announced, so a record of it
            // never leads anyone to remove another's file.
            struct stat info {};
            // lstat rather than stat, so a symbolic link that points nowhere still counts as a
            // taken name.
            if (lstat(path.c_str(), &info) == 0)
                continue;
            options.aboutToCreate(path);
        }
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return std::make_unique<AttachmentFile>(fd, path);
        if (errno != EEXIST) {
            ReportCreateFailure(path, errno);
            return nullptr;
        }
    }
    ReportCreateFailure(CandidatePath(directory, name, 0), EEXIST);
    return nullptr;
}

// A file the user chose: it replaces what was there, and loses any
// execute permission it had.
std::unique_ptr<AttachmentFile> CreateChosen(const std::string& path) {
    // O_TRUNC empties an existing file as it is opened, so its old content is gone even if the
    // decoding fails later. O_NOFOLLOW makes the open fail when the chosen name is itself a
    // symbolic link.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ReportCreateFailure(path, errno);
        return nullptr;
    }
    // The mode given to open applies only to a file it creates; one that was already there keeps
    // its old mode, so the execute bits have to be cleared by hand.
    struct stat info {};
    if (fstat(fd, &info) == 0 && (info.st_mode & 0111) != 0) {
        (void)fchmod(fd, info.st_mode & 0666);
    }
    return std::make_unique<AttachmentFile>(fd, path);
}

// Eight hexadecimal digits (either case) as four bytes, or empty.
std::string MacCodeFromHex(const MimeParameter* parameter) {
    if (parameter == nullptr || parameter->value.size() != 8)
        return {};
    std::string code;
    // Each pair of digits makes one byte: "54455854" gives 0x54, 0x45, 0x58, 0x54, which is
    // "TEXT". One bad digit rejects the whole code, so a caller gets four bytes or none.
    for (std::size_t i = 0; i < 8; i += 2) {
        int byte = 0;
        for (std::size_t j = i; j < i + 2; ++j) {
            char c = parameter->value[j];
            int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
            if (digit < 0)
                return {};
            byte = byte * 16 + digit;
        }
        code.push_back(static_cast<char>(byte));
    }
    return code;
}

// Entries are appended in file order, and the lookups depend on that order when two entries match
// equally well.
void AppendSection(MappingTable& table,
                   const std::vector<std::pair<std::string, std::string>>& lines) {
    for (const auto& [key, value] : lines)
        table.push_back(ParseMappingLine(key, value));
}

// Gives the section name without brackets, "[Mappings]" becoming "Mappings"; each bracket is
// dropped only if it is there.
std::string MappingsSectionName() {
    std::string_view text = StringText(Id(Str::MappingsSection));
    if (text.starts_with('['))
        text.remove_prefix(1);
    if (text.ends_with(']'))
        text.remove_suffix(1);
    return std::string(text);
}

// A file that cannot be opened reads as empty, and a read error ends the text where it stands;
// neither is reported.
std::string ReadSmallFile(const std::string& path) {
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

// Only works out the path and creates nothing; openAttachmentFile creates the default directory
// when it is first needed. A setting that leads back to the data directory by another spelling,
// such as a relative ".", is caught as long as NormalizePath resolves it.
std::string AttachmentDirectoryFor(std::string_view setting) {
    std::string data = dataDirectory();
    std::string directory;
    if (!setting.empty()) {
        directory = IsAbsolutePath(setting) ? std::string(setting) : JoinPath(data, setting);
    }
    // The data directory holds the program's own files: attachments get a
    // room of their own there.
    if (directory.empty() || SameDirectory(directory, data)) {
        directory = JoinPath(data, GetString(Str::AttachDirectoryName));
    }
    return WithSlash(std::move(directory));
}

// The message text, the sync switch and the aboutToCreate callback are left at their defaults for
// the caller to set.
AttachmentOptions AttachmentOptionsFromSettings() {
    AttachmentOptions options;
    // Batch mode cannot ask: it saves as if the switch were on, since the
    // other way out, the data in the message, has no place for binary bytes.
    options.autoReceive =
        GetSettingBool(SettingId::AutoReceiveAttachments) || !frontEnd().canAskForFiles();
    options.directory =
        AttachmentDirectoryFor(GetSetting(SettingId::AutoReceiveAttachmentsDirectory));
    options.alternativesAsFiles = GetSettingBool(SettingId::AlternativesAsAttachments);
    return options;
}

// For example "my report final.docx" becomes "myreport.doc": the blank is dropped, eight
// characters are kept before the full stop and three after it. Earlier full stops vanish, so
// "a.b.txt" becomes "ab.txt".
void makeDosFileName(std::string& name) {
    std::string_view text = name;
    if (std::size_t crlf = text.find("\r\n"); crlf != std::string_view::npos) {
        text = text.substr(0, crlf);
    }
    std::size_t dot = text.rfind('.');
    std::string result;
    AppendLegal(result, text.substr(0, dot), 8);
    if (dot != std::string_view::npos) {
        result.push_back('.');
        AppendLegal(result, text.substr(dot + 1), 3);
    }
    name = std::move(result);
}

namespace {

// At most this many bytes in a file name (the file system's limit).
constexpr std::size_t MaxNameBytes = 255;
// A "suffix" longer than this after the last full stop is no extension.
constexpr std::size_t MaxExtensionBytes = 32;

// Where the extension starts (its full stop), or the size when there is none.
std::size_t ExtensionStart(std::string_view name) {
    // The length compared includes the full stop itself. A full stop in first place starts no
    // extension, and only the last one counts: "archive.tar.gz" splits into "archive.tar" and
    // ".gz".
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > MaxExtensionBytes)
        return name.size();
    return dot;
}

// `base` cut where no character is split so that it and `tail` fit the limit.
std::string FitName(std::string_view base, std::string_view tail) {
    // The tail is kept whole and only the base gives way. With the tail "-1.pdf" (6 bytes) the
    // base may have 249 bytes; a tail that fills the limit leaves the base no room at all.
    std::size_t room = MaxNameBytes > tail.size() ? MaxNameBytes - tail.size() : 0;
    return std::string(base.substr(0, Utf8CutPoint(base, room))) + std::string(tail);
}

bool IsBlankOrDot(char c) {
    return c == ' ' || c == '\t' || c == '.';
}

}  // namespace

// The order of steps matters. The line break is cut before the path, so a slash on a later line
// cannot change which part is kept, and control characters go before the trimming, since removing
// one can bring a leading full stop to the front.
std::string SafeAttachmentName(std::string_view senderName) {
    std::string_view text = senderName;
    text = text.substr(0, text.find_first_of("\r\n"));
    // A path names its last part only: nothing leaves the directory.
    if (std::size_t slash = text.find_last_of("/\\"); slash != std::string_view::npos)
        text.remove_prefix(slash + 1);
    std::string name;
    // An 8-bit name from an old client that is no UTF-8 reads as Windows-1252.
    if (!ConvertToUtf8(text, "utf-8", name) || name != text)
        (void)ConvertToUtf8(text, "windows-1252", name);
    // No control characters (C0, DEL and the C1 range U+0080 to U+009F).
    std::string clean;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F)
            continue;
        // In UTF-8 the C1 controls are 0xC2 followed by 0x80 to 0x9F, so both bytes are dropped
        // together. 0xC2 0xA0, the no-break space, is kept.
        if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0) {
            ++i;
            continue;
        }
        clean.push_back(name[i]);
    }
    std::string_view trimmed = clean;
    while (!trimmed.empty() && IsBlankOrDot(trimmed.front()))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && IsBlankOrDot(trimmed.back()))
        trimmed.remove_suffix(1);
    if (trimmed.empty())
        return GetString(Str::Untitled);
    // Base and extension are fitted apart, so a name of 300 letters plus ".pdf" is cut to 251
    // letters and still ends in ".pdf".
    std::size_t extension = ExtensionStart(trimmed);
    return FitName(trimmed.substr(0, extension), trimmed.substr(extension));
}

// The counter goes before the extension so the file keeps its type. Counter 0 uses the name as it
// stands, without fitting it to the limit, so the name should already have been through
// SafeAttachmentName.
std::string CandidatePath(std::string_view directory, std::string_view name, int counter) {
    std::string path = WithSlash(std::string(directory));
    if (counter == 0)
        return path + std::string(name);
    std::size_t extension = ExtensionStart(name);
    std::string tail = "-" + std::to_string(counter) + std::string(name.substr(extension));
    return path + FitName(name.substr(0, extension), tail);
}

// Errors are lost here and nothing is synced, even with sync on close set. A caller that needs the
// file on disk must call close() and check its result.
AttachmentFile::~AttachmentFile() {
    if (m_fd >= 0) {
        (void)flush();
        ::close(m_fd);
    }
}

// A write may take only part of the buffer, so the loop goes on from where it stopped. The first
// failure sets m_failed for good: later calls write nothing, which keeps the alert to one. The
// buffer is emptied either way, so the destructor does not try the lost bytes again.
int AttachmentFile::flush() {
    std::size_t done = 0;
    while (done < m_buffer.size() && !m_failed) {
        ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_failed = true;
            Trace(TraceAlert, FormatText("%s: %s", m_path.c_str(), std::strerror(errno)));
            (void)ErrorAlert(FormatString(Str::CouldNotWriteToFile, m_path.c_str()));
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    m_buffer.clear();
    return m_failed ? -1 : 1;
}

// The whole span is buffered before the size is tested, so the buffer can grow past BufferSize. A
// result of 1 may mean only that the bytes were buffered, and the size counts them as soon as they
// are accepted.
int AttachmentFile::write(std::span<const char> bytes) {
    if (m_fd < 0 || m_failed)
        return -1;
    m_buffer.append(bytes.data(), bytes.size());
    m_size += static_cast<std::int64_t>(bytes.size());
    if (m_buffer.size() >= BufferSize)
        return flush();
    return 1;
}

int AttachmentFile::close() {
    if (m_fd < 0)
        return m_failed ? -1 : 1;
    int result = flush();
    // The attachment is part of a message that may be deleted from the
    // server next: it must be on disk like the message itself.
    if (result > 0 && m_syncOnClose && fsync(m_fd) != 0) {
        result = -1;
        (void)ErrorAlert(FormatString(Str::CouldNotWriteToFile, m_path.c_str()));
    }
    ::close(m_fd);
    m_fd = -1;
    return result;
}

// Buffered bytes are thrown away rather than flushed. With the descriptor at -1 the destructor has
// nothing left to do and further writes return -1.
void AttachmentFile::remove() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_buffer.clear();
    unlink(m_path.c_str());
}

std::unique_ptr<AttachmentFile> openAttachmentFile(std::string_view senderName,
                                                   const AttachmentOptions& options) {
    std::string name = SafeAttachmentName(senderName);
    // Only the default directory may be created; a directory the user has set must already exist,
    // or the user is asked instead.
    bool isDefault = SameDirectory(options.directory,
                                   JoinPath(dataDirectory(), GetString(Str::AttachDirectoryName)));
    if (options.autoReceive && UsableDirectory(options.directory, isDefault)) {
        // A failed create returns null without falling back to the save dialog, which is used only
        // when the directory itself is unusable or saving without asking is off.
        std::unique_ptr<AttachmentFile> file = CreateUnique(options.directory, name, options);
        if (file)
            file->setSyncOnClose(options.syncOnClose);
        return file;
    }
    std::string start = IsDirectory(g_lastSaveDirectory) ? g_lastSaveDirectory : options.directory;
    // Two attachments of one name are not offered the same file.
    std::string proposal = name;
    // This only finds a free name to propose and creates nothing. If every counter is taken, the
    // plain name is proposed.
    for (int counter = 0; counter <= MaxClashCounter; ++counter) {
        std::string path = CandidatePath(start, name, counter);
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) {
            proposal = FileNameOf(path);
            break;
        }
    }
    std::string title =
        options.message.empty()
            ? GetString(Str::SaveAttachment)
            : FormatString(Str::SaveAttachmentFrom, name.c_str(), options.message.c_str());
    std::optional<std::string> chosen = frontEnd().chooseSaveFile(title, proposal, start);
    if (!chosen || chosen->empty())
        return nullptr;
    std::unique_ptr<AttachmentFile> file = CreateChosen(*chosen);
    if (file) {
        file->setSyncOnClose(options.syncOnClose);
        g_lastSaveDirectory = WithSlash(DirectoryOf(*chosen));
        // A failed record is only traced: the file is already open and the attachment is still
        // saved to it.
        if (RecordSavedAttachment(file->path()) < 0) {
            Trace(TraceAlert, FormatText("%s: not recorded as saved", file->path().c_str()));
        }
    }
    return file;
}

// The position is read after the newline is ensured, so it marks the first byte of the line. It is
// stored before the write and is therefore set even when the write fails.
int noteConvertedAttachment(MessageSink& sink, const AttachmentFile& file,
                            std::int64_t& attachmentLinePosition) {
    if (sink.ensureNewline() < 0)
        return -1;
    std::int64_t position = sink.position();
    if (position < 0)
        return -1;
    attachmentLinePosition = position;
    std::string line = GetString(Str::AttachmentConverted);
    line += file.path();
    line += "\r\n";
    return sink.write(line) < 0 ? -1 : 1;
}

namespace {

// The file being decoded: the display is told of progress only when its
// percentage changes, not for every line.
struct AttachmentProgress {
    std::int64_t total = 0;
    std::int64_t done = 0;
    // The part of done that the display has already been told of; the next advance sends only the
    // difference.
    std::int64_t shown = 0;
};
// There is one record for the whole process, so a second begin before the first end would
// overwrite the counts.
AttachmentProgress g_attachmentProgress;

}  // namespace

void beginAttachmentProgress(const AttachmentFile& file, std::int64_t total) {
    ProgressPush();
    // The total is held between 0 and INT32_MAX because the display works in 32-bit counts.
    auto clamped = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(total, 0), INT32_MAX));
    g_attachmentProgress = {clamped, 0, 0};
    ProgressMessage(FormatString(Str::DecodingS, file.path().c_str()), 0, clamped);
}

void advanceAttachmentProgress(std::int64_t count) {
    AttachmentProgress& p = g_attachmentProgress;
    p.done += std::max<std::int64_t>(count, 0);
    std::int64_t total = std::max<std::int64_t>(p.total, 1);
    // With a total of 1000, advancing to 5 is still 0% and sends nothing; reaching 12 is 1%, so
    // all 12 are sent at once, and the next redraw comes at 20. The total is taken as at least 1
    // to avoid dividing by zero.
    if (p.done * 100 / total == p.shown * 100 / total)
        return;
    ProgressAdvance(static_cast<std::int32_t>(std::min<std::int64_t>(p.done - p.shown, INT32_MAX)));
    p.shown = p.done;
}

void endAttachmentProgress() {
    ProgressPop();
    g_attachmentProgress = {};
}

MappingEntry ParseMappingLine(std::string_view key, std::string_view value) {
    MappingEntry entry;
    // The key need only be the beginning of the word, case ignored, so "i" is enough for "in". An
    // empty key fits any word and so counts as In, which is tested first.
    auto prefixOf = [&](Str word) {
        std::string_view text = StringText(Id(word));
        return key.size() <= text.size() && EqualIgnoringCase(key, text.substr(0, key.size()));
    };
    entry.direction = prefixOf(Str::MappingIn)    ? MappingDirection::In
                      : prefixOf(Str::MappingOut) ? MappingDirection::Out
                                                  : MappingDirection::Both;
    std::string* fields[] = {&entry.extension, &entry.creator, &entry.macType, &entry.mimeType,
                             &entry.mimeSubtype};
    constexpr std::size_t limits[] = {3, 4, 4, 31, 31};
    // Each field is cut to its limit, but the value moves on past the comma: "html,MSWD" gives the
    // extension "htm" and then the creator "MSWD". Missing fields stay empty, which the lookups
    // read as not stated.
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        std::size_t comma = value.find(',');
        *fields[i] = std::string(value.substr(0, std::min(comma, limits[i])));
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return entry;
}

// The user's own entries come before the site's, so they win wherever a lookup keeps the first of
// two equal matches.
MappingTable loadMappings() {
    MappingTable table;
    std::string section = MappingsSectionName();
    AppendSection(table, ReadProfileSection(section));
    std::string site = SiteDefaultsFilePath();
    if (!site.empty() && IsRegularFile(site)) {
        AppendSection(table, Profile::Parse(ReadSmallFile(site)).Section(section));
    }
    return table;
}

// The query is filled from the header even when the answer is false; its extension is then the one
// from the attachment's own name, at most 3 characters.
bool mappingForIncomingPart(const MappingTable& table, const MimeHeader& header,
                            MappingQuery& query) {
    if (!header.isMime)
        return false;
    query.mimeType = header.contentType;
    query.mimeSubtype = header.contentSubtype;
    const MimeParameter* name = AttachmentNameParameter(header);
    query.extension.clear();
    if (name != nullptr) {
        std::size_t dot = name->value.rfind('.');
        if (dot != std::string::npos)
            query.extension = name->value.substr(dot + 1, 3);
    }
    query.macType = MacCodeFromHex(header.findParameter(Str::XMacType));
    query.creator = MacCodeFromHex(header.findParameter(Str::XMacCreator));

    // Two candidates are sought in one pass: the best by MIME type and the best by Macintosh
    // codes. A match that names the subtype replaces one for the whole type, but not another that
    // names it.
    const MappingEntry* byType = nullptr;
    const MappingEntry* byMac = nullptr;
    for (const auto& entry : table) {
        if (entry.direction == MappingDirection::Out || entry.extension.empty())
            continue;
        if (!entry.mimeType.empty() && EqualIgnoringCase(entry.mimeType, query.mimeType) &&
            (entry.mimeSubtype.empty() ||
             EqualIgnoringCase(entry.mimeSubtype, query.mimeSubtype))) {
            if (byType == nullptr || (byType->mimeSubtype.empty() && !entry.mimeSubtype.empty())) {
                byType = &entry;
            }
        }
        // An empty code matches anything, so without this test an entry with neither code would
        // fit every part.
        bool namesCode = !entry.creator.empty() || !entry.macType.empty();
        if (namesCode && (entry.creator.empty() || entry.creator == query.creator) &&
            (entry.macType.empty() || entry.macType == query.macType)) {
            if (byMac == nullptr ||
                (!entry.creator.empty() && (byMac->creator.empty() || byMac->macType.empty()))) {
                byMac = &entry;
            }
        }
    }
    // The Macintosh match wins unless the MIME match is the more exact. An entry for
    // application/msword beats one that names only a creator, but loses to one that names both
    // creator and type.
    const MappingEntry* chosen = byMac;
    if (byType != nullptr &&
        (byMac == nullptr ||
         (!byType->mimeSubtype.empty() && (byMac->creator.empty() || byMac->macType.empty())))) {
        chosen = byType;
    }
    if (chosen == nullptr)
        return false;
    query.extension = chosen->extension;
    return true;
}

bool mappingForMacFile(const MappingTable& table, std::string_view creator,
                       std::string_view macType, MappingQuery& query) {
    // Codes are compared with case ignored and on their first 4 bytes, unlike the exact comparison
    // for incoming parts.
    auto same = [](std::string_view a, std::string_view b) {
        return EqualIgnoringCase(a.substr(0, 4), b.substr(0, 4));
    };
    const MappingEntry* answer = nullptr;
    for (const auto& entry : table) {
        if (entry.direction == MappingDirection::Out)
            continue;
        if (entry.creator.empty() && entry.macType.empty())
            continue;
        if (!entry.creator.empty() && !same(entry.creator, creator))
            continue;
        if (!entry.macType.empty() && !same(entry.macType, macType))
            continue;
        // A later match replaces the answer only if it leaves empty no field the answer has
        // filled. An entry with creator and type takes over from one with the creator alone, not
        // the other way round; between two equally full entries the later one wins.
        auto atLeast = [](const std::string& current, const std::string& later) {
            return current.empty() || !later.empty();
        };
        if (answer == nullptr ||
            (atLeast(answer->creator, entry.creator) && atLeast(answer->macType, entry.macType) &&
             atLeast(answer->extension, entry.extension))) {
            answer = &entry;
        }
    }
    if (answer == nullptr)
        return false;
    query.extension = answer->extension;
    return true;
}

// The first match wins. Both sides are cut to 3 characters, so "html" finds an entry for "htm".
// The query's own extension is left as it was.
bool mappingForExtension(const MappingTable& table, std::string_view extension,
                         MappingQuery& query) {
    std::string_view wanted = extension.substr(0, 3);
    for (const auto& entry : table) {
        if (entry.direction == MappingDirection::In || entry.extension.empty())
            continue;
        if (!EqualIgnoringCase(std::string_view(entry.extension).substr(0, 3), wanted))
            continue;
        query.creator = entry.creator;
        query.macType = entry.macType;
        query.mimeType = entry.mimeType;
        query.mimeSubtype = entry.mimeSubtype;
        return true;
    }
    return false;
}

// Only what follows the last full stop is replaced: with "doc", "report.v2.bin" becomes
// "report.v2.doc" and "report" becomes "report.doc".
bool applyMappedExtension(std::string& name, const MappingQuery& query) {
    if (query.extension.empty())
        return false;
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        name.push_back('.');
    } else {
        name.resize(dot + 1);
    }
    name += query.extension;
    return true;
}

}  // namespace nollex
