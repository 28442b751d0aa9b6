#include "ui/progress_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "core/strings.h"
#include "ui/qt_text.h"

namespace nollex::ui {

ProgressWindow::ProgressWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      m_text(new QLabel(this)),
      m_bar(new QProgressBar(this)),
      m_stop(new QPushButton(QtString(Id(Str::StopButton)), this)) {
    setWindowTitle(QtString(Id(Str::Progress)));
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setMinimumHeight(fontMetrics().height());
    // A bar of the style's own height; until a total is known it only moves.
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_stop->setToolTip(QtString(Id(Str::StopTip)));
    m_stop->setFocusPolicy(Qt::NoFocus);
    m_stop->setAutoDefault(false);
    connect(m_stop, &QPushButton::clicked, this, [this] { emit stopRequested(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);
    layout->addWidget(m_text);
    auto* row = new QHBoxLayout;
    row->addWidget(m_bar, 1);
    row->addWidget(m_stop);
    layout->addLayout(row);

    // About 600 pixels wide, high enough for the text, the bar and the button, near the centre.
    resize(600, std::max(33, layout->totalMinimumSize().height()));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void ProgressWindow::setView(const ProgressView& view) {
    m_text->setText(ToQt(view.text));
    m_counting = view.percent >= 0;
    if (!m_counting) {
        m_bar->setRange(0, 0);
        m_bar->setTextVisible(false);
    } else {
        m_bar->setRange(0, 100);
        m_bar->setValue(std::min(view.percent, 100));
        m_bar->setTextVisible(true);
    }
    // The caller may be busy for a while before it pumps again: draw now.
    if (isVisible())
        repaint();
}

QString ProgressWindow::text() const {
    return m_text->text();
}
bool ProgressWindow::barShown() const {
    return m_counting;
}
int ProgressWindow::barValue() const {
    return m_bar->value();
}

}  // namespace nollex::ui
