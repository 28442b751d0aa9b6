#pragma once
// The base of every document and tool window shown inside the main window.
// Each carries a kind number (which the menus are enabled by), a modified
// mark and a title; a request to close may be refused (for example after
// Cancel in a save-changes question). Mailbox, reading, composition and the
// other windows derive from it.

#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.h"

class QMdiSubWindow;

namespace nollex::ui {

enum WindowKind : int {
    KindNone = 0,
    KindMailbox = 1,
    KindMailboxWithSelection = 2,
    KindReading = 3,
    KindComposition = 4,
    KindFind = 5,
    KindMailboxes = 6,
    KindSignature = 7,
    KindNicknames = 8,
    KindPh = 9,
    KindFilters = 10,
    KindFilterReport = 11,
    KindTrace = 12,
    KindTextFile = 13,
};

// The kinds the Window menu and the Select Window dialog list.
[[nodiscard]] bool IsListedKind(int kind);

// The setting that keeps the rectangle of the windows of a kind, for the
// kinds whose windows reopen where the user left them; none for the
// others (mailbox, reading and composition windows are placed by their
// contents).
[[nodiscard]] std::optional<SettingId> PlaceSettingOfKind(int kind);

// Puts `frame` at the rectangle `place` holds, and keeps the rectangle
// there whenever the frame is moved or resized while neither minimized nor
// maximized.
void KeepPlaceInSetting(QMdiSubWindow& frame, SettingId place);

class DocumentWindow : public QWidget {
    Q_OBJECT
public:
    explicit DocumentWindow(int kind, QWidget* parent = nullptr);

    [[nodiscard]] int kind() const { return m_kind; }
    void setKind(int kind);  // a mailbox window switches between 1 and 2

    [[nodiscard]] bool modified() const { return m_modified; }
    void setModified(bool modified);

    // The title as the program keeps it (UTF-8, without the modified mark).
    [[nodiscard]] const std::string& title() const { return m_title; }
    void setTitle(std::string_view title);

    // Asks the window to close; false when it refused and stays open.
    bool requestClose();

    // The Save command on this window: true when its content is saved (or
    // it has nothing to save); false leaves it modified.
    virtual bool saveDocument() { return true; }
    // The window's text for Save As and Print, as UTF-8 with CR LF line
    // ends; none for a window whose kind writes something else.
    [[nodiscard]] virtual std::optional<std::string> documentText() const { return std::nullopt; }
    // Where the window's rectangle is kept: by default its kind's setting.
    [[nodiscard]] virtual std::optional<SettingId> placeSetting() const {
        return PlaceSettingOfKind(m_kind);
    }
    // The screen font has changed and the window's fields show the new one:
    // what the window computed from the font's metrics is computed again.
    virtual void screenFontChanged() { updateGeometry(); }

signals:
    void kindChanged(int kind);

protected:
    // Whether the window agrees to close now; may ask the user. The default agrees.
    virtual bool queryClose() { return true; }
    void closeEvent(QCloseEvent* event) override;

private:
    void showTitle();

    int m_kind;
    bool m_modified = false;
    std::string m_title;
};

}  // namespace nollex::ui
