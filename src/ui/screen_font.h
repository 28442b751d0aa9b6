#pragma once
// The screen font: the one font in which message texts, text fields and
// lists are shown, made from ScreenFont and ScreenFontSize, and the
// character metrics that window layouts are computed from. Changing it
// gives the new font to every open window, whose layout then follows.
// Also the font names the Configuration dialog offers for the screen and
// the printer.

#include <QFont>
#include <QStringList>

class QWidget;

namespace nollex::ui {

// The size of the screen font when ScreenFontSize is not positive.
constexpr int DefaultScreenFontPoints = 10;

struct ScreenMetrics {
    int characterWidth = 1;      // the font's average character width
    int wideCharacterWidth = 2;  // characterWidth + 1
    int screenLineHeight = 1;    // character height plus external leading
    int fieldHeight = 1;         // a one-line text field: the line, its margins and frame
};

// The font of ScreenFont and ScreenFontSize (10 points when the size is not
// positive); the system's fixed-pitch font when the face is empty or no
// font can be made of it. A face this display lacks gives the font it
// substitutes, a fixed-pitch one where it has the choice. Made on first use
// and again whenever those two settings have changed.
[[nodiscard]] QFont ScreenFont();
// The metrics of ScreenFont().
[[nodiscard]] const ScreenMetrics& ScreenFontMetrics();
[[nodiscard]] ScreenMetrics MeasureScreenFont(const QFont& font);

// Makes the screen font from the settings, measures it and gives it to
// every open document window; each window whose fields changed font is
// told (DocumentWindow::screenFontChanged) so it can lay itself out again.
void CreateScreenFont();
// Forgets the font at shut-down; the next use makes it again.
void ReleaseScreenFont();

// Gives the screen font to every text field, text and list in `root`
// (itself included); pop-up lists and number fields keep the toolkit's
// font. True when a widget changed font.
bool ApplyScreenFont(QWidget& root);

// The names of the fonts of the display, for the screen-font list, and of
// those that print (outline fonts, which any printer or PDF file can use),
// for the printer-font list; sorted by name without regard to case.
[[nodiscard]] QStringList ScreenFontNames();
[[nodiscard]] QStringList PrinterFontNames();

// Makes the font at start-up and releases it at shut-down.
void InstallScreenFont();

}  // namespace nollex::ui
