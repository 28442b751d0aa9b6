#pragma once
// The Configuration and Switches dialogs of the Special menu: they show the
// current settings, and only OK changes them, and then only the settings
// whose value the user changed. Cancel (or Escape) leaves every setting, the
// menu labels and the fonts as they were.

#include <QDialog>
#include <cstdint>
#include <map>
#include <span>

#include "core/settings.h"
#include "core/strings.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;

namespace nollex::ui {

// The three options a site builds in (string-table texts 1 to 3).
struct SiteOptions {
    bool forbidSavingPassword = false;
    std::int32_t minimumCheckInterval = 0;  // minutes
    bool lockReturnAddress = false;
};
[[nodiscard]] SiteOptions BuiltInSiteOptions();

class ConfigurationDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConfigurationDialog(QWidget* parent = nullptr,
                                 SiteOptions site = BuiltInSiteOptions());

    // The control that edits a setting (a line edit, spin box, combo box,
    // check box or radio button), or null.
    [[nodiscard]] QWidget* control(SettingId id) const;
    [[nodiscard]] QPushButton* directoryButton() const { return m_directory; }
    [[nodiscard]] QPushButton* okButton() const { return m_ok; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    // The SMTP password: left empty, the password already known stays.
    [[nodiscard]] QLineEdit* smtpPasswordField() const { return m_smtpPassword; }

    // Stores what changed; false (after the alert) when the entries are refused.
    [[nodiscard]] bool apply();
    void accept() override;  // closes only when apply() succeeds

    // The button's text is the directory; choosing one checks Auto Receive.
    void chooseDirectory();

private:
    QLineEdit* addText(QGridLayout* grid, int row, Str label, SettingId id, int limit);
    QSpinBox* addNumber(QGridLayout* grid, int row, int column, Str label, SettingId id, int lowest,
                        int highest);
    QComboBox* addFonts(QGridLayout* grid, int row, Str label, SettingId id);
    // The connection security of POP and SMTP, the SMTP log-in and the
    // plain-text password switch.
    void addSecurity(QVBoxLayout* layout);
    void applySecurity();

    SiteOptions m_site;
    SettingId m_method = SettingId::UseWinSock;  // the connection method shown at first
    std::map<SettingId, QWidget*> m_controls;
    QPushButton* m_directory = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QLineEdit* m_smtpPassword = nullptr;
    // What the security fields showed when the dialog opened: only a field
    // the user changed is stored.
    std::map<SettingId, int> m_shown;
};

class SwitchesDialog : public QDialog {
    Q_OBJECT
public:
    explicit SwitchesDialog(QWidget* parent = nullptr, SiteOptions site = BuiltInSiteOptions());

    // The check box or radio button of a switch, or null.
    [[nodiscard]] QAbstractButton* control(SettingId id) const;
    [[nodiscard]] QPushButton* okButton() const { return m_ok; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

    void apply();
    void accept() override;

private:
    SiteOptions m_site;
    std::map<SettingId, QAbstractButton*> m_controls;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

// The 32 switches of the Switches dialog in display order, by group.
struct SwitchRow {
    Str group;
    Str label;
    SettingId setting;
    bool radio;
};
[[nodiscard]] std::span<const SwitchRow> SwitchRows();

// Opens the Configuration dialog (modal); true when OK stored the entries.
bool RunConfigurationDialog(QWidget* parent);
bool RunSwitchesDialog(QWidget* parent);

// Registers 607 "&Configuration..." and 608 "&Switches...".
void InstallSettingsDialogs();
// A first start (no POP account yet) opens the Configuration dialog on the
// account field once the main loop runs.
void OfferConfigurationOnFirstStart();

}  // namespace nollex::ui
