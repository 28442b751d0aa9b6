// `nollex --batch print`: the console program hands the command to the
// windowed program, which alone has the toolkit's printing, and that runs it
// here on the offscreen platform, with alerts on standard error and no window.

#include "app/window_print.h"

#include <QGuiApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/hooks.h"
#include "core/app.h"
#include "core/console_front_end.h"
#include "core/directories.h"
#include "core/front_end.h"
#include "core/settings.h"
#include "core/strings.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "store/transfer.h"
#include "ui/print_commands.h"

namespace nollex::app {

namespace {

int PrintUsage() {
    std::fputs(FormatString(Str::BatchCommandUsage, GetString(Str::BatchPrint).c_str(),
                            GetString(Str::BatchPrintArguments).c_str())
                   .c_str(),
               stderr);
    return 2;
}

// MAILBOX INDEX... --pdf FILE, printed; the exit status.
int PrintIndexes(const std::vector<std::string>& arguments) {
    const std::string pdf(StringText(Id(Str::OptionPdf)));
    if (arguments.size() < 4 || arguments[arguments.size() - 2] != pdf)
        return PrintUsage();
    const std::string& file = arguments.back();
    std::string directory, name;
    if (!ResolveMailboxPlace(arguments[0], directory, name)) {
        std::fputs(FormatString(Str::BatchNoSuchMailbox, arguments[0].c_str()).c_str(), stderr);
        return 1;
    }
    MailboxPtr mailbox = OpenMailbox(directory, name, OpenScope::Full);
    if (!mailbox)
        return 1;
    std::vector<Summary*> messages;
    for (std::size_t i = 1; i + 2 < arguments.size(); ++i) {
        const std::string& text = arguments[i];
        char* stop = nullptr;
        errno = 0;
        const long index = std::strtol(text.c_str(), &stop, 10);
        if (text.empty() || *stop != '\0' || errno != 0 || index < 0 ||
            static_cast<std::size_t>(index) >= mailbox->summaries.size()) {
            std::fputs(FormatString(Str::BatchBadIndex, text.c_str(), mailbox->name.c_str(),
                                    static_cast<int>(mailbox->summaries.size()))
                           .c_str(),
                       stderr);
            return 1;
        }
        messages.push_back(mailbox->summaries[static_cast<std::size_t>(index)].get());
    }
    const bool printed = ui::PrintMessagesToPdf(messages, file);
    mailbox.reset();
    UnloadAllMailboxes();
    return printed ? 0 : 1;
}

}  // namespace

int RunPrintBatch(int& argc, char** argv) {
    // No window is shown: the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // argv[1] is the option that brought us here, argv[2] the data directory.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() < 2)
        return PrintUsage();
    ConsoleFrontEnd console;
    setFrontEnd(&console);
    int status = 1;
    if (SetUpDirectories({arguments[1]}) && LockDataDirectory()) {
        InstallSubsystemHooks();
        if (appHooks().scanMailboxTree)
            appHooks().scanMailboxTree();
        status = PrintIndexes(std::vector<std::string>(arguments.begin() + 2, arguments.end()));
        FreeSettings();
    }
    ReleaseDirectories();
    setFrontEnd(nullptr);
    return status;
}

}  // namespace nollex::app
