#include "app/hooks.h"

#include "core/app.h"
#include "net/trace_log.h"

namespace nollex::app {

void InstallSubsystemHooks() {
    AppHooks& hooks = appHooks();
    hooks.openTraceLog = [] { (void)OpenTraceLog(); };
    hooks.closeTraceLog = [] { CloseTraceLog(); };
}

}  // namespace nollex::app
