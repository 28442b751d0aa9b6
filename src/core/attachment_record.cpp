/*
 * Remembers file paths in a text file in the data directory and tells whether a given path is
 * among them. Adding a path reads the whole file into lines, puts the resolved path last, drops
 * the oldest lines over the limit and writes the lot back through a ReplacementFile, so the old
 * record stays until the new one is complete. Nothing is cached, so each query reads the file
 * again.
 */
#include "core/attachment_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/trace.h"

namespace nollex {

namespace {

std::string RecordPath() {
    return JoinPath(dataDirectory(), GetString(Str::SavedAttachmentsFile));
}

// A file that cannot be opened gives an empty string, so the first saved path starts a new record.
std::string ReadRecord() {
    std::string bytes;
    int fd = open(RecordPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::vector<std::string> RecordLines() {
    std::vector<std::string> lines;
    std::string bytes = ReadRecord();
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string Resolved(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

}  // namespace

int RecordSavedAttachment(const std::string& path) {
    std::string resolved = Resolved(path);
    // A path with a line break cannot be one line of the record.
    if (resolved.empty() || resolved.find_first_of("\r\n") != std::string::npos)
        return -1;
    std::vector<std::string> lines = RecordLines();
    // An earlier entry for the same path is removed first, so a path saved again moves to the end
    // and is trimmed last.
    std::erase(lines, resolved);
    lines.push_back(resolved);
    // With 2001 lines this erases one, from the front, where the oldest entry is.
    if (lines.size() > SavedAttachmentRecordLimit)
        lines.erase(lines.begin(), lines.end() - SavedAttachmentRecordLimit);
    ReplacementFile replacement(RecordPath());
    if (!replacement.ok())
        return -1;
    for (const std::string& line : lines) {
        if (replacement.file().WriteBytes(line) < 0 || replacement.file().WriteBytes("\r\n") < 0)
            return -1;
    }
    return replacement.Commit() < 0 ? -1 : 1;
}

bool IsRecordedAttachment(const std::string& resolvedPath) {
    if (resolvedPath.empty())
        return false;
    std::vector<std::string> lines = RecordLines();
    return std::find(lines.begin(), lines.end(), resolvedPath) != lines.end();
}

}  // namespace nollex
