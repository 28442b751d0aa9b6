#pragma once
// Shared by the codec fuzz targets: a sink that checks the decoders keep to
// its contract (no write without an open file, one file at a time, a cut
// never past the end) and a driver that passes lines through the inline
// scanners as the text handler does.

#include <cstdint>
#include <string>
#include <string_view>

#include "mime/binhex.h"
#include "mime/codec_sink.h"
#include "mime/uuencode.h"

namespace nollex::fuzz {

inline void Require(bool condition) {
    if (!condition)
        __builtin_trap();
}

class CheckingSink : public AttachmentSink {
public:
    std::string stored;
    std::string file;
    std::string files;  // every kept file, one after the other
    int discards = 0;
    int errors = 0;
    std::size_t limit = SIZE_MAX;  // the most bytes an open file may receive

    std::int64_t outputPosition() override { return static_cast<std::int64_t>(stored.size()); }
    int cutOutput(std::int64_t position) override {
        Require(position >= 0 && static_cast<std::size_t>(position) <= stored.size());
        stored.resize(static_cast<std::size_t>(position));
        return 1;
    }
    int open(const AttachmentRequest& request) override {
        Require(!m_open);
        m_open = true;
        file.clear();
        limit = SIZE_MAX;
        if (request.source == AttachmentSource::BinHex) {
            // The decoder writes at most the larger fork, doubled for a text
            // file's CR LF; it states the fork in the progress total.
            limit = static_cast<std::size_t>(request.progressTotal) * 3 / 4 * 2 + 4;
        }
        return 1;
    }
    int write(std::span<const char> bytes) override {
        Require(m_open);
        file.append(bytes.data(), bytes.size());
        Require(file.size() <= limit);
        return 1;
    }
    int keep() override {
        Require(m_open);
        m_open = false;
        files += file;
        stored += "Attachment Converted: x\r\n";
        return 1;
    }
    void discard() override {
        Require(m_open);
        m_open = false;
        file.clear();  // the file is gone
        ++discards;
    }
    void conversionError(std::string_view) override { ++errors; }
    [[nodiscard]] bool fileOpen() const { return m_open; }

private:
    bool m_open = false;
};

// The text handler's order: BinHex first unless uuencode claimed the
// previous line, uuencode for lines BinHex did not claim.
inline void ScanLines(CheckingSink& sink, std::string_view text, std::size_t piece) {
    BinHexScanner binHex(sink);
    UudecodeScanner uudecode(sink);
    bool uuClaimedPrevious = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        end = end == std::string_view::npos ? text.size() : end + 1;
        if (piece > 0 && end > piece)
            end = piece;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end);
        LineScan byBinHex;
        if (!uuClaimedPrevious)
            byBinHex = binHex.scanLine(line);
        LineScan byUu;
        uuClaimedPrevious = false;
        if (!byBinHex.claimed) {
            byUu = uudecode.scanLine(byBinHex.store ? line : std::string_view{});
            uuClaimedPrevious = byUu.claimed;
        }
        if (byBinHex.store && byUu.store)
            sink.stored += line;
    }
    Require(binHex.endOfPart() > 0);
    Require(uudecode.endOfPart() > 0);
    Require(!sink.fileOpen());
}

}  // namespace nollex::fuzz
