#include "mime/decoder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/encoded_words.h"
#include "core/notify.h"
#include "core/strings.h"
#include "core/trace.h"
#include "mime/base64.h"
#include "mime/binhex.h"
#include "mime/codec_sink.h"
#include "mime/quoted_printable.h"
#include "mime/rich_text.h"
#include "mime/uuencode.h"

namespace nollex {

namespace {

constexpr std::size_t LineBufferSize = 2048;
// The most encoded bytes taken from the source at once in bulk.
constexpr std::size_t BulkInputSize = 64 * 1024;
// Deeper multiparts are kept as text: their structure is not followed.
constexpr int MaxNesting = 32;
// Names a sender gives are cut here (never inside a character) before the
// naming rules see them; the rules cut to a file name's length, keeping the
// extension.
constexpr std::size_t SenderNameLimit = 1024;

enum class Encoding { None, Base64, QuotedPrintable };
enum class Handler { Text, Attachment, Multipart, AppleFile };

struct Part {
    explicit Part(MimeHeader& partHeader) : header(partHeader) {}

    MimeHeader& header;
    const Part* parent = nullptr;
    Encoding encoding = Encoding::None;
    Handler handler = Handler::Text;
    std::string delimiter;  // multipart only
    int depth = 0;
    // Inside an alternative that is not the one shown: text is saved as a file.
    bool alternativeAsFile = false;
    // AppleFile only: the name its file-name entry gave, and the file it saved.
    std::string appleName;
    std::string appleSavedPath;
};

bool EqualsNoCase(std::string_view text, Str keyword) {
    return EqualsKeyword(text, keyword);
}

std::string_view LineWithoutBreak(std::string_view line) {
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

class Decoder;

// Opens an attachment file and lists it in the state at once (telling the
// journal too), so that nothing the decoder creates can go unnamed.
std::unique_ptr<AttachmentFile> OpenListedFile(std::string_view name, ReceiveState& state) {
    std::unique_ptr<AttachmentFile> file = openAttachmentFile(name, state.attachments);
    if (file) {
        state.filesWritten.push_back(file->path());
        if (state.fileCreated)
            state.fileCreated(file->path());
    }
    return file;
}

void Unlist(ReceiveState& state, const std::string& path) {
    std::erase(state.filesWritten, path);
}

void RemoveListedFile(AttachmentFile& file, ReceiveState& state) {
    file.remove();
    Unlist(state, file.path());
}

// A failed body is not stored (the message stays on the server and comes
// again), so its half-written attachment goes too.
void CloseAttachment(AttachmentFile& file, BodyResult& result, ReceiveState& state) {
    if (result == BodyResult::BodyFailed) {
        RemoveListedFile(file, state);
    } else if (file.close() < 0) {
        RemoveListedFile(file, state);
        result = BodyResult::BodyFailed;
    }
}

// The seam between the inline BinHex and uuencode scanners and the part
// being stored: files, the "Attachment Converted: " line, errors, progress.
class PartAttachmentSink : public AttachmentSink {
public:
    PartAttachmentSink(Decoder& decoder, const MimeHeader& header)
        : m_decoder(decoder), m_header(header) {}
    ~PartAttachmentSink() override;

    std::int64_t outputPosition() override;
    int cutOutput(std::int64_t position) override;
    int open(const AttachmentRequest& request) override;
    int write(std::span<const char> bytes) override;
    int keep() override;
    void discard() override;
    void conversionError(std::string_view message) override;
    void advanceProgress(std::int64_t count) override { advanceAttachmentProgress(count); }

    [[nodiscard]] bool fileOpen() const { return m_file != nullptr; }

private:
    Decoder& m_decoder;
    const MimeHeader& m_header;
    std::unique_ptr<AttachmentFile> m_file;
};

class Decoder {
public:
    Decoder(MimeHeader& messageHeader, LineSource& source, MessageSink& sink, ReceiveState& state)
        : m_messageHeader(messageHeader), m_source(source), m_sink(sink), m_state(state) {}

    BodyResult run() {
        // The save dialog names the message an attachment comes from.
        if (m_state.attachments.message.empty()) {
            std::string from = ReadableHeaderText(m_messageHeader.fromValue, 63);
            std::string subject = ReadableHeaderText(m_messageHeader.subjectValue, 63);
            m_state.attachments.message =
                FormatString(Str::FromAndSubject, from.c_str(), subject.c_str());
        }
        Part body(m_messageHeader);
        setUp(body, nullptr);
        if (m_state.receiveAsText)
            return copyAsReceived(body);
        return process(body);
    }

    MessageSink& sink() { return m_sink; }
    ReceiveState& state() { return m_state; }

private:
    friend class PartAttachmentSink;

    void setUp(Part& part, const Part* parent);
    void saveAlternative(Part& part);
    BodyResult process(Part& part);
    BodyResult text(Part& part);
    BodyResult attachment(Part& part);
    BodyResult multipart(Part& part);
    BodyResult appleFile(Part& part);
    // Receive as text: the whole body as it came, every delimiter line
    // included, with only the guards of MessageSink::writeText.
    BodyResult copyAsReceived(Part& body);

    // Reads the next line into m_line. Returns its length, 0 at the end of
    // the message, negative on failure; `kind` is the parent's delimiter kind
    // when the line is one (only lines that start a line are tested).
    int readLine(const Part& part, int& kind);
    // The next line of the part's own text: its length, or 0 when the part
    // ended, with `end` set to how (a delimiter or a failure; unchanged at
    // the end of the message).
    int nextBodyLine(const Part& part, BodyResult& end);
    int fillLine();
    // Transfer-decodes m_line in place; returns the new length.
    std::size_t decode(Part& part, std::size_t length);
    void showProgress(Part& part, std::size_t consumed);
    // Puts the header's left-out Content-Transfer-Encoding field back before
    // its blank line, for a part stored as it arrived after all. 1, or
    // negative when the sink failed.
    int restoreLeftOutFields(MimeHeader& header);
    [[nodiscard]] std::string attachmentName(const Part& part) const;

    MimeHeader& m_messageHeader;
    LineSource& m_source;
    MessageSink& m_sink;
    ReceiveState& m_state;
    char m_line[LineBufferSize];
    bool m_atLineStart = true;
    Base64Decoder m_base64;
    std::string m_bulkOutput;  // base64 decoded in bulk
    QuotedPrintableDecoder m_quotedPrintable;
    std::int32_t m_progressShown = 0;
};

PartAttachmentSink::~PartAttachmentSink() {
    if (m_file)
        discard();
}

std::int64_t PartAttachmentSink::outputPosition() {
    return m_decoder.sink().position();
}

int PartAttachmentSink::cutOutput(std::int64_t position) {
    return m_decoder.sink().truncateTo(position) < 0 ? -1 : 1;
}

int PartAttachmentSink::open(const AttachmentRequest& request) {
    if (m_file)
        discard();
    std::string name = request.name.substr(0, Utf8CutPoint(request.name, SenderNameLimit));
    MappingTable table = loadMappings();
    MappingQuery query;
    bool mapped = false;
    if (request.source == AttachmentSource::BinHex) {
        mapped = mappingForMacFile(table, std::string_view(request.creator.data(), 4),
                                   std::string_view(request.macType.data(), 4), query);
    } else {
        mapped = mappingForIncomingPart(table, m_header, query);
    }
    if (mapped)
        applyMappedExtension(name, query);
    m_file = OpenListedFile(name, m_decoder.state());
    if (!m_file)
        return 0;
    beginAttachmentProgress(
        *m_file, request.progressTotal > 0 ? request.progressTotal : m_header.bytesRemaining);
    return 1;
}

int PartAttachmentSink::write(std::span<const char> bytes) {
    if (!m_file)
        return -1;
    return m_file->write(bytes);
}

int PartAttachmentSink::keep() {
    if (!m_file)
        return -1;
    std::unique_ptr<AttachmentFile> file = std::move(m_file);
    endAttachmentProgress();
    if (file->close() < 0) {
        // The file layer has reported it; an incomplete file must not stay.
        RemoveListedFile(*file, m_decoder.state());
        return 0;
    }
    ReceiveState& state = m_decoder.state();
    if (noteConvertedAttachment(m_decoder.sink(), *file, state.attachmentLinePosition) < 0) {
        return -1;
    }
    ++state.attachmentsSaved;
    return 1;
}

void PartAttachmentSink::discard() {
    if (!m_file)
        return;
    endAttachmentProgress();
    RemoveListedFile(*m_file, m_decoder.state());
    m_file.reset();
}

void PartAttachmentSink::conversionError(std::string_view message) {
    if (!message.empty())
        (void)ErrorAlert(message);
    ++m_decoder.state().decodeErrors;
}

void Decoder::setUp(Part& part, const Part* parent) {
    MimeHeader& header = part.header;
    part.parent = parent;
    part.depth = parent ? parent->depth + 1 : 0;
    if (!header.isMime)
        return;  // stored as received, text
    if (EqualsNoCase(header.transferEncoding, Str::Base64)) {
        part.encoding = Encoding::Base64;
    } else if (EqualsNoCase(header.transferEncoding, Str::QuotedPrintable)) {
        part.encoding = Encoding::QuotedPrintable;
    }
    const std::string& type = header.contentType;
    const std::string& subtype = header.contentSubtype;
    bool multipart = EqualsNoCase(type, Str::Multipart) && part.depth < MaxNesting;
    if (multipart) {
        // Without a boundary every empty line is a delimiter.
        if (const MimeParameter* boundary = header.findParameter(Str::Boundary)) {
            part.delimiter = "--" + boundary->value;
        }
    }
    const MimeParameter* disposition = header.findParameter(Str::ContentDisposition);
    bool attachment = disposition != nullptr && EqualsNoCase(disposition->value, Str::Attachment);
    if (EqualsNoCase(header.transferEncoding, Str::XUuencode)) {
        part.handler = Handler::Text;  // the inline uuencode scanner finds the data
    } else if (EqualsNoCase(type, Str::Text) || EqualsNoCase(type, Str::Message)) {
        part.handler = attachment ? Handler::Attachment : Handler::Text;
    } else if (EqualsNoCase(type, Str::Multipart)) {
        part.handler = multipart ? Handler::Multipart : Handler::Text;
    } else if (EqualsNoCase(type, Str::Application) && EqualsNoCase(subtype, Str::MacBinhex40)) {
        part.handler = Handler::Text;  // the inline BinHex scanner decodes it
    } else if (EqualsNoCase(type, Str::Application) && EqualsNoCase(subtype, Str::Applefile)) {
        part.handler = Handler::AppleFile;
    } else {
        part.handler = Handler::Attachment;
    }
    if (parent != nullptr && parent->alternativeAsFile)
        saveAlternative(part);
}

void Decoder::saveAlternative(Part& part) {
    part.alternativeAsFile = true;
    if (part.handler == Handler::Text && EqualsNoCase(part.header.contentType, Str::Text) &&
        !EqualsNoCase(part.header.transferEncoding, Str::XUuencode)) {
        part.handler = Handler::Attachment;
    }
}

BodyResult Decoder::process(Part& part) {
    m_base64.reset();
    m_quotedPrintable.reset();
    switch (part.handler) {
        case Handler::Text:
            return text(part);
        case Handler::Attachment:
            return attachment(part);
        case Handler::Multipart:
            return multipart(part);
        case Handler::AppleFile:
            return appleFile(part);
    }
    return BodyResult::BodyFailed;
}

int Decoder::fillLine() {
    // Pieces are put together up to the line feed, so that how the source
    // cuts lines does not change what is stored; a line longer than the
    // buffer goes on in the next call.
    std::size_t length = 0;
    while (length < LineBufferSize) {
        int n = m_source.readLine(m_line + length, LineBufferSize - length);
        if (n < 0)
            return n;
        if (n == 0)
            break;
        length += static_cast<std::size_t>(n);
        if (m_line[length - 1] == '\n')
            break;
    }
    return static_cast<int>(length);
}

int Decoder::readLine(const Part& part, int& kind) {
    kind = 0;
    int n = fillLine();
    if (n <= 0)
        return n;
    std::string_view line(m_line, static_cast<std::size_t>(n));
    // A piece of a long line is never a delimiter: only real line starts count.
    if (m_atLineStart && part.parent != nullptr)
        kind = delimiterKind(line, part.parent->delimiter);
    m_atLineStart = line.back() == '\n';
    return n;
}

int Decoder::nextBodyLine(const Part& part, BodyResult& end) {
    int kind = 0;
    int n = readLine(part, kind);
    if (n < 0) {
        end = BodyResult::BodyFailed;
        return 0;
    }
    if (n > 0 && kind != 0) {
        end = kind == 1 ? BodyResult::NextPart : BodyResult::LastPart;
        return 0;
    }
    return n;  // 0 at the end of the message: `end` stays as it was
}

std::size_t Decoder::decode(Part& part, std::size_t length) {
    if (m_state.receiveAsText)
        return length;
    std::size_t out = length;
    switch (part.encoding) {
        case Encoding::None:
            break;
        case Encoding::Base64:
            m_state.decodeErrors += m_base64.convert(m_line, length, m_line, out);
            break;
        case Encoding::QuotedPrintable:
            m_state.decodeErrors += m_quotedPrintable.convert(m_line, length, m_line, out);
            break;
    }
    return out;
}

void Decoder::showProgress(Part& part, std::size_t consumed) {
    part.header.bytesRemaining -= static_cast<std::int32_t>(
        std::min<std::size_t>(consumed, static_cast<std::size_t>(INT32_MAX)));
    std::int32_t total = m_state.messageSize;
    if (total <= 0)
        return;
    std::int32_t done = std::clamp<std::int32_t>(total - part.header.bytesRemaining, 0, total);
    // Redrawn in steps of a hundredth, not for every line.
    if (static_cast<std::int64_t>(done - m_progressShown) * 100 < total && done != total)
        return;
    m_progressShown = done;
    ProgressMessage(static_cast<const char*>(nullptr), done, -1);
}

std::string Decoder::attachmentName(const Part& part) const {
    const MimeHeader& header = part.header;
    const MimeParameter* name = AttachmentNameParameter(header);
    if (name != nullptr)
        return name->value.substr(0, Utf8CutPoint(name->value, SenderNameLimit));
    if (!m_messageHeader.subjectValue.empty())
        return DecodeEncodedWords(m_messageHeader.subjectValue);
    return GetString(Str::Untitled);
}

BodyResult Decoder::text(Part& part) {
    MimeHeader& header = part.header;
    bool asText = m_state.receiveAsText;
    std::optional<RichTextConverter> richText;
    if (!asText && (EqualsNoCase(header.contentSubtype, Str::Richtext) ||
                    EqualsNoCase(header.contentSubtype, Str::Enriched))) {
        richText.emplace(richTextModeFor(header.contentSubtype));
    }
    // Message fragments are never scanned: a part may begin mid-file.
    bool scan = !asText && !header.isPartial;
    PartAttachmentSink attachments(*this, header);
    std::optional<BinHexScanner> binHex;
    std::optional<UudecodeScanner> uuencode;
    if (scan) {
        binHex.emplace(attachments);
        uuencode.emplace(attachments);
    }
    if (part.parent != nullptr && header.onlyMimeFields &&
        m_sink.truncateTo(header.headerStart) < 0) {
        return BodyResult::BodyFailed;
    }
    // Decoded base64 never carries the encoding's line breaks, so its last
    // line break is data; otherwise it belongs to the delimiter line.
    auto hold = part.encoding == Encoding::Base64 && !asText ? MessageSink::HoldBreak::No
                                                             : MessageSink::HoldBreak::Yes;
    std::string converted;
    bool uuClaimed = false;
    BodyResult result = BodyResult::EndOfBody;
    for (;;) {
        int n = nextBodyLine(part, result);
        if (n == 0)
            break;
        std::string_view line(m_line, decode(part, static_cast<std::size_t>(n)));
        bool store = true;
        if (scan) {
            // BinHex sees the line first; a line it keeps out of the message
            // (its closing line, say) reaches the uuencode scanner as empty.
            LineScan byBinHex;
            if (!uuClaimed)
                byBinHex = binHex->scanLine(line);
            LineScan byUu;
            if (!byBinHex.claimed) {
                byUu = uuencode->scanLine(byBinHex.store ? line : std::string_view{});
                uuClaimed = byUu.claimed;
            }
            if (byBinHex.failed || byUu.failed) {
                result = BodyResult::BodyFailed;
                break;
            }
            store = byBinHex.store && byUu.store;
        }
        if (store && richText) {
            converted.clear();
            richText->convert(line, converted);
            line = converted;
        }
        if (store && m_sink.writeText(line, hold) < 0) {
            result = BodyResult::BodyFailed;
            break;
        }
        if (!attachments.fileOpen())
            showProgress(part, static_cast<std::size_t>(n));
    }
    if (result == BodyResult::NextPart || result == BodyResult::LastPart)
        m_sink.dropHeldBreak();
    if (scan && result != BodyResult::BodyFailed) {
        if (binHex->endOfPart() < 0 || uuencode->endOfPart() < 0)
            return BodyResult::BodyFailed;
    }
    if (result != BodyResult::BodyFailed && m_sink.flush() < 0)
        return BodyResult::BodyFailed;
    return result;
}

int Decoder::restoreLeftOutFields(MimeHeader& header) {
    if (header.leftOutFields.empty())
        return 1;
    // The header ends in the blank line the parser wrote (CR LF).
    if (header.headerEnd - header.headerStart < 2 || m_sink.truncateTo(header.headerEnd - 2) < 0 ||
        m_sink.write(header.leftOutFields) < 0 || m_sink.write("\r\n") < 0) {
        return -1;
    }
    header.leftOutFields.clear();
    header.headerEnd = m_sink.position();
    return header.headerEnd < 0 ? -1 : 1;
}

BodyResult Decoder::attachment(Part& part) {
    MimeHeader& header = part.header;
    std::unique_ptr<AttachmentFile> file;
    bool keepEncoded = false;
    if (!m_state.receiveAsText) {
        std::string name = attachmentName(part);
        MappingQuery query;
        if (mappingForIncomingPart(loadMappings(), header, query)) {
            applyMappedExtension(name, query);
        }
        file = OpenListedFile(name, m_state);
        if (file) {
            if (header.onlyMimeFields && m_sink.truncateTo(header.headerStart) < 0) {
                return BodyResult::BodyFailed;
            }
            if (noteConvertedAttachment(m_sink, *file, m_state.attachmentLinePosition) < 0) {
                return BodyResult::BodyFailed;
            }
            ++m_state.attachmentsSaved;
            beginAttachmentProgress(*file, header.bytesRemaining);
        } else {
            // Not saved (cancelled or failed): decoded bytes have no place in
            // a mailbox, so the part stays as it arrived, its header whole and
            // its data encoded, as when the message is fetched as text.
            if (restoreLeftOutFields(header) < 0)
                return BodyResult::BodyFailed;
            keepEncoded = true;
        }
    }
    // Encoded data ends its own last line, so what follows starts on a new one.
    bool holdBreak = (part.encoding != Encoding::Base64 || m_state.receiveAsText) && !keepEncoded;
    auto hold = holdBreak ? MessageSink::HoldBreak::Yes : MessageSink::HoldBreak::No;
    std::string heldBreak;  // of the file: the last line break, until more data follows
    // Base64 going to a file is one stream, whatever its line breaks: runs
    // of lines that cannot be a delimiter are decoded many at a time.
    const bool inBulk = file && !keepEncoded && part.encoding == Encoding::Base64;
    // A parent without a boundary ends its parts at an empty line or a "--"
    // line, so lines starting with a line break or '-' are then refused too.
    std::string_view delimiterStart;
    if (part.parent != nullptr) {
        delimiterStart = part.parent->delimiter.empty()
                             ? std::string_view("\r\n-")
                             : std::string_view(part.parent->delimiter).substr(0, 1);
    }
    BodyResult result = BodyResult::EndOfBody;
    for (;;) {
        if (inBulk && m_atLineStart) {
            std::string_view lines = m_source.takeLines(BulkInputSize, delimiterStart);
            if (!lines.empty()) {
                if (m_bulkOutput.empty())
                    m_bulkOutput.resize(BulkInputSize);
                std::size_t out = 0;
                m_state.decodeErrors +=
                    m_base64.convert(lines.data(), lines.size(), m_bulkOutput.data(), out);
                advanceAttachmentProgress(static_cast<std::int64_t>(lines.size()));
                if (file->write({m_bulkOutput.data(), out}) < 0) {
                    result = BodyResult::BodyFailed;
                    break;
                }
                continue;
            }
        }
        int n = nextBodyLine(part, result);
        if (n == 0)
            break;
        std::string_view data(m_line, keepEncoded ? static_cast<std::size_t>(n)
                                                  : decode(part, static_cast<std::size_t>(n)));
        int written = 1;
        if (file) {
            if (!heldBreak.empty()) {
                written = file->write(heldBreak);
                heldBreak.clear();
            }
            if (holdBreak && data.ends_with('\n')) {
                std::size_t cut = data.ends_with("\r\n") ? 2 : 1;
                heldBreak = data.substr(data.size() - cut);
                data.remove_suffix(cut);
            }
            if (written > 0)
                written = file->write(data);
            advanceAttachmentProgress(n);
        } else {
            written = m_sink.writeText(data, hold);
            showProgress(part, static_cast<std::size_t>(n));
        }
        if (written < 0) {
            result = BodyResult::BodyFailed;
            break;
        }
    }
    bool atDelimiter = result == BodyResult::NextPart || result == BodyResult::LastPart;
    if (atDelimiter)
        m_sink.dropHeldBreak();
    if (file) {
        if (!atDelimiter && !heldBreak.empty() && file->write(heldBreak) < 0) {
            result = BodyResult::BodyFailed;
        }
        endAttachmentProgress();
        CloseAttachment(*file, result, m_state);
    }
    if (result != BodyResult::BodyFailed && m_sink.flush() < 0)
        return BodyResult::BodyFailed;
    return result;
}

BodyResult Decoder::appleFile(Part& part) {
    MimeHeader& header = part.header;
    if (m_state.receiveAsText)
        return text(part);
    // Where the entries of interest lie, from the entry descriptors.
    constexpr std::uint32_t DataForkEntry = 1, NameEntry = 3, FinderInfoEntry = 9;
    std::int64_t dataOffset = -1, nameOffset = -1, nameEnd = -1, finderOffset = -1;
    unsigned char descriptor[12];
    std::size_t descriptorFill = 0;
    std::string finderInfo;
    std::int64_t index = 0;  // of the next decoded byte
    std::unique_ptr<AttachmentFile> file;
    BodyResult result = BodyResult::EndOfBody;
    // Until a file takes the data fork, the part is stored as it arrived,
    // encoded, with its header whole (decoded bytes have no place in a
    // mailbox).
    const bool restored = !header.leftOutFields.empty();
    const std::int64_t fieldsAt = header.headerEnd - 2;
    if (restoreLeftOutFields(header) < 0)
        return BodyResult::BodyFailed;
    std::string raw;

    auto bigEndian = [&](int at) {
        return (std::uint32_t{descriptor[at]} << 24) | (std::uint32_t{descriptor[at + 1]} << 16) |
               (std::uint32_t{descriptor[at + 2]} << 8) | std::uint32_t{descriptor[at + 3]};
    };
    auto examine = [&](unsigned char byte) {
        if (index >= 26 && (nameOffset < 0 || index < nameOffset)) {
            descriptor[descriptorFill++] = byte;
            if (descriptorFill == sizeof descriptor) {
                descriptorFill = 0;
                std::uint32_t id = bigEndian(0), offset = bigEndian(4), length = bigEndian(8);
                if (id == DataForkEntry)
                    dataOffset = offset;
                if (id == FinderInfoEntry)
                    finderOffset = offset;
                if (id == NameEntry) {
                    nameOffset = offset;
                    nameEnd = std::int64_t{offset} + length;
                }
            }
        }
        if (nameOffset >= 0 && index >= nameOffset && index < nameEnd &&
            part.appleName.size() < SenderNameLimit) {
            part.appleName.push_back(static_cast<char>(byte));
        }
        if (finderOffset >= 0 && index >= finderOffset && index < finderOffset + 8) {
            finderInfo.push_back(static_cast<char>(byte));
            if (finderInfo.size() == 8) {
                MappingQuery query;
                std::string_view info = finderInfo;
                if (mappingForMacFile(loadMappings(), info.substr(4, 4), info.substr(0, 4),
                                      query)) {
                    applyMappedExtension(part.appleName, query);
                }
            }
        }
        ++index;
    };

    for (;;) {
        int n = nextBodyLine(part, result);
        if (n == 0)
            break;
        if (!file)
            raw.assign(m_line, static_cast<std::size_t>(n));
        std::string_view data(m_line, decode(part, static_cast<std::size_t>(n)));
        int written = 1;
        if (file) {
            written = file->write(data);
            advanceAttachmentProgress(n);
        } else {
            std::size_t i = 0;
            for (; i < data.size(); ++i) {
                if (index == dataOffset && dataOffset >= 26)
                    break;
                examine(static_cast<unsigned char>(data[i]));
            }
            if (i < data.size()) {
                // The data fork starts here.
                dataOffset = -1;
                file = OpenListedFile(part.appleName, m_state);
                if (file) {
                    part.appleSavedPath = file->path();
                    // The header loses the field given back above again.
                    bool cutFailed =
                        header.onlyMimeFields ? m_sink.truncateTo(header.headerStart) < 0
                        : restored ? m_sink.truncateTo(fieldsAt) < 0 || m_sink.write("\r\n") < 0
                                   : m_sink.truncateTo(header.headerEnd) < 0;
                    if (cutFailed || noteConvertedAttachment(m_sink, *file,
                                                             m_state.attachmentLinePosition) < 0) {
                        result = BodyResult::BodyFailed;
                        break;
                    }
                    ++m_state.attachmentsSaved;
                    beginAttachmentProgress(*file, header.bytesRemaining);
                    written = file->write(data.substr(i));
                } else {
                    written = m_sink.writeText(raw, MessageSink::HoldBreak::No);
                }
            } else {
                written = m_sink.writeText(raw, MessageSink::HoldBreak::No);
            }
            showProgress(part, static_cast<std::size_t>(n));
        }
        if (written < 0) {
            result = BodyResult::BodyFailed;
            break;
        }
    }
    if (file) {
        endAttachmentProgress();
        CloseAttachment(*file, result, m_state);
    }
    if (result != BodyResult::BodyFailed && m_sink.flush() < 0)
        return BodyResult::BodyFailed;
    return result;
}

BodyResult Decoder::copyAsReceived(Part& body) {
    for (;;) {
        int n = fillLine();
        if (n < 0)
            return BodyResult::BodyFailed;
        if (n == 0)
            break;
        std::string_view line(m_line, static_cast<std::size_t>(n));
        if (m_sink.writeText(line, MessageSink::HoldBreak::No) < 0)
            return BodyResult::BodyFailed;
        showProgress(body, line.size());
    }
    return m_sink.flush() < 0 ? BodyResult::BodyFailed : BodyResult::EndOfBody;
}

BodyResult Decoder::multipart(Part& part) {
    MimeHeader& header = part.header;
    // The preamble, stored until the first delimiter shows where it ends.
    int first = 0;
    for (;;) {
        int n = fillLine();
        if (n < 0)
            return BodyResult::BodyFailed;
        if (n == 0)
            return BodyResult::EndOfBody;  // no delimiter at all: the body stays as received
        std::string_view line(m_line, static_cast<std::size_t>(n));
        if (m_atLineStart)
            first = delimiterKind(line, part.delimiter);
        m_atLineStart = line.back() == '\n';
        if (first != 0)
            break;
        if (m_sink.writeText(line, MessageSink::HoldBreak::No) < 0)
            return BodyResult::BodyFailed;
        showProgress(part, line.size());
    }
    BodyResult result = BodyResult::LastPart;
    if (first == 1) {
        std::int64_t cut =
            part.parent != nullptr && header.onlyMimeFields ? header.headerStart : header.headerEnd;
        if (m_sink.truncateTo(cut) < 0)
            return BodyResult::BodyFailed;
        result = BodyResult::NextPart;
    }
    bool digest = EqualsNoCase(header.contentSubtype, Str::Digest);
    bool appleDouble = EqualsNoCase(header.contentSubtype, Str::Appledouble) ||
                       EqualsNoCase(header.contentSubtype, Str::HeaderSet);
    // Of an alternative, the first text (or multipart) is stored as text; the
    // others say the same again and, when the user wants them, are saved as
    // files. Otherwise they are stored after it as they always were, and the
    // reading window shows the plain one.
    bool alternative = EqualsNoCase(header.contentSubtype, Str::Alternative);
    bool alternativeStored = false;
    std::optional<std::string> appleName;  // left by an AppleDouble header part
    std::string appleSavedPath;
    while (result == BodyResult::NextPart) {
        std::int64_t start = m_sink.position();
        if (start < 0)
            return BodyResult::BodyFailed;
        MimeHeader partHeader = createMimeHeader(header.bytesRemaining, m_sink);
        if (digest) {
            partHeader.contentType = GetString(Str::Message);
            partHeader.contentSubtype = GetString(Str::Rfc822);
        }
        TokenKind end = parseMimeHeader(partHeader, m_source, m_sink, m_state.receiveAsText,
                                        HeaderPlace::BodyPart);
        m_atLineStart = true;
        // A message cut short inside a part header (a partial fetch) keeps what came.
        if (end == TokenKind::EndOfMessage)
            return BodyResult::EndOfBody;
        if (end != TokenKind::EndOfHeader)
            return BodyResult::BodyFailed;
        if (EqualsNoCase(partHeader.contentType, Str::Message) &&
            EqualsNoCase(partHeader.contentSubtype, Str::Rfc822)) {
            // The part header goes; the encapsulated message's own header stays.
            if (m_sink.truncateTo(start) < 0)
                return BodyResult::BodyFailed;
            partHeader = createMimeHeader(header.bytesRemaining, m_sink);
            end = parseMimeHeader(partHeader, m_source, m_sink, m_state.receiveAsText,
                                  HeaderPlace::BodyPart);
            m_atLineStart = true;
            if (end == TokenKind::EndOfMessage)
                return BodyResult::EndOfBody;
            if (end != TokenKind::EndOfHeader)
                return BodyResult::BodyFailed;
        }
        partHeader.isMime = true;
        Part child(partHeader);
        setUp(child, &part);
        if (alternative && !m_state.receiveAsText) {
            bool text =
                child.handler == Handler::Text && EqualsNoCase(partHeader.contentType, Str::Text);
            if (!alternativeStored && (text || child.handler == Handler::Multipart)) {
                alternativeStored = true;
            } else if (m_state.attachments.alternativesAsFiles) {
                saveAlternative(child);
            }
        }
        if (appleName) {
            if (!appleSavedPath.empty()) {
                unlink(appleSavedPath.c_str());
                Unlist(m_state, appleSavedPath);
            }
            std::string name = *appleName;
            if (std::size_t slash = name.find_last_of("/\\:"); slash != std::string::npos) {
                name.erase(0, slash + 1);
            }
            partHeader.setParameter(StringText(Id(Str::NameParameter)), name);
            partHeader.contentType.clear();
            partHeader.contentSubtype.clear();
            appleName.reset();
            appleSavedPath.clear();
        }
        result = process(child);
        if (result == BodyResult::BodyFailed)
            return result;
        std::int64_t after = m_sink.position();
        if (after < 0)
            return BodyResult::BodyFailed;
        header.bytesRemaining -= static_cast<std::int32_t>(
            std::min<std::int64_t>(std::max<std::int64_t>(after - start, 0), INT32_MAX));
        if (appleDouble && child.handler == Handler::AppleFile) {
            appleName = child.appleName;
            appleSavedPath = child.appleSavedPath;
            if (m_sink.truncateTo(start) < 0)
                return BodyResult::BodyFailed;
        }
    }
    if (result != BodyResult::LastPart)
        return result;
    // The epilogue is dropped: up to the parent's next delimiter, or the end.
    for (;;) {
        BodyResult end = BodyResult::EndOfBody;
        if (nextBodyLine(part, end) == 0)
            return end;
    }
}

}  // namespace

int delimiterKind(std::string_view line, std::string_view delimiter) {
    if (!line.starts_with(delimiter))
        return 0;
    std::string_view rest = line.substr(delimiter.size());
    int kind = 1;
    if (rest.starts_with("--")) {
        kind = 2;
        rest.remove_prefix(2);
    }
    return LineWithoutBreak(rest).empty() ? kind : 0;
}

int RemoveReceivedFiles(ReceiveState& state) {
    int failures = 0;
    for (const std::string& path : state.filesWritten) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            Trace(TraceAlert, FormatText("%s: %s", path.c_str(), std::strerror(errno)));
            ++failures;
        }
    }
    state.filesWritten.clear();
    state.attachmentsSaved = 0;
    return failures;
}

BodyResult decodeBody(MimeHeader& header, LineSource& source, MessageSink& sink,
                      ReceiveState& state) {
    auto decoder = std::make_unique<Decoder>(header, source, sink, state);
    return decoder->run();
}

}  // namespace nollex
