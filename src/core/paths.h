#pragma once
// The one place that joins and splits paths. '/' separates; absolute means
// "begins with /". Relative paths stored inside data files are written with
// '\' and read with either separator (ToStoredPath / FromStoredPath).

#include <optional>
#include <string>
#include <string_view>

namespace nollex {

[[nodiscard]] std::string JoinPath(std::string_view directory, std::string_view name);
[[nodiscard]] std::string DirectoryOf(std::string_view path);  // up to and including the last '/'
[[nodiscard]] std::string FileNameOf(std::string_view path);   // after the last '/'
[[nodiscard]] bool IsAbsolutePath(std::string_view path);
[[nodiscard]] bool ContainsSeparator(std::string_view text);
// Resolves "." and ".." components and doubled separators lexically
// ("./x" stays relative: "x"; "/a/../b" is "/b").
[[nodiscard]] std::string NormalizePath(std::string_view path);
[[nodiscard]] std::string WithTrailingSeparator(std::string_view directory);

[[nodiscard]] std::string ToStoredPath(std::string_view relative);  // '/' -> '\'
[[nodiscard]] std::string FromStoredPath(std::string_view stored);  // '\' or '/' -> '/'

[[nodiscard]] bool FileExists(const std::string& path);  // any kind of entry
[[nodiscard]] bool IsRegularFile(const std::string& path);
[[nodiscard]] bool IsDirectory(const std::string& path);
// The path of `name` inside `directory`: the exact name when it exists,
// otherwise an existing entry whose name matches ignoring ASCII case,
// otherwise the exact name (for creating it).
[[nodiscard]] std::string FindIgnoringCase(std::string_view directory, std::string_view name);

}  // namespace nollex
