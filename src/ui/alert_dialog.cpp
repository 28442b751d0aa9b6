/*
 * Shows a message above a row of buttons and reports the outcome as a button number counted from
 * 1. The constructor builds the widgets, derives the size from AlertCellSize and the wrapped text,
 * and sets the dismiss timer's interval without starting it. run() starts that timer, waits in
 * exec() and stops it again. Clicks, Escape, the close box and the timer all end the dialog
 * through done() with a button number, which exec() then hands back to run().
 */
#include "ui/alert_dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "core/strings.h"
#include "ui/dialog_frame.h"
#include "ui/qt_text.h"

namespace nollex::ui {

namespace {

// Characters, not bytes: a UTF-8 continuation byte does not start one.
int CharacterCount(std::string_view line) {
    // A byte of the form 10xxxxxx is passed over: é is C3 A9, and A9 & C0 is 80, so the two bytes
    // count as one character.
    return static_cast<int>(std::count_if(line.begin(), line.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

// Empty pieces are kept, so "a\r\nb\n" gives "a", "b" and "", and an empty message gives one empty
// line. A CR anywhere but at the end of a line stays in it.
std::vector<std::string> AlertLines(std::string_view message) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = message.find('\n', start);
        std::string_view line = message.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return lines;
}

CellSize AlertCellSize(std::string_view message, int buttonCount) {
    std::vector<std::string> lines = AlertLines(message);
    int longest = 0;
    for (const std::string& line : lines)
        longest = std::max(longest, CharacterCount(line));
    CellSize size;
    // A longest line of 30 gives 32 + 12 = 44, raised to 48; one of 100 is held at 66 + 12 = 78.
    // Three lines need 7 rows and get 8.
    size.columns = std::max(std::min(longest + 2, 66) + 12, 48);
    size.rows = std::max(static_cast<int>(lines.size()) + 4, 8) + (buttonCount >= 4 ? 1 : 0);
    return size;
}

AlertDialog::AlertDialog(const AlertRequest& request, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QtString(Id(Str::Nollex)));
    setModal(true);

    auto* icon = new QLabel(this);
    QStyle::StandardPixmap picture =
        request.question ? QStyle::SP_MessageBoxQuestion : QStyle::SP_MessageBoxWarning;
    int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(picture, nullptr, this).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    // Plain text: a message quoting a hostile server reply must not render markup.
    auto* text = new QLabel(this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setText(ToQt(request.message));

    // A message longer than the screen scrolls; it is never cut.
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidget(text);

    auto* body = new QHBoxLayout;
    body->addWidget(icon, 0);
    body->addWidget(scroller, 1);

    // Buttons all as wide as the widest label, at least six average characters.
    std::vector<std::string> labels = request.labels;
    // There must be at least one button, because front() is called on the list below.
    if (labels.empty())
        labels.emplace_back(StringText(Id(Str::OK)));
    int width = fontMetrics().averageCharWidth() * 6;
    for (const std::string& label : labels) {
        auto* button = new QPushButton(ToQt(label), this);
        button->setAutoDefault(false);
        width = std::max(width, button->sizeHint().width());
        m_buttons.push_back(button);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        QPushButton* button = m_buttons[i];
        button->setFixedWidth(width);
        // Counted from 1, since QDialog's own result for a rejected dialog is 0.
        int result = static_cast<int>(i) + 1;
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        row->addWidget(button);
        row->addStretch(1);
    }
    m_buttons.front()->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(row, 0);

    m_escapeButton = request.escapeButton;
    // 0 means that Escape has no button; a number outside the row is treated the same way.
    if (m_escapeButton < 0 || m_escapeButton > static_cast<int>(m_buttons.size())) {
        m_escapeButton = 0;
    }

    m_cells = AlertCellSize(request.message, static_cast<int>(m_buttons.size()));
    QFontMetrics metrics = fontMetrics();
    QSize wanted(m_cells.columns * metrics.averageCharWidth(), m_cells.rows * metrics.height());
    // The rule gives the size; a message that wraps, or wide buttons, may
    // need more, up to most of the screen.
    QMargins margins = layout->contentsMargins();
    // No layout has run yet, so the label's width is estimated here, with room left for a scroll
    // bar. The height of wrapped text depends on it.
    int textWidth = wanted.width() - margins.left() - margins.right() - iconSize - body->spacing() -
                    scroller->verticalScrollBar()->sizeHint().width();
    int textHeight = text->heightForWidth(std::max(textWidth, 1));
    QScreen* screen = QGuiApplication::primaryScreen();
    int tallest = screen ? screen->availableGeometry().height() * 3 / 4 : 600;
    // Feeds the text height into the layout's minimum size, which is read next. Beyond three
    // quarters of the screen the text scrolls instead.
    scroller->setMinimumHeight(std::clamp(textHeight, 0, tallest));
    QSize size = wanted.expandedTo(layout->totalMinimumSize());
    if (screen) {
        size.setHeight(std::min(size.height(), screen->availableGeometry().height() * 9 / 10));
    }
    // The layout's minimum is applied again after the nine-tenths cap and wins over it.
    resize(size.expandedTo(layout->totalMinimumSize()));

    if (request.autoDismissSeconds > 0) {
        m_autoDismiss.setSingleShot(true);
        m_autoDismiss.setInterval(request.autoDismissSeconds * 1000);
        connect(&m_autoDismiss, &QTimer::timeout, this, [this] { done(1); });
    }
    FrameDialog(*this);
}

int AlertDialog::run() {
    // A QTimer's interval is 0 until set, so this holds only when the request gave a time limit.
    // The seconds count from here, not from construction.
    if (m_autoDismiss.interval() > 0)
        m_autoDismiss.start();
    int result = exec();
    m_autoDismiss.stop();
    // exec() can return 0 when the dialog is hidden without done(); that counts as button 1 too.
    return result >= 1 ? result : 1;
}

void AlertDialog::keyPressEvent(QKeyEvent* event) {
    // Plain Escape is caught before QDialog sees it, because QDialog would call reject() and so
    // report button 1.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // With several buttons and none of them Cancel, Escape does nothing.
        if (m_escapeButton > 0)
            done(m_escapeButton);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AlertDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // frameGeometry() includes the title bar and borders, and move() places that same outer
        // frame.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void AlertDialog::reject() {
    done(1);
}

}  // namespace nollex::ui
