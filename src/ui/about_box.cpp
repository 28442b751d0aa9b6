/*
 * Builds one small dialog in two forms around the same icon, program name and version. The mode
 * picks the rest: the About form adds a build line, a title and an OK button, while the splash
 * form drops the window frame and centres itself on the primary screen. The constructor does the
 * whole setup but does not show the window; that is left to the caller.
 */
#include "ui/about_box.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "core/strings.h"
#include "ui/dialog_frame.h"
#include "ui/qt_text.h"

namespace nollex::ui {

AboutBox::AboutBox(Mode mode, QWidget* parent) : QDialog(parent) {
    auto* layout = new QVBoxLayout(this);
    // Holds the window at the layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* picture = new QLabel(this);
    int size = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this) * 2;
    picture->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon, nullptr, this).pixmap(size));
    picture->setAlignment(Qt::AlignHCenter);
    layout->addWidget(picture);

    auto* name = new QLabel(QtString(Id(Str::Nollex)), this);
    QFont large = name->font();
    large.setPointSizeF(large.pointSizeF() * 2);
    large.setBold(true);
    name->setFont(large);
    name->setAlignment(Qt::AlignHCenter);
    layout->addWidget(name);

    auto* version = new QLabel(QtString(Id(Str::Version)), this);
    version->setAlignment(Qt::AlignHCenter);
    layout->addWidget(version);

    if (mode == Mode::About) {
        // The first value is the Qt version compiled against, the second the one loaded at run
        // time; with a shared Qt they can differ.
        auto* built =
            new QLabel(ToQt(FormatString(Str::AboutBuilt, QT_VERSION_STR, qVersion())), this);
        built->setAlignment(Qt::AlignHCenter);
        layout->addWidget(built);
        setWindowTitle(QtString(Id(Str::AboutNollex)));
        auto* ok = new QPushButton(QtString(Id(Str::OK)), this);
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        layout->addWidget(ok, 0, Qt::AlignHCenter);
        FrameDialog(*this);
    } else {
        // The splash window stays in front of every window while the program starts.
        setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setAttribute(Qt::WA_ShowWithoutActivating);
        layout->setContentsMargins(24, 24, 24, 24);
        // The window has not been shown yet, so it needs its real size before geometry() is used
        // for centring.
        adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = geometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
}

}  // namespace nollex::ui
