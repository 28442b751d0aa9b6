#pragma once
// The single progress window: a text above a bar, and a Stop button that
// does what the Escape key does. It is not modal, so the Escape key still
// reaches the event pump of the operation it reports on.

#include <QWidget>

#include "core/front_end.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace nollex::ui {

class ProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWindow(QWidget* parent = nullptr);

    // Shows the text and, for percent 0..100, the bar; percent < 0 shows a
    // bar that only says the work goes on.
    void setView(const ProgressView& view);

    [[nodiscard]] QString text() const;
    [[nodiscard]] bool barShown() const;
    [[nodiscard]] int barValue() const;
    [[nodiscard]] QPushButton* stopButton() const { return m_stop; }

signals:
    void stopRequested();

private:
    QLabel* m_text;
    QProgressBar* m_bar;
    QPushButton* m_stop;
    bool m_counting = false;  // the bar shows a percentage
};

}  // namespace nollex::ui
