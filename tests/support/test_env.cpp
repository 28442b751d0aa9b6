/*
 * Gives a test its own directory and points the program's global state at it. TestEnvironment
 * installs its front end and directories on construction and detaches them on destruction before
 * deleting the files; the free functions below do the file work and also serve other helpers.
 */
#include "support/test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/directories.h"
#include "core/settings.h"
#include "core/trace.h"

namespace nollex::test {

std::string MakeTempDirectory(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern + "/";
}

void RemoveTree(const std::string& path) {
    // The error_code overload keeps filesystem failures from throwing, which matters because
    // destructors call this.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

TestEnvironment::TestEnvironment() : m_dataDir(MakeTempDirectory("nollex-test")) {
    setFrontEnd(&m_ui);
    SetDirectoriesForTest(m_dataDir, m_dataDir, m_dataDir);
    SetSettingsFile(std::nullopt);
}

TestEnvironment::~TestEnvironment() {
    setTraceSink(nullptr);
    SetSettingsFile(std::nullopt);  // forget cached values before the directory goes
    // Detached here because m_ui is destroyed right after this body.
    setFrontEnd(nullptr);
    RemoveTree(m_dataDir);
}

void TestEnvironment::writeFile(const std::string& name, const std::string& content) const {
    WriteWholeFile(path(name), content);
}

std::string TestEnvironment::readFile(const std::string& name) const {
    return ReadWholeFile(path(name));
}

}  // namespace nollex::test
