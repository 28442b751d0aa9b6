#include "ui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QShortcutEvent>
#include <QStyle>
#include <algorithm>

#include "core/app.h"
#include "core/commands.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "ui/about_box.h"
#include "ui/document_window.h"
#include "ui/qt_text.h"
#include "ui/screen_font.h"
#include "ui/select_window_dialog.h"

namespace nollex::ui {

namespace {

// At most this many numbered windows in the Window menu.
constexpr int kListedWindows = 9;

bool ShiftHeldNow() {
    return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
}

QList<QKeySequence> KeysOf(const MenuItem& item) {
    QList<QKeySequence> keys;
    if (!item.keys)
        return keys;
    for (const QString& part : QString::fromLatin1(item.keys).split(QLatin1Char('|'))) {
        keys.append(QKeySequence(part, QKeySequence::PortableText));
    }
    return keys;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), m_area(new QMdiArea(this)) {
    setWindowTitle(QtString(Id(Str::Nollex)));
    setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Closing a window brings back the one used before it, not the one
    // made after it.
    m_area->setActivationOrder(QMdiArea::ActivationHistoryOrder);
    setCentralWidget(m_area);
    connect(m_area, &QMdiArea::subWindowActivated, this, [this] {
        if (appHooks().updateCommandStates)
            appHooks().updateCommandStates();
        updateWindowCommands();
    });
    buildMenus();
    registerCommands();

    // Ctrl+1 to Ctrl+5 set the priority of the front window's messages.
    for (int priority = 1; priority <= 5; ++priority) {
        auto* key = new QShortcut(
            QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + priority)), this);
        connect(key, &QShortcut::activated, this, [priority] {
            if (WaitCursorDepth() > 0)
                return;
            (void)RunCommand(Command::SetPriority, false, priority);
        });
    }
    restoreRectangle();
}

MainWindow::~MainWindow() {
    for (Command command : m_registered)
        RegisterCommand(command, nullptr);
    // The children go after our members: they must not call back into them.
    m_area->disconnect(this);
    for (QMdiSubWindow* frame : m_area->subWindowList())
        frame->disconnect(this);
    delete m_area;
}

void MainWindow::buildMenus() {
    for (const MenuItem& top : MenuBar()) {
        QMenu* menu = menuBar()->addMenu(QtString(StartLabel(top)));
        m_menus[top.command] = menu;
        m_actions[top.command].push_back(menu->menuAction());
        menu->menuAction()->setEnabled(top.start == Start::Enabled);
        addItems(menu, top.submenu);
        // Entering the menus brings every item's state up to date.
        connect(menu, &QMenu::aboutToShow, this, [this] {
            if (appHooks().updateCommandStates)
                appHooks().updateCommandStates();
            updateWindowCommands();
        });
        if (top.command == Command::WindowMenu) {
            connect(menu, &QMenu::aboutToShow, this, [this] { rebuildWindowList(); });
        }
    }
}

void MainWindow::addItems(QMenu* menu, std::span<const MenuItem> items) {
    for (const MenuItem& item : items) {
        if (item.separator()) {
            menu->addSeparator();
            continue;
        }
        // The label's text after its tab is shown as the key; the key map
        // below is what actually runs the command.
        QString label = QtString(StartLabel(item));
        QAction* action = nullptr;
        if (item.hasSubmenu()) {
            QMenu* submenu = menu->addMenu(label);
            m_menus[item.command] = submenu;
            action = submenu->menuAction();
            addItems(submenu, item.submenu);
        } else {
            action = menu->addAction(label);
            action->setCheckable(item.checkable);
            connect(action, &QAction::triggered, this,
                    [this, &item] { runItem(item, ShiftHeldNow()); });
            QList<QKeySequence> keys = KeysOf(item);
            if (!keys.isEmpty()) {
                action->setShortcuts(keys);
                action->installEventFilter(this);
            }
        }
        action->setEnabled(item.start == Start::Enabled);
        m_actions[item.command].push_back(action);
        m_items[action] = &item;
    }
}

void MainWindow::runItem(const MenuItem& item, bool shift) {
    int value = item.value + (shift ? item.shiftAddsValue : 0);
    (void)RunCommand(item.command, shift, value);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Shortcut) {
        auto* action = qobject_cast<QAction*>(watched);
        auto found = m_items.find(action);
        if (action && found != m_items.end()) {
            auto* shortcut = static_cast<QShortcutEvent*>(event);
            QKeySequence key = shortcut->key();
            // Ctrl+Shift+O is the Shift variant of Ctrl+O; in Shift+F5 the
            // Shift belongs to the key itself.
            QList<QKeySequence> keys = KeysOf(*found->second);
            bool shiftInKey = !keys.isEmpty() && !keys.front().isEmpty() &&
                              (keys.front()[0].keyboardModifiers() & Qt::ShiftModifier);
            bool shift =
                !shiftInKey && !key.isEmpty() && (key[0].keyboardModifiers() & Qt::ShiftModifier);
            return runShortcut(action, *found->second, shift);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::runShortcut(QAction* action, const MenuItem& item, bool shift) {
    // While a long operation runs (the wait cursor shows), keys are ignored.
    if (WaitCursorDepth() > 0)
        return true;
    if (appHooks().updateCommandStates)
        appHooks().updateCommandStates();
    updateWindowCommands();
    if (!action->isEnabled())
        return true;
    if (item.command == Command::SendQueuedMessages) {
        // The key only asks; the main loop sends what is due at its next idle pass.
        appState().sendNowRequested = true;
        return true;
    }
    runItem(item, shift);
    return true;
}

void MainWindow::registerCommands() {
    auto add = [this](Command command, CommandHandler handler) {
        RegisterCommand(command, std::move(handler));
        m_registered.push_back(command);
    };
    add(Command::Exit, [](bool, int) { RequestQuit(); });
    // Close the front window; with Shift every window, front first, up to
    // the first that refuses (a save question answered Cancel).
    add(Command::Close, [this](bool shift, int) {
        if (!shift) {
            if (DocumentWindow* front = frontWindow())
                (void)front->requestClose();
            return;
        }
        for (DocumentWindow* window : documentWindows()) {
            if (!window->requestClose())
                return;
        }
    });
    add(Command::Cascade, [this](bool, int) { cascade(); });
    add(Command::Tile, [this](bool, int) { tile(); });
    add(Command::ArrangeIcons, [this](bool, int) { arrangeIcons(); });
    add(Command::SendToBack, [this](bool, int) { sendToBack(); });
    add(Command::MoreWindows, [this](bool, int) { showSelectWindowDialog(); });
    add(Command::TraceWindow, [](bool, int) { frontEnd().openTraceWindow(); });
    add(Command::WindowListItem, [this](bool, int place) {
        if (place < 1 || place > static_cast<int>(m_windowList.size()))
            return;
        if (DocumentWindow* window = m_windowList[static_cast<std::size_t>(place - 1)]) {
            bringToFront(window);
        }
    });
    add(Command::AboutNollex, [this](bool, int) { showAboutBox(); });
}

QAction* MainWindow::action(Command command) const {
    auto found = m_actions.find(command);
    return found == m_actions.end() || found->second.empty() ? nullptr : found->second.front();
}

std::vector<QAction*> MainWindow::actions(Command command) const {
    auto found = m_actions.find(command);
    return found == m_actions.end() ? std::vector<QAction*>{} : found->second;
}

QMenu* MainWindow::menu(Command command) const {
    auto found = m_menus.find(command);
    return found == m_menus.end() ? nullptr : found->second;
}

void MainWindow::setCommandEnabled(Command command, bool enabled) {
    for (QAction* action : actions(command))
        action->setEnabled(enabled);
}

void MainWindow::setCommandLabel(Command command, std::string_view label) {
    for (QAction* action : actions(command))
        action->setText(ToQt(label));
}

void MainWindow::setMenuEntries(Command menu, const std::vector<MenuEntry>& entries) {
    QMenu* target = this->menu(menu);
    if (!target)
        return;
    // Removed from the menu now, deleted later: the item being chosen may be
    // among them.
    for (QObject* old : m_dataItems[menu]) {
        if (auto* submenu = qobject_cast<QMenu*>(old)) {
            target->removeAction(submenu->menuAction());
        } else if (auto* item = qobject_cast<QAction*>(old)) {
            target->removeAction(item);
        }
        old->deleteLater();
    }
    m_dataItems[menu].clear();
    addEntries(target, entries, m_dataItems[menu]);
}

void MainWindow::addEntries(QMenu* menu, const std::vector<MenuEntry>& entries,
                            std::vector<QObject*>& added) {
    for (const MenuEntry& entry : entries) {
        if (entry.folder) {
            auto* submenu = new QMenu(MenuSafe(entry.name), menu);
            menu->addMenu(submenu);
            std::vector<QObject*> ignored;  // owned by the submenu
            addEntries(submenu, entry.children, ignored);
            added.push_back(submenu);
        } else {
            QAction* item = menu->addAction(MenuSafe(entry.name));
            Command command = entry.command;
            int value = entry.value;
            connect(item, &QAction::triggered, this,
                    [command, value] { (void)RunCommand(command, ShiftHeldNow(), value); });
            added.push_back(item);
        }
    }
}

QMdiSubWindow* MainWindow::addDocumentWindow(DocumentWindow* window) {
    QMdiSubWindow* frame = m_area->addSubWindow(window);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    if (!window->testAttribute(Qt::WA_SetWindowIcon)) {
        frame->setWindowIcon(style()->standardIcon(QStyle::SP_FileIcon));
    }
    // Its fields show the screen font before it measures what it needs.
    (void)ApplyScreenFont(*window);
    // A window that does not say how big it wants to be gets half the area.
    QSize wanted = window->sizeHint();
    if (!wanted.isValid() || wanted.width() < 200 || wanted.height() < 120) {
        frame->resize(std::max(200, m_area->width() / 2), std::max(120, m_area->height() / 2));
    }
    connect(frame, &QObject::destroyed, this, [this](QObject* gone) {
        if (appHooks().updateCommandStates)
            appHooks().updateCommandStates();
        updateWindowCommands(gone);
    });
    window->show();
    if (std::optional<SettingId> place = window->placeSetting())
        KeepPlaceInSetting(*frame, *place);
    m_area->setActiveSubWindow(frame);
    updateWindowCommands();
    return frame;
}

std::vector<DocumentWindow*> MainWindow::documentWindows() const {
    std::vector<DocumentWindow*> windows;
    // The stacking order lists the front-most window last.
    const QList<QMdiSubWindow*> frames = m_area->subWindowList(QMdiArea::StackingOrder);
    for (auto it = frames.crbegin(); it != frames.crend(); ++it) {
        if (auto* window = qobject_cast<DocumentWindow*>((*it)->widget())) {
            windows.push_back(window);
        }
    }
    return windows;
}

DocumentWindow* MainWindow::frontWindow() const {
    QMdiSubWindow* active = m_area->activeSubWindow();
    return active ? qobject_cast<DocumentWindow*>(active->widget()) : nullptr;
}

void MainWindow::bringToFront(DocumentWindow* window) {
    auto* frame = window ? qobject_cast<QMdiSubWindow*>(window->parentWidget()) : nullptr;
    if (!frame)
        return;
    if (frame->isMinimized())
        frame->showNormal();
    m_area->setActiveSubWindow(frame);
    frame->raise();
}

std::vector<DocumentWindow*> MainWindow::listedWindows() const {
    std::vector<DocumentWindow*> listed;
    for (DocumentWindow* window : documentWindows()) {
        if (IsListedKind(window->kind()))
            listed.push_back(window);
    }
    return listed;
}

void MainWindow::rebuildWindowList() {
    QMenu* windowMenu = menu(Command::WindowMenu);
    if (!windowMenu)
        return;
    for (QAction* old : m_windowListActions) {
        windowMenu->removeAction(old);
        old->deleteLater();
    }
    m_windowListActions.clear();
    m_windowList.clear();

    std::vector<DocumentWindow*> listed = listedWindows();
    int place = 0;
    for (DocumentWindow* window : listed) {
        if (place == kListedWindows)
            break;
        ++place;
        std::string title = window->title();
        std::string escaped;
        for (char c : title)
            escaped += c == '&' ? std::string("&&") : std::string(1, c);
        QString label = ToQt(FormatString(Str::WindowListItem, place, escaped));
        QAction* item = windowMenu->addAction(label);
        connect(item, &QAction::triggered, this,
                [place] { (void)RunCommand(Command::WindowListItem, ShiftHeldNow(), place); });
        m_windowListActions.push_back(item);
        m_windowList.emplace_back(window);
    }
    if (static_cast<int>(listed.size()) > kListedWindows) {
        QAction* more = windowMenu->addAction(QtString(Id(Command::MoreWindows)));
        connect(more, &QAction::triggered, this,
                [] { (void)RunCommand(Command::MoreWindows, ShiftHeldNow(), 0); });
        m_windowListActions.push_back(more);
    }
}

namespace {

// The windows Cascade and Tile arrange: shown and not minimized, back first.
std::vector<QMdiSubWindow*> ArrangedFrames(const QMdiArea& area) {
    std::vector<QMdiSubWindow*> frames;
    for (QMdiSubWindow* frame : area.subWindowList(QMdiArea::StackingOrder)) {
        if (!frame->isHidden() && !frame->isMinimized())
            frames.push_back(frame);
    }
    return frames;
}

}  // namespace

void MainWindow::cascade() {
    // The toolkit's cascade shrinks the windows until the last one fits,
    // however many there are. Here each window keeps at least two thirds of
    // the area, each title bar shows below the one before, and when the
    // area is full the next run starts at the top again, a little to the right.
    const std::vector<QMdiSubWindow*> frames = ArrangedFrames(*m_area);
    if (frames.empty())
        return;
    const QRect area = m_area->viewport()->rect();
    const int step = std::max(16, style()->pixelMetric(QStyle::PM_TitleBarHeight) + 4);
    const int n = static_cast<int>(frames.size());
    const int minWidth = std::min(area.width(), std::max(area.width() * 2 / 3, 240));
    const int minHeight = std::min(area.height(), std::max(area.height() * 2 / 3, 160));
    const int perRun = std::clamp(
        std::min((area.height() - minHeight) / step + 1, (area.width() - minWidth) / step + 1), 1,
        n);
    const int width = area.width() - (perRun - 1) * step;
    const int height = area.height() - (perRun - 1) * step;
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow* frame = frames[static_cast<std::size_t>(i)];
        if (frame->isMaximized())
            frame->showNormal();
        const int place = i % perRun, run = i / perRun;
        const int x = std::min(place * step + run * step / 2, std::max(0, area.width() - width));
        frame->setGeometry(x, place * step, width, height);
    }
    m_area->setActiveSubWindow(frames.back());
}

void MainWindow::tile() {
    // A grid of as many columns as rows (or one more), every cell used; the
    // last row's windows share its width.
    const std::vector<QMdiSubWindow*> frames = ArrangedFrames(*m_area);
    if (frames.empty())
        return;
    const QRect area = m_area->viewport()->rect();
    const int n = static_cast<int>(frames.size());
    int columns = 1;
    while (columns * columns < n)
        ++columns;
    const int rows = (n + columns - 1) / columns;
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow* frame = frames[static_cast<std::size_t>(i)];
        if (frame->isMaximized())
            frame->showNormal();
        const int row = i / columns;
        const int inRow = row == rows - 1 ? n - row * columns : columns;
        const int column = i % columns;
        const int left = area.width() * column / inRow;
        const int right = area.width() * (column + 1) / inRow;
        const int top = area.height() * row / rows;
        const int bottom = area.height() * (row + 1) / rows;
        frame->setGeometry(left, top, right - left, bottom - top);
    }
}

void MainWindow::arrangeIcons() {
    // The minimized windows in rows along the bottom of the area, left to right.
    QRect area = m_area->viewport()->rect();
    int x = 0;
    int y = area.bottom() + 1;
    int rowHeight = 0;
    for (QMdiSubWindow* frame : m_area->subWindowList(QMdiArea::CreationOrder)) {
        if (!frame->isMinimized())
            continue;
        QSize size = frame->size();
        if (x > 0 && x + size.width() > area.width()) {
            x = 0;
            y -= rowHeight;
            rowHeight = 0;
        }
        rowHeight = std::max(rowHeight, size.height());
        frame->move(x, y - size.height());
        x += size.width();
    }
}

void MainWindow::sendToBack() {
    const QList<QMdiSubWindow*> frames = m_area->subWindowList(QMdiArea::StackingOrder);
    if (frames.size() < 2)
        return;
    QMdiSubWindow* front = m_area->activeSubWindow();
    if (!front)
        front = frames.back();
    front->lower();
    const QList<QMdiSubWindow*> now = m_area->subWindowList(QMdiArea::StackingOrder);
    QMdiSubWindow* next = now.back() != front ? now.back() : now.front();
    m_area->setActiveSubWindow(next);
}

void MainWindow::showSelectWindowDialog() {
    std::vector<DocumentWindow*> listed = listedWindows();
    SelectWindowDialog dialog(listed, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (DocumentWindow* chosen = dialog.chosen())
        bringToFront(chosen);
}

void MainWindow::showAboutBox() {
    AboutBox about(AboutBox::Mode::About, this);
    about.exec();
}

void MainWindow::updateWindowCommands(const QObject* gone) {
    // A closed window is hidden at once and deleted a little later.
    int children = 0;
    for (QMdiSubWindow* frame : m_area->subWindowList()) {
        if (frame != gone && !frame->isHidden())
            ++children;
    }
    setCommandEnabled(Command::SendToBack, children > 1);
    setCommandEnabled(Command::Close, children > 0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A second close while the quit questions are on the screen is the same request.
    if (m_inQuitChecks) {
        event->ignore();
        return;
    }
    m_inQuitChecks = true;
    bool accepted = QuitChecks();
    m_inQuitChecks = false;
    if (!accepted) {
        event->ignore();
        return;
    }
    saveRectangle();
    event->accept();
    if (m_closed)
        m_closed();
}

void MainWindow::restoreRectangle() {
    Rect rect;
    QRect wanted(0, 0, 640, 480);
    if (GetSettingRect(SettingId::MainWindowPosition, rect) && rect.right > rect.left &&
        rect.bottom > rect.top) {
        wanted = QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
    }
    // A rectangle saved on a screen that is gone is put back on the primary one.
    bool visible = false;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(wanted))
            visible = true;
    }
    if (!visible) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            wanted.moveTopLeft(screen->availableGeometry().topLeft());
        }
    }
    // The rectangle's corner is where the window's frame goes, its size that
    // of the inside: move() and pos() both count the frame, so what is saved
    // is what was restored. (Saving geometry(), the inside, would move the
    // window down and right by its frame at every start.)
    resize(wanted.size());
    move(wanted.topLeft());
}

void MainWindow::saveRectangle() {
    QRect shown = (isMaximized() || isMinimized()) ? normalGeometry() : QRect(pos(), size());
    if (shown.isEmpty())
        return;
    Rect rect{shown.left(), shown.top(), shown.right() + 1, shown.bottom() + 1};
    (void)SetSettingRect(SettingId::MainWindowPosition, rect);
}

}  // namespace nollex::ui
