#pragma once
// A fresh program environment for one test: a private data directory under
// the temporary directory, the settings file NOLLEX.INI in it, and the
// scripted front end installed. Everything is undone when it goes away.

#include <string>

#include "support/scripted_front_end.h"

namespace nollex::test {

class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    [[nodiscard]] const std::string& dataDir() const { return m_dataDir; }  // ends in '/'
    [[nodiscard]] std::string path(const std::string& name) const { return m_dataDir + name; }
    ScriptedFrontEnd& ui() { return m_ui; }

    // Writes `content` to a file of the data directory (bytes as given).
    void writeFile(const std::string& name, const std::string& content) const;
    [[nodiscard]] std::string readFile(const std::string& name) const;

private:
    std::string m_dataDir;
    ScriptedFrontEnd m_ui;
};

// Reads and writes whole files for assertions.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);
// A new empty directory under the temporary directory, ending in '/'.
std::string MakeTempDirectory(const std::string& prefix);
void RemoveTree(const std::string& path);

}  // namespace nollex::test
