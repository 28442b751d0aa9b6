#pragma once
// The reading window of a received message: a toolbar with the priority
// control, the show-all-headers toggle and the editable subject, and the
// message text, read-only. The arrow keys can switch to the neighbouring
// message; a double click on an "Attachment Converted: " line opens that
// file; Ctrl held while double-clicking the title bar brings up the
// message's mailbox window with the message selected.
//
// The window holds its summary through a handle: a message deleted or
// moved while its window is open leaves the window without a message, not
// with a dangling pointer.

#include <QPointer>
#include <functional>
#include <string>

#include "message/reading.h"
#include "store/summary.h"
#include "ui/document_window.h"
#include "ui/window_components.h"

class QLineEdit;
class QTextCursor;
class QPlainTextEdit;
class QToolButton;
class QUrl;

namespace nollex::ui {

// The five priorities with their pictures; choosing one sets it on the
// message. While it has the focus, Ctrl+1 to Ctrl+5 choose directly.
class PriorityControl : public PicturePopupList {
    Q_OBJECT
public:
    explicit PriorityControl(QWidget* parent = nullptr);
    void showPriority(std::uint16_t priority);
    [[nodiscard]] std::uint16_t priority() const;

signals:
    void priorityChosen(std::uint16_t priority);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class ReadingWindow : public DocumentWindow {
    Q_OBJECT
public:
    // Not yet shown; LoadReadingText next, then ShowReadingWindow.
    ReadingWindow(const SummaryPtr& summary, bool continueCascade);
    ~ReadingWindow() override;

    [[nodiscard]] SummaryPtr summary() const { return m_summary.lock(); }
    [[nodiscard]] WindowId id() const { return m_id; }

    // Loads the text (AsShown, capped for display); false when it could not be read.
    [[nodiscard]] bool loadText();
    // Adds the window to the main window (or shows it alone) and marks the
    // mailbox in use; sizes it to the text when ZoomWindows says so.
    void showWindow();

    void toggleShowAllHeaders();
    void commitSubject();
    // The line under the caret, when it is an attachment line: opens its file.
    // True when the line was one (whatever came of it).
    bool openAttachmentLine();
    enum class Direction { Previous, Next };
    void switchMessage(Direction direction);
    // Clears the mailbox's selection, brings up its window and selects the message.
    void showInMailbox();
    // The message's priority changed elsewhere.
    void showPriority();
    // The summary's line changed (subject, state): the title follows.
    void showTitle();
    // Selects what Find found, bytes [start, end) of the message's whole
    // text: a text cut for display is replaced by the whole one first, so a
    // hit past the cut is shown and selected too.
    void selectFoundText(const std::string& text, std::size_t start, std::size_t end);

    [[nodiscard]] QPlainTextEdit* textView() const { return m_text; }
    [[nodiscard]] QLineEdit* subjectField() const { return m_subject; }
    [[nodiscard]] QToolButton* showAllToggle() const { return m_showAll; }
    [[nodiscard]] PriorityControl* priorityControl() const { return m_priority; }
    [[nodiscard]] bool geometryChanged() const { return m_geometryChanged; }
    // The rectangle the window is placed at (within the main window's area).
    [[nodiscard]] QRect placement() const { return m_placement; }

protected:
    bool queryClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool textKey(QKeyEvent* event);
    void place(bool continueCascade);
    void zoomToText();
    void storeRectangle();
    void showMessage(const DisplayedMessage& message);
    void setText(const std::string& bytes, const std::string& charset);
    // The loaded bytes of the line that holds the cursor.
    [[nodiscard]] std::string lineBytes(const QTextCursor& cursor) const;

    SummaryRef m_summary;
    WindowId m_id;
    PriorityControl* m_priority;
    QToolButton* m_showAll;
    QLineEdit* m_subject;
    QPlainTextEdit* m_text;
    std::string m_bytes;  // the text shown, as loaded
    QString m_shown;      // the same as given to the view
    QString m_shownSubject;
    QRect m_placement;
    bool m_geometryChanged = false;
    bool m_placing = true;  // moves and resizes are automatic until shown
    bool m_closing = false;
};

// Opens the message's window, or brings its open window to the front: a
// reading window for received messages. False when it could not be opened.
bool OpenMessageWindow(Summary& summary, bool continueCascade);
// A message (as LoadWholeDisplayText gives it) as a reading window shows
// it: header words decoded, the body in its charset, HTML as text.
[[nodiscard]] QString MessageTextAsShown(const DisplayedMessage& message);
[[nodiscard]] ReadingWindow* FindReadingWindow(WindowId id);
[[nodiscard]] ReadingWindow* FindReadingWindow(const Summary& summary);
// The open reading windows, most recently activated first.
[[nodiscard]] std::vector<ReadingWindow*> ReadingWindows();

// How a file is handed to the desktop and how the user picks a program
// when that fails; tests replace them. The defaults use the toolkit's
// "open URL" (xdg-open) and a file dialog.
struct FileOpeners {
    std::function<bool(const std::string& path)> openWithDesktop;
    // The program chosen to open the file, or empty.
    std::function<std::string(const std::string& title)> chooseProgram;
    // Starts the program with the path as its one argument.
    std::function<bool(const std::string& program, const std::string& path)> startProgram;
};
FileOpeners& fileOpeners();

// The composition window opens outgoing messages (states 5-9) once it
// exists; until then they open in a reading window.
std::function<bool(Summary&, bool continueCascade)>& compositionOpener();

}  // namespace nollex::ui
