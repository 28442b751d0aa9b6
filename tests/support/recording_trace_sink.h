#pragma once
// A trace sink for tests: keeps every entry with its mask, and wants the
// masks the test selects (all by default).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/trace.h"

namespace nollex::test {

class RecordingTraceSink : public TraceSink {
public:
    struct Entry {
        std::uint32_t mask;
        std::string text;
        bool operator==(const Entry&) const = default;
    };

    std::uint32_t wanted = 0xFFFFFFFF;
    std::vector<Entry> entries;

    RecordingTraceSink() { setTraceSink(this); }
    ~RecordingTraceSink() override { setTraceSink(nullptr); }
    RecordingTraceSink(const RecordingTraceSink&) = delete;
    RecordingTraceSink& operator=(const RecordingTraceSink&) = delete;

    void write(std::uint32_t mask, std::string_view text) override {
        entries.push_back({mask, std::string(text)});
    }
    bool wants(std::uint32_t mask) const override { return (mask & wanted) != 0; }

    // The texts traced with `mask`, in order.
    [[nodiscard]] std::vector<std::string> texts(std::uint32_t mask) const {
        std::vector<std::string> result;
        for (const auto& entry : entries) {
            if (entry.mask == mask)
                result.push_back(entry.text);
        }
        return result;
    }
};

}  // namespace nollex::test
