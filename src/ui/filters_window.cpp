/*
 * Edits the filter rules held in filterList() through a list of names and one set of controls for
 * the current rule. Selecting a row makes showRule fill the controls, and a change in a control
 * makes storeRule write them back at once, so the shared list in memory is kept current and only
 * saving writes it out. m_row says which rule the controls belong to, and m_showing silences
 * signals while the code itself changes widgets. List rows and rules must stay in the same order,
 * since a row number is used directly as a rule's index. Commands that move or add rules store the
 * current one first.
 */
#include "ui/filters_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/commands.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/strings.h"
#include "find/find_batch.h"
#include "store/mailbox_tree.h"
#include "ui/mail_windows.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"

namespace nollex::ui {

namespace {

// At most one window is remembered. The QPointer clears itself when that window is destroyed, so
// the command can create another.
QPointer<FiltersWindow>& OpenWindow() {
    static QPointer<FiltersWindow> window;
    return window;
}

QString Label(Str id) {
    return QtString(Id(id));
}

// The position of a label is the numeric value of its FilterVerb: showRule and storeRule cast
// between the combo index and the enum. Reordering this table alone would change what existing
// rules appear to mean.
constexpr Str kVerbLabels[FilterVerbCount] = {
    Str::FilterLabelContains, Str::FilterLabelNotContains, Str::FilterLabelIs,
    Str::FilterLabelIsNot,    Str::FilterLabelStarts,      Str::FilterLabelEnds,
    Str::FilterLabelAppears,  Str::FilterLabelNotAppears,
};
// Tied to the FilterConjunction values in the same way.
constexpr Str kConjunctions[FilterConjunctionCount] = {
    Str::FilterConjunctionIgnore, Str::FilterConjunctionAnd, Str::FilterConjunctionOr,
    Str::FilterConjunctionUnless};

std::string Std(const QString& text) {
    return text.toStdString();
}

}  // namespace

FiltersWindow::FiltersWindow(QWidget* parent) : DocumentWindow(KindFilters, parent) {
    setTitle(GetString(Str::Filters));
    // Rules already in memory are kept as they are, with any unsaved changes, rather than read
    // again.
    if (!FiltersLoaded())
        (void)LoadFilters();
    auto* top = new QHBoxLayout(this);

    auto* left = new QVBoxLayout;
    m_list = new QListWidget(this);
    // Several rows can be selected for Remove, while the controls and the Up and Down buttons work
    // on the current row alone.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    left->addWidget(m_list);
    auto* buttons = new QGridLayout;
    m_up = new QPushButton(Label(Str::FiltersUp), this);
    m_down = new QPushButton(Label(Str::FiltersDown), this);
    m_new = new QPushButton(Label(Str::FiltersNew), this);
    m_remove = new QPushButton(Label(Str::FiltersRemove), this);
    buttons->addWidget(m_up, 0, 0);
    buttons->addWidget(m_down, 0, 1);
    buttons->addWidget(m_new, 1, 0);
    buttons->addWidget(m_remove, 1, 1);
    left->addLayout(buttons);
    top->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    auto* match = new QGroupBox(Label(Str::FiltersMatch), this);
    auto* matchRow = new QHBoxLayout(match);
    const Str kinds[3] = {Str::FiltersIncoming, Str::FiltersOutgoing, Str::FiltersManual};
    // Box i stands for bit 1 << i of a rule's `applies`, so the order of `kinds` has to match the
    // bits.
    for (int i = 0; i < 3; ++i) {
        m_applies[i] = new QCheckBox(Label(kinds[i]), match);
        matchRow->addWidget(m_applies[i]);
    }
    right->addWidget(match);
    auto* tests = new QGridLayout;
    const char* headers[] = {"To:", "From:", "Subject:", "Cc:", "Reply-To:"};
    for (int t = 0; t < 2; ++t) {
        TestControls& c = m_tests[t];
        c.header = new QComboBox(this);
        c.header->setEditable(true);  // any other field name may be typed
        for (const char* h : headers)
            c.header->addItem(QString::fromLatin1(h));
        for (const std::string& special : {AnyHeaderChoice(), BodyChoice(), AnyRecipientChoice()})
            c.header->addItem(QString::fromStdString(special));
        c.verb = new QComboBox(this);
        for (Str label : kVerbLabels)
            c.verb->addItem(Label(label));
        c.value = new QLineEdit(this);
        c.value->setMaxLength(static_cast<int>(FilterTextLimit));
        // Each test takes two grid rows: test 0 uses rows 0 and 1, test 1 uses rows 2 and 3. The
        // conjunction goes into row 1, column 0, between the two.
        int row = t * 2;
        tests->addWidget(new QLabel(Label(Str::FiltersHeader), this), row, 0);
        tests->addWidget(c.header, row, 1);
        tests->addWidget(c.verb, row, 2);
        tests->addWidget(c.value, row + 1, 1, 1, 2);
        if (t == 0) {
            m_conjunction = new QComboBox(this);
            for (Str label : kConjunctions)
                m_conjunction->addItem(Label(label));
            tests->addWidget(m_conjunction, row + 1, 0);
        }
    }
    right->addLayout(tests);
    auto* action = new QGroupBox(Label(Str::FiltersAction), this);
    auto* actions = new QGridLayout(action);
    m_subject = new QLineEdit(action);
    m_subject->setMaxLength(static_cast<int>(FilterTextLimit));
    actions->addWidget(new QLabel(Label(Str::FiltersMakeSubject), action), 0, 0);
    actions->addWidget(m_subject, 0, 1, 1, 2);
    m_raise = new QCheckBox(Label(Str::FiltersRaise), action);
    m_lower = new QCheckBox(Label(Str::FiltersLower), action);
    actions->addWidget(m_raise, 1, 0);
    actions->addWidget(m_lower, 1, 1);
    m_transfer = new QCheckBox(action);
    m_mode = new QComboBox(action);
    m_mode->addItem(Label(Str::FiltersTransferTo));
    m_mode->addItem(Label(Str::FiltersCopyTo));
    m_destination = new QComboBox(action);
    MailboxWalk walk(dataDirectory());
    while (std::optional<TreeMailbox> box = walk.next()) {
        // The visible text is the mailbox's path name, while the destination path a rule stores is
        // kept as item data. Mailboxes for which that path is empty cannot be chosen.
        std::string path = FilterDestinationFor(box->directory, box->entry.name);
        if (!path.empty())
            m_destination->addItem(
                QString::fromStdString(MailboxPathName(box->directory, box->entry.name)),
                QString::fromStdString(path));
    }
    actions->addWidget(m_transfer, 2, 0);
    actions->addWidget(m_mode, 2, 1);
    actions->addWidget(m_destination, 2, 2);
    right->addWidget(action);
    right->addStretch();
    top->addLayout(right, 2);

    connect(m_up, &QPushButton::clicked, this, [this] { moveRule(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { moveRule(+1); });
    connect(m_new, &QPushButton::clicked, this, [this] { newRule(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { removeRules(); });
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) { showRule(row); });
    // The signals are connected after the combos were filled, so filling them stores nothing, and
    // before fillList, which relies on currentRowChanged to show the first rule.
    for (QCheckBox* box : {m_applies[0], m_applies[1], m_applies[2], m_raise, m_lower, m_transfer})
        connect(box, &QCheckBox::toggled, this, [this] { edited(); });
    for (QComboBox* box : {m_tests[0].verb, m_tests[1].verb, m_conjunction, m_mode, m_destination})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { edited(); });
    for (int t = 0; t < 2; ++t) {
        // currentTextChanged covers both picking and typing, but also fires on setEditText, which
        // is why edited checks m_showing. textEdited fires for the user's typing only.
        connect(m_tests[t].header, &QComboBox::currentTextChanged, this, [this] { edited(); });
        connect(m_tests[t].value, &QLineEdit::textEdited, this, [this] { edited(); });
    }
    connect(m_subject, &QLineEdit::textEdited, this, [this] { edited(); });
    // Raise and Lower exclude each other.
    connect(m_raise, &QCheckBox::toggled, this, [this](bool on) {
        // Ticking Lower while Raise is on first stores priority 1, since Raise is tested first in
        // storeRule; clearing Raise here then fires edited again and stores 2.
        if (on)
            m_lower->setChecked(false);
    });
    connect(m_lower, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            m_raise->setChecked(false);
    });
    fillList();
    // The list may hold unsaved changes from before this window was made, so the mark follows the
    // list's own flag instead of starting clear.
    setModified(filterList().changed);
    resize(640, 420);
}

FiltersWindow::~FiltersWindow() = default;

QCheckBox* FiltersWindow::applies(int bit) const {
    // Any value other than the incoming and outgoing bits yields the manual box.
    return bit == FilterIncoming   ? m_applies[0]
           : bit == FilterOutgoing ? m_applies[1]
                                   : m_applies[2];
}

void FiltersWindow::fillList() {
    // Clearing the list can emit currentRowChanged; the flag makes showRule ignore it while rows
    // and rules do not match.
    m_showing = true;
    m_list->clear();
    for (const FilterRule& rule : filterList().rules)
        m_list->addItem(QString::fromStdString(rule.name));
    m_showing = false;
    // With no row set, a storeRule call cannot write the old controls into whatever rule now has
    // that index. Selecting row 0 then sets m_row again through showRule; an empty list has no row
    // to select, so showRule is called directly to disable the controls.
    m_row = -1;
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    else
        showRule(-1);
}

void FiltersWindow::showRule(int row) {
    if (m_showing)
        return;
    m_row = row;
    std::vector<FilterRule>& rules = filterList().rules;
    const bool valid = row >= 0 && static_cast<std::size_t>(row) < rules.size();
    // Without a valid row the controls show a default rule and are disabled; this temporary rule
    // never enters the list.
    FilterRule empty;
    const FilterRule& rule = valid ? rules[static_cast<std::size_t>(row)] : empty;
    // Each setter below may fire a signal. Without the flag the first one would store a mixture of
    // the new rule and the previous rule's remaining controls.
    m_showing = true;
    for (int i = 0; i < 3; ++i) {
        m_applies[i]->setChecked((rule.applies & (1 << i)) != 0);
        m_applies[i]->setEnabled(valid);
    }
    for (int t = 0; t < 2; ++t) {
        m_tests[t].header->setEditText(QString::fromStdString(rule.tests[t].header));
        // The remainder keeps the index within the eight labels, so a verb value of 9 would show
        // as index 1. The conjunction is held within its four labels likewise.
        m_tests[t].verb->setCurrentIndex(static_cast<int>(rule.tests[t].verb) % 8);
        m_tests[t].value->setText(QString::fromStdString(rule.tests[t].value));
    }
    m_conjunction->setCurrentIndex(static_cast<int>(rule.conjunction) % 4);
    m_subject->setText(QString::fromStdString(rule.makeSubject));
    m_raise->setChecked(rule.priority == 1);
    m_lower->setChecked(rule.priority == 2);
    m_transfer->setChecked(rule.transfer != FilterTransfer::None);
    m_mode->setCurrentIndex(rule.transfer == FilterTransfer::Copy ? 1 : 0);
    // findData gives -1 for a destination that is not in the list, and setting that index leaves
    // the combo with nothing selected.
    int at = m_destination->findData(QString::fromStdString(rule.destination));
    m_destination->setCurrentIndex(at);
    // New is left out, so a first rule can be made when the list is empty.
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_tests[0].header, m_tests[0].verb, m_tests[0].value, m_tests[1].header,
             m_tests[1].verb, m_tests[1].value, m_conjunction, m_subject, m_raise, m_lower,
             m_transfer, m_mode, m_destination, m_remove, m_up, m_down})
        w->setEnabled(valid);
    m_showing = false;
}

// Writes the controls back into the rule at m_row, and does nothing when no rule is shown. It can
// be called repeatedly, because an unchanged rule leaves the list and its flag alone.
void FiltersWindow::storeRule() {
    std::vector<FilterRule>& rules = filterList().rules;
    if (m_row < 0 || static_cast<std::size_t>(m_row) >= rules.size())
        return;
    // Works on a copy of the stored rule, so fields without a control keep their values and the
    // result can be compared with the original.
    FilterRule rule = rules[static_cast<std::size_t>(m_row)];
    rule.applies = 0;
    for (int i = 0; i < 3; ++i) {
        // Incoming and manual ticked, boxes 0 and 2, give 1 | 4 = 5.
        if (m_applies[i]->isChecked())
            rule.applies |= static_cast<std::uint8_t>(1 << i);
    }
    for (int t = 0; t < 2; ++t) {
        rule.tests[t].header = Std(m_tests[t].header->currentText()).substr(0, FilterTextLimit);
        // A combo with nothing selected reports -1, which is raised to 0 before the cast so that
        // it names the first entry.
        rule.tests[t].verb = static_cast<FilterVerb>(std::max(0, m_tests[t].verb->currentIndex()));
        rule.tests[t].value = Std(m_tests[t].value->text()).substr(0, FilterTextLimit);
    }
    rule.conjunction = static_cast<FilterConjunction>(std::max(0, m_conjunction->currentIndex()));
    rule.makeSubject = Std(m_subject->text()).substr(0, FilterTextLimit);
    rule.priority = m_raise->isChecked() ? 1 : m_lower->isChecked() ? 2 : 0;
    std::string destination = Std(m_destination->currentData().toString());
    // A transfer needs both the tick and a chosen mailbox. Otherwise it is stored as None, and the
    // copied rule keeps its former destination path.
    if (m_transfer->isChecked() && !destination.empty()) {
        rule.transfer = m_mode->currentIndex() == 1 ? FilterTransfer::Copy : FilterTransfer::Move;
        rule.destination = destination;
    } else {
        rule.transfer = FilterTransfer::None;
    }
    // The name is derived from the rule, so this comes after the other fields are filled in and
    // before the comparison.
    rule.name = DeriveRuleName(rule);
    FilterRule& stored = rules[static_cast<std::size_t>(m_row)];
    if (rule == stored)
        return;
    stored = rule;
    // Only the item's text is changed; refilling the list here would lose the selection while the
    // user is typing.
    if (QListWidgetItem* item = m_list->item(m_row))
        item->setText(QString::fromStdString(rule.name));
    filterList().changed = true;
    setModified(true);
}

void FiltersWindow::edited() {
    if (!m_showing)
        storeRule();
}

void FiltersWindow::newRule() {
    // The current rule is stored before the selection moves on, as the controls are about to show
    // the new one.
    storeRule();
    FilterRule rule;
    rule.name = GetString(Str::Untitled);
    filterList().rules.push_back(rule);
    filterList().changed = true;
    setModified(true);
    // The rule is already in the list when its row is added, so both have the same count again.
    // The flag holds back showRule during the insertion; setCurrentRow then shows the new rule,
    // which is the last.
    m_showing = true;
    m_list->addItem(QString::fromStdString(rule.name));
    m_showing = false;
    m_list->setCurrentRow(m_list->count() - 1);
}

void FiltersWindow::removeRules() {
    std::vector<FilterRule>& rules = filterList().rules;
    // The unselected rules are collected in order: with rows 1 and 2 of four selected, rules 0 and
    // 3 remain and become rows 0 and 1.
    std::vector<FilterRule> kept;
    for (int row = 0; row < m_list->count() && static_cast<std::size_t>(row) < rules.size();
         ++row) {
        if (!m_list->item(row)->isSelected())
            kept.push_back(rules[static_cast<std::size_t>(row)]);
    }
    // Equal sizes mean nothing was selected, so the list is not marked as changed.
    if (kept.size() == rules.size())
        return;
    rules = std::move(kept);
    filterList().changed = true;
    setModified(true);
    // Refilling also resets m_row, which may now point at a different rule or past the end.
    fillList();
}

void FiltersWindow::moveRule(int by) {
    storeRule();
    std::vector<FilterRule>& rules = filterList().rules;
    int row = m_list->currentRow();
    int other = row + by;
    // Up on row 0 gives -1 and Down on the last row gives the rule count; both are refused, as is
    // a list without a current row.
    if (row < 0 || other < 0 || static_cast<std::size_t>(other) >= rules.size())
        return;
    std::swap(rules[static_cast<std::size_t>(row)], rules[static_cast<std::size_t>(other)]);
    filterList().changed = true;
    setModified(true);
    fillList();
    // fillList has selected row 0, so the moved rule is selected again; pressing Up or Down
    // repeatedly thus carries the same rule along.
    m_list->setCurrentRow(other);
}

bool FiltersWindow::saveDocument() {
    storeRule();
    // A negative result means the save failed; the modified mark stays and the caller learns that
    // the window still has changes.
    if (SaveFilters() < 0)
        return false;
    setModified(false);
    return true;
}

bool FiltersWindow::queryClose() {
    storeRule();
    // The list's flag decides, not the window's mark, and it is read after storeRule has had its
    // chance to set it.
    if (!filterList().changed)
        return true;
    switch (AskSaveChanges(GetString(Str::Filters))) {
        case 3:
            // Save closes the window only if the save succeeds, so a failed write keeps the edits
            // on screen.
            return saveDocument();
        case 2:
            // The file is read again at the next use.
            DiscardFilters();
            return true;
        // Any other answer refuses the close and leaves both window and list as they are.
        default:
            return false;
    }
}

void InstallFiltersWindow() {
    RegisterCommand(Command::Filters, [](bool, int) {
        MainWindow* main = CurrentMainWindow();
        if (!main)
            return;
        // Two windows would edit the same shared list with separate controls and row numbers, so
        // an open one is brought forward instead.
        if (FiltersWindow* open = OpenWindow().data()) {
            main->bringToFront(open);
            return;
        }
        auto* window = new FiltersWindow;
        OpenWindow() = window;
        main->addDocumentWindow(window);
    });
}

}  // namespace nollex::ui
