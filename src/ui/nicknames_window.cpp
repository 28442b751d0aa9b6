/*
 * Shows the nickname database in a window with a sorted list, two text fields and buttons, and
 * runs the dialog that names a nickname. Row i of the list stands for m_records[i], and m_current
 * is the record whose texts the fields show. Typed text stays in the fields until commitEdits()
 * writes it to m_current, so code that switches records or uses their texts commits first. The
 * database counts its rebuilds, and listIsCurrent() must hold before the window's records are
 * used. RunNameDialog and MakeNickname also work without an open window.
 */
#include "ui/nicknames_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/app.h"
#include "core/ascii.h"
#include "core/commands.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "message/reading.h"
#include "message/response.h"
#include "nicknames/expansion.h"
#include "store/mailbox.h"
#include "ui/composition_window.h"
#include "ui/display_text.h"
#include "ui/mail_windows.h"
#include "ui/mailbox_window.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"
#include "ui/reading_window.h"

namespace nollex::ui {

namespace {

// The QPointer turns null by itself when the window is deleted, so nothing has to clear it on
// closing.
QPointer<NicknamesWindow>& OpenWindow() {
    static QPointer<NicknamesWindow> window;
    return window;
}

// The names are edited in a field of this many characters.
constexpr int kNameLength = 30;

// A button that remembers whether Shift was held by the click, the key or
// the mnemonic that pressed it.
class ShiftButton : public QPushButton {
public:
    ShiftButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}
    [[nodiscard]] bool shiftHeld() const { return m_shift; }

protected:
    // The state is noted before the base class handles the event, since that handling may emit
    // clicked, and the slot reads shiftHeld() at once.
    bool event(QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
                m_shift = (static_cast<QInputEvent*>(event)->modifiers() & Qt::ShiftModifier) != 0;
                break;
            // A shortcut event is no QInputEvent and carries no modifiers, so the cast used above
            // would be invalid here and the keyboard state is asked for instead.
            case QEvent::Shortcut:
                m_shift = (QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0;
                break;
            default:
                break;
        }
        return QPushButton::event(event);
    }

private:
    bool m_shift = false;
};

// Orders by NicknameKey, not by the raw name. fillList sorts with it and insertRecord searches
// with it; both must use the same order or the binary search fails.
bool NameLess(const NicknamePtr& a, const NicknamePtr& b) {
    return NicknameKey(a->name) < NicknameKey(b->name);
}

// Whether an address text holds anything but blanks.
bool HasContent(std::string_view text) {
    // A space is the one character that counts as blank here; a tab or a line break counts as
    // content.
    return std::any_of(text.begin(), text.end(), [](char c) { return c != ' '; });
}

// The flag is cleared before the hook runs, so a change that the hook itself reports is not lost.
void RebuildMenusNow() {
    appState().recipientListChanged = false;
    if (appHooks().rebuildRecipientMenus)
        appHooks().rebuildRecipientMenus();
}

// The window directly behind `window` in the main window.
DocumentWindow* WindowBehind(const DocumentWindow* window) {
    MainWindow* main = CurrentMainWindow();
    if (!main)
        return nullptr;
    // The list comes front first, so the window behind is the next element. The result is null
    // when the window is not listed or is the last one.
    const std::vector<DocumentWindow*> windows = main->documentWindows();
    auto at = std::find(windows.begin(), windows.end(), window);
    if (at == windows.end() || at + 1 == windows.end())
        return nullptr;
    return *(at + 1);
}

}  // namespace

// ---- The list of names -------------------------------------------------------

NicknameListView::NicknameListView(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void NicknameListView::keyboardSearch(const QString& search) {
    // Only the last character typed takes part: the next name after the
    // current one that begins with it, wrapping; none leaves the selection.
    if (search.isEmpty() || count() == 0)
        return;
    const QChar wanted = search.back();
    auto fold = [](QChar c) {
        // Only ASCII letters are folded, so a letter beyond them matches in its own case alone.
        return c.unicode() < 128 ? QChar(LowerAscii(static_cast<char>(c.unicode()))) : c;
    };
    // With no current row this is -1 and the search starts at row 0. With five rows and row 3
    // current, the steps try 4, 0, 1, 2 and at last 3 itself.
    const int from = std::max(currentRow(), -1);
    for (int step = 1; step <= count(); ++step) {
        const int row = (from + step) % count();
        const QString name = item(row)->text();
        if (!name.isEmpty() && fold(name.front()) == fold(wanted)) {
            // The search came round to the row it started from, so the selection stays as it is,
            // even when it holds further rows.
            if (row == currentRow() && item(row)->isSelected())
                return;
            setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
            scrollToItem(item(row));
            return;
        }
    }
}

// The list only reports the wish to remove; the window decides, so the keys obey the same rule as
// the Remove button. With a modifier held the key goes to the base class.
void NicknameListView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) &&
        event->modifiers() == Qt::NoModifier) {
        emit removeRequested();
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

// ---- The window --------------------------------------------------------------

NicknamesWindow::NicknamesWindow(QWidget* parent) : DocumentWindow(KindNicknames, parent) {
    setTitle(GetString(Str::Nicknames));
    NicknameDatabase& database = nicknameDatabase();
    // This number is what listIsCurrent() compares with. It is taken before fillList reads the
    // records, so a rebuild after this point is noticed.
    m_generation = database.generation();

    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    m_list = new NicknameListView(this);
    m_list->setFont(ScreenFont());
    auto* listLabel = new QLabel(QtString(Id(Str::Nickname)), this);
    listLabel->setBuddy(m_list);
    left->addWidget(listLabel);
    left->addWidget(m_list, 1);
    top->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    m_addresses = new QPlainTextEdit(this);
    m_notes = new QPlainTextEdit(this);
    for (QPlainTextEdit* field : {m_addresses, m_notes}) {
        field->setFont(ScreenFont());
        field->setTabChangesFocus(true);
        field->setLineWrapMode(QPlainTextEdit::NoWrap);
        field->installEventFilter(this);
        // textChanged also fires when showRecordTexts fills the field; fieldEdited tells that
        // apart from typing by m_showing.
        connect(field, &QPlainTextEdit::textChanged, this, [this] { fieldEdited(); });
    }
    auto* addressesLabel = new QLabel(QtString(Id(Str::AddressEs)), this);
    addressesLabel->setBuddy(m_addresses);
    // The button labels keep clear of the menu bar's mnemonics (F, E, X, M,
    // T, S, W, H); that leaves the letters of "Notes" to New and To, and the
    // notes field is reached with Tab from the addresses.
    QString notesText = QtString(Id(Str::Notes));
    notesText.remove(QLatin1Char('&'));
    auto* notesLabel = new QLabel(notesText, this);
    notesLabel->setBuddy(m_notes);
    right->addWidget(addressesLabel);
    right->addWidget(m_addresses, 3);
    right->addWidget(notesLabel);
    right->addWidget(m_notes, 2);

    // button() indexes m_buttons with the value of the enum, so the labels must stand in the order
    // of NicknameButton.
    const Str labels[6] = {Str::NicknamesRenameButton, Str::NicknamesNewButton,
                           Str::NicknamesRemoveButton, Str::NicknamesToButton,
                           Str::NicknamesCcButton,     Str::NicknamesBccButton};
    auto* buttons = new QGridLayout;
    for (int i = 0; i < 6; ++i) {
        m_buttons[i] = new ShiftButton(QtString(Id(labels[i])), this);
        m_buttons[i]->setAutoDefault(false);
        // Two rows of three: button 4, Cc, lands in row 1, column 1.
        buttons->addWidget(m_buttons[i], i / 3, i % 3);
    }
    right->addLayout(buttons);
    top->addLayout(right, 2);

    // The Tab order follows the reading order: list, addresses, notes, the
    // buttons row by row.
    setTabOrder(m_list, m_addresses);
    setTabOrder(m_addresses, m_notes);
    setTabOrder(m_notes, m_buttons[0]);
    for (int i = 0; i + 1 < 6; ++i)
        setTabOrder(m_buttons[i], m_buttons[i + 1]);
    setFocusProxy(m_list);

    connect(button(NicknameButton::Rename), &QPushButton::clicked, this,
            [this] { renameNickname(); });
    connect(button(NicknameButton::New), &QPushButton::clicked, this, [this] { newNickname(); });
    connect(button(NicknameButton::Remove), &QPushButton::clicked, this,
            [this] { removeNicknames(); });
    const std::pair<NicknameButton, Field> targets[] = {
        {NicknameButton::To, Field::To},
        {NicknameButton::Cc, Field::Cc},
        {NicknameButton::Bcc, Field::Bcc},
    };
    for (auto [which, field] : targets) {
        // The cast holds because the loop above makes every button a ShiftButton. Shift held at
        // the click asks for the expanded addresses instead of the name.
        auto* pressed = static_cast<ShiftButton*>(button(which));
        connect(pressed, &QPushButton::clicked, this, [this, pressed, field = field] {
            addNicknamesToMessage(field, pressed->shiftHeld());
        });
    }
    connect(m_list, &NicknameListView::removeRequested, this, [this] {
        if (button(NicknameButton::Remove)->isEnabled())
            removeNicknames();
    });
    // A double click (or Enter) marks the name for the recipient list.
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { toggleRecipientMark(m_list->row(item)); });
    // Serves both signals, since the current row and the selection can change one without the
    // other. A current row that is not selected is not shown. Running twice for one click does no
    // harm, as showNickname returns at once for the record already shown.
    auto moved = [this] {
        QListWidgetItem* item = m_list->currentItem();
        if (item && item->isSelected())
            showNickname(m_list->row(item));
        updateButtons();
    };
    connect(m_list, &QListWidget::currentRowChanged, this, moved);
    connect(m_list, &QListWidget::itemSelectionChanged, this, moved);

    fillList();
    updateButtons();
    resize(540, 470);
}

NicknamesWindow::~NicknamesWindow() = default;

QPushButton* NicknamesWindow::button(NicknameButton which) const {
    return m_buttons[static_cast<int>(which)];
}

// Reads the records afresh and shows none of them. Rows and m_records are built from the same
// sorted vector, which sets up the rule that the two run in parallel. The stable sort keeps the
// database's order among names with equal keys.
void NicknamesWindow::fillList() {
    m_records = nicknameDatabase().list();
    std::stable_sort(m_records.begin(), m_records.end(), NameLess);
    // Without the blocker, clear() could run the selection handler while m_records already holds
    // the new records but the list still has old rows.
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    for (std::size_t row = 0; row < m_records.size(); ++row) {
        m_list->addItem(DisplayText(m_records[row]->name));
        drawItem(static_cast<int>(row));
    }
    m_current = nullptr;
    showRecordTexts();
}

// Needs row and m_records already in step, since the mark comes from the record of the same
// number. A row outside either is ignored.
void NicknamesWindow::drawItem(int row) {
    QListWidgetItem* item = m_list->item(row);
    if (!item || row < 0 || static_cast<std::size_t>(row) >= m_records.size())
        return;
    // The mark is drawn as a check box; the double click (or Enter)
    // changes it, never a single click.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setCheckState(m_records[static_cast<std::size_t>(row)]->onRecipientList ? Qt::Checked
                                                                                  : Qt::Unchecked);
}

// The records come in list order, whatever the order in which the user selected them; the names go
// into a message in this order.
std::vector<NicknamePtr> NicknamesWindow::selectedRecords() const {
    std::vector<NicknamePtr> selected;
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->isSelected() && static_cast<std::size_t>(row) < m_records.size())
            selected.push_back(m_records[static_cast<std::size_t>(row)]);
    }
    return selected;
}

// Looks for this very record, not for an equal name, so it still finds one whose name has just
// changed. The answer is -1 when it is not in the list, as for a null m_current.
int NicknamesWindow::rowOf(const NicknamePtr& record) const {
    auto at = std::find(m_records.begin(), m_records.end(), record);
    return at == m_records.end() ? -1 : static_cast<int>(at - m_records.begin());
}

// Rename works on one record and so needs exactly one selected; removing and addressing take one
// or more.
void NicknamesWindow::updateButtons() {
    const std::size_t selected = selectedRecords().size();
    button(NicknameButton::New)->setEnabled(true);
    button(NicknameButton::Rename)->setEnabled(selected == 1);
    for (NicknameButton which :
         {NicknameButton::Remove, NicknameButton::To, NicknameButton::Cc, NicknameButton::Bcc})
        button(which)->setEnabled(selected >= 1);
}

// A rebuild of the database changes its generation, and the records held here no longer belong to
// it. Methods that write to records or save them test this first.
bool NicknamesWindow::listIsCurrent() const {
    return nicknameDatabase().generation() == m_generation;
}

void NicknamesWindow::databaseRebuilt() {
    // The records the window holds are gone with the rebuild.
    (void)ErrorAlert(GetString(Str::ErrorReadingNicknameNicknameDatabase));
    // The rows stay visible, but with m_records empty the range checks in showNickname and
    // toggleRecipientMark turn clicks on them away. Clearing the modified flag keeps queryClose
    // from offering to save what is gone.
    m_current = nullptr;
    m_records.clear();
    setModified(false);
    // The close is queued because this runs inside the window's own handlers, which must return
    // before the window can go.
    QMetaObject::invokeMethod(
        this, [this] { (void)requestClose(); }, Qt::QueuedConnection);
}

void NicknamesWindow::showNickname(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= m_records.size())
        return;
    const NicknamePtr& record = m_records[static_cast<std::size_t>(row)];
    // Showing the same record again would refill the fields and overwrite text typed but not yet
    // committed.
    if (record == m_current)
        return;
    if (!listIsCurrent()) {
        databaseRebuilt();
        return;
    }
    // This must come before m_current changes: commitEdits writes the fields into m_current, and
    // afterwards the old text would land in the new record.
    commitEdits();
    m_current = record;
    // Texts are read from the file when a record is first shown. An offset of -1 skips the
    // reading, and texts that are absent appear as empty fields.
    if (!record->loaded() && record->addressesOffset != -1 &&
        nicknameDatabase().LoadTexts(*record) < 0) {
        databaseRebuilt();
        return;
    }
    showRecordTexts();
}

// Fills both fields from m_current, or empties them when it is null. It does not commit, so text
// still only in the fields is replaced; callers commit beforehand where it matters.
void NicknamesWindow::showRecordTexts() {
    const bool modified = this->modified();
    // setPlainText fires textChanged, and m_showing keeps fieldEdited from taking that for typing.
    // The modified flag is put back at the end to the state found on entry, so a caller that wants
    // it set must do so after this call or before it.
    m_showing = true;
    const std::string noText;
    const std::string& addresses =
        m_current && m_current->addresses ? *m_current->addresses : noText;
    const std::string& notes = m_current && m_current->notes ? *m_current->notes : noText;
    // These copies are what commitEdits compares with to see whether the user changed a field.
    m_shownAddresses = DisplayText(addresses);
    m_shownNotes = DisplayText(notes);
    m_addresses->setPlainText(m_shownAddresses);
    m_notes->setPlainText(m_shownNotes);
    m_showing = false;
    setModified(modified);
}

void NicknamesWindow::showCurrentAgain() {
    showRecordTexts();
}

void NicknamesWindow::fieldEdited() {
    if (!m_showing)
        setModified(true);
}

// Writes the fields into m_current, each only when needed. It can be called often: after a write
// the shown copy equals the field, so a second call finds nothing to do. With no current record or
// an outdated list it does nothing.
void NicknamesWindow::commitEdits() {
    if (!m_current || !listIsCurrent())
        return;
    // A field left as it was shown keeps the record's bytes.
    const QString addresses = m_addresses->toPlainText();
    // A record that has no addresses yet is written even when the field is untouched, so a new
    // nickname left blank gets an empty text instead of none. The notes below follow the same
    // rule.
    if (addresses != m_shownAddresses || !m_current->addresses) {
        nicknameDatabase().SetAddresses(*m_current, FromQt(addresses));
        m_shownAddresses = addresses;
    }
    const QString notes = m_notes->toPlainText();
    if (notes != m_shownNotes || !m_current->notes) {
        nicknameDatabase().SetNotes(*m_current, FromQt(notes));
        m_shownNotes = notes;
    }
}

bool NicknamesWindow::eventFilter(QObject* watched, QEvent* event) {
    // Leaving a field commits it, so a click on a button or another name finds the text already in
    // the record. The event is still passed on, because the field has to handle its own loss of
    // focus.
    if (event->type() == QEvent::FocusOut && (watched == m_addresses || watched == m_notes))
        commitEdits();
    return DocumentWindow::eventFilter(watched, event);
}

void NicknamesWindow::toggleRecipientMark(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= m_records.size() || !listIsCurrent())
        return;
    // The mark on the record and the entry in the recipient list must agree, so both change here
    // together. markChanged() is what makes saveDocument write the recipient list later, and the
    // menus showing recipients are rebuilt at once.
    Nickname& record = *m_records[static_cast<std::size_t>(row)];
    record.onRecipientList = !record.onRecipientList;
    RecipientList& recipients = recipientList();
    if (record.onRecipientList) {
        (void)recipients.Add(record.name);
    } else {
        (void)recipients.Remove(record.name, nullptr);
    }
    recipients.markChanged();
    drawItem(row);
    RebuildMenusNow();
}

// Matches by name instead of by pointer, because callers may know no more than the name. It
// changes the drawing only; the record's mark must be set before the call.
void NicknamesWindow::redrawRecord(std::string_view name) {
    for (std::size_t row = 0; row < m_records.size(); ++row) {
        if (SameNicknameName(m_records[row]->name, name))
            drawItem(static_cast<int>(row));
    }
}

void NicknamesWindow::removeNicknames() {
    if (!listIsCurrent()) {
        databaseRebuilt();
        return;
    }
    // The selection is copied first, since taking rows out of the list below would change it while
    // it is still needed.
    std::vector<bool> selected(m_records.size());
    for (std::size_t row = 0; row < m_records.size(); ++row)
        selected[row] = m_list->item(static_cast<int>(row))->isSelected();
    if (std::find(selected.begin(), selected.end(), true) == selected.end())
        return;
    // The current name, when it goes, hands over to the next one that
    // stays, or to the one before it when none after it stays.
    const int currentRow = rowOf(m_current);
    // A current record that is not selected simply stays current. Example with rows A, B, C, D and
    // B current: removing B and C passes to D, removing B, C and D passes to A, and removing all
    // four leaves null and empty fields.
    NicknamePtr next = m_current;
    if (currentRow >= 0 && selected[static_cast<std::size_t>(currentRow)]) {
        next = nullptr;
        for (std::size_t row = static_cast<std::size_t>(currentRow) + 1; row < m_records.size();
             ++row) {
            if (!selected[row]) {
                next = m_records[row];
                break;
            }
        }
        for (int row = currentRow - 1; !next && row >= 0; --row) {
            if (!selected[static_cast<std::size_t>(row)])
                next = m_records[static_cast<std::size_t>(row)];
        }
    }
    NicknameDatabase& database = nicknameDatabase();
    std::vector<NicknamePtr> kept;
    for (std::size_t row = 0; row < m_records.size(); ++row) {
        const NicknamePtr& record = m_records[row];
        if (!selected[row]) {
            kept.push_back(record);
            continue;
        }
        // The name leaves the recipient list while the record still exists; database.Remove comes
        // second because the name is read from the record.
        if (record->onRecipientList)
            (void)recipientList().Remove(record->name, &database);
        (void)database.Remove(record->name);
    }
    {
        // Signals stay off while rows and m_records disagree. Otherwise a removal could move the
        // current row and make showNickname pick the wrong record for it.
        const QSignalBlocker quiet(m_list);
        // Going from the bottom up keeps the numbers of the rows still to be tested valid.
        // takeItem hands over ownership, so the item has to be deleted here.
        for (int row = static_cast<int>(m_records.size()) - 1; row >= 0; --row) {
            if (selected[static_cast<std::size_t>(row)])
                delete m_list->takeItem(row);
        }
    }
    m_records = std::move(kept);
    // Set directly instead of through showNickname, whose commit would write the fields into a
    // record that has just been removed. The blocked selection below then only moves the
    // highlight.
    m_current = next;
    {
        const QSignalBlocker quiet(m_list);
        m_list->clearSelection();
        if (const int row = rowOf(m_current); row >= 0) {
            m_list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
            m_list->scrollToItem(m_list->item(row));
        }
    }
    // The record that is current now may never have been shown.
    if (m_current && !m_current->loaded() && m_current->addressesOffset != -1 &&
        database.LoadTexts(*m_current) < 0) {
        databaseRebuilt();
        return;
    }
    showRecordTexts();
    // This has to follow showRecordTexts, which restores the flag it found.
    setModified(true);
    updateButtons();
    RebuildMenusNow();
}

// No record is passed, and the dialog function finds this window itself and inserts the new record
// into it.
void NicknamesWindow::newNickname() {
    (void)RunNameDialog(NicknameNameDialog::Purpose::New);
}

void NicknamesWindow::renameNickname() {
    if (!m_current)
        return;
    commitEdits();
    (void)RunNameDialog(NicknameNameDialog::Purpose::Rename, m_current);
}

// Puts a record at its sorted place and makes it the current one. It serves new records as well as
// renamed ones and those whose texts were changed from outside.
void NicknamesWindow::insertRecord(const NicknamePtr& record) {
    // A record already listed is taken out first: after a rename its old place breaks the sort
    // order that upper_bound relies on, and it would otherwise appear twice.
    if (const int old = rowOf(record); old >= 0) {
        const QSignalBlocker quiet(m_list);
        delete m_list->takeItem(old);
        m_records.erase(m_records.begin() + old);
    }
    auto at = std::upper_bound(m_records.begin(), m_records.end(), record, NameLess);
    // The row number is worked out before the insertion, which makes the iterator invalid. A name
    // equal to others goes after them.
    const int row = static_cast<int>(at - m_records.begin());
    m_records.insert(at, record);
    {
        const QSignalBlocker quiet(m_list);
        m_list->insertItem(row, DisplayText(record->name));
        drawItem(row);
        m_list->clearSelection();
        m_list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
        m_list->scrollToItem(m_list->item(row));
    }
    // Typed text still belongs to the previous current record, so it is written before m_current
    // changes. The signals were blocked above, so showNickname has not done this.
    commitEdits();
    m_current = record;
    showRecordTexts();
    updateButtons();
}

// Adds the selected names, or with `expand` their addresses, to one field of a message. The
// message is the composition directly behind this window, or a new one when there is none that can
// still be edited.
void NicknamesWindow::addNicknamesToMessage(Field field, bool expand) {
    if (!m_current || !listIsCurrent())
        return;
    commitEdits();
    CompositionWindow* target = qobject_cast<CompositionWindow*>(WindowBehind(this));
    if (target) {
        SummaryPtr summary = target->summary();
        // States compare by number here: Sent and those after it are refused, so the order of
        // MessageState matters. A window without a summary is passed over too.
        if (!summary || static_cast<std::uint16_t>(summary->state) >=
                            static_cast<std::uint16_t>(MessageState::Sent))
            target = nullptr;
    }
    // The names are taken before a new window comes in front.
    const std::vector<NicknamePtr> selected = selectedRecords();
    if (!target)
        target = OpenNewComposition({});
    if (!target)
        return;
    Composition& composition = target->composition();
    std::string text = composition.field(field);
    const std::string before = text;
    // A comma left at the end by the user would double with the separator: "ann," plus bob becomes
    // "ann, bob".
    if (!text.empty() && text.back() == ',')
        text.pop_back();
    for (const NicknamePtr& record : selected) {
        std::string added = record->name;
        if (expand) {
            std::optional<std::string> expanded = ExpandNicknames(record->name, nicknameDatabase());
            // A name that cannot be expanded is left out, and the others are still added.
            if (!expanded)
                continue;
            added = std::move(*expanded);
        }
        if (added.empty())
            continue;
        // The separator depends on the text so far, not on the loop count, so an empty field
        // receives "ann, bob" without a leading comma.
        if (HasContent(text))
            text += ", ";
        text += added;
    }
    // An unchanged field leaves the message unmodified, but its window still comes to the front
    // below.
    if (text != before) {
        composition.field(field) = text;
        composition.changed = true;
        target->refresh();
        target->setModified(true);
    }
    if (MainWindow* main = CurrentMainWindow())
        main->bringToFront(target);
}

bool NicknamesWindow::saveDocument() {
    if (!listIsCurrent()) {
        databaseRebuilt();
        return false;
    }
    commitEdits();
    // Save is given the records in the window's sorted order. A negative result keeps the modified
    // flag, so the user is asked again on closing.
    if (nicknameDatabase().Save(m_records) < 0) {
        // A record that could not be read rebuilt the database.
        if (!listIsCurrent())
            databaseRebuilt();
        return false;
    }
    setModified(false);
    // The recipient list has a file of its own and is written after the nicknames were saved, and
    // only if something marked it changed.
    if (recipientList().changed())
        (void)recipientList().Save(nicknameDatabase().pathOf(NicknameFile::Recipients));
    return true;
}

// Decides whether the window may close. Answer 3 saves and refuses the close if saving fails, 2
// discards, and any other answer keeps the window open. An unmodified window is not asked about.
bool NicknamesWindow::queryClose() {
    bool keep = false;
    if (modified() && listIsCurrent()) {
        // Committing before the question means a save covers text typed a moment ago.
        commitEdits();
        switch (AskSaveChanges(GetString(Str::Nicknames))) {
            case 3:
                if (!saveDocument())
                    return false;
                keep = true;
                break;
            case 2:
                break;
            default:
                return false;
        }
    }
    // Edits go straight into the records in memory, so not saving is not enough to discard them;
    // the database must drop them and read its index again. The same happens when nothing was
    // modified.
    if (!keep) {
        // What was not saved vanishes: the list is read from the index again.
        NicknameDatabase& database = nicknameDatabase();
        database.Unload();
        (void)database.LoadIndex();
    }
    return true;
}

NicknamesWindow* FindNicknamesWindow() {
    return OpenWindow().data();
}

// At most one Nicknames window exists: an open one is restored if minimized and brought forward.
// Null means that the index could not be loaded.
NicknamesWindow* OpenNicknamesWindow() {
    MainWindow* main = CurrentMainWindow();
    if (NicknamesWindow* open = OpenWindow().data()) {
        if (QWidget* frame = open->parentWidget(); frame && frame->isMinimized())
            frame->showNormal();
        if (main)
            main->bringToFront(open);
        return open;
    }
    // The index must be loaded before the window is built, because the constructor takes the
    // generation and the list of names from the database.
    if (nicknameDatabase().LoadIndex() < 0)
        return nullptr;
    auto* window = new NicknamesWindow;
    OpenWindow() = window;
    if (!main) {
        window->show();
        return window;
    }
    // The main window puts the frame where NicknamesWindowPosition says and
    // keeps the rectangle there.
    main->addDocumentWindow(window);
    window->list()->setFocus();
    return window;
}

// ---- The name dialog -----------------------------------------------------------

NicknameNameDialog::NicknameNameDialog(Purpose purpose, const std::string& name,
                                       bool onRecipientList, QWidget* parent)
    : QDialog(parent), m_purpose(purpose) {
    setWindowTitle(
        QtString(Id(purpose == Purpose::Rename ? Str::RenameNickname : Str::NewNickname)));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(QtString(Id(Str::WhatDoYouWishTo)), this);
    m_name = new QLineEdit(this);
    // The limit applies to typing and also to the name filled in below.
    m_name->setMaxLength(kNameLength);
    m_name->setText(DisplayText(name));
    m_name->selectAll();
    prompt->setBuddy(m_name);
    layout->addWidget(prompt);
    layout->addWidget(m_name);
    m_recipient = new QCheckBox(QtString(Id(Str::NicknamePutOnRecipientList)), this);
    m_recipient->setChecked(onRecipientList);
    layout->addWidget(m_recipient);
    auto* box = new QDialogButtonBox(this);
    m_ok = box->addButton(QtString(Id(Str::OK)), QDialogButtonBox::AcceptRole);
    m_cancel = box->addButton(QtString(Id(Str::Cancel)), QDialogButtonBox::RejectRole);
    m_ok->setDefault(true);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    m_name->setFocus();
}

void NicknameNameDialog::accept() {
    // The checks run from cheap to costly and each failure leaves the dialog open. front() and
    // back() are used only after the test for an empty name. Commas are refused because
    // MakeNickname joins names with them.
    const std::string name = FromQt(m_name->text());
    if (!name.empty() &&
        (name.front() == ' ' || name.back() == ' ' || name.find(',') != std::string::npos)) {
        (void)ErrorAlert(GetString(Str::NicknamesCannotContainLeadingOr));
        return;
    }
    if (name.empty()) {
        (void)ErrorAlert(GetString(Str::NoNicknameSelectedToModify));
        return;
    }
    // Both results are set anew at each attempt, so an earlier refused name leaves nothing behind.
    m_existing = nicknameDatabase().Find(name);
    m_addToExisting = false;
    // New and Rename refuse a name that exists, so after acceptance existing() can be set for Make
    // alone. Answer 1 replaces the old addresses, 2 adds to them, and any other returns to the
    // field for a different name.
    if (m_existing) {
        if (m_purpose != Purpose::Make) {
            (void)ErrorAlert(GetString(Str::ANicknameByThisName));
            return;
        }
        const int answer = Alert(
            FormatString(Str::NicknameExistsQuestion, m_existing->name.c_str()),
            GetString(Str::ReplaceIt), GetString(Str::AddToIt), GetString(Str::DifferentName));
        if (answer != 1 && answer != 2)
            return;
        m_addToExisting = answer == 2;
    }
    QDialog::accept();
}

// Runs the dialog and carries out the naming in the database, the recipient list and, if open, the
// window. An empty choice means cancelled or failed. Saving is not done here: an open window
// becomes modified, and MakeNickname saves when there is none.
NameChoice RunNameDialog(NicknameNameDialog::Purpose purpose, NicknamePtr renamed) {
    using Purpose = NicknameNameDialog::Purpose;
    NicknameDatabase& database = nicknameDatabase();
    if (database.LoadIndex() < 0)
        return {};
    NicknamesWindow* window = FindNicknamesWindow();
    if (purpose == Purpose::Rename && !renamed)
        return {};
    const bool creating = purpose != Purpose::Rename;
    NicknameNameDialog dialog(
        purpose, renamed ? renamed->name : std::string(), renamed && renamed->onRecipientList,
        CurrentMainWindow() ? static_cast<QWidget*>(CurrentMainWindow()) : window);
    const int result = dialog.exec();
    // A new nickname needs addresses next, so the cursor goes there; after a rename the focus is
    // left alone.
    auto focusAddresses = [&] {
        if (creating && window)
            window->addressesField()->setFocus();
    };
    if (result != QDialog::Accepted) {
        focusAddresses();
        return {};
    }
    const std::string name = FromQt(dialog.nameField()->text());
    const bool mark = dialog.recipientBox()->isChecked();
    RecipientList& recipients = recipientList();
    bool rebuild = false;
    NameChoice choice;

    // No record is created or inserted on this path; the caller writes the addresses. The box can
    // put the name on the recipient list, but leaving it unticked does not take the name off.
    if (NicknamePtr existing = dialog.existing()) {
        // Make Nickname on a name that exists: that record takes the addresses.
        if (!existing->onRecipientList && mark) {
            (void)recipients.Add(existing->name);
            existing->onRecipientList = true;
            recipients.markChanged();
            if (window)
                window->redrawRecord(existing->name);
            RebuildMenusNow();
        }
        focusAddresses();
        return {existing, dialog.addToExisting()};
    }

    // The flag survives insertRecord below, because showRecordTexts puts back the state it finds.
    if (window)
        window->setModified(true);
    if (mark) {
        (void)recipients.Add(name);
        rebuild = true;
    }
    if (purpose == Purpose::Rename) {
        // This must come before database.Rename, while the record still has the old name under
        // which the recipient list knows it.
        if (recipients.contains(renamed->name) && recipients.Remove(renamed->name, nullptr) == 1)
            rebuild = true;
        (void)database.Rename(*renamed, name);
        choice.record = renamed;
    } else {
        choice.record = database.Add(name);
        if (!choice.record) {
            focusAddresses();
            return {};
        }
    }
    // Brings the record's mark in line with the box before insertRecord draws the row from it.
    if (choice.record->onRecipientList != mark) {
        choice.record->onRecipientList = mark;
        recipients.markChanged();
    }
    if (window)
        window->insertRecord(choice.record);
    if (rebuild)
        RebuildMenusNow();
    focusAddresses();
    return choice;
}

// ---- Make Nickname ---------------------------------------------------------------

namespace {

// "To:", "From:" and "Cc:" of a message text, in that order.
void AppendMessageAddresses(std::vector<std::string>& texts, std::string_view message) {
    // A header that the message lacks adds nothing, so one message gives between zero and three
    // texts.
    for (Str label : {Str::To, Str::From, Str::Cc}) {
        if (std::optional<std::string> value = HeaderValue(GetString(label), message))
            texts.push_back(std::move(*value));
    }
}

}  // namespace

// Builds a nickname from what the front window shows: selected names, selected messages, the
// message being read or the one being written. With another window in front, or none, the dialog
// still runs and the collected addresses are simply empty of texts.
void MakeNickname() {
    NicknameDatabase& database = nicknameDatabase();
    if (database.LoadIndex() < 0)
        return;
    MainWindow* main = CurrentMainWindow();
    DocumentWindow* front = main ? main->frontWindow() : nullptr;
    NicknamesWindow* window = FindNicknamesWindow();
    std::vector<std::string> texts;
    if (window && front == window) {
        // The selected names become one text such as "ann,bob", so the new nickname refers to the
        // existing ones. With nothing selected this is a single empty text.
        std::string names;
        for (const NicknamePtr& record : window->selectedRecords()) {
            if (!names.empty())
                names += ',';
            names += record->name;
        }
        texts.push_back(std::move(names));
    }
    // The addresses are gathered before the dialog: a window behind it may
    // change or go meanwhile.
    if (auto* list = qobject_cast<MailboxWindow*>(front)) {
        if (MailboxPtr mailbox = list->mailbox()) {
            // The loop runs over a copy of the list, so it stays valid if the mailbox's own list
            // changes while texts are loaded. A message whose text cannot be loaded is skipped.
            for (const SummaryPtr& summary : std::vector<SummaryPtr>(mailbox->summaries)) {
                if (!summary->selected)
                    continue;
                if (std::optional<std::string> text =
                        LoadMessageText(*summary, HeaderMode::AllHeaders))
                    AppendMessageAddresses(texts, *text);
            }
        }
    } else if (auto* reading = qobject_cast<ReadingWindow*>(front)) {
        if (SummaryPtr summary = reading->summary()) {
            if (std::optional<std::string> text = LoadMessageText(*summary, HeaderMode::AllHeaders))
                AppendMessageAddresses(texts, *text);
        }
    } else if (auto* composition = qobject_cast<CompositionWindow*>(front)) {
        // A composition is read from its fields, not from a message text, and unlike the other
        // cases it also gives the Bcc addresses.
        const Composition& fields = composition->composition();
        for (Field field : {Field::To, Field::From, Field::Cc, Field::Bcc})
            texts.push_back(fields.field(field));
    }

    NameChoice choice = RunNameDialog(NicknameNameDialog::Purpose::Make);
    if (!choice.record)
        return;
    if (window) {
        // The dialog may have led to a rebuild of the database, after which the window's records
        // must not be written.
        if (!window->listIsCurrent())
            return;
        // This must come before the addresses are set. If the chosen record is the one shown, its
        // typed text is stored now; left until insertRecord, the commit there would overwrite the
        // new addresses with the fields.
        window->commitEdits();
    }
    std::string addresses = AddressesForNewNickname(texts);
    if (choice.addToExisting) {
        // The old texts are read first, or the test below would find no addresses and they would
        // be replaced instead of extended.
        if (!choice.record->loaded() && database.LoadTexts(*choice.record) < 0) {
            (void)ErrorAlert(GetString(Str::ErrorReadingNicknameNicknameDatabase));
            return;
        }
        // Old addresses come first: "a" and a new "b" give "a", a line break and "b". When the
        // record has none, no empty line is put in front.
        if (choice.record->addresses && !choice.record->addresses->empty())
            addresses = *choice.record->addresses + "\r\n" + addresses;
    }
    database.SetAddresses(*choice.record, addresses);
    if (!choice.record->notes)
        database.SetNotes(*choice.record, {});
    // With the window open the change waits there, unsaved, like any other edit. Without one
    // nothing would save it later, so the database is written at once.
    if (window) {
        window->insertRecord(choice.record);
        window->setModified(true);
    } else {
        (void)database.Save();
    }
}

void InstallNicknamesWindow() {
    RegisterCommand(Command::Nicknames, [](bool, int) { (void)OpenNicknamesWindow(); });
    RegisterCommand(Command::MakeNickname, [](bool, int) { MakeNickname(); });
    AppHooks& app = appHooks();
    // The capture copies the hook installed so far before the new one replaces it, and calls it
    // first, so earlier hooks go on working. Each call of this function adds one more link to that
    // chain.
    app.rebuildRecipientMenus = [previous = app.rebuildRecipientMenus] {
        if (previous)
            previous();
        // A name taken off the list elsewhere loses its check mark here.
        if (NicknamesWindow* window = FindNicknamesWindow()) {
            // The rows are drawn again from the marks on the records; no record or selection
            // changes.
            for (const NicknamePtr& record : window->records())
                window->redrawRecord(record->name);
        }
    };
}

}  // namespace nollex::ui
