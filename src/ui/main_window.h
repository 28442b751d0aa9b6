#pragma once
// The main window: the menu bar built from the menu table, the key map, and
// an MDI area whose children are the document windows. Closing it goes
// through the quit questions and may be refused.

#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "core/front_end.h"
#include "ui/menu_table.h"

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;

namespace nollex::ui {

class DocumentWindow;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    [[nodiscard]] QMdiArea* mdiArea() const { return m_area; }

    // Adds a document window as a child (the main window's area owns it from
    // now on) and shows it in front.
    QMdiSubWindow* addDocumentWindow(DocumentWindow* window);
    // The document windows, front first.
    [[nodiscard]] std::vector<DocumentWindow*> documentWindows() const;
    [[nodiscard]] DocumentWindow* frontWindow() const;
    void bringToFront(DocumentWindow* window);

    // Menu items by command (a command may appear in two menus, like "&New...").
    [[nodiscard]] QAction* action(Command command) const;
    [[nodiscard]] std::vector<QAction*> actions(Command command) const;
    [[nodiscard]] QMenu* menu(Command command) const;
    void setCommandEnabled(Command command, bool enabled);
    void setCommandLabel(Command command, std::string_view label);
    void setMenuEntries(Command menu, const std::vector<MenuEntry>& entries);

    // The Window menu's list of open windows.
    void rebuildWindowList();
    [[nodiscard]] std::vector<DocumentWindow*> listedWindows() const;

    void cascade();
    void tile();
    void arrangeIcons();
    void sendToBack();
    void showSelectWindowDialog();
    void showAboutBox();

    // Runs once the window has accepted a close (the quit questions said yes).
    void setClosedHandler(std::function<void()> handler) { m_closed = std::move(handler); }

    // Send To Back and the other rules that follow the set of child windows.
    void updateWindowCommands(const QObject* gone = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void addItems(QMenu* menu, std::span<const MenuItem> items);
    void addEntries(QMenu* menu, const std::vector<MenuEntry>& entries,
                    std::vector<QObject*>& added);
    void runItem(const MenuItem& item, bool shift);
    bool runShortcut(QAction* action, const MenuItem& item, bool shift);
    void registerCommands();
    void restoreRectangle();
    void saveRectangle();

    QMdiArea* m_area;
    std::map<Command, std::vector<QAction*>> m_actions;
    std::map<Command, QMenu*> m_menus;
    std::map<QAction*, const MenuItem*> m_items;
    // Items a menu got from data (setMenuEntries), removed on the next rebuild.
    std::map<Command, std::vector<QObject*>> m_dataItems;
    std::vector<QAction*> m_windowListActions;
    std::vector<QPointer<DocumentWindow>> m_windowList;
    std::vector<Command> m_registered;
    std::function<void()> m_closed;
    bool m_inQuitChecks = false;
};

}  // namespace nollex::ui
