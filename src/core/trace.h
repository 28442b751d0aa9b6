#pragma once
// Trace: one entry point for everything said to servers and modems and every
// alert shown. Safe to call at any time; it never waits and never fails.
// The log file sink (src/net/trace_log) registers itself at start-up.

#include <cstdint>
#include <string_view>

namespace nollex {

enum TraceMask : std::uint32_t {
    TraceLogin = 0x0002,
    TraceDialup = 0x0004,
    TraceAlert = 0x0008,
    TraceProgress = 0x0010,
    TraceSent = 0x0020,
    TraceReceived = 0x0040,
    TraceTocCheck = 0x0080,
    TraceEvents = 0x0100,
};

class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void write(std::uint32_t mask, std::string_view text) = 0;
    // Whether entries of this mask are kept anywhere (lets callers skip
    // formatting work, as the main loop does for TraceEvents).
    virtual bool wants(std::uint32_t mask) const = 0;
};

void Trace(std::uint32_t mask, std::string_view text);
[[nodiscard]] bool TraceWanted(std::uint32_t mask);
void setTraceSink(TraceSink* sink);  // nullptr: traces go nowhere
[[nodiscard]] TraceSink* traceSink();

}  // namespace nollex
