#pragma once
// Text-file windows (any text file, edited and saved in the form it came
// in) and the two signature windows (signatur.pce and signatur.alt in the
// mail directory). Both keep the file's line ends and bytes: what the user
// did not change is written back exactly as it was read.

#include <optional>
#include <string>

#include "core/settings.h"
#include "core/text_file.h"
#include "ui/document_window.h"

class QPlainTextEdit;

namespace nollex::ui {

class TextWindow : public DocumentWindow {
    Q_OBJECT
public:
    // A text-file window (path empty: untitled) or signature `variant` 1 or 2.
    TextWindow(int kind, std::string path, int variant = 0, QWidget* parent = nullptr);

    [[nodiscard]] QPlainTextEdit* editor() const { return m_editor; }
    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] int variant() const { return m_variant; }
    // The text as the window shows it, UTF-8 with '\n' between lines.
    [[nodiscard]] std::string shownText() const;
    // The bytes a save would write now.
    [[nodiscard]] std::string fileBytes() const;

    // Shows the decoded bytes and clears the modified mark.
    void setContent(const DecodedText& decoded);
    // Save: asks for a name when untitled. True when written.
    bool saveDocument() override;
    [[nodiscard]] std::optional<std::string> documentText() const override;
    [[nodiscard]] std::optional<SettingId> placeSetting() const override;

protected:
    bool queryClose() override;

private:
    QPlainTextEdit* m_editor;
    std::string m_path;
    int m_variant;
    TextForm m_form;
    bool m_crSymbol = false;  // lone CRs are shown as U+240D
};

// File > New Text File (path "") or Open Text File (no path: ask for one).
// None when cancelled or the file could not be read (reported).
TextWindow* OpenTextFile(std::optional<std::string> path);
// Window > Signature (1) and Alternate Signature (2): the open window is
// brought to the front; a missing file is created empty.
TextWindow* OpenSignatureWindow(int variant);
// The text-file and signature windows now open.
[[nodiscard]] std::vector<TextWindow*> TextWindows();

// Registers New Text File, Open Text File, Signature and Alternate Signature.
void InstallTextWindows();

}  // namespace nollex::ui
