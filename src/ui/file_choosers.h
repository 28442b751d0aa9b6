#pragma once
// The program's file choosers, owned by the main window: open a file, save
// a file (optionally with the Guess Paragraphs and Include Headers boxes),
// choose a directory, choose a program. Paths are bytes in the file
// system's encoding; none means the user cancelled.

#include <optional>
#include <string>

class QFileDialog;

namespace nollex::ui {

// The file must exist.
[[nodiscard]] std::optional<std::string> ChooseOpenFile(const std::string& title = {},
                                                        const std::string& defaultName = {},
                                                        const std::string& initialDirectory = {});
enum class SaveOptions { None, ParagraphsAndHeaders };
// Asks before replacing a file. With the options, the two boxes show the
// settings GuessParagraphs and IncludeHeaders and store them when the
// dialog closes, even by Cancel.
[[nodiscard]] std::optional<std::string> ChooseSaveFile(const std::string& title,
                                                        const std::string& defaultName,
                                                        const std::string& initialDirectory,
                                                        SaveOptions options);
[[nodiscard]] std::optional<std::string> ChooseDirectory(const std::string& title,
                                                         const std::string& start);
[[nodiscard]] std::optional<std::string> ChooseProgram(const std::string& title);

// The name of the check boxes the Save As chooser adds (for tests).
inline constexpr const char* kGuessParagraphsBox = "guessParagraphs";
inline constexpr const char* kIncludeHeadersBox = "includeHeaders";

}  // namespace nollex::ui
