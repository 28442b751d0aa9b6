#pragma once
// Attachment files: turning the name a sender gave into a safe file name,
// choosing the directory and a name that overwrites nothing (or asking the
// user), creating the file, and leaving the "Attachment Converted: " line in
// the stored message. Also the [Mappings] table that ties file extensions,
// Macintosh creator and type codes and MIME types together.
//
// Naming rules (every name a sender gives goes through them): only the last
// part of a path, the first line, no control character (a NUL among them),
// no leading dots or blanks, no trailing blanks or dots, at most 255 bytes of
// UTF-8 (bytes that are not UTF-8 read as Windows-1252); an empty name
// becomes "Untitled". Files are created with O_CREAT | O_EXCL | O_NOFOLLOW and mode
// 0600 (never executable); an existing name moves on to the next counter.
// Received attachments never land in the data directory itself, where they
// could pose as the program's own files (mailboxes, tables of contents,
// filters, signatures, nicknames, settings, log): with no attachment
// directory set, or with the data directory set, they go to its "Attach"
// subdirectory.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nollex {

class MessageSink;
struct MimeHeader;

// Where and how attachments are saved; read from the settings by default.
struct AttachmentOptions {
    // Save without asking: AutoReceiveAttachments, or a front end that
    // cannot ask (batch mode).
    bool autoReceive = false;
    std::string directory;  // ends in '/'
    std::string message;    // "sender, subject" of the message, for the save dialog
    // The alternatives of a multipart/alternative after the one stored as
    // text are saved as files too (AlternativesAsAttachments).
    bool alternativesAsFiles = false;
    // Each file is synced as it is closed. A caller that syncs the files it
    // was told of (ReceiveState::fileCreated) before anything depends on
    // them turns this off.
    bool syncOnClose = true;
    // Told the path of a file saved without asking just before it is
    // created (a name no file has), so a record of it can be written first
    // and a process killed in between leaves no file that nobody knows of.
    std::function<void(const std::string& path)> aboutToCreate = nullptr;
};
[[nodiscard]] AttachmentOptions AttachmentOptionsFromSettings();
// The directory for a value of AutoReceiveAttachmentsDirectory (relative
// values are inside the data directory), ending in '/'.
[[nodiscard]] std::string AttachmentDirectoryFor(std::string_view setting);

// Rewrites `name` into DOS 8.3 form: cut at the first line break, at most 8
// legal characters of the part before the last full stop, then (if there was
// a full stop) the full stop and at most 3 legal characters after it. (The
// program's own generated names keep that form; attachments do not.)
void makeDosFileName(std::string& name);
// The name an attachment is saved under: the sender's name (UTF-8) made
// safe by the rules above, at most 255 bytes, cut where no character is
// split and keeping its extension.
[[nodiscard]] std::string SafeAttachmentName(std::string_view senderName);
// The candidate path for `name` in `directory` with the clash counter
// (0: the name itself): report.pdf, report-1.pdf, report-2.pdf ...
[[nodiscard]] std::string CandidatePath(std::string_view directory, std::string_view name,
                                        int counter);

class AttachmentFile {
public:
    static constexpr std::size_t BufferSize = 4096;

    AttachmentFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~AttachmentFile();  // closes, keeping what was written
    AttachmentFile(const AttachmentFile&) = delete;
    AttachmentFile& operator=(const AttachmentFile&) = delete;

    // 1, or negative when the write failed (reported once).
    [[nodiscard]] int write(std::span<const char> bytes);
    // Flushes, syncs and closes: 1, or negative (reported).
    [[nodiscard]] int close();
    // Closes and removes the file (damaged data).
    void remove();
    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    [[nodiscard]] std::int64_t size() const { return m_size; }
    void setSyncOnClose(bool sync) { m_syncOnClose = sync; }

private:
    [[nodiscard]] int flush();

    int m_fd;
    std::string m_path;
    std::string m_buffer;
    std::int64_t m_size = 0;
    bool m_failed = false;
    bool m_syncOnClose = true;
};

// Opens a new attachment file for the name a sender gave: saved without
// asking into the attachment directory when the options say so (a directory
// that cannot be written is reported and the user is asked instead),
// otherwise the user chooses in a save dialog titled with the attachment and
// the message, which starts in the folder last chosen (else the attachment
// directory) and proposes a name no file there has yet. A file chosen there
// is recorded, so that its "Attachment Converted: " line opens it. None when the user cancelled
// or the file could not be created (reported): the caller then keeps the
// data in the message text.
[[nodiscard]] std::unique_ptr<AttachmentFile> openAttachmentFile(std::string_view senderName,
                                                                 const AttachmentOptions& options);

// Starts a new line in the stored message if needed, records the line's
// position in `attachmentLinePosition` and writes "Attachment Converted: "
// with the file's path. 1, or negative when the write failed.
[[nodiscard]] int noteConvertedAttachment(MessageSink& sink, const AttachmentFile& file,
                                          std::int64_t& attachmentLinePosition);

// The progress display while a file is written ("Decoding '%s'...").
// Advancing redraws it only when its percentage changes.
void beginAttachmentProgress(const AttachmentFile& file, std::int64_t total);
void advanceAttachmentProgress(std::int64_t count);
void endAttachmentProgress();

enum class MappingDirection { In, Out, Both };

// One line of a [Mappings] section; also the question and answer of a lookup.
struct MappingEntry {
    MappingDirection direction = MappingDirection::Both;
    std::string extension;    // up to 3 characters, no full stop
    std::string creator;      // up to 4 bytes
    std::string macType;      // up to 4 bytes
    std::string mimeType;     // up to 31 characters
    std::string mimeSubtype;  // up to 31 characters
};
using MappingQuery = MappingEntry;
using MappingTable = std::vector<MappingEntry>;

// One entry from a key and its value ("in" = "doc,MSWD,WDBN,application,msword").
[[nodiscard]] MappingEntry ParseMappingLine(std::string_view key, std::string_view value);
// The [Mappings] entries of the settings file, then those of the site
// defaults file. Read afresh for every lookup, so edits apply at once.
[[nodiscard]] MappingTable loadMappings();

// Lookups; each fills part of `query` and says whether an entry was found.
[[nodiscard]] bool mappingForIncomingPart(const MappingTable& table, const MimeHeader& header,
                                          MappingQuery& query);
[[nodiscard]] bool mappingForMacFile(const MappingTable& table, std::string_view creator,
                                     std::string_view macType, MappingQuery& query);
[[nodiscard]] bool mappingForExtension(const MappingTable& table, std::string_view extension,
                                       MappingQuery& query);
// Gives `name` the query's extension; false when it has none (name unchanged).
bool applyMappedExtension(std::string& name, const MappingQuery& query);

}  // namespace nollex
