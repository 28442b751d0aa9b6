// links: nollex_ui nollex_core
// What PumpMessages costs the long operations that call it between every
// few blocks of work (network waits, compaction, Find), with nothing waiting
// and with a burst of typing waiting; and an idle pass of the main loop's
// dispatch. Runs on the offscreen platform.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <cstdlib>

#include "core/front_end.h"
#include "core/notify.h"
#include "ui/qt_front_end.h"

namespace {

struct Window {
    Window() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "bench_event_pump";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
        frontEnd = std::make_unique<nollex::ui::QtFrontEnd>();
        nollex::setFrontEnd(frontEnd.get());
        field = std::make_unique<QLineEdit>();
        field->show();
    }
    std::unique_ptr<QApplication> application;
    std::unique_ptr<nollex::ui::QtFrontEnd> frontEnd;
    std::unique_ptr<QLineEdit> field;
};

Window& window() {
    static Window shared;
    return shared;
}

void BM_PumpIdle(benchmark::State& state) {
    window();
    for (auto _ : state)
        benchmark::DoNotOptimize(nollex::PumpMessages(false));
}
BENCHMARK(BM_PumpIdle);

void BM_PumpTypedBurst(benchmark::State& state) {
    QLineEdit* field = window().field.get();
    const int keys = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        field->clear();
        for (int i = 0; i < keys; ++i) {
            QCoreApplication::postEvent(
                field, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(nollex::PumpMessages(true));
    }
    state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK(BM_PumpTypedBurst)->Arg(16)->Arg(256);

void BM_DispatchIdle(benchmark::State& state) {
    nollex::ui::QtFrontEnd& frontEnd = *window().frontEnd;
    for (auto _ : state)
        benchmark::DoNotOptimize(frontEnd.dispatchOneEvent());
}
BENCHMARK(BM_DispatchIdle);

}  // namespace
