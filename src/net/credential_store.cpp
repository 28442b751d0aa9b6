/*
 * Keeps named secrets in the desktop's secret service through libsecret, or in a file under the
 * mail directory when that service can't be used. Loading, storing and erasing first ask
 * SecretServiceAvailable, which probes the service once and keeps the answer in the shared
 * StoreState. An error in a later call marks the service unavailable, and that same call then goes
 * on to the file. Changes to the file read the entries into memory, alter them and write them back
 * as a whole. SetCredentialBackend resets the kept answer, so the next call decides afresh.
 */
#include "net/credential_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/trace.h"
#include "mime/base64.h"

namespace nollex {

namespace {

// Unknown means not yet probed. ServiceUsable can turn it into Unavailable without contacting the
// service, but only a probe that returns no error makes it Available.
enum class ServiceState { Unknown, Available, Unavailable };

struct StoreState {
    CredentialBackend backend = CredentialBackend::Automatic;
    ServiceState service = ServiceState::Unknown;
};

StoreState& State() {
    static StoreState state;
    return state;
}

// The two attributes an entry is found by: its name and the mail directory.
const char* NameAttribute() {
    return StringText(Id(Str::CredentialAttributeName)).data();
}
const char* DirectoryAttribute() {
    return StringText(Id(Str::CredentialAttributeDirectory)).data();
}

const SecretSchema* Schema() {
    // The schema keeps a pointer into this string, so the string is static too and is initialised
    // first.
    static const std::string name = GetString(Str::CredentialSchemaName);
    static const SecretSchema schema = {name.c_str(),
                                        SECRET_SCHEMA_NONE,
                                        {{NameAttribute(), SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {DirectoryAttribute(), SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Without a session bus, libsecret would try to start one through X11; the
// bus's usual places are checked first so a headless run falls back at once.
bool SessionBusPossible() {
    const char* address = std::getenv(GetString(Str::EnvironmentSessionBus).c_str());
    // A variable that is set but empty counts as not set, here and for the runtime directory
    // below.
    if (address && *address)
        return true;
    const char* runtime = std::getenv(GetString(Str::EnvironmentRuntimeDirectory).c_str());
    if (runtime && *runtime) {
        struct stat info {};
        std::string bus = JoinPath(runtime, GetString(Str::SessionBusSocketName));
        if (::stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            return true;
    }
    return false;
}

// True means only that nothing rules the service out yet: the state may still be Unknown.
// SecretServiceAvailable settles that with a real lookup.
bool ServiceUsable() {
    StoreState& state = State();
    if (state.backend == CredentialBackend::FileOnly)
        return false;
    if (state.service == ServiceState::Unknown) {
        const char* off = std::getenv(GetString(Str::EnvironmentNoSecretService).c_str());
        // Any non-empty value except exactly "0" turns the service off: "1" and "no" both do,
        // while "0" or an empty value leaves the decision to the bus check.
        if ((off && *off && std::strcmp(off, "0") != 0) || !SessionBusPossible()) {
            state.service = ServiceState::Unavailable;
        }
    }
    return state.service != ServiceState::Unavailable;
}

// The error stays the caller's to free. The state set here lasts until SetCredentialBackend is
// called, so later calls go straight to the file.
void GiveUpService(GError* error) {
    // The reason helps whoever reads the trace; the user just gets the file.
    if (error)
        Trace(TraceAlert, FormatString(Str::SecretServiceTraceS, error->message));
    State().service = ServiceState::Unavailable;
}

// --- The fallback file: one line per entry, NAME=base64 (base64 only so any
// byte survives the line format; the protection is the file's mode).

struct Entry {
    std::string name;
    // Held decoded, so whoever holds a list of entries calls WipeEntries before letting it go.
    std::string value;
};

std::vector<Entry> ReadFileEntries() {
    std::vector<Entry> entries;
    BufferedFile file(4096, ReportErrors::No);
    if (file.Open(CredentialFilePath(), ModeRead) < 0)
        return entries;
    std::string line;
    while (file.ReadLine(line, 4096) > 0) {
        // The first "=" ends the name, so base64 padding stays with the value: "pop=YWI=" splits
        // at index 3 into "pop" and "YWI=", which decodes to "ab". A name must therefore contain
        // no "=" itself.
        std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        entries.push_back({line.substr(0, equals), decodeBase64Text(line.substr(equals + 1))});
        WipeText(line);
    }
    return entries;
}

void WipeEntries(std::vector<Entry>& entries) {
    for (Entry& entry : entries)
        WipeText(entry.value);
}

bool WriteFileEntries(const std::vector<Entry>& entries) {
    std::string path = CredentialFilePath();
    if (entries.empty()) {
        // With no entries left the file is removed rather than written empty, and a file that was
        // already absent counts as success.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return false;
        return true;
    }
    ReplacementFile replacement(path);
    if (!replacement.ok())
        return false;
    for (const Entry& entry : entries) {
        std::string line = entry.name + "=" + encodeBase64Text(entry.value) + "\r\n";
        bool written = replacement.file().WriteBytes(line) >= 0;
        // The line holds the secret in readable base64, so it is wiped before the write result is
        // looked at, on failure as well.
        WipeText(line);
        if (!written)
            return false;
    }
    // The mode is narrowed to owner read and write before Commit, and if that fails the
    // replacement is not committed.
    if (::fchmod(replacement.file().handle(), 0600) != 0)
        return false;
    return replacement.Commit() >= 0;
}

std::optional<std::string> LoadFromFile(std::string_view name) {
    std::vector<Entry> entries = ReadFileEntries();
    std::optional<std::string> found;
    for (Entry& entry : entries) {
        // The search runs on after a match, so with duplicate names the last entry wins. The
        // result is a copy, which the wipe below leaves intact.
        if (entry.name == name)
            found = entry.value;
    }
    WipeEntries(entries);
    return found;
}

bool StoreInFile(std::string_view name, std::string_view secret) {
    std::vector<Entry> entries = ReadFileEntries();
    bool replaced = false;
    for (Entry& entry : entries) {
        if (entry.name == name) {
            WipeText(entry.value);
            entry.value = std::string(secret);
            replaced = true;
        }
    }
    if (!replaced)
        entries.push_back({std::string(name), std::string(secret)});
    bool ok = WriteFileEntries(entries);
    WipeEntries(entries);
    return ok;
}

void EraseFromFile(std::string_view name) {
    std::vector<Entry> entries = ReadFileEntries();
    std::size_t before = entries.size();
    std::erase_if(entries, [&](Entry& entry) {
        if (entry.name != name)
            return false;
        // The value is wiped while the entry is still in place, because WipeEntries later sees
        // only the entries that remain.
        WipeText(entry.value);
        return true;
    });
    // Nothing is written when no name matched, so erasing an unknown name leaves the file
    // untouched.
    if (entries.size() != before)
        (void)WriteFileEntries(entries);
    WipeEntries(entries);
}

}  // namespace

void WipeText(std::string& text) {
    // The bytes are overwritten before clear() sets the size to 0, and explicit_bzero is used
    // because a plain memset could be optimised away.
    if (!text.empty())
        explicit_bzero(text.data(), text.size());
    text.clear();
}

void SetCredentialBackend(CredentialBackend backend) {
    State().backend = backend;
    State().service = ServiceState::Unknown;
}

bool SecretServiceAvailable() {
    if (!ServiceUsable())
        return false;
    if (State().service == ServiceState::Unknown) {
        // A lookup of an entry that need not exist tells whether the service answers.
        GError* error = nullptr;
        const std::string probe = GetString(Str::CredentialProbeName);
        gchar* found =
            secret_password_lookup_sync(Schema(), nullptr, &error, NameAttribute(), probe.c_str(),
                                        DirectoryAttribute(), dataDirectory().c_str(), nullptr);
        // Finding nothing without an error still proves that the service answered, so only the
        // error decides the state.
        if (found)
            secret_password_free(found);
        if (error) {
            GiveUpService(error);
            g_error_free(error);
        } else {
            State().service = ServiceState::Available;
        }
    }
    return State().service == ServiceState::Available;
}

std::string CredentialFilePath() {
    return FindIgnoringCase(dataDirectory(), GetString(Str::CredentialFileName));
}

std::optional<std::string> LoadCredential(std::string_view name) {
    std::string key(name);
    if (SecretServiceAvailable()) {
        GError* error = nullptr;
        gchar* found =
            secret_password_lookup_sync(Schema(), nullptr, &error, NameAttribute(), key.c_str(),
                                        DirectoryAttribute(), dataDirectory().c_str(), nullptr);
        if (error) {
            GiveUpService(error);
            g_error_free(error);
        } else if (found) {
            // Copied before libsecret's own buffer is released.
            std::string secret(found);
            secret_password_free(found);
            return secret;
        }
    }
    // Also reached when the service works but has no such entry, so a secret saved to the file
    // during an earlier outage is still found.
    return LoadFromFile(name);
}

bool StoreCredential(std::string_view name, std::string_view secret) {
    std::string key(name);
    if (SecretServiceAvailable()) {
        // libsecret needs a terminated string, which a string_view does not promise; this extra
        // copy is wiped right after the call.
        std::string value(secret);
        std::string label = FormatString(Str::CredentialLabelS, key.c_str());
        GError* error = nullptr;
        gboolean stored = secret_password_store_sync(
            Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
            NameAttribute(), key.c_str(), DirectoryAttribute(), dataDirectory().c_str(), nullptr);
        WipeText(value);
        if (error) {
            GiveUpService(error);
            g_error_free(error);
        } else if (stored) {
            // No older copy stays behind in the file.
            EraseFromFile(name);
            return true;
        }
    }
    return StoreInFile(name, secret);
}

void EraseCredential(std::string_view name) {
    std::string key(name);
    if (SecretServiceAvailable()) {
        GError* error = nullptr;
        (void)secret_password_clear_sync(Schema(), nullptr, &error, NameAttribute(), key.c_str(),
                                         DirectoryAttribute(), dataDirectory().c_str(), nullptr);
        if (error) {
            GiveUpService(error);
            g_error_free(error);
        }
    }
    // The file is cleared whatever the service answered, since LoadCredential would otherwise fall
    // back to a copy left there.
    EraseFromFile(name);
}

}  // namespace nollex
