/*
 * Loads text files and signatures into plain-text editors and writes them back. Bytes from
 * ReadTextFile go through DecodeText into setContent, which keeps the file's form in m_form; a
 * save turns the editor's content back into text with shownText, encodes it with that form and
 * hands it to WriteTextFile. The modified state is held twice, in the QTextDocument and in the
 * window, and loading and saving clear both. Opened windows pass through Show, which enters them
 * in one program-wide list, where OpenSignatureWindow looks for a signature that is already open.
 */
#include "ui/text_window.h"

#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocument>
#include <QVBoxLayout>

#include "core/buffered_file.h"
#include "core/commands.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/strings.h"
#include "ui/display_text.h"
#include "ui/file_choosers.h"
#include "ui/mail_windows.h"
#include "ui/main_window.h"
#include "ui/open_windows.h"

namespace nollex::ui {

namespace {

constexpr QChar kCarriageReturnSymbol(0x240D);

// QPointer turns null when its window is destroyed, so a closed window leaves an empty entry here,
// not a dangling one. Read the list through TextWindows().
std::vector<QPointer<TextWindow>>& openTextWindows() {
    static std::vector<QPointer<TextWindow>> windows;
    return windows;
}

// Untitled windows are numbered program-wide; a number is never used twice.
int& untitledCounter() {
    static int counter = 0;
    return counter;
}

// Only variant 2 has a place of its own among signatures; other variants share the first one's.
// All text files share a single setting.
SettingId RectangleSetting(int kind, int variant) {
    if (kind == KindSignature)
        return variant == 2 ? SettingId::Signature2WindowPosition
                            : SettingId::SignatureWindowPosition;
    return SettingId::TextFileWindowPosition;
}

std::string SignaturePath(int variant) {
    return dataDirectory() +
           std::string(StringText(Id(variant == 2 ? Str::SignaturAlt : Str::SignaturPce)));
}

// The window joins the list before it is shown. Without a main window it becomes a window by
// itself.
void Show(TextWindow* window) {
    openTextWindows().push_back(window);
    MainWindow* main = CurrentMainWindow();
    if (!main) {
        window->show();
        return;
    }
    main->addDocumentWindow(window);
}

}  // namespace

TextWindow::TextWindow(int kind, std::string path, int variant, QWidget* parent)
    : DocumentWindow(kind, parent),
      m_editor(new QPlainTextEdit(this)),
      m_path(std::move(path)),
      m_variant(variant) {
    m_editor->setFont(ScreenFont());
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_editor->setTabChangesFocus(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_editor);
    setFocusProxy(m_editor);
    // The kind is tested before the path, because a signature window has a path too but is titled
    // by its variant. The untitled counter is raised before use, so numbering starts at 1.
    if (kind == KindSignature) {
        setTitle(StringText(Id(variant == 2 ? Str::AlternateSignature : Str::Signature)));
    } else if (m_path.empty()) {
        setTitle(FormatText("%s %d", StringText(Id(Str::Untitled)).data(), ++untitledCounter()));
    } else {
        setTitle(m_path);
    }
    // Qt sends this signal only when the document's state flips, so setContent and saveDocument
    // also reset the window's own mark directly.
    connect(m_editor->document(), &QTextDocument::modificationChanged, this,
            [this](bool changed) { setModified(changed); });
}

std::string TextWindow::shownText() const {
    // The raw text keeps no-break spaces (toPlainText would make them
    // blanks); blocks are separated by the paragraph separator.
    QString raw = m_editor->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    raw.replace(QChar::LineSeparator, QLatin1Char('\n'));
    // Swapped back only when setContent made the swap; otherwise a symbol in the text is the
    // file's own character and must stay. With the swap, "a", CR, "b" shows the symbol in the
    // middle and comes back as the same three characters.
    if (m_crSymbol)
        raw.replace(kCarriageReturnSymbol, QLatin1Char('\r'));
    return raw.toStdString();
}

std::string TextWindow::fileBytes() const {
    return EncodeText(shownText(), m_form);
}

void TextWindow::setContent(const DecodedText& decoded) {
    m_form = decoded.form;
    QString text = QString::fromStdString(decoded.text);
    // The editor would break the line at a CR that is not part of a line
    // end; it shows as the symbol for one, and is written back as the CR.
    m_crSymbol = text.contains(QLatin1Char('\r')) && !text.contains(kCarriageReturnSymbol);
    // The swap is made only if the text holds no such symbol already, since shownText could not
    // tell the two apart.
    if (m_crSymbol)
        text.replace(QLatin1Char('\r'), kCarriageReturnSymbol);
    m_editor->setPlainText(text);
    // Both marks are cleared after the text is set, so that loading does not count as an edit.
    m_editor->document()->setModified(false);
    setModified(false);
}

bool TextWindow::saveDocument() {
    if (m_path.empty()) {
        std::optional<std::string> chosen = ChooseSaveFile({}, {}, {}, SaveOptions::None);
        if (!chosen)
            return false;
        // The chosen path is kept before the write, so after a failed write the next save goes to
        // the same file without asking.
        m_path = *chosen;
        setTitle(m_path);
    }
    // Any result but 1 counts as failure: the modified marks stay, and queryClose then keeps the
    // window open.
    if (WriteTextFile(m_path, fileBytes()) != 1)
        return false;
    m_editor->document()->setModified(false);
    setModified(false);
    return true;
}

// Uses a fixed form with CRLF line ends instead of m_form, so the result can differ from
// fileBytes().
std::optional<std::string> TextWindow::documentText() const {
    return EncodeText(shownText(), TextForm{true, {}, "\r\n"});
}

bool TextWindow::queryClose() {
    if (modified()) {
        switch (AskSaveChanges(title())) {
            case 1:  // Cancel
                return false;
            case 3:  // Save
                if (!saveDocument())
                    return false;
                break;
            default:  // Discard
                break;
        }
    }
    return true;
}

std::optional<SettingId> TextWindow::placeSetting() const {
    return RectangleSetting(kind(), m_variant);
}

std::vector<TextWindow*> TextWindows() {
    return LiveWindows(openTextWindows());
}

TextWindow* OpenTextFile(std::optional<std::string> path) {
    // No path means ask the user, while an empty path means a new untitled window; the two must
    // not be confused.
    if (!path) {
        path = ChooseOpenFile();
        if (!path || path->empty())
            return nullptr;
    }
    auto* window = new TextWindow(KindTextFile, *path);
    if (!path->empty()) {
        std::optional<std::string> bytes = ReadTextFile(*path);
        // The window has not been through Show yet, so it can simply be deleted and leaves no
        // entry in the list.
        if (!bytes) {
            delete window;
            return nullptr;
        }
        window->setContent(DecodeText(*bytes));
    }
    Show(window);
    return window;
}

TextWindow* OpenSignatureWindow(int variant) {
    for (TextWindow* window : TextWindows()) {
        if (window->kind() == KindSignature && window->variant() == variant) {
            if (MainWindow* main = CurrentMainWindow()) {
                // Inside the main window's MDI area the parent widget is the frame; a minimized
                // frame is restored before it is brought forward.
                if (auto* frame = qobject_cast<QMdiSubWindow*>(window->parentWidget());
                    frame && frame->isMinimized()) {
                    frame->showNormal();
                }
                main->bringToFront(window);
            }
            return window;
        }
    }
    const std::string path = SignaturePath(variant);
    {
        // A missing signature file is created empty, as the sending code expects one.
        BufferedFile file;
        if (file.Open(path, ModeReadWriteCreate) < 0)
            return nullptr;
    }
    std::optional<std::string> bytes = ReadTextFile(path);
    if (!bytes)
        return nullptr;
    auto* window = new TextWindow(KindSignature, path, variant);
    window->setContent(DecodeText(*bytes));
    Show(window);
    return window;
}

void InstallTextWindows() {
    RegisterCommand(Command::NewTextFile, [](bool, int) { (void)OpenTextFile(std::string()); });
    RegisterCommand(Command::OpenTextFile, [](bool, int) { (void)OpenTextFile(std::nullopt); });
    RegisterCommand(Command::Signature, [](bool, int) { (void)OpenSignatureWindow(1); });
    RegisterCommand(Command::AlternateSignature, [](bool, int) { (void)OpenSignatureWindow(2); });
}

}  // namespace nollex::ui
