#pragma once
// The printed page: a framed header box (the description on the left, the
// page number on the right), a framed footer box ("Printed for" and the
// user's address, the page number again) and between them the text,
// word-wrapped to the width of the boxes in the printer font. PagePrinter
// draws on any paged device (a printer, a PDF writer) and only lays the text
// out; where the text comes from is the caller's business.

#include <QFont>
#include <QRect>
#include <QString>
#include <functional>

class QPagedPaintDevice;
class QPainter;

namespace nollex::ui {

struct PageRange {
    int from = 1;
    int to = 65535;
};

// The boxes and metrics for one device and font, in device units.
struct PageLayout {
    int inset = 1;       // a quarter inch across
    int lineHeight = 1;  // of the normal font; never below 1
    int penWidth = 1;    // of the boxes' frames: about half a point
    QRect headerBox, footerBox, bodyBox;
    QFont normal, bold;
};

// The layout for `device` with the font `face` at `points` (12 when not
// positive). Degenerate sizes (a paper smaller than its margins, a font
// higher than the page) still give boxes at least one line high and one
// unit wide, so that the text always moves on.
[[nodiscard]] PageLayout ComputePageLayout(const QPagedPaintDevice& device, const QString& face,
                                           int points);

class PagePrinter {
public:
    // The painter must be active on `device`. `cancelled` is asked once a
    // page; when it answers true the job stops.
    PagePrinter(QPagedPaintDevice& device, QPainter& painter, PageLayout layout, PageRange range,
                std::function<bool()> cancelled = {});

    // Starts a document: pages count from 1 again, and a document after the
    // first begins on a new sheet.
    void beginDocument(const QString& headerText, const QString& footerText);
    // Prints a piece of text where the last one stopped (on the same line
    // when it ended without a line break). false when cancelled.
    bool printText(const QString& text);
    // Frames and ends the last page when it holds anything.
    void finishDocument();

    // Sheets drawn on the device so far, over all documents.
    [[nodiscard]] int sheets() const { return m_sheets; }
    [[nodiscard]] bool cancelled() const { return m_cancelled; }

private:
    bool drawing() const { return m_page >= m_range.from; }
    int bodyLeft() const;
    void openSheet();
    void drawFrame();
    void drawBox(const QRect& box, const QString& text);
    int measure(const QString& text, int start, int end) const;
    QString expanded(const QString& text, int start, int end) const;
    void printPage(const QString& text);

    QPagedPaintDevice& m_device;
    QPainter& m_painter;
    PageLayout m_layout;
    PageRange m_range;
    std::function<bool()> m_askCancelled;
    QString m_header, m_footer;
    int m_page = 1;
    int m_position = -1;  // where printing goes on in the text; -1 none
    int m_x = 0, m_y = 0;
    int m_sheets = 0;
    bool m_sheetOpen = false;  // a sheet has been started and not ended
    bool m_cancelled = false;
};

}  // namespace nollex::ui
