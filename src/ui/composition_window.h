#pragma once
// The composition window of an outgoing message: a toolbar with the
// priority, the signature and attachment-encoding choices, the six
// switches and the Send/Queue button; the six header fields; the message
// text. It edits a Composition (message/composition.h), which it owns: every
// edit goes into the composition at once, so a send run or a queue command
// that finds the composition sees what the window shows.
//
// A message already sent (state 8 or 9) is shown read-only, and the arrow
// keys can then switch to the neighbouring message of Out as in a reading
// window. Files dropped on the window are attached.

#include <QPushButton>
#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "message/composition.h"
#include "ui/document_window.h"

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QMimeData;
class QPlainTextEdit;
class QToolButton;

namespace nollex::ui {

class PriorityControl;

// The Send/Queue button: remembers whether Shift was held by the click or
// key that pressed it (Shift makes it Change Queueing).
class SendButton : public QPushButton {
    Q_OBJECT
public:
    explicit SendButton(QWidget* parent = nullptr);
    [[nodiscard]] bool shiftHeld() const { return m_shift; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool m_shift = false;
};

// The switches the toolbar shows as toggle buttons.
enum class CompositionToggle {
    QuotedPrintable,
    WordWrap,
    TabsInBody,
    KeepCopy,
    TextAsDocument,
    ReturnReceipt,
};
constexpr int CompositionToggleCount = 6;

class CompositionWindow : public DocumentWindow {
    Q_OBJECT
public:
    // Takes the composition (fields loaded); not yet shown: showWindow next.
    CompositionWindow(std::unique_ptr<Composition> composition, bool continueCascade);
    ~CompositionWindow() override;

    [[nodiscard]] Composition& composition() { return *m_composition; }
    [[nodiscard]] WindowId id() const { return m_id; }
    [[nodiscard]] SummaryPtr summary() const { return m_composition->lockSummary(); }

    // Adds the window to the main window (or shows it alone), with the focus
    // in the field the composition names.
    void showWindow();

    // The window's commands.
    bool save();  // Save: 1 or a negative result
    bool saveDocument() override { return save(); }
    void queue(bool shift);  // Send Immediately / Queue For Delivery
    void changeQueueing(bool shift);
    void chooseAttachments();  // Attach Document (the file dialog)
    void attach(const std::vector<std::string>& paths);
    enum class Direction { Previous, Next };
    void switchMessage(Direction direction);
    // Closes without asking (the message was queued or is being sent).
    void closeWithoutAsking();

    // The composition's fields, switches or state changed elsewhere.
    void refresh();
    void showTitle();
    void showPriority();
    // "Send" or "Queue" by ImmediateSend.
    void refreshSendButton();
    void setPriority(std::uint16_t priority);

    [[nodiscard]] bool readOnly() const;
    [[nodiscard]] QLineEdit* field(Field which) const;
    [[nodiscard]] QPlainTextEdit* bodyView() const { return m_body; }
    [[nodiscard]] PriorityControl* priorityControl() const { return m_priority; }
    [[nodiscard]] QComboBox* signatureChoice() const { return m_signature; }
    [[nodiscard]] QComboBox* encodingChoice() const { return m_encoding; }
    [[nodiscard]] QToolButton* toggle(CompositionToggle which) const;
    [[nodiscard]] SendButton* sendButton() const { return m_send; }

protected:
    bool queryClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildToolbar(QWidget* bar);
    void buildFields(QWidget* header);
    void showFields();
    void showSwitches();
    void showState();
    void fieldEdited(Field which);
    void bodyEdited();
    void switchesEdited();
    bool bodyKey(QKeyEvent* event);
    bool attachmentsKey(QKeyEvent* event);
    void removeAttachmentAtCursor();
    [[nodiscard]] std::vector<std::string> droppedFiles(const QMimeData* data) const;
    void place(bool continueCascade);
    void storeRectangle();
    void markChanged();

    std::unique_ptr<Composition> m_composition;
    WindowId m_id;
    PriorityControl* m_priority;
    QComboBox* m_signature;
    QComboBox* m_encoding;
    QToolButton* m_toggles[CompositionToggleCount] = {};
    SendButton* m_send;
    QLineEdit* m_fields[FieldCount] = {};
    QPlainTextEdit* m_body;
    QRect m_placement;
    bool m_showing = false;  // widgets being filled from the composition
    bool m_placing = true;   // moves and resizes are automatic until shown
    bool m_geometryChanged = false;
    bool m_closing = false;
};

// Opens the composition window of an outgoing message of Out, or brings its
// open window to the front. False when it could not be opened.
bool OpenCompositionWindow(Summary& summary, bool continueCascade);
// A window on a new message (New Message, and replies and the like).
CompositionWindow* OpenNewComposition(const CompositionFields& fields);
[[nodiscard]] CompositionWindow* FindCompositionWindow(WindowId id);
[[nodiscard]] CompositionWindow* FindCompositionWindow(const Summary& summary);
[[nodiscard]] std::vector<CompositionWindow*> CompositionWindows();

// How the Attach Document dialog asks for files; tests replace it. The
// default is the toolkit's file dialog, titled "Attach Document".
std::function<std::vector<std::string>()>& attachmentChooser();

}  // namespace nollex::ui
