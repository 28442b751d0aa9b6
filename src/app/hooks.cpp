#include "app/hooks.h"

#include "core/app.h"
#include "net/trace_log.h"
#include "ui/mail_windows.h"

namespace nollex::app {

void InstallSubsystemHooks() {
    AppHooks& hooks = appHooks();
    hooks.openTraceLog = [] { (void)OpenTraceLog(); };
    hooks.closeTraceLog = [] { CloseTraceLog(); };
    ui::InstallMailWindows();
}

}  // namespace nollex::app
