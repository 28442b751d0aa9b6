#pragma once
// The Nicknames window (kind 8), where the address book is edited: the
// names on the left, sorted without regard to the case of A-Z, each with a
// check mark when it is on the recipient list; the addresses and notes of
// the current nickname on the right; buttons to rename, create and remove
// nicknames and to put them into the composition behind the window.
//
// Edits change the program's one nickname list in memory; the files change
// only when the window is saved (Save, or Save in the close question). A
// close that discards reads the index again, so unsaved edits vanish.
// Marking a nickname for the recipient list takes effect at once (the list
// is saved on its own).
//
// Also here: the name dialog of New, Rename and Make Nickname, and Make
// Nickname itself, which makes a nickname of the addresses of the selected
// messages, the message in front or the nicknames selected in the window.

#include <QDialog>
#include <QListWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "message/composition.h"
#include "nicknames/nicknames.h"
#include "ui/document_window.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace nollex::ui {

// The list of names: type-ahead by the last letter typed (the next name
// after the current one that begins with it, wrapping), and Delete or
// Backspace asking for the selected nicknames to be removed.
class NicknameListView : public QListWidget {
    Q_OBJECT
public:
    explicit NicknameListView(QWidget* parent = nullptr);
    void keyboardSearch(const QString& search) override;

signals:
    void removeRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

enum class NicknameButton { Rename, New, Remove, To, Cc, Bcc };

class NicknamesWindow : public DocumentWindow {
    Q_OBJECT
public:
    explicit NicknamesWindow(QWidget* parent = nullptr);
    ~NicknamesWindow() override;

    [[nodiscard]] NicknameListView* list() const { return m_list; }
    [[nodiscard]] QPlainTextEdit* addressesField() const { return m_addresses; }
    [[nodiscard]] QPlainTextEdit* notesField() const { return m_notes; }
    [[nodiscard]] QPushButton* button(NicknameButton which) const;

    // The records in the window's order (ascending by name).
    [[nodiscard]] const std::vector<NicknamePtr>& records() const { return m_records; }
    [[nodiscard]] NicknamePtr current() const { return m_current; }
    [[nodiscard]] std::vector<NicknamePtr> selectedRecords() const;
    [[nodiscard]] int rowOf(const NicknamePtr& record) const;

    // The buttons by the number of selected names.
    void updateButtons();
    // Makes the row current and shows its record's texts.
    void showNickname(int row);
    // The two fields into the current record (when they were edited).
    void commitEdits();
    // Puts the name of the row on the recipient list, or takes it off.
    void toggleRecipientMark(int row);
    // Removes every selected nickname, without a question.
    void removeNicknames();
    void newNickname();
    void renameNickname();
    // To, Cc and Bcc: the selected names (their addresses with `expand`)
    // added to that field of the composition behind this window, or of a
    // new message.
    void addNicknamesToMessage(Field field, bool expand);

    // A record the name dialog made or renamed: into the list at its
    // place, selected alone and shown.
    void insertRecord(const NicknamePtr& record);
    // A record's check mark changed elsewhere (the Remove Recipient menu).
    void redrawRecord(std::string_view name);
    // The current record's texts again (Make Nickname changed them).
    void showCurrentAgain();
    // Whether the records shown are still the database's (a rebuild
    // replaces them all).
    [[nodiscard]] bool listIsCurrent() const;

    bool saveDocument() override;

protected:
    bool queryClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillList();
    void showRecordTexts();
    void fieldEdited();
    void drawItem(int row);
    void databaseRebuilt();

    NicknameListView* m_list;
    QPlainTextEdit* m_addresses;
    QPlainTextEdit* m_notes;
    QPushButton* m_buttons[6] = {};
    std::vector<NicknamePtr> m_records;
    NicknamePtr m_current;
    // The texts as the fields were filled with them, so that a field left
    // alone keeps its record's bytes exactly (a legacy file's texts need not
    // be UTF-8).
    QString m_shownAddresses;
    QString m_shownNotes;
    std::uint64_t m_generation = 0;
    bool m_showing = false;
};

// Opens the Nicknames window, or brings the open one to the front (from a
// minimised state too). None when the nickname index could not be read.
// Window restoring at start-up opens it through here.
NicknamesWindow* OpenNicknamesWindow();
[[nodiscard]] NicknamesWindow* FindNicknamesWindow();

// The name dialog: a name of at most 30 characters and the "Put it on the
// recipient list" box. Accepting runs the checks; an alert about the name
// keeps the dialog open with the name typed.
class NicknameNameDialog : public QDialog {
    Q_OBJECT
public:
    enum class Purpose { New, Rename, Make };
    NicknameNameDialog(Purpose purpose, const std::string& name, bool onRecipientList,
                       QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* nameField() const { return m_name; }
    [[nodiscard]] QCheckBox* recipientBox() const { return m_recipient; }
    [[nodiscard]] QPushButton* okButton() const { return m_ok; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

    // After an accepted Make Nickname on an existing name: whether the
    // addresses go after the existing ones (Add To It) rather than replace
    // them.
    [[nodiscard]] bool addToExisting() const { return m_addToExisting; }
    [[nodiscard]] NicknamePtr existing() const { return m_existing; }

    void accept() override;

private:
    Purpose m_purpose;
    QLineEdit* m_name;
    QCheckBox* m_recipient;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    NicknamePtr m_existing;
    bool m_addToExisting = false;
};

// New, Rename and Make Nickname through the dialog: the record chosen or
// made (already named, marked and in the list and the window), or none
// when the dialog was cancelled. `addToExisting` tells Make Nickname to
// keep the addresses the record has.
struct NameChoice {
    NicknamePtr record;
    bool addToExisting = false;
};
NameChoice RunNameDialog(NicknameNameDialog::Purpose purpose, NicknamePtr renamed = nullptr);

// Special > Make Nickname.
void MakeNickname();

// Registers Window > Nicknames (707) and Make Nickname (602), and keeps the
// window's check marks in step with the recipient list.
void InstallNicknamesWindow();

}  // namespace nollex::ui
