/*
 * Asks for one line of text on behalf of a script and returns it, with CR LF added when the third
 * button was used. The constructor builds the dialog and places it, and run() shows it, stores its
 * position and hands over the text.
 */
#include "ui/send_prompt_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/settings.h"
#include "core/strings.h"
#include "ui/dialog_frame.h"
#include "ui/qt_text.h"

namespace nollex::ui {

SendPromptDialog::SendPromptDialog(const SendPrompt& prompt, QWidget* parent)
    : QDialog(parent), m_entry(new QLineEdit(this)) {
    setWindowTitle(ToQt(prompt.title));
    setModal(true);

    auto* text = new QLabel(this);
    text->setTextFormat(Qt::PlainText);
    text->setText(ToQt(prompt.prompt));
    // A limit that is not positive falls back to 129 characters.
    m_entry->setMaxLength(prompt.maxLength > 0 ? prompt.maxLength : 129);
    if (prompt.hidden)
        m_entry->setEchoMode(QLineEdit::Password);

    auto* cancel = new QPushButton(QtString(Id(Str::Cancel)), this);
    auto* ok = new QPushButton(QtString(Id(Str::OK)), this);
    // The label shows the escapes themselves, backslashes and all.
    auto* okLine = new QPushButton(QtString(Id(Str::SendPromptOkCrLf)), this);
    ok->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(okLine, &QPushButton::clicked, this, &SendPromptDialog::acceptWithLineEnd);

    auto* layout = new QGridLayout(this);
    layout->addWidget(text, 0, 0);
    layout->addWidget(m_entry, 1, 0);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    buttons->addWidget(okLine);
    layout->addLayout(buttons, 2, 0);
    m_entry->setFocus();
    FrameDialog(*this);

    Rect place;
    if (GetSettingRect(SettingId::InputDialogWindowPosition, place))
        move(place.left, place.top);
}

// Empties the entry also when run() returned early after Cancel.
SendPromptDialog::~SendPromptDialog() {
    m_entry->clear();
}

void SendPromptDialog::acceptWithLineEnd() {
    // Must be set before accept(), which ends exec() in run(); run() then looks at the flag.
    m_lineEnd = true;
    accept();
}

std::optional<std::string> SendPromptDialog::run() {
    const int result = exec();
    Rect place;
    (void)GetSettingRect(SettingId::InputDialogWindowPosition, place);
    // Only the corner moves; the stored width and height are kept. With 10, 20, 110, 70 stored and
    // the dialog now at 300, 200, the result is 300, 200, 400, 250.
    const int width = place.right - place.left;
    const int height = place.bottom - place.top;
    place.left = pos().x();
    place.top = pos().y();
    place.right = place.left + width;
    place.bottom = place.top + height;
    (void)SetSettingRect(SettingId::InputDialogWindowPosition, place);
    // Tested after the position was stored, so Cancel keeps the new position too.
    if (result != QDialog::Accepted)
        return std::nullopt;
    std::string text = FromQt(m_entry->text());
    m_entry->clear();
    if (m_lineEnd)
        text += "\r\n";
    return text;
}

}  // namespace nollex::ui
