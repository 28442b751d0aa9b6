#pragma once
// The single progress window: a text above a bar. It is not modal, so the
// Escape key still reaches the event pump of the operation it reports on.

#include <QWidget>

#include "core/front_end.h"

class QLabel;
class QProgressBar;

namespace nollex::ui {

class ProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWindow(QWidget* parent = nullptr);

    // Shows the text and, for percent 0..100, the bar; percent < 0 hides the bar.
    void setView(const ProgressView& view);

    [[nodiscard]] QString text() const;
    [[nodiscard]] bool barShown() const;
    [[nodiscard]] int barValue() const;

private:
    QLabel* m_text;
    QProgressBar* m_bar;
};

}  // namespace nollex::ui
