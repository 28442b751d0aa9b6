/*
 * Joins, splits and normalizes '/'-separated paths as plain text; only the last four functions ask
 * the file system. The text functions work equally for paths that do not exist. An empty directory
 * stays empty instead of turning into the root, and the lookup that ignores case lists the current
 * directory for it. That lookup builds on the join and the existence test, and reads the directory
 * only when the exact name is not there.
 */
#include "core/paths.h"

#include "core/ascii.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace nollex {

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed opendir never reaches
// closedir.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

// With an empty directory the name comes back unchanged, leading '/' included; "a" with "/b" gives
// "a/b".
std::string JoinPath(std::string_view directory, std::string_view name) {
    // A name is always taken inside the directory: leading separators of the
    // name are dropped rather than letting it escape to the root.
    while (!name.empty() && name.front() == '/' && !directory.empty())
        name.remove_prefix(1);
    std::string result(directory);
    if (!result.empty() && result.back() != '/' && !name.empty())
        result += '/';
    result += name;
    return result;
}

// A path without '/' gives an empty string, so joining this result with FileNameOf restores the
// path: "/b" splits into "/" and "b".
std::string DirectoryOf(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return std::string(path.substr(0, slash + 1));
}

std::string FileNameOf(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(path);
    return std::string(path.substr(slash + 1));
}

bool IsAbsolutePath(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

bool ContainsSeparator(std::string_view text) {
    return text.find('/') != std::string_view::npos;
}

std::string NormalizePath(std::string_view path) {
    if (path.empty())
        return {};
    const bool absolute = IsAbsolutePath(path);
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
            // doubled separators and "." name the directory itself
        } else if (part == "..") {
            // Cancels the component before it without checking for symbolic links, but never an
            // earlier "..": "a/../../b/" drops "a", keeps one ".." and ends as "../b/".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);  // a relative path may climb above its start
            }                           // "/.." is "/"
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += '/';
        result += parts[i];
    }
    // Only a relative path can end up empty here: "a/.." becomes "." and "a/../" becomes "./".
    if (result.empty())
        return trailing ? std::string("./") : std::string(".");
    if (trailing && result.back() != '/')
        result += '/';
    return result;
}

std::string WithTrailingSeparator(std::string_view directory) {
    std::string result(directory);
    if (!result.empty() && result.back() != '/')
        result += '/';
    return result;
}

std::string ToStoredPath(std::string_view relative) {
    std::string result(relative);
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}

std::string FromStoredPath(std::string_view stored) {
    std::string result(stored);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// lstat does not follow symbolic links, so a link whose target is missing still counts; the two
// tests below use stat and judge the target.
bool FileExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && lstat(path.c_str(), &info) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FindIgnoringCase(std::string_view directory, std::string_view name) {
    std::string exact = JoinPath(directory, name);
    if (FileExists(exact))
        return exact;
    std::string listed = directory.empty() ? std::string(".") : std::string(directory);
    std::unique_ptr<DIR, DirCloser> dir(opendir(listed.c_str()));
    if (!dir)
        return exact;
    // When several entries differ only in case, the smallest name wins, so the
    // choice does not depend on the order the file system lists them in.
    std::string best;
    while (const dirent* entry = readdir(dir.get())) {
        std::string_view candidate(entry->d_name);
        // Byte order decides between matches, so "File" wins over "file".
        if (EqualIgnoringCase(candidate, name) && (best.empty() || candidate < best)) {
            // Copied because the candidate points into the entry, which the next readdir may
            // overwrite.
            best = std::string(candidate);
        }
    }
    return best.empty() ? exact : JoinPath(directory, best);
}

}  // namespace nollex
