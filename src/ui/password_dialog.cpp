/*
 * Asks for a password in a modal dialog and hands back what was typed. The constructor lays out
 * the widgets and wires OK and Cancel to accept and reject; run() then blocks in exec() and turns
 * that outcome into a string or nothing. The text sits in the entry field, which is emptied once
 * it has been read.
 */
#include "ui/password_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "core/strings.h"
#include "ui/dialog_frame.h"
#include "ui/qt_text.h"

namespace nollex::ui {

PasswordDialog::PasswordDialog(const PasswordPrompt& prompt, QWidget* parent)
    : QDialog(parent), m_entry(new QLineEdit(this)) {
    setWindowTitle(ToQt(prompt.title));
    setModal(true);

    auto* icon = new QLabel(this);
    int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(size));

    auto* text = new QLabel(this);
    // Plain text keeps QLabel from reading markup in the prompt or the account as rich text.
    text->setTextFormat(Qt::PlainText);
    text->setText(ToQt(prompt.prompt) + QLatin1Char('\n') + ToQt(prompt.account));

    auto* label = new QLabel(QtString(Id(Str::Password)), this);
    m_entry->setEchoMode(QLineEdit::Password);
    // A limit of zero or less sets none: 16 allows 16 characters, 0 allows 32767, QLineEdit's own
    // default.
    m_entry->setMaxLength(prompt.maxLength > 0 ? prompt.maxLength : 32767);
    label->setBuddy(m_entry);

    auto* ok = new QPushButton(QtString(Id(Str::OK)), this);
    auto* cancel = new QPushButton(QtString(Id(Str::Cancel)), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(text, 0, 1, 1, 2);
    layout->addWidget(label, 1, 1);
    layout->addWidget(m_entry, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons, 2, 0, 1, 3);
    m_entry->setFocus();
    FrameDialog(*this);
}

PasswordDialog::~PasswordDialog() {
    // Covers Cancel, where run() returns without clearing the field.
    m_entry->clear();
}

std::optional<std::string> PasswordDialog::run() {
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    std::string password = FromQt(m_entry->text());
    m_entry->clear();
    return password;
}

}  // namespace nollex::ui
