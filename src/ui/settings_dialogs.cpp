/*
 * Shows the settings in two dialogs, Configuration and Switches, and writes them back on OK. Both
 * constructors enter their controls in m_controls under the setting each one edits, and apply()
 * finds them there again, so a control must be registered before apply() can read it.
 * Configuration checks the account before it stores anything, then writes the other settings, the
 * security group included, and saves the file. Switches is built from the table kSwitchRows, and
 * the same table drives its storing. Effects outside the store, such as a new screen font, menu
 * labels or forgotten passwords, are triggered from apply(). Cancel changes no setting.
 */
#include "ui/settings_dialogs.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/app.h"
#include "core/commands.h"
#include "core/notify.h"
#include "core/strings.h"
#include "message/address.h"
#include "net/connection.h"
#include "net/credential_store.h"
#include "net/passwords.h"
#include "net/tls.h"
#include "ui/composition_window.h"
#include "ui/dialog_frame.h"
#include "ui/display_text.h"
#include "ui/mail_windows.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/screen_font.h"

namespace nollex::ui {

namespace {

// Text settings are single lines of at most this many characters in the
// dialog; the settings store keeps every byte of them.
constexpr int kTextLimit = 127;
// The printer font's size when PrinterFontSize is not positive, as the
// page layout reads it.
constexpr int kDefaultPrinterPoints = 12;
// The integers the store reads as 16-bit numbers (GetSettingInt), and the
// check interval it reads as a 32-bit one.
constexpr int kShortMax = std::numeric_limits<std::int16_t>::max();
constexpr int kLongMax = std::numeric_limits<std::int32_t>::max();

// Stores a text only when it differs from what the store holds, so an
// unchanged empty field writes no empty key into the settings file.
void StoreText(SettingId id, const std::string& text) {
    if (GetSetting(id) != text)
        (void)SetSetting(id, text);
}

void StoreNumber(SettingId id, std::int32_t value) {
    // Unlike StoreText, this also writes when the setting is empty, even if an empty setting reads
    // as the same number. After OK the value is therefore spelled out in the store.
    if (GetSettingLong(id) != value || GetSetting(id).empty())
        (void)SetSetting(id, std::to_string(value));
}

void StoreSwitch(SettingId id, bool on) {
    // Same rule as StoreNumber: a switch that was never set and is left unchecked is stored as 0
    // rather than left empty.
    if (GetSettingBool(id) != on || GetSetting(id).empty())
        (void)SetSettingInt(id, on ? 1 : 0);
}

QDialogButtonBox* OkCancel(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel) {
    auto* buttons = new QDialogButtonBox(dialog);
    cancel = buttons->addButton(QtString(Id(Str::Cancel)), QDialogButtonBox::RejectRole);
    ok = buttons->addButton(QtString(Id(Str::OK)), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    // QDialog::accept is virtual, so OK runs the accept() of the derived dialog, which applies the
    // settings before closing.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QString PathText(const std::string& path) {
    // Paths go through QFile's name encoding in both directions, so that PathBytes turns what
    // PathText shows back into the form the file system uses.
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string PathBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Rows of one group must stay together, because the constructor of SwitchesDialog starts a new box
// whenever the group changes. The last member makes the row a radio button; all radio rows share
// one button group, so only one of them can be on. Each setting may appear only once, as it is the
// key of its control. The dialog also looks up some settings directly, among them SavePassword,
// SendBinHex and UseSignature, so those rows cannot be dropped alone.
constexpr SwitchRow kSwitchRows[] = {
    {Str::Composition, Str::UseSignature, SettingId::UseSignature, false},
    {Str::Composition, Str::MayUseQP, SettingId::UseQP, false},
    {Str::Composition, Str::WordWrap, SettingId::WordWrap, false},
    {Str::Composition, Str::TabsInBody, SettingId::TabsInBody, false},
    {Str::Composition, Str::KeepCopies, SettingId::KeepCopies, false},
    {Str::Composition, Str::ReplyToAll, SettingId::ReplyToAll, false},
    {Str::Composition, Str::IncludeSelf, SettingId::IncludeSelf, false},
    {Str::SendAttachments, Str::AlwaysAsAttachment, SettingId::TextAsDoc, false},
    {Str::SendAttachments, Str::MIME, SettingId::SendMIME, true},
    {Str::SendAttachments, Str::BinHex, SettingId::SendBinHex, true},
    {Str::SendAttachments, Str::Uuencode, SettingId::SendUuencode, true},
    {Str::Checking, Str::SavePassword, SettingId::SavePassword, false},
    {Str::Checking, Str::LeaveMailOnServer, SettingId::LeaveMailOnServer, false},
    {Str::Checking, Str::SkipBigMessages, SettingId::SkipBigMessages, false},
    {Str::Sending, Str::SendOnCheck, SettingId::SendOnCheck, false},
    {Str::Sending, Str::FixCurlyQuotes, SettingId::FixCurlyQuotes, false},
    {Str::Sending, Str::ImmediateSend, SettingId::ImmediateSend, false},
    {Str::Sending, Str::EnableTraceWindow, SettingId::EnableNavWindow, false},
    {Str::NewMailNotification, Str::Alert, SettingId::Alert, false},
    {Str::NewMailNotification, Str::Sound, SettingId::Sound, false},
    {Str::NewMailNotification, Str::OpenInMailbox, SettingId::OpenInMailbox, false},
    {Str::SwitchMessagesWith, Str::PlainArrows, SettingId::PlainArrows, false},
    {Str::SwitchMessagesWith, Str::CtrlArrows, SettingId::CtrlArrows, false},
    {Str::Miscellany, Str::ShowAllHeaders, SettingId::ShowAllHeaders, false},
    {Str::Miscellany, Str::ZoomWindows, SettingId::ZoomWindows, false},
    {Str::Miscellany, Str::EasyDelete, SettingId::EasyDelete, false},
    {Str::Miscellany, Str::MailboxSuperclose, SettingId::MailboxSuperclose, false},
    {Str::Miscellany, Str::EmptyTrashOnQuit, SettingId::EmptyTrashOnQuit, false},
    {Str::Miscellany, Str::EasyOpen, SettingId::EasyOpen, false},
    {Str::Miscellany, Str::ShowProgress, SettingId::ShowProgress, false},
    {Str::Miscellany, Str::AutoOk, SettingId::AutoOK, false},
    {Str::Miscellany, Str::TidyAttachmentDir, SettingId::TidyAttach, false},
};

// The column each group stands in.
int ColumnOf(Str group) {
    // A group not named here goes to the third column, as SwitchMessagesWith and Miscellany do.
    switch (group) {
        case Str::Composition:
        case Str::SendAttachments:
            return 0;
        case Str::Checking:
        case Str::Sending:
        case Str::NewMailNotification:
            return 1;
        default:
            return 2;
    }
}

}  // namespace

SiteOptions BuiltInSiteOptions() {
    // The options are numbers kept in the string table. atoi gives 0 for text that is not a
    // number, which leaves an option off: "1" locks the return address, "0" or an empty text does
    // not.
    SiteOptions site;
    site.forbidSavingPassword = std::atoi(GetString(Str::BuildForgetSavedPassword).c_str()) != 0;
    site.minimumCheckInterval = std::atoi(GetString(Str::BuildMinimumCheckInterval).c_str());
    site.lockReturnAddress = std::atoi(GetString(Str::BuildLockReturnAddress).c_str()) != 0;
    return site;
}

std::span<const SwitchRow> SwitchRows() {
    return kSwitchRows;
}

ConfigurationDialog::ConfigurationDialog(QWidget* parent, SiteOptions site)
    : QDialog(parent), m_site(site) {
    setWindowTitle(QtString(Id(Str::Configuration)));
    auto* layout = new QVBoxLayout(this);

    auto* network = new QGroupBox(QtString(Id(Str::NetworkConfiguration)), this);
    auto* grid = new QGridLayout(network);
    auto* account = addText(grid, 0, Str::POPAccount, SettingId::POPAccount, kTextLimit);
    addText(grid, 1, Str::RealName, SettingId::RealName, kTextLimit);

    grid->addWidget(new QLabel(QtString(Id(Str::ConnectionMethod)), network), 2, 0);
    auto* methods = new QHBoxLayout;
    // The button group makes the three methods exclude one another. Each radio button is also
    // entered in m_controls, so apply() can ask for it by setting.
    auto* group = new QButtonGroup(this);
    const std::pair<Str, SettingId> methodRows[] = {{Str::WinSock, SettingId::UseWinSock},
                                                    {Str::Dialup, SettingId::UseDialup},
                                                    {Str::Offline, SettingId::Offline}};
    for (const auto& [label, id] : methodRows) {
        auto* radio = new QRadioButton(QtString(Id(label)), network);
        group->addButton(radio);
        methods->addWidget(radio);
        m_controls[id] = radio;
    }
    methods->addStretch();
    grid->addLayout(methods, 2, 1, 1, 3);
    // Several methods may be set in the file at once, so there is an order: UseDialup wins over
    // Offline, and UseWinSock is the fallback when neither is set. The method shown is remembered,
    // as apply() writes the three settings only if this button is no longer checked.
    m_method = GetSettingBool(SettingId::UseDialup) ? SettingId::UseDialup
               : GetSettingBool(SettingId::Offline) ? SettingId::Offline
                                                    : SettingId::UseWinSock;
    qobject_cast<QRadioButton*>(m_controls[m_method])->setChecked(true);

    addText(grid, 3, Str::SMTPServer, SettingId::SMTPServer, kTextLimit);
    QLineEdit* returnAddress =
        addText(grid, 4, Str::ReturnAddress, SettingId::ReturnAddress, kTextLimit);
    if (m_site.lockReturnAddress) {
        returnAddress->setEnabled(false);
        // The caption is found by its place: addText puts it in column 0 of the row, here row 4. A
        // change of the row above must be made here too.
        if (QWidget* label = grid->itemAtPosition(4, 0)->widget())
            label->setEnabled(false);
    }
    // "Check For Mail Every [n] Minute(s)"
    addNumber(grid, 5, 0, Str::CheckForMailEvery, SettingId::CheckForMailEvery, 0, kLongMax);
    grid->addWidget(new QLabel(QtString(Id(Str::MinuteS)), network), 5, 2);
    addText(grid, 6, Str::PhServer, SettingId::PhServer, kTextLimit);
    addText(grid, 7, Str::DialupUsername, SettingId::DialupUsername, 32);
    addText(grid, 8, Str::PhoneNumber, SettingId::DialupPhoneNumber, 64);
    grid->setColumnStretch(1, 1);
    layout->addWidget(network);
    addSecurity(layout);

    auto* message = new QGroupBox(QtString(Id(Str::MessageConfiguration)), this);
    auto* messageGrid = new QGridLayout(message);
    addNumber(messageGrid, 0, 0, Str::MessageWidth, SettingId::MessageWidth, 0, kShortMax);
    addNumber(messageGrid, 1, 0, Str::MessageLines, SettingId::MessageLines, 0, kShortMax);
    addNumber(messageGrid, 2, 0, Str::TabStop, SettingId::TabStop, 0, kShortMax);
    addFonts(messageGrid, 3, Str::ScreenFont, SettingId::ScreenFont);
    // Shares the row with the font list: addFonts fills columns 0 and 1, and the size takes
    // columns 2 and 3.
    QSpinBox* screenSize =
        addNumber(messageGrid, 3, 2, Str::Size, SettingId::ScreenFontSize, 1, 500);
    addFonts(messageGrid, 4, Str::PrinterFont, SettingId::PrinterFont);
    QSpinBox* printerSize =
        addNumber(messageGrid, 4, 2, Str::Size, SettingId::PrinterFontSize, 1, 500);
    // A size that is not positive means the default size; the field shows
    // that size rather than its lowest value, so OK alone does not turn the
    // font into a one-point one.
    if (GetSettingLong(SettingId::ScreenFontSize) <= 0)
        screenSize->setValue(DefaultScreenFontPoints);
    // For example, a stored 0 was raised to 1 by the range in addNumber; the field is now set to
    // 12 instead.
    if (GetSettingLong(SettingId::PrinterFontSize) <= 0)
        printerSize->setValue(kDefaultPrinterPoints);
    auto* autoReceive = new QCheckBox(QtString(Id(Str::AutoReceiveAttachmentDirectory)), message);
    autoReceive->setChecked(GetSettingBool(SettingId::AutoReceiveAttachments));
    m_controls[SettingId::AutoReceiveAttachments] = autoReceive;
    messageGrid->addWidget(autoReceive, 5, 0, 1, 2);
    // The button's text is the value itself: chooseDirectory replaces it and apply() stores it, so
    // it must hold nothing but the path.
    m_directory =
        new QPushButton(PathText(GetSetting(SettingId::AutoReceiveAttachmentsDirectory)), message);
    // Otherwise the button would become the default while it has the focus, and Return would open
    // the directory chooser instead of pressing OK.
    m_directory->setAutoDefault(false);
    m_controls[SettingId::AutoReceiveAttachmentsDirectory] = m_directory;
    connect(m_directory, &QPushButton::clicked, this, &ConfigurationDialog::chooseDirectory);
    messageGrid->addWidget(m_directory, 6, 0, 1, 4);
    messageGrid->setColumnStretch(1, 1);
    layout->addWidget(message);

    layout->addWidget(OkCancel(this, m_ok, m_cancel));
    FrameDialog(*this);
    // Never smaller than what the controls need, even on a small screen.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    account->setFocus();
}

QLineEdit* ConfigurationDialog::addText(QGridLayout* grid, int row, Str label, SettingId id,
                                        int limit) {
    // The grid must already belong to its group box, since that box becomes the parent of the
    // caption and the field.
    QWidget* owner = grid->parentWidget();
    auto* caption = new QLabel(QtString(Id(label)), owner);
    auto* field = new QLineEdit(ToQt(GetSetting(id)), owner);
    field->setMaxLength(limit);
    caption->setBuddy(field);
    grid->addWidget(caption, row, 0);
    // The field spans columns 1 to 3, so it lines up with rows that put a second caption and field
    // in columns 2 and 3.
    grid->addWidget(field, row, 1, 1, 3);
    m_controls[id] = field;
    return field;
}

QSpinBox* ConfigurationDialog::addNumber(QGridLayout* grid, int row, int column, Str label,
                                         SettingId id, int lowest, int highest) {
    QWidget* owner = grid->parentWidget();
    auto* caption = new QLabel(QtString(Id(label)), owner);
    auto* field = new QSpinBox(owner);
    field->setRange(lowest, highest);
    // A stored number outside the range is shown as the nearest limit. With a range of 0 to 32767,
    // a stored 40000 appears as 32767, and as that differs from the setting, OK stores 32767.
    field->setValue(std::clamp<std::int32_t>(GetSettingLong(id), lowest, highest));
    caption->setBuddy(field);
    if (column == 0) {
        grid->addWidget(caption, row, 0);
        grid->addWidget(field, row, 1, Qt::AlignLeft);
    } else {
        grid->addWidget(caption, row, column);
        grid->addWidget(field, row, column + 1);
    }
    m_controls[id] = field;
    return field;
}

QComboBox* ConfigurationDialog::addFonts(QGridLayout* grid, int row, Str label, SettingId id) {
    QWidget* owner = grid->parentWidget();
    auto* caption = new QLabel(QtString(Id(label)), owner);
    auto* list = new QComboBox(owner);
    // The printer list holds only the scalable families; any other setting gets the full screen
    // list.
    QStringList families = id == SettingId::PrinterFont ? PrinterFontNames() : ScreenFontNames();
    // A font the settings name that this display lacks stays the choice
    // until the user picks another, so OK alone changes nothing.
    const QString current = ToQt(GetSetting(id));
    if (!current.isEmpty() && !families.contains(current, Qt::CaseInsensitive))
        families.append(current);
    // Sorted again because the added font stands at the end, and must be in place before its index
    // is looked up.
    std::sort(families.begin(), families.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    list->addItems(families);
    // Stays -1 when the setting is empty, so the list shows no choice. currentText() is then empty
    // and apply() leaves the empty setting alone.
    int at = -1;
    for (int i = 0; i < families.size() && at < 0; ++i) {
        if (QString::compare(families[i], current, Qt::CaseInsensitive) == 0)
            at = i;
    }
    list->setCurrentIndex(at);
    caption->setBuddy(list);
    grid->addWidget(caption, row, 0);
    grid->addWidget(list, row, 1);
    m_controls[id] = list;
    return list;
}

void ConfigurationDialog::addSecurity(QVBoxLayout* layout) {
    auto* security = new QGroupBox(QtString(Id(Str::SecurityGroup)), this);
    auto* grid = new QGridLayout(security);
    // What differs between the two protocols: the settings, the texts of the two middle choices,
    // and the usual ports without and with TLS from the first byte.
    struct Protocol {
        Str label;
        SettingId setting;
        SettingId port;
        Str offered;
        Str required;
        int plainPort;
        int implicitPort;
    };
    const Protocol protocols[] = {
        {Str::POPSecurityLabel, SettingId::POPSecurity, SettingId::POPPort, Str::SecurityPopOffered,
         Str::SecurityPopRequired, 110, 995},
        {Str::SMTPSecurityLabel, SettingId::SMTPSecurity, SettingId::SMTPPort,
         Str::SecuritySmtpOffered, Str::SecuritySmtpRequired, 25, 465},
    };
    int row = 0;
    for (const Protocol& protocol : protocols) {
        auto* caption = new QLabel(QtString(Id(protocol.label)), security);
        auto* choice = new QComboBox(security);
        // In the order of the setting's values, 0 to 3.
        for (Str text :
             {Str::SecurityNone, protocol.offered, protocol.required, Str::SecurityImplicit}) {
            choice->addItem(QtString(Id(text)));
        }
        // The list index is the setting's value, so the four texts above must keep their order.
        const int shown = static_cast<int>(SecuritySetting(protocol.setting));
        choice->setCurrentIndex(shown);
        caption->setBuddy(choice);
        m_controls[protocol.setting] = choice;
        // Remembers what was shown, not what the store holds. applySecurity() compares with it, so
        // a value the store gives in another form is rewritten only after the user changed it.
        m_shown[protocol.setting] = shown;

        auto* portCaption = new QLabel(QtString(Id(Str::PortLabel)), security);
        auto* port = new QSpinBox(security);
        port->setRange(0, 65535);
        // 0 (also for an empty or impossible value): the services database decides.
        port->setSpecialValueText(QtString(Id(Str::PortFromServices)));
        port->setValue(ConfiguredPort(protocol.port));
        portCaption->setBuddy(port);
        m_controls[protocol.port] = port;
        // Read back from the field, so that it is the number after the range was applied.
        m_shown[protocol.port] = port->value();
        // The well-known port of one way becomes that of the other, as the
        // connection would do it; a port of the user's own stays.
        connect(choice, &QComboBox::currentIndexChanged, port,
                [port, plain = protocol.plainPort, implicit = protocol.implicitPort](int index) {
                    // For POP, choosing the implicit way turns 110 into 995, and leaving it turns
                    // 995 back into 110; 2110 or 0 stays. The connection is made after the stored
                    // choice and port were set, so filling in the dialog does not trigger this.
                    const bool tls = index == static_cast<int>(TlsSecurity::Implicit);
                    if (tls && port->value() == plain)
                        port->setValue(implicit);
                    else if (!tls && port->value() == implicit)
                        port->setValue(plain);
                });

        grid->addWidget(caption, row, 0);
        grid->addWidget(choice, row, 1);
        grid->addWidget(portCaption, row, 2);
        grid->addWidget(port, row, 3);
        ++row;
    }

    // The loop has used rows 0 and 1, so the user name stands in row 2, the password in row 3 and
    // the check box in row 4.
    addText(grid, row++, Str::SMTPUserNameLabel, SettingId::SMTPUserName, kTextLimit);
    auto* passwordCaption = new QLabel(QtString(Id(Str::SMTPPasswordLabel)), security);
    // Starts empty and is not in m_controls, because no setting holds its text. Left empty, it
    // means that the password is not to be changed.
    m_smtpPassword = new QLineEdit(security);
    m_smtpPassword->setEchoMode(QLineEdit::Password);
    m_smtpPassword->setPlaceholderText(QtString(Id(Str::SMTPPasswordHint)));
    passwordCaption->setBuddy(m_smtpPassword);
    grid->addWidget(passwordCaption, row, 0);
    grid->addWidget(m_smtpPassword, row++, 1, 1, 3);

    // An old settings file without the switch keeps sending as it did (with
    // one warning), so it shows as allowed; it is written only when changed.
    auto* plain = new QCheckBox(QtString(Id(Str::AllowPlainTextLabel)), security);
    const bool allowed = GetSetting(SettingId::AllowPlainTextPasswords).empty() ||
                         GetSettingBool(SettingId::AllowPlainTextPasswords);
    plain->setChecked(allowed);
    m_controls[SettingId::AllowPlainTextPasswords] = plain;
    m_shown[SettingId::AllowPlainTextPasswords] = allowed ? 1 : 0;
    grid->addWidget(plain, row, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    layout->addWidget(security);
}

void ConfigurationDialog::applySecurity() {
    for (SettingId id : {SettingId::POPSecurity, SettingId::SMTPSecurity}) {
        const int now = qobject_cast<QComboBox*>(control(id))->currentIndex();
        // The cast is lossless, as the index is at most 3.
        if (now != m_shown[id])
            (void)SetSettingInt(id, static_cast<std::int16_t>(now));
    }
    for (SettingId id : {SettingId::POPPort, SettingId::SMTPPort}) {
        const int now = qobject_cast<QSpinBox*>(control(id))->value();
        // A port of 0 is stored as an empty setting, which the constructor again shows as the
        // choice left to the services database.
        if (now != m_shown[id])
            (void)SetSetting(id, now == 0 ? std::string() : std::to_string(now));
    }

    const std::string user =
        FromQt(qobject_cast<QLineEdit*>(control(SettingId::SMTPUserName))->text());
    // This must come before the password field is read. If user and password are changed together,
    // the old password is forgotten first and the new one set afterwards; the other way round, the
    // new one would be lost.
    if (GetSetting(SettingId::SMTPUserName) != user) {
        // Another user must not be offered the old one's password.
        ForgetSmtpPassword();
        (void)SetSetting(SettingId::SMTPUserName, user);
    }
    std::string password = FromQt(m_smtpPassword->text());
    if (!password.empty()) {
        SetSmtpPassword(password);
        // The password is set in any case, but goes to StoreSavedPassword only when SavePassword
        // is on. That is the stored switch, which belongs to the Switches dialog.
        if (GetSettingBool(SettingId::SavePassword))
            (void)StoreSavedPassword(SavedPassword::Smtp, password);
        // The local copy is wiped only now, as both calls above still needed it. The emptied field
        // also keeps a second apply() from setting the password again.
        WipeText(password);
        m_smtpPassword->clear();
    }

    const bool allowed =
        qobject_cast<QCheckBox*>(control(SettingId::AllowPlainTextPasswords))->isChecked();
    if (allowed != (m_shown[SettingId::AllowPlainTextPasswords] != 0))
        (void)SetSettingInt(SettingId::AllowPlainTextPasswords, allowed ? 1 : 0);
}

QWidget* ConfigurationDialog::control(SettingId id) const {
    // Null for a setting without a control. The callers use the result unchecked, so they may ask
    // only for settings the constructor registered, and must cast to the widget class registered
    // there.
    auto found = m_controls.find(id);
    return found == m_controls.end() ? nullptr : found->second;
}

void ConfigurationDialog::chooseDirectory() {
    QString start = m_directory->text();
    QString chosen = QFileDialog::getExistingDirectory(
        this, QtString(Id(Str::SelectAutoReceiveDirectory)), start);
    // An empty path means that the chooser was cancelled; directory and check box stay as they
    // are.
    if (chosen.isEmpty())
        return;
    m_directory->setText(chosen);
    // Choosing a directory also turns automatic receiving on. Both are stored only when apply()
    // runs.
    qobject_cast<QCheckBox*>(control(SettingId::AutoReceiveAttachments))->setChecked(true);
}

bool ConfigurationDialog::apply() {
    auto text = [this](SettingId id) {
        return FromQt(qobject_cast<QLineEdit*>(control(id))->text());
    };
    auto number = [this](SettingId id) {
        return static_cast<std::int32_t>(qobject_cast<QSpinBox*>(control(id))->value());
    };
    auto checked = [this](SettingId id) {
        // QAbstractButton covers the radio buttons of the method as well as the check boxes.
        return qobject_cast<QAbstractButton*>(control(id))->isChecked();
    };

    const std::string account = text(SettingId::POPAccount);
    // Checked before the first store, so a refused account leaves all settings untouched. "user"
    // is refused, as is an empty field; "user@host" passes. The false result makes accept() keep
    // the dialog open with the focus on the account.
    if (account.find('@') == std::string::npos) {
        (void)ErrorAlert(GetString(Str::POPAccountShouldHaveAt));
        control(SettingId::POPAccount)->setFocus();
        return false;
    }
    if (GetSetting(SettingId::POPAccount) != account) {
        // Another account (even another case of the same letters) must not
        // be offered the old account's password.
        ForgetPassword();
        StoreText(SettingId::POPAccount, account);
    }
    StoreText(SettingId::RealName, text(SettingId::RealName));
    StoreText(SettingId::SMTPServer, text(SettingId::SMTPServer));
    // A locked return address is not written at all, so the stored one survives whatever the
    // disabled field shows.
    if (!m_site.lockReturnAddress)
        StoreText(SettingId::ReturnAddress, text(SettingId::ReturnAddress));
    StoreText(SettingId::PhServer, text(SettingId::PhServer));
    StoreText(SettingId::DialupUsername, text(SettingId::DialupUsername));
    StoreText(SettingId::DialupPhoneNumber, text(SettingId::DialupPhoneNumber));

    std::int32_t every = number(SettingId::CheckForMailEvery);
    if (every != GetSettingLong(SettingId::CheckForMailEvery)) {
        // 0 is exempt from the site's minimum and is stored as typed. With a minimum of 5, an
        // entry of 3 becomes 5, 10 stays 10 and 0 stays 0.
        if (every != 0 && m_site.minimumCheckInterval >= every)
            every = m_site.minimumCheckInterval;
        StoreNumber(SettingId::CheckForMailEvery, every);
        // Called after the new interval is stored, and only when it was changed, so a plain OK
        // does not disturb the schedule.
        ScheduleNextCheck();
    }
    StoreNumber(SettingId::MessageWidth, number(SettingId::MessageWidth));
    StoreNumber(SettingId::MessageLines, number(SettingId::MessageLines));
    StoreNumber(SettingId::TabStop, number(SettingId::TabStop));
    StoreNumber(SettingId::PrinterFontSize, number(SettingId::PrinterFontSize));

    bool fontChanged = false;
    const QString screen = qobject_cast<QComboBox*>(control(SettingId::ScreenFont))->currentText();
    const QString stored = ToQt(GetSetting(SettingId::ScreenFont));
    // Names that differ only in case count as the same font and are not rewritten. An empty
    // setting or choice counts as a change, while StoreText still writes only a real difference.
    if (stored.isEmpty() || screen.isEmpty() ||
        QString::compare(stored, screen, Qt::CaseInsensitive) != 0) {
        StoreText(SettingId::ScreenFont, FromQt(screen));
        fontChanged = true;
    }
    // A stored size of 0 is shown as 10, so OK stores 10 and makes the font again.
    if (number(SettingId::ScreenFontSize) != GetSettingInt(SettingId::ScreenFontSize)) {
        StoreNumber(SettingId::ScreenFontSize, number(SettingId::ScreenFontSize));
        fontChanged = true;
    }
    const QString printer =
        qobject_cast<QComboBox*>(control(SettingId::PrinterFont))->currentText();
    if (QString::compare(ToQt(GetSetting(SettingId::PrinterFont)), printer, Qt::CaseInsensitive) !=
        0) {
        StoreText(SettingId::PrinterFont, FromQt(printer));
    }

    StoreSwitch(SettingId::AutoReceiveAttachments, checked(SettingId::AutoReceiveAttachments));
    // The method is stored only when another one was chosen: a file that
    // sets both UseDialup and UseWinSock keeps them until the user picks.
    if (!checked(m_method)) {
        // All three are written, so that one alone remains on: going from dial-up to offline
        // stores 0 for UseWinSock, 0 for UseDialup and 1 for Offline.
        for (SettingId id : {SettingId::UseWinSock, SettingId::UseDialup, SettingId::Offline})
            StoreSwitch(id, checked(id));
    }
    StoreText(SettingId::AutoReceiveAttachmentsDirectory, PathBytes(m_directory->text()));
    // Must stand before SaveSettings(), so that the security settings go into the file with the
    // others.
    applySecurity();

    (void)SaveSettings();
    ForgetUserFromLine();
    // CreateScreenFont reads face and size from the settings, so it has to wait until both are
    // stored. It then gives the font to the open document windows.
    if (fontChanged)
        CreateScreenFont();
    return true;
}

void ConfigurationDialog::accept() {
    // When apply() refuses the input, the base accept() is not called and the dialog stays open
    // for a correction.
    if (apply())
        QDialog::accept();
}

SwitchesDialog::SwitchesDialog(QWidget* parent, SiteOptions site) : QDialog(parent), m_site(site) {
    setWindowTitle(QtString(Id(Str::Switches)));
    auto* layout = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    QVBoxLayout* column[3] = {new QVBoxLayout, new QVBoxLayout, new QVBoxLayout};
    for (QVBoxLayout* one : column) {
        columns->addLayout(one);
    }
    auto* encoders = new QButtonGroup(this);
    QGroupBox* box = nullptr;
    QVBoxLayout* rows = nullptr;
    // The first row of the table must belong to a group other than Str{0}; otherwise no box would
    // be made for it, and box and rows would still be null below.
    Str current = Str{0};
    for (const SwitchRow& row : kSwitchRows) {
        if (row.group != current) {
            current = row.group;
            box = new QGroupBox(QtString(Id(row.group)), this);
            rows = new QVBoxLayout(box);
            column[ColumnOf(row.group)]->addWidget(box);
        }
        QAbstractButton* button = nullptr;
        if (row.radio) {
            // The "Encode With:" caption is added once, before the first radio button joins the
            // group.
            if (encoders->buttons().isEmpty())
                rows->addWidget(new QLabel(QtString(Id(Str::EncodeWith)), box));
            auto* radio = new QRadioButton(QtString(Id(row.label)), box);
            encoders->addButton(radio);
            // Indented under "Encode With:".
            auto* indent = new QHBoxLayout;
            indent->addSpacing(20);
            indent->addWidget(radio);
            rows->addLayout(indent);
            button = radio;
        } else {
            button = new QCheckBox(QtString(Id(row.label)), box);
            rows->addWidget(button);
        }
        // The radio button already belongs to its group here, so checking it unchecks the one
        // before. If the file sets both SendMIME and SendUuencode, the later row, SendUuencode,
        // remains.
        button->setChecked(GetSettingBool(row.setting));
        m_controls[row.setting] = button;
    }
    // Exactly one encoding is chosen, even when the file sets none or several.
    if (!encoders->checkedButton()) {
        // With none set in the file, BinHex is the choice, and OK stores it.
        m_controls[SettingId::SendBinHex]->setChecked(true);
    }
    for (QVBoxLayout* one : column)
        one->addStretch();
    // Only the control is disabled, it still shows the stored value; apply() stores the switch as
    // off under this option.
    if (m_site.forbidSavingPassword)
        m_controls[SettingId::SavePassword]->setEnabled(false);
    layout->addLayout(columns);
    layout->addWidget(OkCancel(this, m_ok, m_cancel));
    FrameDialog(*this);
    // Never smaller than what the controls need, even on a small screen.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    m_controls[SettingId::UseSignature]->setFocus();
}

QAbstractButton* SwitchesDialog::control(SettingId id) const {
    // Null when the setting has no row in the table.
    auto found = m_controls.find(id);
    return found == m_controls.end() ? nullptr : found->second;
}

void SwitchesDialog::apply() {
    auto checked = [this](SettingId id) { return m_controls.at(id)->isChecked(); };
    // The old values must be read before the loop below overwrites them, as the later steps depend
    // on what has changed.
    const bool immediateChanged =
        checked(SettingId::ImmediateSend) != GetSettingBool(SettingId::ImmediateSend);
    const bool saveWas = GetSettingBool(SettingId::SavePassword);
    const bool saveNow = checked(SettingId::SavePassword);

    for (const SwitchRow& row : kSwitchRows)
        StoreSwitch(row.setting, checked(row.setting));
    // A site that forbids saving the password keeps it unsaved, whatever the file said.
    if (m_site.forbidSavingPassword)
        StoreSwitch(SettingId::SavePassword, false);
    (void)SaveSettings();

    // Reads the setting again instead of using saveNow, because a site option may have turned it
    // off after the loop. Turning the switch off forgets the password; a switch that was off
    // already does nothing here.
    if (saveWas && !GetSettingBool(SettingId::SavePassword)) {
        ForgetPassword();
    } else if (!saveWas && saveNow && GetSettingBool(SettingId::SavePassword)) {
        // Turning the switch on saves the passwords already held, so they need not be typed again.
        // Empty ones are passed over, so no empty password is stored.
        if (!PopPassword().empty())
            (void)StoreSavedPassword(SavedPassword::Pop, PopPassword());
        if (!DialupPassword().empty())
            (void)StoreSavedPassword(SavedPassword::Dialup, DialupPassword());
    }

    // Menu labels exist only with a main window; settings and passwords were handled before and do
    // not depend on one.
    if (MainWindow* main = CurrentMainWindow()) {
        main->setCommandLabel(
            Command::Reply,
            GetString(checked(SettingId::ReplyToAll) ? Str::MenuReplyToAll : Str::MenuReply));
        if (immediateChanged) {
            main->setCommandLabel(
                Command::SendImmediately,
                GetString(checked(SettingId::ImmediateSend) ? Str::MenuSendImmediately
                                                            : Str::MenuQueueForDelivery));
        }
    }
    // Stands outside the main window's block, so open composition windows update their send button
    // even without a main window.
    if (immediateChanged) {
        for (CompositionWindow* composition : CompositionWindows())
            composition->refreshSendButton();
    }
}

void SwitchesDialog::accept() {
    // Switches have no input to refuse, so unlike the Configuration dialog this one closes on
    // every OK.
    apply();
    QDialog::accept();
}

bool RunConfigurationDialog(QWidget* parent) {
    // exec() runs its own event loop until the dialog closes, so the dialog can live on the stack.
    // True means that the settings were applied.
    ConfigurationDialog dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}

bool RunSwitchesDialog(QWidget* parent) {
    SwitchesDialog dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}

void InstallSettingsDialogs() {
    // The main window is looked up when the command runs, not when it is registered, so this can
    // be called before the window exists.
    RegisterCommand(Command::Configuration,
                    [](bool, int) { (void)RunConfigurationDialog(CurrentMainWindow()); });
    RegisterCommand(Command::Switches,
                    [](bool, int) { (void)RunSwitchesDialog(CurrentMainWindow()); });
}

void OfferConfigurationOnFirstStart() {
    // An empty account marks a first start. apply() accepts only an account with an "@", so after
    // OK the dialog is not offered again, whereas after Cancel it is offered at the next call.
    if (!GetSetting(SettingId::POPAccount).empty())
        return;
    MainWindow* main = CurrentMainWindow();
    if (!main)
        return;
    // Modal to the main window but without a loop of its own, so the main
    // loop goes on serving (a quit from the session still works).
    auto* dialog = new ConfigurationDialog(main);
    // open() returns at once, so the dialog must outlive this function; it is made on the heap and
    // deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

}  // namespace nollex::ui
