/*
 * Keeps one window for Ph and Finger queries and runs them. The menu command brings an existing
 * window to the front or adds a new one, and both buttons and Enter in either field end in run().
 * That method blocks until the query returns, with m_running keeping a second look-up out, and it
 * stores the kind chosen in FingerDefault, which Enter reads next time.
 */
#include "ui/ph_window.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "core/commands.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "net/lookup.h"
#include "ui/display_text.h"
#include "ui/mail_windows.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"

namespace nollex::ui {

namespace {

constexpr int kFieldCharacters = 80;

// The title is the "&Ph" label without its mnemonic.
QString PlainLabel(Str id) {
    return QtString(Id(id)).remove(QLatin1Char('&'));
}

void ShowPhWindow() {
    MainWindow* main = CurrentMainWindow();
    if (!main)
        return;
    // qobject_cast gives null for other kinds of window, so the first Ph window found is reused
    // with its fields and answer intact.
    for (DocumentWindow* window : main->documentWindows()) {
        if (auto* ph = qobject_cast<PhWindow*>(window)) {
            main->bringToFront(ph);
            ph->commandField()->setFocus();
            return;
        }
    }
    auto* ph = new PhWindow;
    main->addDocumentWindow(ph);
    ph->commandField()->setFocus();
}

}  // namespace

PhWindow::PhWindow(QWidget* parent) : DocumentWindow(KindPh, parent) {
    setTitle(FromQt(PlainLabel(Str::PhButton)));
    auto* grid = new QGridLayout(this);
    m_server = new QLineEdit(ToQt(DefaultLookupServer()), this);
    m_command = new QLineEdit(this);
    for (QLineEdit* field : {m_server, m_command})
        field->setMaxLength(kFieldCharacters);
    auto* serverLabel = new QLabel(QtString(Id(Str::PhServerLabel)), this);
    auto* commandLabel = new QLabel(QtString(Id(Str::PhCommandLabel)), this);
    serverLabel->setBuddy(m_server);
    commandLabel->setBuddy(m_command);
    m_ph = new QPushButton(QtString(Id(Str::PhButton)), this);
    m_finger = new QPushButton(QtString(Id(Str::FingerButton)), this);
    m_response = new QPlainTextEdit(this);
    m_response->setReadOnly(true);
    grid->addWidget(serverLabel, 0, 0);
    grid->addWidget(m_server, 0, 1);
    grid->addWidget(m_ph, 0, 2);
    grid->addWidget(commandLabel, 1, 0);
    grid->addWidget(m_command, 1, 1);
    grid->addWidget(m_finger, 1, 2);
    grid->addWidget(m_response, 2, 0, 1, 3);
    connect(m_ph, &QPushButton::clicked, this, [this] { run(Lookup::Ph); });
    connect(m_finger, &QPushButton::clicked, this, [this] { run(Lookup::Finger); });
    for (QLineEdit* field : {m_server, m_command}) {
        // The setting is read at the key press, not when the signal is connected, so Enter follows
        // whichever button was used last.
        connect(field, &QLineEdit::returnPressed, this, [this] {
            run(GetSettingBool(SettingId::FingerDefault) ? Lookup::Finger : Lookup::Ph);
        });
    }
    resize(620, 400);
}

// The choice is stored and the old answer cleared before the command is checked, so an empty
// command still changes what Enter does but sends no query and leaves the title alone.
void PhWindow::run(Lookup lookup) {
    // A look-up waits in the event loop; a second press meanwhile is ignored.
    if (m_running)
        return;
    (void)SetSettingInt(SettingId::FingerDefault, lookup == Lookup::Finger ? 1 : 0);
    m_response->clear();
    const std::string command = FromQt(m_command->text());
    if (command.empty())
        return;
    setTitle(lookup == Lookup::Finger ? FormatString(Str::FingerS, command)
                                      : FormatString(Str::PhS, command));
    m_running = true;
    LookupAnswer answer;
    {
        // The inner block ends the wait cursor before the answer is shown.
        WaitCursor cursor;
        const std::string server = FromQt(m_server->text());
        if (lookup == Lookup::Finger)
            (void)FingerQuery(server, command, answer);
        else
            (void)PhQuery(server, command, answer);
    }
    m_running = false;
    // The query's own result is not looked at: any text in the answer is shown, and without text
    // the field stays blank.
    if (!answer.text.empty())
        m_response->setPlainText(DisplayText(answer.text));
}

void InstallPhWindow() {
    RegisterCommand(Command::Ph, [](bool, int) { ShowPhWindow(); });
}

}  // namespace nollex::ui
