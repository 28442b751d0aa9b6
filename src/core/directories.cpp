/*
 * Decides which data, program and temporary directories the program uses, and guards the data
 * directory with a lock file. SetUpDirectories fills one shared record from the command line, the
 * environment and the defaults, and passes the choice of settings file on to the settings. The
 * accessors return references into that record. Locking builds its path from the record, so it has
 * to come after the set-up; the lock then lasts until ReleaseDirectories or SetDirectoriesForTest
 * closes its descriptor.
 */
#include "core/directories.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/notify.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/trace.h"

namespace nollex {

namespace {

struct Directories {
    std::string data;
    std::string program;
    std::string temp;
};

Directories& directories() {
    static Directories instance;
    return instance;
}

// The open descriptor is the lock: flock holds as long as it stays open, so it is kept here rather
// than closed after locking. -1 means not held.
int g_lockFd = -1;

std::optional<std::string> Environment(Str name) {
    const char* value = std::getenv(GetString(name).c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// The first variable with a non-empty value wins, in the order listed; one set to an empty text
// counts as unset.
std::string TempDirectoryFromEnvironment() {
    for (Str name : {Str::EnvironmentTmp, Str::EnvironmentTemp, Str::EnvironmentTmpdir}) {
        std::optional<std::string> value = Environment(name);
        if (value && !value->empty())
            return WithTrailingSeparator(*value);
    }
    return GetString(Str::DefaultTempDirectory);
}

std::string ProgramDirectoryFromExecutable() {
    std::string link = GetString(Str::ProgramPathLink);
    std::string target(4096, '\0');
    ssize_t n = readlink(link.c_str(), target.data(), target.size());
    // readlink neither terminates the text nor reports truncation. A result that fills the whole
    // buffer may be cut short, so it is treated as a failure, and the program directory is then
    // empty.
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
        return {};
    target.resize(static_cast<std::size_t>(n));
    return DirectoryOf(target);
}

std::string CurrentDirectory() {
    std::string buffer(4096, '\0');
    if (!getcwd(buffer.data(), buffer.size()))
        return "/";
    // getcwd ends the path with a null byte inside the 4096-byte buffer; the string is cut there
    // so the padding does not become part of the path.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// The range from tab to CR also covers line feed, vertical tab and form feed. Plain comparisons
// keep the result independent of the locale and work for negative char values, which isspace does
// not accept.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string TrimSpace(std::string_view text) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// A command-line word names a directory (or a settings file by its path)
// when it holds a separator; "." and ".." are directories by definition.
bool NamesPath(std::string_view text) {
    return ContainsSeparator(text) || text == "." || text == "..";
}

// An absolute form of a path the user gave. "." components and doubled
// separators are dropped; ".." is left to the kernel (realpath), which knows
// where symbolic links lead.
std::string Absolute(const std::string& path) {
    std::string absolute = IsAbsolutePath(path) ? path : JoinPath(CurrentDirectory(), path);
    // The added slash lets one search also find a ".." at the very end: "/srv/mail/.." becomes
    // "/srv/mail/../" and matches, while a name such as "/srv/..mail" does not.
    const bool climbs = (absolute + "/").find("/../") != std::string::npos;
    if (!climbs)
        return NormalizePath(absolute);
    char* resolved = realpath(absolute.c_str(), nullptr);
    if (!resolved)
        return absolute;  // does not exist as the kernel sees it
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Creates the directory and any missing parents, each with mode 0700.
bool MakeDirectories(const std::string& path) {
    // Each round tests a longer prefix: "/a/b" gives "", "/a" and "/a/b". The empty prefix before
    // a leading slash is skipped, and a trailing slash adds no further round.
    std::string partial;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        partial = path.substr(0, end);
        // EEXIST is no failure, since another process may create the directory between the test
        // and mkdir. If the name turns out to be something other than a directory, the final
        // IsDirectory still answers false.
        if (!partial.empty() && !IsDirectory(partial) && mkdir(partial.c_str(), 0700) != 0 &&
            errno != EEXIST) {
            Trace(TraceAlert, FormatText("%s: %s", partial.c_str(), std::strerror(errno)));
            return false;
        }
        start = end + 1;
    }
    return IsDirectory(path);
}

// The record is changed only once the directory exists; a failure has already been shown to the
// user when this returns false.
bool UseDefaultDataDirectory() {
    const std::string directory = DefaultDataDirectory();
    if (!MakeDirectories(directory)) {
        (void)ErrorAlert(FormatString(Str::CouldNotCreateDirectory, directory.c_str()));
        return false;
    }
    directories().data = directory;
    return true;
}

int ShowMissingDirectory(Str source, const std::string& given) {
    return ErrorAlert(
        FormatString(Str::DirectoryDoesNotExist, GetString(source).c_str(), given.c_str()));
}

void UnlockDataDirectory() {
    if (g_lockFd >= 0)
        close(g_lockFd);
    g_lockFd = -1;
}

}  // namespace

std::string DefaultDataDirectory() {
    const std::string name = WithTrailingSeparator(GetString(Str::DataDirectoryName));
    // Relative values of XDG_DATA_HOME are to be ignored.
    std::optional<std::string> xdg = Environment(Str::EnvironmentXdgDataHome);
    if (xdg && IsAbsolutePath(*xdg))
        return JoinPath(WithTrailingSeparator(*xdg), name);
    // Without a usable HOME the user database supplies the home directory, and if the user has no
    // entry there, the root directory is the base.
    std::optional<std::string> home = Environment(Str::EnvironmentHome);
    if (!home || home->empty()) {
        const passwd* entry = getpwuid(getuid());
        home = entry && entry->pw_dir ? std::string(entry->pw_dir) : std::string("/");
    }
    return JoinPath(JoinPath(WithTrailingSeparator(*home), GetString(Str::DefaultDataHome)), name);
}

// Returns false after an alert when no data directory could be settled. The temporary and program
// directories are set by then, but SetSettingsFile has not been called.
bool SetUpDirectories(const std::vector<std::string>& arguments) {
    Directories& dirs = directories();
    dirs.temp = TempDirectoryFromEnvironment();
    dirs.program = ProgramDirectoryFromExecutable();

    // The first argument plays the part of the text before the first space of
    // the command line, the second the settings file name after it.
    std::optional<std::string> settingsName;
    std::optional<std::string> candidate;
    Str source = Str::SourceCommandLine;
    if (!arguments.empty()) {
        // Two arguments are taken by position, whatever they look like. A single one is judged by
        // its form: "work/" names a path, "other.ini" a settings file. Arguments after the second
        // are ignored.
        if (arguments.size() >= 2) {
            candidate = arguments[0];
            settingsName = arguments[1];
        } else if (NamesPath(arguments[0])) {
            candidate = arguments[0];
        } else {
            settingsName = arguments[0];
        }
    }
    // The environment variable is consulted only if the command line named no path; source
    // remembers which of the two the alert for a missing directory should mention.
    if (!candidate) {
        if (std::optional<std::string> variable = Environment(Str::EnvironmentNollex)) {
            if (NamesPath(*variable)) {
                candidate = *variable;
                source = Str::SourceEnvironmentVariable;
            } else {
                settingsName = *variable;
            }
        }
    }

    std::optional<std::string> settingsFile;  // a candidate that names the settings file itself
    if (!candidate) {
        if (!UseDefaultDataDirectory())
            return false;
    } else {
        std::string trimmed = TrimSpace(*candidate);
        // One trailing slash is removed, but a lone "/" is kept because the size must exceed 1;
        // otherwise the root would turn into an empty text and select the default directory.
        if (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        if (trimmed.empty()) {
            // An empty directory text means the default, never the root.
            if (!UseDefaultDataDirectory())
                return false;
        } else {
            const std::string path = Absolute(trimmed);
            // A path to an existing file serves twice: "/srv/mail/a.ini" becomes the settings file
            // and its directory the data directory. With a separate settings name the same path
            // ends in the alert below.
            if (IsRegularFile(path) && !settingsName) {
                settingsFile = path;
                dirs.data = DirectoryOf(path);
            } else if (IsDirectory(path)) {
                dirs.data = WithTrailingSeparator(path);
            } else {
                // Missing, or a file given together with a settings name,
                // which would leave no directory to work in.
                (void)ShowMissingDirectory(source, *candidate);
                return false;
            }
        }
    }

    // A settings file given by its path goes in as an absolute path, a plain name as it was typed.
    // With neither, nullopt is passed.
    if (settingsFile) {
        SetSettingsFile(*settingsFile);
    } else if (settingsName) {
        SetSettingsFile(*settingsName);
    } else {
        SetSettingsFile(std::nullopt);
    }
    return true;
}

LockResult TryLockDataDirectory() {
    // A second call must not open the file again: flock treats a new open as a different holder,
    // so the program would find itself locked out by its own lock.
    if (g_lockFd >= 0)
        return LockResult::Locked;
    const std::string path = JoinPath(dataDirectory(), GetString(Str::LockFileName));
    // O_CLOEXEC keeps the descriptor from programs started with exec, which would otherwise hold
    // the lock on after this process ends.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        Trace(TraceAlert, FormatText("%s: %s", path.c_str(), std::strerror(errno)));
        (void)ErrorAlert(
            FormatString(Str::CouldNotOpenTheFile, path.c_str(), GetString(Str::Writing).c_str()));
        return LockResult::Failed;
    }
    // LOCK_NB makes the call return at once with EWOULDBLOCK when another holder exists, instead
    // of waiting for it to finish.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because the calls that follow may overwrite errno.
        const int error = errno;
        if (error != EWOULDBLOCK) {
            // A file system without locks (some network mounts): run unguarded
            // rather than not at all.
            Trace(TraceAlert, FormatText("%s: %s", path.c_str(), std::strerror(error)));
            g_lockFd = fd;
            return LockResult::Locked;
        }
        close(fd);
        return LockResult::InUse;
    }
    g_lockFd = fd;
    return LockResult::Locked;
}

void ReportDataDirectoryInUse() {
    (void)ErrorAlert(FormatString(Str::DataDirectoryInUse, dataDirectory().c_str()));
}

// Shows an alert for either kind of failure: here for a directory in use, inside
// TryLockDataDirectory for a lock file that cannot be opened.
bool LockDataDirectory() {
    const LockResult result = TryLockDataDirectory();
    if (result == LockResult::InUse)
        ReportDataDirectoryInUse();
    return result == LockResult::Locked;
}

void ReleaseDirectories() {
    UnlockDataDirectory();
    directories() = Directories{};
}

// The reference points into the shared record, so its text changes with the next set-up and
// becomes empty after ReleaseDirectories; copy it to keep the value.
const std::string& dataDirectory() {
    return directories().data;
}
const std::string& programDirectory() {
    return directories().program;
}
const std::string& tempDirectory() {
    return directories().temp;
}

void SetDirectoriesForTest(const std::string& data, const std::string& program,
                           const std::string& temp) {
    // The lock belongs to the previous data directory and is dropped before the record changes;
    // otherwise TryLockDataDirectory would answer Locked for the new one without opening its lock
    // file.
    UnlockDataDirectory();
    Directories& dirs = directories();
    dirs.data = WithTrailingSeparator(data);
    dirs.program = WithTrailingSeparator(program);
    dirs.temp = WithTrailingSeparator(temp);
}

}  // namespace nollex
