#pragma once
// The Filters window (kind 10): the list of rules with Up, Down, New and
// Remove, and the selected rule's fields: the Match check boxes, the two
// tests (header, verb, value) and their conjunction, and the actions (make
// subject, raise or lower the priority, transfer or copy to a mailbox).
// Edits go into the program's one list of rules at once and mark the
// window changed; Save writes "filters.pce", and closing a changed window
// asks whether to save, discard or stay.

#include <vector>

#include "filters/filters.h"
#include "ui/document_window.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace nollex::ui {

class FiltersWindow : public DocumentWindow {
    Q_OBJECT
public:
    explicit FiltersWindow(QWidget* parent = nullptr);
    ~FiltersWindow() override;

    [[nodiscard]] QListWidget* list() const { return m_list; }
    struct TestControls {
        QComboBox* header = nullptr;
        QComboBox* verb = nullptr;
        QLineEdit* value = nullptr;
    };
    [[nodiscard]] const TestControls& test(int which) const { return m_tests[which]; }
    [[nodiscard]] QCheckBox* applies(int bit) const;  // FilterKind bit
    [[nodiscard]] QComboBox* conjunction() const { return m_conjunction; }
    [[nodiscard]] QLineEdit* makeSubject() const { return m_subject; }
    [[nodiscard]] QCheckBox* raise() const { return m_raise; }
    [[nodiscard]] QCheckBox* lower() const { return m_lower; }
    [[nodiscard]] QCheckBox* transfer() const { return m_transfer; }
    [[nodiscard]] QComboBox* transferMode() const { return m_mode; }  // Transfer to / Copy to
    [[nodiscard]] QComboBox* destination() const { return m_destination; }

    void newRule();
    void removeRules();
    void moveRule(int by);  // -1 up, +1 down
    bool saveDocument() override;

protected:
    bool queryClose() override;

private:
    void fillList();
    void showRule(int row);
    void storeRule();  // the fields into the selected rule
    void edited();

    QListWidget* m_list;
    QPushButton* m_up;
    QPushButton* m_down;
    QPushButton* m_new;
    QPushButton* m_remove;
    QCheckBox* m_applies[3] = {};
    TestControls m_tests[2];
    QComboBox* m_conjunction;
    QLineEdit* m_subject;
    QCheckBox* m_raise;
    QCheckBox* m_lower;
    QCheckBox* m_transfer;
    QComboBox* m_mode;
    QComboBox* m_destination;
    int m_row = -1;          // the rule the fields show
    bool m_showing = false;  // the fields are being filled from a rule
};

// Registers Window > Filters (705): the window is brought up, or made.
void InstallFiltersWindow();

}  // namespace nollex::ui
