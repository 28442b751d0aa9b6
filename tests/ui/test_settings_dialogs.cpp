// links: nollex_ui nollex_net nollex_core
// The Configuration and Switches dialogs: they show the settings, change
// only what the user changed and only on OK, refuse an account without "@",
// keep the site options, agree with the settings store on limits, and work
// from the keyboard (mnemonics, Tab, Enter, Escape). Pictures of both are
// checked for blank paint.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>

#include "core/app.h"
#include "core/settings.h"
#include "core/strings.h"
#include "net/passwords.h"
#include "ui/alert_dialog.h"
#include "ui/main_window.h"
#include "ui/qt_front_end.h"
#include "ui/settings_dialogs.h"
#include "ui_test_helpers.h"

using nollex::GetSetting;
using nollex::GetString;
using nollex::SettingId;
using nollex::Str;
using nollex::test::QtTestEnvironment;
using nollex::test::WhenModalShows;
using namespace nollex::ui;

// Lets a SettingId be a column in the data tables below, where addColumn and QFETCH pass values
// through QVariant. It has to stand outside any namespace and before its first use.
Q_DECLARE_METATYPE(SettingId)

namespace {

// These four helpers look a control up by its setting and cast it to the expected widget type. The
// cast gives null when the control is of another type, so a changed widget type shows up in the
// tests that use it.
QLineEdit* Line(ConfigurationDialog& dialog, SettingId id) {
    return qobject_cast<QLineEdit*>(dialog.control(id));
}

QSpinBox* Number(ConfigurationDialog& dialog, SettingId id) {
    return qobject_cast<QSpinBox*>(dialog.control(id));
}

QComboBox* Choice(ConfigurationDialog& dialog, SettingId id) {
    return qobject_cast<QComboBox*>(dialog.control(id));
}

QCheckBox* Box(ConfigurationDialog& dialog, SettingId id) {
    return qobject_cast<QCheckBox*>(dialog.control(id));
}

// Shows the dialog as the user sees it, so focus and keys behave.
void Show(QDialog& dialog) {
    // Keyboard focus and Alt mnemonics belong to the active window, so the dialog is activated and
    // waited for before a test sends keys.
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
}

}  // namespace

class SettingsDialogTest : public QObject {
    Q_OBJECT

private slots:
    // One test object runs all the test functions, so the environment and the recorded alerts are
    // made new before each of them.
    void init() {
        m_env = std::make_unique<QtTestEnvironment>();
        m_alerts.clear();
    }
    // The password is dropped while the environment still exists, so that one set by a test does
    // not carry over into the next.
    void cleanup() {
        nollex::ForgetPassword();
        m_env.reset();
    }

    void configurationShowsTheSettingsAndCancelChangesNothing() {
        // The text is kept because the file is later compared with it byte for byte; even a
        // rewritten line with the same meaning would be noticed.
        const std::string before =
            "[Configurations]\r\nPOPAccount=fred@pop.example.com\r\nRealName=Fred\r\n"
            "CheckForMailEvery=15\r\nUseDialup=1\r\nAutoReceiveAttachmentsDirectory=/tmp/att\r\n";
        m_env->environment().writeFile("NOLLEX.INI", before);
        // The file was written directly and not through the store, so the store is made to take it
        // up before the dialog reads its values.
        nollex::SetSettingsFile(std::nullopt);
        {
            ConfigurationDialog dialog;
            QCOMPARE(Line(dialog, SettingId::POPAccount)->text(), "fred@pop.example.com");
            QCOMPARE(Line(dialog, SettingId::RealName)->text(), "Fred");
            QCOMPARE(Number(dialog, SettingId::CheckForMailEvery)->value(), 15);
            // MessageWidth is not in the file, so this is the default and not a stored value.
            QCOMPARE(Number(dialog, SettingId::MessageWidth)->value(), 80);
            QVERIFY(qobject_cast<QRadioButton*>(dialog.control(SettingId::UseDialup))->isChecked());
            QVERIFY(
                !qobject_cast<QRadioButton*>(dialog.control(SettingId::UseWinSock))->isChecked());
            QCOMPARE(dialog.directoryButton()->text(), "/tmp/att");
            Show(dialog);
            // The typed letter gives Escape something to throw away; without it, a dialog that
            // stored its fields on Escape could still pass.
            QTest::keyClicks(Line(dialog, SettingId::POPAccount), "x");
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        QCOMPARE(GetSetting(SettingId::POPAccount), "fred@pop.example.com");
        QCOMPARE(m_env->environment().readFile("NOLLEX.INI"), before);

        // OK without a change writes nothing either.
        ConfigurationDialog again;
        // apply() does the storing part of OK without showing the dialog, and returns true when
        // the fields were accepted.
        QVERIFY(again.apply());
        QCOMPARE(m_env->environment().readFile("NOLLEX.INI"), before);
    }

    void configurationWritesOnlyWhatTheUserChanged() {
        m_env->environment().writeFile("NOLLEX.INI",
                                       "[Configurations]\r\nPOPAccount=fred@pop.example.com\r\n");
        nollex::SetSettingsFile(std::nullopt);
        ConfigurationDialog dialog;
        Show(dialog);
        // Alt+R goes to the Real Name field, Tab from the account lands there too.
        QTest::keyClick(&dialog, Qt::Key_R, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), Line(dialog, SettingId::RealName));
        QTest::keyClicks(QApplication::focusWidget(), "Fr");
        // The accented letter is inserted directly instead of typed as a key. C3 A9 are its two
        // UTF-8 bytes, the form expected in the file below.
        qobject_cast<QLineEdit*>(QApplication::focusWidget())
            ->insert(QString::fromUtf8("\xC3\xA9"));
        QTest::keyClicks(QApplication::focusWidget(), "d");
        QTest::keyClick(&dialog, Qt::Key_S, Qt::AltModifier);
        QTest::keyClicks(QApplication::focusWidget(), "smtp.example.com");
        QTest::keyClick(&dialog, Qt::Key_F, Qt::AltModifier);  // O&ffline
        // Qt answers a button's mnemonic with a short animated click, so the state changes a
        // moment after the key and has to be waited for.
        QTRY_VERIFY(qobject_cast<QRadioButton*>(dialog.control(SettingId::Offline))->isChecked());
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        const std::string file = m_env->environment().readFile("NOLLEX.INI");
        // The literal is split before the d because a hex escape takes in every hex digit that
        // follows, and would read A9d as one number.
        QVERIFY(file.find("RealName=Fr\xC3\xA9"
                          "d\r\n") != std::string::npos);
        QVERIFY(file.find("SMTPServer=smtp.example.com\r\n") != std::string::npos);
        QVERIFY(file.find("Offline=1\r\n") != std::string::npos);
        // Choosing Offline turned UseWinSock off, so both count as changed. UseDialup was off
        // before and after, which is why its key is in the list of those that must be missing.
        QVERIFY(file.find("UseWinSock=0\r\n") != std::string::npos);
        // Fields left alone are not written, not even as empty keys.
        for (const char* untouched : {"PhServer=", "ReturnAddress=", "MessageWidth=", "ScreenFont=",
                                      "UseDialup=", "CheckForMailEvery=", "DialupUsername="}) {
            // The key is passed as the message too, so a failure tells which field was written
            // without need.
            QVERIFY2(file.find(untouched) == std::string::npos, untouched);
        }
    }

    void tabOrderFollowsTheLayout() {
        ConfigurationDialog dialog;
        Show(dialog);
        // The account field has the focus from the start, so the list below begins with the field
        // after it.
        QCOMPARE(QApplication::focusWidget(), Line(dialog, SettingId::POPAccount));
        // UseWinSock stands for its whole radio group here: the next Tab goes on to SMTPServer
        // without stopping at UseDialup or Offline.
        const SettingId order[] = {SettingId::RealName, SettingId::UseWinSock,
                                   SettingId::SMTPServer, SettingId::ReturnAddress,
                                   SettingId::CheckForMailEvery};
        for (SettingId next : order) {
            // Each Tab goes to whichever widget has the focus now, so one wrong step fails at that
            // step and names the place.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), dialog.control(next));
        }
    }

    // Each letter occurs once. Two controls sharing a mnemonic would make Qt move the focus
    // between them instead of settling on one, so a new control needs a letter not yet in this
    // table.
    void everyMnemonicReachesItsControl_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<SettingId>("setting");
        QTest::newRow("P") << int(Qt::Key_P) << SettingId::POPAccount;
        QTest::newRow("R") << int(Qt::Key_R) << SettingId::RealName;
        QTest::newRow("S") << int(Qt::Key_S) << SettingId::SMTPServer;
        QTest::newRow("A") << int(Qt::Key_A) << SettingId::ReturnAddress;
        QTest::newRow("V") << int(Qt::Key_V) << SettingId::CheckForMailEvery;
        QTest::newRow("H") << int(Qt::Key_H) << SettingId::PhServer;
        QTest::newRow("U") << int(Qt::Key_U) << SettingId::DialupUsername;
        QTest::newRow("M") << int(Qt::Key_M) << SettingId::DialupPhoneNumber;
        QTest::newRow("G") << int(Qt::Key_G) << SettingId::MessageWidth;
        QTest::newRow("L") << int(Qt::Key_L) << SettingId::MessageLines;
        QTest::newRow("B") << int(Qt::Key_B) << SettingId::TabStop;
        QTest::newRow("E") << int(Qt::Key_E) << SettingId::ScreenFont;
        QTest::newRow("I") << int(Qt::Key_I) << SettingId::PrinterFont;
        QTest::newRow("W") << int(Qt::Key_W) << SettingId::UseWinSock;
        QTest::newRow("D") << int(Qt::Key_D) << SettingId::UseDialup;
        QTest::newRow("F") << int(Qt::Key_F) << SettingId::Offline;
        QTest::newRow("Y") << int(Qt::Key_Y) << SettingId::POPSecurity;
        QTest::newRow("T") << int(Qt::Key_T) << SettingId::SMTPSecurity;
        QTest::newRow("N") << int(Qt::Key_N) << SettingId::SMTPUserName;
        QTest::newRow("X") << int(Qt::Key_X) << SettingId::AllowPlainTextPasswords;
    }
    void everyMnemonicReachesItsControl() {
        QFETCH(int, key);
        QFETCH(SettingId, setting);
        ConfigurationDialog dialog;
        Show(dialog);
        // The key travels through the table as an int and is turned back into a Qt::Key here.
        QTest::keyClick(&dialog, static_cast<Qt::Key>(key), Qt::AltModifier);
        QWidget* focus = QApplication::focusWidget();
        // A spin box's focus is on its line edit.
        QVERIFY(focus == dialog.control(setting) ||
                focus->parentWidget() == dialog.control(setting));
    }

    void anAccountWithoutAtIsRefusedAndTheDialogStays() {
        m_env->environment().writeFile("NOLLEX.INI", "[Configurations]\r\nRealName=Old\r\n");
        nollex::SetSettingsFile(std::nullopt);
        ConfigurationDialog dialog;
        Show(dialog);
        Line(dialog, SettingId::POPAccount)->setText("fred");
        // A valid change goes along with the bad account, to prove that a refusal stores nothing
        // at all and not just leaves out the bad field.
        Line(dialog, SettingId::RealName)->setText("New");
        // The answer must be arranged before Return is pressed, because the alert is modal and
        // holds up the key press until it is closed.
        AnswerAlerts();
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(m_alerts.size(), std::size_t(1));
        // Only the start is compared, so the example address that follows in the message may
        // change freely.
        QVERIFY(
            m_alerts[0].starts_with("The 'POP Account' should be a user name, followed by an "
                                    "'@', followed by a host name.  For example:"));
        QVERIFY(dialog.isVisible());
        // The refused dialog keeps what was typed, while the store and the file below still have
        // the old name.
        QCOMPARE(Line(dialog, SettingId::RealName)->text(), "New");
        QCOMPARE(GetSetting(SettingId::RealName), "Old");
        QCOMPARE(m_env->environment().readFile("NOLLEX.INI"),
                 "[Configurations]\r\nRealName=Old\r\n");
        // The refusal left the dialog open; this closes it without storing.
        dialog.reject();
    }

    // The password belongs to the exact account text. Changing only the real name keeps it, but
    // going from "fred@" to "Fred@" counts as another account and clears it.
    void anotherAccountForgetsThePasswordEvenInAnotherCase() {
        nollex::SetSetting(SettingId::POPAccount, "fred@pop.example.com");
        nollex::SetPopPassword("secret");
        {
            ConfigurationDialog dialog;
            Line(dialog, SettingId::RealName)->setText("Fred");
            QVERIFY(dialog.apply());
            QCOMPARE(nollex::PopPassword(), "secret");  // same account: kept
        }
        ConfigurationDialog dialog;
        Line(dialog, SettingId::POPAccount)->setText("Fred@pop.example.com");
        QVERIFY(dialog.apply());
        QVERIFY(nollex::PopPassword().empty());
        QCOMPARE(GetSetting(SettingId::POPAccount), "Fred@pop.example.com");
    }

    // The site minimum raises a shorter interval, so 3 becomes 10. Zero is exempt and stays 0,
    // since it turns the checking off.
    void checkIntervalKeepsTheSiteMinimumAndTheMenuLabel() {
        // The main window has to exist first, because the test reads the menu text from its action
        // after each apply().
        m_env->frontEnd().createMainWindow();
        MainWindow* main = m_env->frontEnd().mainWindow();
        nollex::SetSetting(SettingId::POPAccount, "fred@pop.example.com");
        SiteOptions site;
        site.minimumCheckInterval = 10;
        {
            ConfigurationDialog dialog(nullptr, site);
            Number(dialog, SettingId::CheckForMailEvery)->setValue(3);
            QVERIFY(dialog.apply());
        }
        QCOMPARE(nollex::GetSettingLong(SettingId::CheckForMailEvery), 10);
        // With an interval set, the menu text goes on in brackets after "Check &Mail"; the exact
        // words are left open here.
        QVERIFY(main->action(nollex::Command::CheckMail)->text().startsWith("Check &Mail ("));
        {
            ConfigurationDialog dialog(nullptr, site);
            Number(dialog, SettingId::CheckForMailEvery)->setValue(0);
            QVERIFY(dialog.apply());
        }
        QCOMPARE(nollex::GetSettingLong(SettingId::CheckForMailEvery), 0);
        // With the interval at 0 the caption is the plain string again, so apply() has to reset
        // the text as well as extend it.
        QCOMPARE(main->action(nollex::Command::CheckMail)->text(),
                 QString::fromStdString(GetString(Str::MenuCheckMail)));
    }

    // The lock holds in two places: the field is disabled, and apply() passes over its text.
    void aLockedReturnAddressCannotBeChanged() {
        nollex::SetSetting(SettingId::POPAccount, "fred@pop.example.com");
        nollex::SetSetting(SettingId::ReturnAddress, "fred@example.com");
        SiteOptions site;
        site.lockReturnAddress = true;
        ConfigurationDialog dialog(nullptr, site);
        QLineEdit* field = Line(dialog, SettingId::ReturnAddress);
        QVERIFY(!field->isEnabled());
        // setText works on a disabled field as well, so this gets past the first barrier and tests
        // the second.
        field->setText("someone@else.example");  // even if it were changed
        QVERIFY(dialog.apply());
        QCOMPARE(GetSetting(SettingId::ReturnAddress), "fred@example.com");
    }

    void fieldLimitsAgreeWithTheStore() {
        // Out-of-range numbers in the file show as the store reads them.
        m_env->environment().writeFile("NOLLEX.INI",
                                       "[Configurations]\r\nMessageWidth=99999\r\nTabStop=-4\r\n");
        nollex::SetSettingsFile(std::nullopt);
        ConfigurationDialog dialog;
        // These settings are read with 16 bits, so a spin box that allowed 32768 or more would
        // accept a number the store could not give back.
        for (SettingId id : {SettingId::MessageWidth, SettingId::MessageLines, SettingId::TabStop,
                             SettingId::ScreenFontSize, SettingId::PrinterFontSize}) {
            QVERIFY(Number(dialog, id)->maximum() <= 32767);  // read as 16-bit numbers
        }
        // 99999 does not fit in 16 bits. The test does not fix what becomes of it, only that
        // dialog and store agree on the result.
        QCOMPARE(Number(dialog, SettingId::MessageWidth)->value(),
                 int(nollex::GetSettingInt(SettingId::MessageWidth)));
        // The stored -4 is shown as 0.
        QCOMPARE(Number(dialog, SettingId::TabStop)->value(), 0);
        // The interval is read as a long, so its box goes up to the largest signed 32-bit number
        // and not to 32767.
        QCOMPARE(Number(dialog, SettingId::CheckForMailEvery)->maximum(), 2147483647);
        QCOMPARE(Line(dialog, SettingId::POPAccount)->maxLength(), 127);
        QCOMPARE(Line(dialog, SettingId::DialupUsername)->maxLength(), 32);
        QCOMPARE(Line(dialog, SettingId::DialupPhoneNumber)->maxLength(), 64);
        // The longest text the field takes comes back from the store whole.
        Line(dialog, SettingId::POPAccount)->setText(QString(120, 'a') + "@b.example");
        // The field cuts this text to its limit, so 127 of the 200 letters are left for the store.
        Line(dialog, SettingId::RealName)->setText(QString(200, 'r'));
        QVERIFY(dialog.apply());
        // Reading the settings again makes sure the values below come from the file.
        nollex::SetSettingsFile(std::nullopt);
        QCOMPARE(GetSetting(SettingId::RealName), std::string(127, 'r'));
        // The text set was 120 letters and the 10 characters of "@b.example", 130 in all. The
        // limit of 127 takes the last three, leaving "@b.exam"; the "@" survives, so the account
        // is still accepted.
        QCOMPARE(GetSetting(SettingId::POPAccount), std::string(120, 'a') + "@b.exam");
    }

    // The stored name is the lower-case form of a family on this machine. The dialog must find it
    // in its list in spite of that, and apply() must not replace it with the spelling of the list.
    void aFontNameInAnotherCaseIsNoChange() {
        const QStringList families = QFontDatabase::families();
        // Without a font there is no first family to take a name from, so the test is skipped
        // before front() is called.
        if (families.isEmpty())
            QSKIP("no fonts on this display");
        const std::string lower = families.front().toLower().toStdString();
        // An account with "@" is needed for apply() to succeed, whatever else the test is about.
        nollex::SetSetting(SettingId::POPAccount, "fred@pop.example.com");
        nollex::SetSetting(SettingId::ScreenFont, lower);
        ConfigurationDialog dialog;
        auto* list = qobject_cast<QComboBox*>(dialog.control(SettingId::ScreenFont));
        QCOMPARE(list->currentText().toLower().toStdString(), lower);
        QVERIFY(dialog.apply());
        QCOMPARE(GetSetting(SettingId::ScreenFont), lower);
    }

    void theDirectoryButtonChoosesAndChecksAutoReceive() {
        QTemporaryDir directory;
        ConfigurationDialog dialog;
        auto* box = qobject_cast<QCheckBox*>(dialog.control(SettingId::AutoReceiveAttachments));
        QVERIFY(!box->isChecked());
        // The first round cancels the chooser, which must leave the box as it was; only a chosen
        // directory may check it.
        WhenModalShows<QFileDialog>([](QFileDialog* chooser) { chooser->reject(); });
        dialog.chooseDirectory();
        QVERIFY(!box->isChecked());
        WhenModalShows<QFileDialog>([&](QFileDialog* chooser) {
            chooser->setDirectory(directory.path());
            // accept() is protected in QFileDialog but public in QDialog, so the call goes through
            // the base class. It is virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(chooser)->accept();
        });
        dialog.chooseDirectory();
        // The button shows the chosen path as its text, and the box is checked along with it.
        QCOMPARE(dialog.directoryButton()->text(), directory.path());
        QVERIFY(box->isChecked());
    }

    void switchesShowAndStoreAllThirtyTwo() {
        QCOMPARE(SwitchRows().size(), std::size_t(32));
        std::string file = "[Switches]\r\n";
        for (const SwitchRow& row : SwitchRows()) {
            // The setting's number also finds its key name in the string table. The radio rows are
            // left out because they exclude each other and cannot all be 1.
            if (!row.radio)
                file += std::string(nollex::StringText(static_cast<std::uint16_t>(row.setting))) +
                        "=1\r\n";
        }
        m_env->environment().writeFile("NOLLEX.INI", file);
        nollex::SetSettingsFile(std::nullopt);
        SwitchesDialog dialog;
        for (const SwitchRow& row : SwitchRows()) {
            QAbstractButton* button = dialog.control(row.setting);
            QVERIFY(button);
            // Each control is compared with its own row's label, so two switches with their
            // captions exchanged would be found.
            QCOMPARE(button->text().toStdString(), GetString(row.label));
            if (!row.radio)
                QVERIFY(button->isChecked());
        }
        // Every box turned off, BinHex replaced by Uuencode.
        for (const SwitchRow& row : SwitchRows()) {
            // The radio rows are skipped, as a checked button in an exclusive group is not turned
            // off by unchecking it; another one has to be chosen, as is done below.
            if (!row.radio)
                dialog.control(row.setting)->setChecked(false);
        }
        // One click must turn off the other two ways of sending, since the three form one group.
        dialog.control(SettingId::SendUuencode)->click();
        QVERIFY(!dialog.control(SettingId::SendBinHex)->isChecked());
        QVERIFY(!dialog.control(SettingId::SendMIME)->isChecked());
        dialog.apply();
        nollex::SetSettingsFile(std::nullopt);
        for (const SwitchRow& row : SwitchRows()) {
            // After the reload one rule covers every row: only SendUuencode may be on. A box that
            // failed to store its off state would still read 1 from the file.
            QCOMPARE(nollex::GetSettingBool(row.setting), row.setting == SettingId::SendUuencode);
        }
    }

    void switchesCancelByEscapeAndOkByEnter() {
        m_env->frontEnd().createMainWindow();
        MainWindow* main = m_env->frontEnd().mainWindow();
        // The caption is kept from before the dialog, so the check after Escape does not depend on
        // its wording.
        const QString reply = main->action(nollex::Command::Reply)->text();
        {
            SwitchesDialog dialog;
            Show(dialog);
            // The focus starts on the first switch; Space toggles it.
            QCOMPARE(QApplication::focusWidget(), dialog.control(SettingId::UseSignature));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            // One switch is changed by key and one by call, and Escape must drop both. They differ
            // in direction too: UseSignature was on and ReplyToAll was off.
            dialog.control(SettingId::ReplyToAll)->setChecked(true);
            QTest::keyClick(&dialog, Qt::Key_Escape);
        }
        QVERIFY(nollex::GetSettingBool(SettingId::UseSignature));
        QVERIFY(!nollex::GetSettingBool(SettingId::ReplyToAll));
        QCOMPARE(main->action(nollex::Command::Reply)->text(), reply);
        // Nothing may have been stored yet, so a missing file is as good as one without the key.
        // The existence test comes first so that a missing file is not read.
        QVERIFY(!std::filesystem::exists(m_env->environment().path("NOLLEX.INI")) ||
                m_env->environment().readFile("NOLLEX.INI").find("UseSignature") ==
                    std::string::npos);

        SwitchesDialog dialog;
        Show(dialog);
        // Both switches are moved away from their present values, because only changed ones are
        // written; UseSignature, left alone, must be missing from the file.
        dialog.control(SettingId::ReplyToAll)->setChecked(true);
        dialog.control(SettingId::ImmediateSend)->setChecked(false);
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(nollex::GetSettingBool(SettingId::ReplyToAll));
        // The main window's captions have to follow on OK at once, without a restart: Reply
        // becomes the reply-to-all text, and sending becomes queuing.
        QCOMPARE(main->action(nollex::Command::Reply)->text().toStdString(),
                 GetString(Str::MenuReplyToAll));
        QCOMPARE(main->action(nollex::Command::SendImmediately)->text().toStdString(),
                 GetString(Str::MenuQueueForDelivery));
        const std::string file = m_env->environment().readFile("NOLLEX.INI");
        QVERIFY(file.find("ReplyToAll=1\r\n") != std::string::npos);
        QVERIFY(file.find("ImmediateSend=0\r\n") != std::string::npos);
        QVERIFY(file.find("UseSignature") == std::string::npos);
    }

    // The password has two places, the one in memory and the saved one. Checking the box copies
    // the first to the second; unchecking it clears both.
    void savePasswordStoresAndForgets() {
        nollex::SetPopPassword("hunter2");
        {
            SwitchesDialog dialog;
            dialog.control(SettingId::SavePassword)->setChecked(true);
            dialog.apply();
        }
        QCOMPARE(nollex::LoadSavedPassword(nollex::SavedPassword::Pop).value_or(""), "hunter2");
        {
            SwitchesDialog dialog;
            dialog.control(SettingId::SavePassword)->setChecked(false);
            dialog.apply();
        }
        QVERIFY(!nollex::LoadSavedPassword(nollex::SavedPassword::Pop));
        QVERIFY(nollex::PopPassword().empty());
        // The password was saved and removed again by now, and neither step may leave it in the
        // settings file.
        QVERIFY(m_env->environment().readFile("NOLLEX.INI").find("hunter2") == std::string::npos);

        // A site that forbids saving keeps the box off and out of reach.
        SiteOptions site;
        site.forbidSavingPassword = true;
        // Unchecking the box above has cleared the password, so it is set again; otherwise there
        // would be nothing that could be saved by mistake.
        nollex::SetPopPassword("hunter2");
        SwitchesDialog dialog(nullptr, site);
        QVERIFY(!dialog.control(SettingId::SavePassword)->isEnabled());
        // A disabled box can still be checked from code, so this shows that apply() follows the
        // site option by itself and does not rely on the box.
        dialog.control(SettingId::SavePassword)->setChecked(true);
        dialog.apply();
        QVERIFY(!nollex::GetSettingBool(SettingId::SavePassword));
        QVERIFY(!nollex::LoadSavedPassword(nollex::SavedPassword::Pop));
    }

    void securityFieldsShowTheSettingsAndStoreOnlyWhatChanged() {
        // The SMTP values are in the file and the POP ones are not, so the first dialog shows
        // stored values and defaults side by side.
        const std::string before =
            "[Configurations]\r\nPOPAccount=fred@pop.example.com\r\nSMTPSecurity=3\r\n"
            "SMTPPort=465\r\nSMTPUserName=fred.smtp\r\n";
        m_env->environment().writeFile("NOLLEX.INI", before);
        nollex::SetSettingsFile(std::nullopt);
        {
            ConfigurationDialog dialog;
            QCOMPARE(Choice(dialog, SettingId::POPSecurity)->currentIndex(), 1);  // the default
            QCOMPARE(Choice(dialog, SettingId::SMTPSecurity)->currentIndex(), 3);
            // No POPPort is stored; the box shows the default that goes with the default security
            // choice.
            QCOMPARE(Number(dialog, SettingId::POPPort)->value(), 110);
            QCOMPARE(Number(dialog, SettingId::SMTPPort)->value(), 465);
            QCOMPARE(Line(dialog, SettingId::SMTPUserName)->text(), "fred.smtp");
            QCOMPARE(Line(dialog, SettingId::SMTPUserName)->maxLength(), 127);
            QCOMPARE(dialog.smtpPasswordField()->echoMode(), QLineEdit::Password);
            QVERIFY(dialog.smtpPasswordField()->text().isEmpty());
            // A file from before the switch keeps sending as it did.
            QVERIFY(Box(dialog, SettingId::AllowPlainTextPasswords)->isChecked());
            // The defaults shown for missing keys must not be taken for changes, so the file has
            // to stay the same to the byte.
            QVERIFY(dialog.apply());
        }
        QCOMPARE(m_env->environment().readFile("NOLLEX.INI"), before);

        ConfigurationDialog dialog;
        Show(dialog);
        // By keys: Alt+Y, then the arrow down to the last choice.
        QTest::keyClick(&dialog, Qt::Key_Y, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), dialog.control(SettingId::POPSecurity));
        // The choice starts at index 1, so two presses lead over 2 to 3.
        for (int i = 0; i < 2; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(Choice(dialog, SettingId::POPSecurity)->currentIndex(), 3);
        // The port moved from 110 to 995 with the choice, though the user never touched it.
        QCOMPARE(Number(dialog, SettingId::POPPort)->value(), 995);
        // The other direction, on the SMTP side: leaving choice 3 takes the port from 465 to 25.
        Choice(dialog, SettingId::SMTPSecurity)->setCurrentIndex(2);
        QCOMPARE(Number(dialog, SettingId::SMTPPort)->value(), 25);
        Box(dialog, SettingId::AllowPlainTextPasswords)->setChecked(false);
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        nollex::SetSettingsFile(std::nullopt);
        // The choice is stored as its index in the list, so reordering the entries would change
        // the meaning of files already written.
        QCOMPARE(GetSetting(SettingId::POPSecurity), "3");
        QCOMPARE(GetSetting(SettingId::POPPort), "995");
        QCOMPARE(GetSetting(SettingId::SMTPSecurity), "2");
        QCOMPARE(GetSetting(SettingId::SMTPPort), "25");
        QCOMPARE(GetSetting(SettingId::AllowPlainTextPasswords), "0");
        // The user name was not edited, so it has to come through the other changes as it was.
        QCOMPARE(GetSetting(SettingId::SMTPUserName), "fred.smtp");

        // Stored as off, it shows off, and checking it writes 1.
        ConfigurationDialog again;
        QVERIFY(!Box(again, SettingId::AllowPlainTextPasswords)->isChecked());
        Box(again, SettingId::AllowPlainTextPasswords)->setChecked(true);
        QVERIFY(again.apply());
        QCOMPARE(GetSetting(SettingId::AllowPlainTextPasswords), "1");
    }

    // The port follows only while it is the usual one for the old choice. So 110 becomes 995 on
    // going from 1 to 3, while 2110 is the user's own and stays. Between 1 and 2 the usual port is
    // the same, so nothing changes. An empty or impossible stored port shows as 0 and does not
    // follow.
    void thePortFollowsTheSecurityChoice_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("written");  // after OK; "-": no key
        QTest::newRow("plain to TLS") << "110" << 1 << 3 << 995 << "995";
        QTest::newRow("TLS to plain") << "995" << 3 << 0 << 110 << "110";
        QTest::newRow("TLS to STLS") << "995" << 3 << 2 << 110 << "110";
        QTest::newRow("own port stays") << "2110" << 1 << 3 << 2110 << "-";
        QTest::newRow("between the STLS ways") << "110" << 1 << 2 << 110 << "-";
        QTest::newRow("no port: the services list") << "" << 1 << 3 << 0 << "-";
        QTest::newRow("impossible port") << "70000" << 1 << 3 << 0 << "-";
    }
    void thePortFollowsTheSecurityChoice() {
        QFETCH(QString, stored);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, shown);
        QFETCH(QString, written);
        // With no stored port the key is still there but empty, so that row expects the line
        // "POPPort=" to come back unchanged.
        std::string file = "[Configurations]\r\nPOPAccount=fred@pop.example.com\r\nPOPSecurity=" +
                           std::to_string(from) + "\r\nPOPPort=" + stored.toStdString() + "\r\n";
        m_env->environment().writeFile("NOLLEX.INI", file);
        nollex::SetSettingsFile(std::nullopt);
        ConfigurationDialog dialog;
        // Changing the index is enough to move the port; the box is checked before apply(), since
        // the user should see the new number before pressing OK.
        Choice(dialog, SettingId::POPSecurity)->setCurrentIndex(to);
        QCOMPARE(Number(dialog, SettingId::POPPort)->value(), shown);
        QVERIFY(dialog.apply());
        const std::string after = m_env->environment().readFile("NOLLEX.INI");
        // A dash means the stored text must remain as it was. For the impossible port the box
        // shows 0, yet the file must still say "POPPort=70000".
        const std::string expected =
            "POPPort=" + (written == "-" ? stored : written).toStdString() + "\r\n";
        QVERIFY2(after.find(expected) != std::string::npos, after.c_str());
    }

    // An empty password field can mean "leave it" or "there is none", and the user name decides:
    // with the same name the old password stays, with another it is cleared.
    void theSmtpLoginKeepsItsPasswordOutOfTheFile() {
        nollex::SetSetting(SettingId::POPAccount, "fred@pop.example.com");
        nollex::SetSetting(SettingId::SMTPUserName, "fred.smtp");
        nollex::SetSmtpPassword("old-secret");
        {
            // The field left empty keeps the password.
            ConfigurationDialog dialog;
            QVERIFY(dialog.apply());
            QCOMPARE(nollex::SmtpPassword(), "old-secret");
        }
        {
            // Another user: the old password goes with the old name.
            ConfigurationDialog dialog;
            Line(dialog, SettingId::SMTPUserName)->setText("frederick");
            QVERIFY(dialog.apply());
            QVERIFY(nollex::SmtpPassword().empty());
            QCOMPARE(GetSetting(SettingId::SMTPUserName), "frederick");
        }
        // A typed password is kept, and saved when SavePassword is on.
        nollex::SetSettingInt(SettingId::SavePassword, 1);
        ConfigurationDialog dialog;
        Show(dialog);
        dialog.smtpPasswordField()->setFocus();
        QTest::keyClicks(dialog.smtpPasswordField(), "new-secret");
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(nollex::SmtpPassword(), "new-secret");
        QCOMPARE(nollex::LoadSavedPassword(nollex::SavedPassword::Smtp).value_or(""), "new-secret");
        const std::string file = m_env->environment().readFile("NOLLEX.INI");
        // The search is for "secret" because it is part of both passwords used here, so neither
        // the old nor the new one can slip through.
        QVERIFY(file.find("secret") == std::string::npos);
        QVERIFY(file.find("SMTPUserName=frederick\r\n") != std::string::npos);
    }

    void theFirstStartOffersTheSecurityChoice() {
        m_env->frontEnd().createMainWindow();
        m_env->frontEnd().showMainWindow();
        // The call returns before the dialog is up, so unlike the tests with modal dialogs this
        // one goes on and looks for it.
        OfferConfigurationOnFirstStart();
        ConfigurationDialog* dialog = nullptr;
        // Each try searches the main window's children again and keeps the result, so the pointer
        // is set once the wait succeeds. The dialog must be a child of the main window to be
        // found.
        QTRY_VERIFY((dialog = m_env->frontEnd().mainWindow()->findChild<ConfigurationDialog*>()));
        QTRY_VERIFY(dialog->isVisible());
        // The focus check that follows needs the dialog, and not the main window behind it, to be
        // the active window.
        QApplication::setActiveWindow(dialog);
        QTRY_COMPARE(QApplication::focusWidget(), dialog->control(SettingId::POPAccount));
        // A control has to be present and visible, so a security field hidden behind a further
        // step would fail.
        for (SettingId id : {SettingId::POPSecurity, SettingId::SMTPSecurity, SettingId::POPPort,
                             SettingId::SMTPPort, SettingId::SMTPUserName}) {
            QVERIFY(dialog->control(id) && dialog->control(id)->isVisible());
        }
        dialog->reject();
    }

    void bothDialogsPaintTheirControls() {
        ConfigurationDialog configuration;
        SwitchesDialog switches;
        // The casts give both entries the same pointer type, which the braced list needs before
        // the loop can go over it.
        for (QDialog* dialog :
             {static_cast<QDialog*>(&configuration), static_cast<QDialog*>(&switches)}) {
            Show(*dialog);
            QImage picture = dialog->grab().toImage();
            nollex::test::KeepScreenshot(
                picture, dialog == &configuration ? "configuration_dialog" : "switches_dialog");
            QVERIFY(picture.width() > 300 && picture.height() > 150);
            // A dialog that painted nothing would show hardly more than its background, so a
            // handful of colours is enough to tell the two apart.
            QVERIFY(nollex::test::ColourCount(picture) > 8);
            // No control is cut off: each fits inside the dialog.
            for (QWidget* child : dialog->findChildren<QWidget*>()) {
                // Hidden children have no place to check, and children that are windows of their
                // own, such as popups, are not bound to the dialog's area.
                if (!child->isVisible() || child->isWindow())
                    continue;
                // The child's corner is translated into dialog coordinates, because a control may
                // sit inside other widgets and its own position counts from its parent.
                QRect inDialog(child->mapTo(dialog, QPoint(0, 0)), child->size());
                QVERIFY2(dialog->rect().contains(inDialog), qPrintable(child->objectName()));
                // A button can lie inside the dialog and still have its caption cut off, so its
                // width is compared with what the text asks for.
                if (auto* button = qobject_cast<QAbstractButton*>(child))
                    QVERIFY2(button->width() >= button->sizeHint().width(),
                             qPrintable(button->text()));
            }
        }
    }

private:
    // Every alert is recorded and answered with its first button.
    void AnswerAlerts() {
        // Call this before the step that raises the alert. The lambda writes to m_alerts through
        // this, so the test object must outlive the alert.
        WhenModalShows<AlertDialog>([this](AlertDialog* alert) {
            std::string text;
            // The texts of all labels are joined in the order they are found, so a test that
            // compares the start of an alert relies on the message coming first.
            for (QLabel* label : alert->findChildren<QLabel*>())
                text += label->text().toStdString();
            m_alerts.push_back(text);
            alert->done(1);
        });
    }

    std::unique_ptr<QtTestEnvironment> m_env;
    // Filled by AnswerAlerts() and emptied in init(), so its size is the number of alerts recorded
    // in the current test.
    std::vector<std::string> m_alerts;
};

// The main function made here creates the application object that widgets need. The generated file
// below is included because the class with Q_OBJECT is declared in this source and not in a
// header.
QTEST_MAIN(SettingsDialogTest)
#include "test_settings_dialogs.moc"
