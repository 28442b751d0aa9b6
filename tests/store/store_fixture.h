#pragma once
// Shared helpers of the store tests: a private data directory, message files
// built from parts, and little-endian field reads for checking files on bytes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/paths.h"
#include "store/mailbox.h"
#include "support/test_env.h"

namespace nollex::test {

class StoreTest : public ::testing::Test {
protected:
    StoreTest() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~StoreTest() override { UnloadAllMailboxes(); }

    // A message as the mail check stores it: separator line, header, body.
    static std::string Message(
        const std::string& header, const std::string& body,
        const std::string& separator = "From ???@??? Mon Jan 03 21:05:00 1994") {
        return separator + "\r\n" + header + "\r\n" + body;
    }

    static void SetModified(const std::string& path, std::time_t when) {
        struct utimbuf times {
            when, when
        };
        ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
    }

    static std::uint16_t U16(const std::string& bytes, std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                          (static_cast<unsigned char>(bytes.at(at + 1)) << 8));
    }
    static std::int16_t S16(const std::string& bytes, std::size_t at) {
        return static_cast<std::int16_t>(U16(bytes, at));
    }
    static std::uint32_t U32(const std::string& bytes, std::size_t at) {
        return static_cast<std::uint32_t>(U16(bytes, at)) |
               (static_cast<std::uint32_t>(U16(bytes, at + 2)) << 16);
    }
    // A NUL-padded text field: the text, then only NULs to the width.
    static std::string Field(const std::string& bytes, std::size_t at, std::size_t width) {
        std::string field = bytes.substr(at, width);
        std::size_t nul = field.find('\0');
        EXPECT_NE(nul, std::string::npos) << "field at " << at << " not terminated";
        for (std::size_t i = nul; i < field.size(); ++i) {
            EXPECT_EQ(field[i], '\0') << "field at " << at << " not NUL-padded";
        }
        return field.substr(0, nul);
    }

    TestEnvironment env;
};

}  // namespace nollex::test
