#pragma once
// The Change Queueing dialog: when an outgoing message is to be sent. Four
// mutually exclusive choices (right now, the next time queued messages are
// sent, on or after a time and date, not at all); the time and date fields
// start at the message's send-at time, and entering either of them selects
// the on-or-after choice. OK with a time more than a minute before the
// dialog opened explains why it cannot be done and keeps the dialog open.

#include <QDialog>
#include <cstdint>

#include "message/composition.h"

class QDateEdit;
class QRadioButton;
class QTimeEdit;

namespace nollex::ui {

class ChangeQueueingDialog : public QDialog {
    Q_OBJECT
public:
    // `initialTime`: where the time and date fields start (seconds);
    // `preselected`: the choice checked at first.
    ChangeQueueingDialog(std::int64_t initialTime, QueueChoice preselected,
                         QWidget* parent = nullptr);

    [[nodiscard]] QueueChoice choice() const;
    // The local time and date of the fields, in seconds.
    [[nodiscard]] std::int64_t chosenTime() const;
    // When the dialog opened, by the program's clock.
    [[nodiscard]] std::int64_t openedAt() const { return m_openedAt; }

    [[nodiscard]] QRadioButton* choiceButton(QueueChoice choice) const;
    [[nodiscard]] QTimeEdit* timeField() const { return m_time; }
    [[nodiscard]] QDateEdit* dateField() const { return m_date; }

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::int64_t m_openedAt;
    QRadioButton* m_rightNow;
    QRadioButton* m_nextTime;
    QRadioButton* m_onOrAfter;
    QRadioButton* m_dontSend;
    QTimeEdit* m_time;
    QDateEdit* m_date;
};

}  // namespace nollex::ui
