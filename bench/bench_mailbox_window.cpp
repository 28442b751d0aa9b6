// links: nollex_ui nollex_net nollex_message nollex_mime nollex_store nollex_core
// The mailbox window with 100,000 summaries (more than a table of contents
// can list, so they are made in memory): opening the window until its first
// paint, scrolling a page and to the end, each sort key both ways (the logic
// alone, and with the window following it), and Select All.
//
// Runs under the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/mailbox.h"
#include "store/mailbox_view.h"
#include "ui/mailbox_window.h"

namespace {

using namespace nollex;

constexpr std::size_t kSummaries = 100000;

// The application lives in main(), so it goes before the toolkit's own
// globals do.
QApplication* g_application = nullptr;

QApplication& App() {
    return *g_application;
}

std::string Word(std::mt19937& random, int length) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string word;
    for (int i = 0; i < length; ++i)
        word += letters[random() % 52];
    return word;
}

// A mailbox of realistic summaries in a random order; the same every run.
MailboxPtr BigMailbox() {
    auto mailbox = std::make_shared<Mailbox>();
    mailbox->name = "Big";
    std::mt19937 random(42);
    const std::vector<std::string> senders = [&] {
        std::vector<std::string> list;
        for (int i = 0; i < 2000; ++i)
            list.push_back(Word(random, 4 + i % 9) + "@example.com");
        return list;
    }();
    for (std::size_t i = 0; i < kSummaries; ++i) {
        auto s = std::make_shared<Summary>();
        s->state = static_cast<MessageState>(random() % 5);
        s->priority = static_cast<std::uint16_t>(1 + random() % 5);
        s->sender = senders[random() % senders.size()];
        s->seconds = 700000000 + static_cast<std::int64_t>(random() % 100000000);
        s->dateText = "09:05 PM 1/3/94 -0500";
        s->subject = (random() % 3 == 0 ? "Re: " : "") + Word(random, 6) + " " + Word(random, 8);
        s->length = 2000 + static_cast<std::int64_t>(random() % 20000);
        s->offset = mailbox->usedSize;
        s->mailbox = mailbox.get();
        mailbox->usedSize += s->length;
        mailbox->summaries.push_back(std::move(s));
    }
    mailbox->count = mailbox->summaries.size();
    mailbox->totalSize = mailbox->usedSize;
    return mailbox;
}

// The window as a user sees it: shown, laid out and painted once.
struct ShownWindow {
    explicit ShownWindow(const MailboxPtr& mailbox) : window(new ui::MailboxWindow(mailbox)) {
        window->resize(800, 600);
        window->show();
        window->view().scrollToBottom();
        QApplication::processEvents();
        window->view().viewport()->repaint();
    }
    ~ShownWindow() { delete window; }
    ui::MailboxWindow* window;
};

void BM_OpenWindow(benchmark::State& state) {
    App();
    MailboxPtr mailbox = BigMailbox();
    for (auto _ : state) {
        auto shown = std::make_unique<ShownWindow>(mailbox);
        benchmark::DoNotOptimize(shown->window);
        state.PauseTiming();
        shown.reset();
        state.ResumeTiming();
    }
    state.counters["summaries"] = static_cast<double>(kSummaries);
}
BENCHMARK(BM_OpenWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ScrollPage(benchmark::State& state) {
    App();
    MailboxPtr mailbox = BigMailbox();
    ShownWindow shown(mailbox);
    QScrollBar* bar = shown.window->view().verticalScrollBar();
    int value = 0;
    for (auto _ : state) {
        value = (value + bar->pageStep()) % std::max(bar->maximum(), 1);
        bar->setValue(value);
        shown.window->view().viewport()->repaint();
    }
}
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrollTopToBottom(benchmark::State& state) {
    App();
    MailboxPtr mailbox = BigMailbox();
    ShownWindow shown(mailbox);
    bool top = true;
    for (auto _ : state) {
        if (top) {
            shown.window->view().scrollToTop();
        } else {
            shown.window->view().scrollToBottom();
        }
        top = !top;
        shown.window->view().viewport()->repaint();
    }
}
BENCHMARK(BM_ScrollTopToBottom)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sort logic alone, from the same random order each time.
void BM_SortSummaries(benchmark::State& state) {
    MailboxPtr mailbox = BigMailbox();
    const std::vector<SummaryPtr> original = mailbox->summaries;
    const int key = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<SummaryPtr> list = original;
        state.ResumeTiming();
        SortSummaries(list, key);
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_SortSummaries)->DenseRange(1, 10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Edit > Sort on the open window: the sort, the model following it, the
// selection restored (a tenth of the messages selected) and the repaint.
void BM_SortWindow(benchmark::State& state) {
    App();
    MailboxPtr mailbox = BigMailbox();
    const std::vector<SummaryPtr> original = mailbox->summaries;
    ShownWindow shown(mailbox);
    for (std::size_t i = 0; i < original.size(); i += 10)
        original[i]->selected = true;
    shown.window->showSelectionMarks();
    const int key = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        mailbox->summaries = original;
        shown.window->refresh();
        state.ResumeTiming();
        shown.window->sort(key);
        shown.window->view().viewport()->repaint();
    }
}
BENCHMARK(BM_SortWindow)->DenseRange(1, 10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelectAll(benchmark::State& state) {
    App();
    MailboxPtr mailbox = BigMailbox();
    ShownWindow shown(mailbox);
    for (auto _ : state) {
        shown.window->selectAll();
        shown.window->view().viewport()->repaint();
        state.PauseTiming();
        shown.window->view().selectionModel()->clearSelection();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    g_application = &application;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
