#include "ui/progress_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "core/strings.h"
#include "ui/qt_text.h"

namespace nollex::ui {

ProgressWindow::ProgressWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      m_text(new QLabel(this)),
      m_bar(new QProgressBar(this)) {
    setWindowTitle(QtString(Id(Str::Progress)));
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_text->setTextFormat(Qt::PlainText);
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(std::max(8, fontMetrics().height() / 2));
    m_bar->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);

    // About 600 pixels wide, just high enough for the text and the bar, near the centre.
    resize(600, std::max(33, layout->totalMinimumSize().height()));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void ProgressWindow::setView(const ProgressView& view) {
    m_text->setText(ToQt(view.text));
    if (view.percent < 0) {
        m_bar->hide();
    } else {
        m_bar->setValue(std::min(view.percent, 100));
        m_bar->show();
    }
    // The caller may be busy for a while before it pumps again: draw now.
    if (isVisible())
        repaint();
}

QString ProgressWindow::text() const {
    return m_text->text();
}
bool ProgressWindow::barShown() const {
    return !m_bar->isHidden();
}
int ProgressWindow::barValue() const {
    return m_bar->value();
}

}  // namespace nollex::ui
