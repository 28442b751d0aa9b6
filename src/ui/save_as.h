#pragma once
// File > Save As: the front window's content written to a file the user
// names, with the Guess Paragraphs and Include Headers options of the
// chooser. Messages of a mailbox window follow each other in the file.

#include <memory>
#include <string>
#include <string_view>

namespace nollex {
class ReplacementFile;
}

namespace nollex::ui {

// One Save As output. The file replaces an existing one only when the
// whole content was written (through a temporary file, fsync, rename).
class SaveAsOutput {
public:
    SaveAsOutput();
    ~SaveAsOutput();
    SaveAsOutput(const SaveAsOutput&) = delete;
    SaveAsOutput& operator=(const SaveAsOutput&) = delete;

    // Asks for the file with the default name made safe and cut to eight
    // characters: 1 open, 0 cancelled, -1 could not be opened (reported).
    int begin(std::string defaultName);
    // 1, or -1 when writing failed (reported; the output is then abandoned).
    int write(std::string_view text);
    // Writes the file into place: 1 or -1.
    int end();

private:
    std::unique_ptr<ReplacementFile> m_file;
};

// The default name Save As proposes for a title or subject.
[[nodiscard]] std::string SaveAsDefaultName(std::string name);

// The Save As command on the front window.
void SaveAsCommand();
void InstallSaveAs();

}  // namespace nollex::ui
