#include "ui/screen_font.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/settings.h"
#include "ui/document_window.h"

namespace nollex::ui {
namespace {

// A text line's margin above and below inside a field, as the toolkit's
// line edit draws it, and the frame around it.
constexpr int kFieldLineMargin = 1;
constexpr int kFieldFrame = 6;

struct ScreenFontState {
    bool made = false;
    std::string face;  // the settings the font was made of
    int size = 0;
    QFont font;
    ScreenMetrics metrics;
};

ScreenFontState& State() {
    static ScreenFontState state;
    return state;
}

QFont FixedPitchFont(int points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(points);
    font.setWeight(QFont::Normal);
    return font;
}

QFont MakeFont(const std::string& face, int size) {
    const int points = size > 0 ? size : DefaultScreenFontPoints;
    if (face.empty())
        return FixedPitchFont(points);
    QFont font(QString::fromUtf8(face.data(), static_cast<qsizetype>(face.size())));
    font.setPointSize(points);
    font.setWeight(QFont::Normal);
    // A face the display lacks is replaced by what it substitutes; among
    // substitutes a fixed-pitch one is preferred, as the texts are laid
    // out in columns.
    font.setStyleHint(QFont::TypeWriter);
    if (QFontInfo(font).family().isEmpty())
        return FixedPitchFont(points);
    return font;
}

// Makes the font again when the settings it was made of have changed.
ScreenFontState& Current() {
    ScreenFontState& state = State();
    std::string face = GetSetting(SettingId::ScreenFont);
    int size = GetSettingInt(SettingId::ScreenFontSize);
    if (!state.made || state.face != face || state.size != size) {
        state.font = MakeFont(face, size);
        state.metrics = MeasureScreenFont(state.font);
        state.face = std::move(face);
        state.size = size;
        state.made = true;
    }
    return state;
}

bool ShowsScreenFont(QWidget* widget) {
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
           qobject_cast<QTextEdit*>(widget) || qobject_cast<QAbstractItemView*>(widget);
}

// Pop-up lists and number fields keep the toolkit's font together with
// the fields and lists they are made of.
bool IsCompound(QWidget* widget) {
    return qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget);
}

bool Apply(QWidget* widget, const QFont& font, bool isRoot) {
    // Dialogs and pop-ups a window owns are windows of their own.
    if (!isRoot && widget->isWindow())
        return false;
    if (IsCompound(widget))
        return false;
    // The scroll bars, the viewport and an entry's editor inside a field
    // or list follow its font.
    if (ShowsScreenFont(widget)) {
        if (widget->testAttribute(Qt::WA_SetFont) && widget->font() == font)
            return false;
        widget->setFont(font);
        return true;
    }
    bool changed = false;
    for (QObject* child : widget->children()) {
        if (auto* inner = qobject_cast<QWidget*>(child))
            changed = Apply(inner, font, false) || changed;
    }
    return changed;
}

QStringList SortedByName(QStringList names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

}  // namespace

QFont ScreenFont() {
    return Current().font;
}

const ScreenMetrics& ScreenFontMetrics() {
    return Current().metrics;
}

ScreenMetrics MeasureScreenFont(const QFont& font) {
    QFontMetrics fm(font);
    ScreenMetrics metrics;
    metrics.characterWidth = std::max(fm.averageCharWidth(), 1);
    metrics.wideCharacterWidth = metrics.characterWidth + 1;
    // Some fonts give a negative leading; lines never overlap.
    metrics.screenLineHeight = std::max(fm.height() + std::max(fm.leading(), 0), 1);
    metrics.fieldHeight = metrics.screenLineHeight + 2 * kFieldLineMargin + kFieldFrame;
    return metrics;
}

void CreateScreenFont() {
    (void)Current();
    // Every open document window, whether inside the main window or not.
    std::vector<QPointer<DocumentWindow>> windows;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* window = qobject_cast<DocumentWindow*>(widget))
            windows.emplace_back(window);
    }
    for (const QPointer<DocumentWindow>& window : windows) {
        if (window && ApplyScreenFont(*window))
            window->screenFontChanged();
    }
}

void ReleaseScreenFont() {
    State() = ScreenFontState{};
}

bool ApplyScreenFont(QWidget& root) {
    return Apply(&root, ScreenFont(), true);
}

QStringList ScreenFontNames() {
    QStringList names;
    for (const QString& family : QFontDatabase::families()) {
        if (!QFontDatabase::isPrivateFamily(family))
            names.append(family);
    }
    return SortedByName(std::move(names));
}

QStringList PrinterFontNames() {
    QStringList names;
    for (const QString& family : ScreenFontNames()) {
        if (QFontDatabase::isScalable(family))
            names.append(family);
    }
    return names;
}

void InstallScreenFont() {
    AppHooks& app = appHooks();
    app.startUpExtra = [previous = app.startUpExtra] {
        if (previous)
            previous();
        CreateScreenFont();
    };
    app.shutDownExtra = [previous = app.shutDownExtra] {
        if (previous)
            previous();
        ReleaseScreenFont();
    };
}

}  // namespace nollex::ui
