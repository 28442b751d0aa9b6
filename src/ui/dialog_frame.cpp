#include "ui/dialog_frame.h"

#include <QBoxLayout>
#include <QDialog>
#include <QFontMetrics>
#include <QStyle>

namespace nollex::ui {

int TitleWidth(const QDialog& dialog) {
    // Window systems draw titles in a bold face of about the dialog's size;
    // the icon, the close button and the margins take about three title
    // bar heights.
    QFont font = dialog.font();
    font.setBold(true);
    const int bar = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog);
    return QFontMetrics(font).horizontalAdvance(dialog.windowTitle()) + 3 * bar + 16;
}

void FrameDialog(QDialog& dialog) {
    Qt::WindowFlags flags = dialog.windowFlags();
    flags |= Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    flags &= ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
               Qt::WindowContextHelpButtonHint);
    dialog.setWindowFlags(flags);
    const int width = TitleWidth(dialog);
    QLayout* layout = dialog.layout();
    auto* box = qobject_cast<QBoxLayout*>(layout);
    if (layout && layout->sizeConstraint() == QLayout::SetFixedSize && box) {
        // A dialog of fixed size is as wide as its content: the title widens it.
        box->addSpacerItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
    } else {
        dialog.setMinimumWidth(std::max(dialog.minimumWidth(), width));
    }
}

}  // namespace nollex::ui
