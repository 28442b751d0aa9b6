#include "ui/print_layout.h"

#include <QFontMetrics>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <utility>

namespace nollex::ui {

namespace {

constexpr int kTabWidth = 8;

bool IsLineEnd(QChar c) {
    return c == u'\r' || c == u'\n' || c == QChar(0);
}

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

int FontPixels(int points, int dotsPerInch) {
    if (points <= 0)
        points = 12;
    // Pixels of the font's height on the device; a font cannot be smaller than a unit.
    return std::max(1, static_cast<int>(static_cast<long long>(points) * dotsPerInch / 72));
}

}  // namespace

bool PageRange::contains(int page) const {
    if (page < from || page > to)
        return false;
    if (pieces.empty())
        return true;
    for (const auto& [first, last] : pieces) {
        if (page >= first && page <= last)
            return true;
    }
    return false;
}

PageLayout ComputePageLayout(const QPagedPaintDevice& device, const QString& face, int points) {
    PageLayout layout;
    const int px = std::max(1, device.logicalDpiX());
    const int py = std::max(1, device.logicalDpiY());
    const int width = std::max(1, device.width());
    const int height = std::max(1, device.height());

    layout.normal = QFont(face);
    // Mail is written for a fixed pitch: a face the system has not got is
    // replaced by a fixed-pitch one, so columns and quoted text stay aligned.
    layout.normal.setStyleHint(QFont::TypeWriter);
    layout.normal.setPixelSize(FontPixels(points, py));
    layout.normal.setWeight(QFont::Normal);
    layout.bold = layout.normal;
    layout.bold.setWeight(QFont::Bold);
    // The metrics of the device the text is drawn on, not of the screen.
    QFontMetrics normal(layout.normal, &const_cast<QPagedPaintDevice&>(device));
    QFontMetrics bold(layout.bold, &const_cast<QPagedPaintDevice&>(device));
    layout.lineHeight = std::max(1, normal.height());
    const int boxHeight = std::max(1, bold.height() * 3 / 2);
    layout.inset = std::max(1, px / 4);
    // One unit of a 1200-dot printer is a line too fine to see.
    layout.penWidth = std::max(1, px / 150);

    // Half an inch of margin on every side. A paper too small for that
    // (under two inches) keeps a quarter of itself for each margin instead,
    // so that the text still lands on the paper; what is too narrow even
    // then gets boxes one unit wide and one character to a line.
    const int marginX = std::min(px / 2, width / 4);
    const int marginY = std::min(py / 2, height / 4);
    const int left = marginX;
    const int right = std::max(left + 1, width - marginX);
    const int headerTop = marginY;
    const int headerBottom = headerTop + boxHeight;
    layout.headerBox = QRect(QPoint(left, headerTop), QPoint(right, headerBottom));
    const int bodyTop = headerBottom + 1;
    // The footer goes below at least one line of text, even when the paper
    // is too short for that: otherwise no text could ever be placed.
    const int footerBottom = std::max(height - marginY, bodyTop + layout.lineHeight + boxHeight);
    const int footerTop = footerBottom - boxHeight;
    layout.footerBox = QRect(QPoint(left, footerTop), QPoint(right, footerBottom));
    const int bodyBottom = footerTop - ((footerTop - bodyTop) % layout.lineHeight);
    layout.bodyBox = QRect(QPoint(left, bodyTop), QPoint(right, bodyBottom));
    return layout;
}

PagePrinter::PagePrinter(QPagedPaintDevice& device, QPainter& painter, PageLayout layout,
                         PageRange range, PageHooks hooks)
    : m_device(device),
      m_painter(painter),
      m_layout(std::move(layout)),
      m_range(std::move(range)),
      m_hooks(std::move(hooks)) {
    m_range.from = std::max(1, m_range.from);
    m_range.to = std::max(m_range.from, m_range.to);
    m_x = bodyLeft();
    m_y = m_layout.bodyBox.top();
}

int PagePrinter::bodyLeft() const {
    return m_layout.bodyBox.left();
}

void PagePrinter::beginDocument(const QString& headerText, const QString& footerText) {
    m_header = headerText;
    m_footer = footerText;
    m_page = 1;
    m_position = -1;
    m_x = bodyLeft();
    m_y = m_layout.bodyBox.top();
}

bool PagePrinter::openSheet() {
    if (m_sheetOpen)
        return true;
    // The output starts with a sheet open; every later one is asked for, so
    // that no blank sheet is left at the end.
    if (m_sheets == 0) {
        if (m_hooks.start && !m_hooks.start()) {
            m_failure = PrintFailure::Start;
            return false;
        }
    } else if (!m_device.newPage()) {
        m_failure = PrintFailure::Page;
        return false;
    }
    if (m_sheets == 0) {
        m_painter.setFont(m_layout.normal);
        m_painter.setPen(Qt::black);
    }
    ++m_sheets;
    m_sheetOpen = true;
    return true;
}

QString PagePrinter::expanded(const QString& text, int start, int end) const {
    QString line;
    line.reserve(end - start);
    for (int i = start; i < end; ++i) {
        if (text[i] == u'\t') {
            const int spaces = kTabWidth - static_cast<int>(line.size() % kTabWidth);
            line.append(QString(spaces, u' '));
        } else {
            line.append(text[i]);
        }
    }
    return line;
}

int PagePrinter::measure(const QString& text, int start, int end) const {
    QFontMetrics metrics(m_layout.normal, &m_device);
    return metrics.horizontalAdvance(expanded(text, start, end));
}

void PagePrinter::drawBox(const QRect& box, const QString& text) {
    const int inset = m_layout.inset;
    m_painter.drawRect(box);
    const int textRight = box.right() - 3 * inset;
    const QRect textRect(QPoint(box.left() + inset, box.top()), QPoint(textRight, box.bottom()));
    const QRect numberRect(QPoint(textRight + 1, box.top()),
                           QPoint(textRight + 2 * inset, box.bottom()));
    const QString line = expanded(text, 0, static_cast<int>(text.size()));
    m_painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    m_painter.drawText(numberRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                       QString::number(m_page));
}

bool PagePrinter::drawFrame() {
    if (!openSheet())
        return false;
    m_painter.save();
    m_painter.setPen(QPen(Qt::black, m_layout.penWidth, Qt::SolidLine));
    m_painter.setBrush(Qt::NoBrush);
    m_painter.setFont(m_layout.bold);
    drawBox(m_layout.headerBox, m_header);
    drawBox(m_layout.footerBox, m_footer);
    m_painter.restore();
    return true;
}

int PagePrinter::printText(const QString& text) {
    if (m_cancelled)
        return -2;
    if (m_failure != PrintFailure::None)
        return -1;
    if (text.isEmpty())
        return 1;
    m_position = 0;
    while (m_position >= 0 && m_page <= m_range.to) {
        if (m_hooks.cancelled && m_hooks.cancelled()) {
            m_cancelled = true;
            return -2;
        }
        if (!printPage(text)) {
            m_position = -1;
            return -1;
        }
    }
    m_position = -1;
    return 1;
}

bool PagePrinter::printPage(const QString& text) {
    const QRect& body = m_layout.bodyBox;
    const int length = static_cast<int>(text.size());
    const bool draw = drawing();
    int segment = m_position;  // where the current line segment starts
    int segmentLeft = m_x;
    while (m_y < body.bottom() && m_position >= 0) {
        int lineEnd = segment;
        while (lineEnd < length && !IsLineEnd(text[lineEnd]))
            ++lineEnd;
        int word = m_position;
        while (word < lineEnd && IsBlank(text[word]))
            ++word;
        int wordEnd = lineEnd;
        if (word < lineEnd) {
            m_position = word;
            wordEnd = word;
            while (wordEnd < lineEnd && !IsBlank(text[wordEnd]))
                ++wordEnd;
        }
        int cut = lineEnd;
        if (wordEnd != m_position) {
            const int right = segmentLeft + measure(text, segment, wordEnd);
            const bool fits = right < body.right();
            if (fits && wordEnd != lineEnd) {
                m_x = right;
                m_position = wordEnd;
                continue;
            }
            if (!fits && m_x > body.left()) {
                cut = m_position;
            } else if (!fits) {
                // Nothing on the line yet and still too wide: the most
                // characters that fit, and at least one, so that a word
                // wider than the page still moves on.
                int fit = 1;
                int lo = 2, hi = wordEnd - segment;
                while (lo <= hi) {
                    const int mid = lo + (hi - lo) / 2;
                    if (segmentLeft + measure(text, segment, segment + mid) < body.right()) {
                        fit = mid;
                        lo = mid + 1;
                    } else {
                        hi = mid - 1;
                    }
                }
                cut = segment + fit;
            } else {
                cut = lineEnd;
            }
            if (draw && cut > segment) {
                if (!openSheet())
                    return false;
                const QRect line(QPoint(segmentLeft, m_y),
                                 QPoint(body.right(), m_y + m_layout.lineHeight - 1));
                m_painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                   expanded(text, segment, cut));
            }
            m_x = segmentLeft + measure(text, segment, cut);
        }
        // The next segment starts at the cut, after the line end found there.
        int next = cut;
        bool lineBroken = cut != lineEnd;
        if (next < length && IsLineEnd(text[next])) {
            lineBroken = true;
            if (text[next] == u'\r' && next + 1 < length && text[next + 1] == u'\n')
                next += 2;
            else
                ++next;  // a lone CR, a lone LF, or a NUL, which ends a line too
        }
        if (next >= length) {
            m_position = -1;
            if (!lineBroken)
                break;  // the next piece goes on on this line
        } else {
            m_position = next;
        }
        segment = next;
        segmentLeft = m_x = body.left();
        m_y += m_layout.lineHeight;
    }
    if (m_y < body.bottom())
        return true;
    // The page is full.
    if (draw) {
        if (!drawFrame())
            return false;
        m_sheetOpen = false;
    }
    ++m_page;
    m_y = body.top();
    m_x = body.left();
    return true;
}

int PagePrinter::finishDocument() {
    const bool empty = m_x == bodyLeft() && m_y == m_layout.bodyBox.top();
    m_x = bodyLeft();
    m_y = m_layout.bodyBox.top();
    if (empty || !drawing() || m_cancelled || m_failure != PrintFailure::None)
        return m_failure == PrintFailure::None ? 1 : -1;
    if (!drawFrame())
        return -1;
    m_sheetOpen = false;
    return 1;
}

}  // namespace nollex::ui
