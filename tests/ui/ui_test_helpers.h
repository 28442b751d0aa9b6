#pragma once
// Helpers for the window tests: a test environment with the Qt front end
// installed in place of the scripted one, and a way to act on a modal
// window (an alert, a dialog) once its own event loop is running.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <set>

#include "core/front_end.h"
#include "support/test_env.h"
#include "ui/qt_front_end.h"

namespace nollex::test {

// A private data directory (TestEnvironment) with the windowed front end.
class QtTestEnvironment {
public:
    QtTestEnvironment() : m_frontEnd(std::make_unique<ui::QtFrontEnd>()) {
        setFrontEnd(m_frontEnd.get());
    }
    ~QtTestEnvironment() {
        setFrontEnd(nullptr);
        m_frontEnd.reset();
    }
    QtTestEnvironment(const QtTestEnvironment&) = delete;
    QtTestEnvironment& operator=(const QtTestEnvironment&) = delete;

    ui::QtFrontEnd& frontEnd() { return *m_frontEnd; }
    TestEnvironment& environment() { return m_environment; }

private:
    TestEnvironment m_environment;  // first: it installs the scripted front end
    std::unique_ptr<ui::QtFrontEnd> m_frontEnd;
};

// Runs `act` on the first modal window of type T to appear (checked every
// 10 ms from the event loop that shows it). Gives up after 10 seconds, which
// leaves the modal window open and the test failing on its result.
template <typename T>
void WhenModalShows(std::function<void(T*)> act) {
    auto* poll = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, act] {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(modal);
        } else if (clock->elapsed() > 10000) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

// Keeps a picture for a person to look at when NOLLEX_SCREENSHOT_DIR names a directory.
inline void KeepScreenshot(const QImage& image, const char* name) {
    QByteArray directory = qgetenv("NOLLEX_SCREENSHOT_DIR");
    if (!directory.isEmpty())
        image.save(QString::fromLocal8Bit(directory) + "/" + name + ".png");
}

// How many different colours a picture has: a blank one has one.
inline int ColourCount(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
            if (colours.size() > 64)
                return static_cast<int>(colours.size());
        }
    }
    return static_cast<int>(colours.size());
}

}  // namespace nollex::test
