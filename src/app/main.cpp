// The program entry: `nollex --help`, `nollex --version` and `nollex --batch
// ...` on the console front end, without the toolkit; for anything else the
// windowed program nollex-window, which this process becomes.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/batch.h"
#include "core/strings.h"

namespace {

using nollex::FormatString;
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
        std::fputs(FormatString(Str::BatchCommandHelpLine, usage, summary).c_str(), stdout);
    }
    std::fputs(GetString(Str::BatchAttachmentsNote).c_str(), stdout);
    std::fputs(GetString(Str::BatchTocHelp).c_str(), stdout);
    std::fputs(GetString(Str::BatchImportHelp).c_str(), stdout);
}

// Becomes the windowed program with the same arguments (its argv[0] too, so
// the toolkit names the program as the user did); returns only on failure.
int RunWindowed(char** argv) {
    const std::string program = nollex::app::WindowProgramPath();
    execv(program.c_str(), argv);
    const int error = errno;
    std::fputs(FormatString(Str::CouldNotStartWindow, program, std::strerror(error)).c_str(),
               stderr);
    return 1;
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
            std::fputs(FormatString(Str::UnknownOption, first).c_str(), stderr);
            return 2;
        }
    }
    return RunWindowed(argv);
}
