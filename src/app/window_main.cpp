// The windowed program, nollex-window: the Qt front end. `nollex` (main.cpp)
// handles the command-line options and the batch commands without the
// toolkit, and becomes this program when a window is wanted.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/hooks.h"
#include "app/window_print.h"
#include "core/app.h"
#include "core/directories.h"
#include "core/front_end.h"
#include "core/strings.h"
#include "message/mailto.h"
#include "ui/instance_link.h"
#include "ui/qt_front_end.h"

namespace {

using nollex::GetString;
using nollex::Str;
using nollex::StringText;

// The end of the desktop session (SIGTERM, SIGHUP) and Ctrl+C in the
// terminal the program was started from (SIGINT) quit as Exit does, so
// changed settings and tables of contents are written, not lost. The
// handler only writes a byte to a pipe; the main loop does the quitting. A
// second signal while the first still waits in the pipe (the program is not
// serving its events) ends the program at once, as it would without this.
class QuitSignals {
public:
    QuitSignals() {
        if (pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            s_pipe[0] = s_pipe[1] = -1;
            return;
        }
        m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [] {
            char drained[16];
            while (read(s_pipe[0], drained, sizeof drained) > 0) {
            }
            s_pending = 0;
            nollex::RequestQuitWhenIdle();
        });
        for (int signal : kSignals) {
            struct sigaction action {};
            action.sa_handler = OnSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction(signal, &action, nullptr);
        }
    }
    ~QuitSignals() {
        for (int signal : kSignals)
            std::signal(signal, SIG_DFL);
        m_notifier.reset();
        for (int& fd : s_pipe) {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
    }
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

    static void OnSignal(int signal) {
        if (s_pending) {
            std::signal(signal, SIG_DFL);
            std::raise(signal);
            return;
        }
        s_pending = 1;
        const char byte = 1;
        (void)!write(s_pipe[1], &byte, 1);
    }

    static inline int s_pipe[2] = {-1, -1};
    static inline volatile std::sig_atomic_t s_pending = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

int RunWindowed(int& argc, char** argv) {
    // The toolkit would abort without a display; say so plainly instead.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs(GetString(Str::NoDisplay).c_str(), stderr);
        return 1;
    }
    QApplication application(argc, argv);
    QuitSignals quitSignals;
    // What the toolkit left of the command line (it takes out its own
    // options), as bytes: a path need not be valid UTF-8.
    std::vector<std::string> arguments;
    // A mailto: URL (a mail link the desktop passes on) is a new message,
    // not a directory.
    std::vector<std::string> mailtoUrls;
    for (int i = 1; i < argc; ++i) {
        if (nollex::IsMailtoUrl(argv[i])) {
            mailtoUrls.emplace_back(argv[i]);
        } else {
            arguments.emplace_back(argv[i]);
        }
    }

    nollex::ui::QtFrontEnd frontEnd;
    nollex::setFrontEnd(&frontEnd);
    int status = 1;
    // A missing directory has been reported; the program ends without a main window.
    if (nollex::SetUpDirectories(arguments)) {
        const std::string socketPath = nollex::ui::InstanceSocketPath(nollex::dataDirectory());
        switch (nollex::TryLockDataDirectory()) {
            case nollex::LockResult::Locked: {
                nollex::app::InstallSubsystemHooks();
                nollex::app::InstallWindowHooks();
                if (nollex::StartUp()) {
                    nollex::app::InstallWindowCommands();
                    nollex::app::OpenMailtoArguments(mailtoUrls);
                    // Later starts on this directory hand their links to this one.
                    nollex::ui::InstanceListener listener;
                    (void)listener.listen(socketPath);
                    nollex::RunMainLoop();
                    status = 0;
                }
                break;
            }
            case nollex::LockResult::InUse:
                if (nollex::ui::HandOverToRunningProgram(socketPath, mailtoUrls)) {
                    status = 0;
                } else {
                    nollex::ReportDataDirectoryInUse();
                }
                break;
            case nollex::LockResult::Failed:
                break;
        }
    }
    nollex::ReleaseDirectories();
    nollex::setFrontEnd(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && StringText(nollex::Id(Str::OptionPrintBatch)) == argv[1])
        return nollex::app::RunPrintBatch(argc, argv);
    return RunWindowed(argc, argv);
}
