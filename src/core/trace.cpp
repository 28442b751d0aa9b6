#include "core/trace.h"

namespace nollex {

namespace {

TraceSink* g_sink = nullptr;
bool g_writing = false;

}  // namespace

void Trace(std::uint32_t mask, std::string_view text) {
    // Texts carry their length, so only an empty one is nothing to record; a
    // block that begins with a zero byte is traced like any other.
    if (text.empty() || g_sink == nullptr)
        return;
    // A sink that fails may raise an alert, and the alert is traced in turn;
    // that nested entry is dropped so a failing log cannot recurse forever.
    if (g_writing)
        return;
    g_writing = true;
    g_sink->write(mask, text);
    g_writing = false;
}

bool TraceWanted(std::uint32_t mask) {
    return g_sink != nullptr && g_sink->wants(mask);
}

TraceSink* traceSink() {
    return g_sink;
}

void setTraceSink(TraceSink* sink) {
    g_sink = sink;
}

}  // namespace nollex
