/*
 * Keeps the current front end, with a console one built on first use as fallback.
 */
#include "core/front_end.h"

#include "core/app.h"
#include "core/console_front_end.h"

namespace nollex {

namespace {

FrontEnd* g_current = nullptr;

FrontEnd& defaultFrontEnd() {
    static ConsoleFrontEnd console;
    return console;
}

}  // namespace

void FrontEnd::requestMainWindowClose() {
    if (QuitChecks())
        requestExit();
}

FrontEnd& frontEnd() {
    return g_current ? *g_current : defaultFrontEnd();
}

// Takes no ownership: the object must stay alive while it is set.
void setFrontEnd(FrontEnd* frontEnd) {
    g_current = frontEnd;
}

}  // namespace nollex
