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
#include <utility>
#include <vector>

class QPagedPaintDevice;
class QPainter;

namespace nollex::ui {

// The pages of each document that are drawn. Pages before them are laid out
// all the same, so that the numbers count every page; layout stops after `to`.
struct PageRange {
    int from = 1;
    int to = 65535;
    // Within from..to, the runs of pages drawn (first and last of each, in
    // order); empty: every page from `from` to `to`.
    std::vector<std::pair<int, int>> pieces = {};

    [[nodiscard]] bool contains(int page) const;
};

// What a PagePrinter asks of the job it prints for.
struct PageHooks {
    // Asked once a page; true stops the job.
    std::function<bool()> cancelled;
    // Runs just before the first sheet is drawn on, to start the output
    // (the painter is made active on the device there); false when it could
    // not be started. Without it the painter is active already.
    std::function<bool()> start;
};

enum class PrintFailure { None, Start, Page };

// The boxes and metrics for one device and font, in device units.
struct PageLayout {
    int inset = 1;       // a quarter inch across
    int lineHeight = 1;  // of the normal font; never below 1
    int penWidth = 1;    // of the boxes' frames: about half a point
    QRect headerBox, footerBox, bodyBox;
    QFont normal, bold;
};

// The layout for `device` with the font `face` at `points` (12 when not
// positive): half-inch margins, or a quarter of a paper too small for them.
// Degenerate sizes (a paper narrower than a character, a font higher than
// the page) still give boxes at least one line high and one unit wide, so
// that the text always moves on.
[[nodiscard]] PageLayout ComputePageLayout(const QPagedPaintDevice& device, const QString& face,
                                           int points);

class PagePrinter {
public:
    // The painter draws on `device`: active from the start, or made active
    // by the start hook when the first sheet is needed (so a job that draws
    // nothing never starts its output).
    PagePrinter(QPagedPaintDevice& device, QPainter& painter, PageLayout layout, PageRange range,
                PageHooks hooks = {});

    // Starts a document: pages count from 1 again, and a document after the
    // first begins on a new sheet.
    void beginDocument(const QString& headerText, const QString& footerText);
    // Prints a piece of text where the last one stopped (on the same line
    // when it ended without a line break): 1; -1 when the output could not
    // be started or a page could not be begun (failure() says which); -2
    // when cancelled.
    [[nodiscard]] int printText(const QString& text);
    // Frames and ends the last page when it holds anything: 1 or -1.
    [[nodiscard]] int finishDocument();

    // Sheets drawn on the device so far, over all documents.
    [[nodiscard]] int sheets() const { return m_sheets; }
    [[nodiscard]] bool cancelled() const { return m_cancelled; }
    [[nodiscard]] PrintFailure failure() const { return m_failure; }

private:
    bool drawing() const { return m_range.contains(m_page); }
    int bodyLeft() const;
    bool openSheet();
    bool drawFrame();
    void drawBox(const QRect& box, const QString& text);
    int measure(const QString& text, int start, int end) const;
    QString expanded(const QString& text, int start, int end) const;
    bool printPage(const QString& text);

    QPagedPaintDevice& m_device;
    QPainter& m_painter;
    PageLayout m_layout;
    PageRange m_range;
    PageHooks m_hooks;
    QString m_header, m_footer;
    int m_page = 1;
    int m_position = -1;  // where printing goes on in the text; -1 none
    int m_x = 0, m_y = 0;
    int m_sheets = 0;
    bool m_sheetOpen = false;  // a sheet has been started and not ended
    bool m_cancelled = false;
    PrintFailure m_failure = PrintFailure::None;
};

}  // namespace nollex::ui
