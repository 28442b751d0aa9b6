/*
 * Asks when a message is to be sent: right now, with the next queued messages, on or after a given
 * time, or not at all. Four radio buttons hold the answer, and the date and time fields matter
 * only to the third. Focusing or changing one of those fields selects that third choice by itself.
 * After the dialog is accepted, the caller reads choice() and, where it applies, chosenTime().
 * accept() checks the time first and can keep the dialog open.
 */
#include "ui/change_queueing_dialog.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "core/app.h"
#include "core/strings.h"
#include "store/dates.h"
#include "ui/qt_text.h"

namespace nollex::ui {

namespace {

// The user's short date order for the date field. The year always has four
// digits there, so a typed year is never read in the wrong century.
QString DateFormat(const RegionalFormat& format) {
    QString out;
    const std::string& pattern = format.shortDate;
    // Walks the pattern in runs of one letter, so "M/d/yy" becomes M'/'d'/'yyyy: the run lengths
    // of month and day are kept up to two, and the year is widened.
    for (std::size_t i = 0; i < pattern.size();) {
        // Setting bit 0x20 folds ASCII capitals to small letters, so "MM" and "mm" both count as
        // the month.
        char c = static_cast<char>(pattern[i] | 0x20);
        std::size_t run = 1;
        while (i + run < pattern.size() && static_cast<char>(pattern[i + run] | 0x20) == c)
            ++run;
        if (c == 'm') {
            out += run >= 2 ? QStringLiteral("MM") : QStringLiteral("M");
        } else if (c == 'd') {
            out += run >= 2 ? QStringLiteral("dd") : QStringLiteral("d");
        } else if (c == 'y') {
            out += QStringLiteral("yyyy");
        } else {
            // A separator: quoted, so no letter of it is read as a field.
            QString literal = ToQt(pattern.substr(i, run));
            // Inside a quoted part of a Qt format, two apostrophes stand for one.
            literal.replace(QLatin1Char('\''), QStringLiteral("''"));
            out += QLatin1Char('\'') + literal + QLatin1Char('\'');
        }
        i += run;
    }
    return out.isEmpty() ? QStringLiteral("M/d/yyyy") : out;
}

// The separator is quoted as in DateFormat. With ":" the result is HH':'mm on a 24-hour clock and
// hh':'mm AP otherwise, where AP makes Qt read hh as a 12-hour value.
QString TimeFormat(const RegionalFormat& format) {
    QString separator = ToQt(format.timeSeparator);
    separator.replace(QLatin1Char('\''), QStringLiteral("''"));
    QString quoted = QLatin1Char('\'') + separator + QLatin1Char('\'');
    return format.clock24 ? QStringLiteral("HH") + quoted + QStringLiteral("mm")
                          : QStringLiteral("hh") + quoted + QStringLiteral("mm AP");
}

}  // namespace

ChangeQueueingDialog::ChangeQueueingDialog(std::int64_t initialTime, QueueChoice preselected,
                                           QWidget* parent)
    : QDialog(parent),
      m_openedAt(Now()),
      m_rightNow(new QRadioButton(QtString(Id(Str::RightNow)), this)),
      m_nextTime(new QRadioButton(QtString(Id(Str::NextTimeQueuedMessagesAre)), this)),
      m_onOrAfter(new QRadioButton(QtString(Id(Str::OnOrAfter)), this)),
      m_dontSend(new QRadioButton(QtString(Id(Str::DonTSend2312)), this)),
      m_time(new QTimeEdit(this)),
      m_date(new QDateEdit(this)) {
    setWindowTitle(QtString(Id(Str::ChangeQueueing)));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* group = new QButtonGroup(this);
    for (QRadioButton* button : {m_rightNow, m_nextTime, m_onOrAfter, m_dontSend})
        group->addButton(button);

    const RegionalFormat& regional = CurrentRegionalFormat();
    // Converts to local time, which is what the two fields show and what chosenTime() converts
    // back from.
    QDateTime start = QDateTime::fromSecsSinceEpoch(initialTime);
    m_time->setDisplayFormat(TimeFormat(regional));
    m_time->setTime(start.time());
    m_date->setDisplayFormat(DateFormat(regional));
    m_date->setCalendarPopup(true);
    m_date->setDate(start.date());
    for (QWidget* field : {static_cast<QWidget*>(m_time), static_cast<QWidget*>(m_date)}) {
        // Editors have no signal for gaining focus, so eventFilter() watches for it.
        field->installEventFilter(this);
    }
    // Changing a field by the mouse wheel or its arrows counts as entering it.
    connect(m_time, &QTimeEdit::timeChanged, this, [this] { m_onOrAfter->setChecked(true); });
    connect(m_date, &QDateEdit::dateChanged, this, [this] { m_onOrAfter->setChecked(true); });

    auto* timeLabel = new QLabel(QtString(Id(Str::Time)), this);
    timeLabel->setBuddy(m_time);
    auto* dateLabel = new QLabel(QtString(Id(Str::Date)), this);
    dateLabel->setBuddy(m_date);

    auto* when = new QGridLayout;
    when->setContentsMargins(24, 0, 0, 0);
    when->addWidget(timeLabel, 0, 0);
    when->addWidget(m_time, 0, 1);
    when->addWidget(dateLabel, 1, 0);
    when->addWidget(m_date, 1, 1);
    when->setColumnStretch(2, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QtString(Id(Str::OK)), QDialogButtonBox::AcceptRole);
    buttons->addButton(QtString(Id(Str::Cancel)), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ChangeQueueingDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ChangeQueueingDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QtString(Id(Str::SendMessage)), this));
    layout->addWidget(m_rightNow);
    layout->addWidget(m_nextTime);
    layout->addWidget(m_onOrAfter);
    layout->addLayout(when);
    layout->addWidget(m_dontSend);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Set last: the fields' change signals above must not override it.
    choiceButton(preselected)->setChecked(true);
    // Focus goes to the chosen button because focus in a date or time field would switch the
    // choice to m_onOrAfter.
    choiceButton(preselected)->setFocus();
}

QRadioButton* ChangeQueueingDialog::choiceButton(QueueChoice choice) const {
    switch (choice) {
        case QueueChoice::RightNow:
            return m_rightNow;
        case QueueChoice::NextTime:
            return m_nextTime;
        case QueueChoice::OnOrAfter:
            return m_onOrAfter;
        case QueueChoice::DontSend:
            return m_dontSend;
    }
    // Reached only by a value outside the enum; choice() falls back to the same answer.
    return m_nextTime;
}

// Tests three buttons and takes NextTime for what is left, so there is an answer even if none is
// checked.
QueueChoice ChangeQueueingDialog::choice() const {
    if (m_rightNow->isChecked())
        return QueueChoice::RightNow;
    if (m_onOrAfter->isChecked())
        return QueueChoice::OnOrAfter;
    if (m_dontSend->isChecked())
        return QueueChoice::DontSend;
    return QueueChoice::NextTime;
}

// Joins the two fields as local time and drops the seconds. A starting time of 10:15:42 is shown
// as 10:15 and comes back as 10:15:00.
std::int64_t ChangeQueueingDialog::chosenTime() const {
    QTime time = m_time->time();
    return QDateTime(m_date->date(), QTime(time.hour(), time.minute())).toSecsSinceEpoch();
}

void ChangeQueueingDialog::accept() {
    // A time in the past is refused with an alert and the dialog stays open.
    if (choice() == QueueChoice::OnOrAfter && !AcceptQueueTime(chosenTime(), m_openedAt)) {
        m_time->setFocus();
        return;
    }
    QDialog::accept();
}

// Only watches: the event goes on to the base class, so the field still receives its focus as
// usual.
bool ChangeQueueingDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && (watched == m_time || watched == m_date))
        m_onOrAfter->setChecked(true);
    return QDialog::eventFilter(watched, event);
}

}  // namespace nollex::ui
