// The program entry: `nollex --help`, `nollex --version`, `nollex --batch ...`
// on the console front end, or the windowed program with the Qt front end.

#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/hooks.h"
#include "core/app.h"
#include "core/directories.h"
#include "core/front_end.h"
#include "core/strings.h"
#include "ui/qt_front_end.h"

namespace {

using nollex::GetString;
using nollex::Id;
using nollex::Str;
using nollex::StringText;

void PrintHelp() {
    std::fputs(GetString(Str::CommandLineUsage).c_str(), stdout);
    for (const nollex::app::BatchCommand& command : nollex::app::BatchCommands()) {
        std::string usage = std::string(StringText(command.name)) + " " +
                            std::string(StringText(command.arguments));
        std::string summary(StringText(command.summary));
        std::fputs(
            nollex::FormatString(Str::BatchCommandHelpLine, usage.c_str(), summary.c_str()).c_str(),
            stdout);
    }
}

int RunWindowed(int& argc, char** argv) {
    // The toolkit would abort without a display; say so plainly instead.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs(GetString(Str::NoDisplay).c_str(), stderr);
        return 1;
    }
    QApplication application(argc, argv);
    // What the toolkit left of the command line (it takes out its own
    // options), as bytes: a path need not be valid UTF-8.
    std::vector<std::string> arguments(argv + 1, argv + argc);

    nollex::ui::QtFrontEnd frontEnd;
    nollex::setFrontEnd(&frontEnd);
    int status = 1;
    // A missing directory has been reported; the program ends without a main window.
    if (nollex::SetUpDirectories(arguments) && nollex::LockDataDirectory()) {
        nollex::app::InstallSubsystemHooks();
        nollex::app::InstallWindowHooks();
        if (nollex::StartUp()) {
            nollex::app::InstallWindowCommands();
            nollex::RunMainLoop();
            status = 0;
        }
    }
    nollex::ReleaseDirectories();
    nollex::setFrontEnd(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2) {
        std::string first = argv[1];
        if (first == StringText(Id(Str::OptionHelp))) {
            PrintHelp();
            return 0;
        }
        if (first == StringText(Id(Str::OptionVersion))) {
            std::printf("%s\n", GetString(Str::Version).c_str());
            return 0;
        }
        if (first == StringText(Id(Str::OptionBatch))) {
            std::vector<std::string> rest(argv + 2, argv + argc);
            return nollex::app::RunBatch(rest);
        }
        if (first.size() > 2 && first.compare(0, 2, "--") == 0) {
            std::fputs(nollex::FormatString(Str::UnknownOption, first.c_str()).c_str(), stderr);
            return 2;
        }
    }
    return RunWindowed(argc, argv);
}
