/*
 * Takes the path out of a decoder line and decides whether the file it names may be opened. Both
 * the file and the attachment directory are resolved before they are compared, so links and ".."
 * steps have no say in the outcome. The result stays Missing until the file has proved to be a
 * readable regular one, and only then becomes Outside or Ok.
 */
#include "message/attachment_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "core/attachment_record.h"
#include "core/strings.h"

namespace nollex {

namespace {

// With a null buffer realpath allocates the result, which the unique_ptr frees. A path that does
// not exist gives none.
std::optional<std::string> RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// Only `text` is folded, so `suffix` must be passed in lower case.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size())
        return false;
    text.remove_prefix(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (a != suffix[i])
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> AttachmentLinePath(std::string_view line) {
    std::string_view prefix = StringText(Id(Str::AttachmentConverted));
    if (line.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    line.remove_prefix(prefix.size());
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return std::string(line);
}

CheckedAttachment CheckAttachmentFile(const std::string& path,
                                      const std::string& attachmentDirectory) {
    CheckedAttachment checked;
    std::optional<std::string> file = RealPath(path);
    struct stat status {};
    if (!file || stat(file->c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        access(file->c_str(), R_OK) != 0) {
        return checked;
    }
    std::optional<std::string> directory = RealPath(attachmentDirectory);
    // The closing slash keeps a sibling directory apart: the prefix "/a/att/" matches "/a/att/x"
    // but not "/a/attic/x". The root already ends in one.
    std::string inside = directory ? *directory + (directory->back() == '/' ? "" : "/") : "";
    // Outside the attachment directory only a file the user saved there
    // through the save dialog is opened.
    bool insideDirectory = directory && file->compare(0, inside.size(), inside) == 0;
    if (!insideDirectory && !IsRecordedAttachment(*file)) {
        checked.result = AttachmentCheck::Outside;
        return checked;
    }
    checked.result = AttachmentCheck::Ok;
    checked.path = *file;
    checked.needsConfirmation =
        (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || EndsWithNoCase(*file, ".desktop");
    return checked;
}

}  // namespace nollex
