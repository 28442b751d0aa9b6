#include "core/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/profile.h"
#include "core/strings.h"

namespace nollex {

namespace {

struct Entry {
    std::uint16_t id;
    const char* defaultValue;  // nullptr: no default, reads as the empty text
    bool cached = false;       // loaded from the files (or changed)
    bool dirty = false;        // changed since the last save
    std::optional<std::string> value;
};

constexpr std::size_t kSettingCount = 0
#define NOLLEX_SETTING(id, name, key, defaultValue) +1
#include "core/settings.def"
#undef NOLLEX_SETTING
    ;

std::array<Entry, kSettingCount> InitialEntries() {
    return {{
#define NOLLEX_SETTING(id, name, key, defaultValue) {id, defaultValue, false, false, std::nullopt},
#include "core/settings.def"
#undef NOLLEX_SETTING
    }};
}

// How a file looked when it was last read, to notice edits made outside.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
    FileStamp stamp;
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modifiedNs =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}

// The whole file; a missing file is empty. False (reported) when the file is
// there but cannot be read, so that it is never rewritten from nothing.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    if (path.empty() || !FileExists(path))
        return true;
    BufferedFile file(16384, ReportErrors::Yes);
    if (file.Open(path, ModeRead) < 0)
        return false;
    char chunk[16384];
    for (;;) {
        ssize_t n = read(file.handle(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            (void)ErrorAlert(FormatString(Str::CouldNotReadFromFile, path.c_str()));
            return false;
        }
        if (n == 0)
            return true;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

// One change to another section, kept until the next save.
struct PendingWrite {
    std::string section;
    std::optional<std::string> key;    // none: delete the whole section
    std::optional<std::string> value;  // none: delete the key
};

// A profile file as last read from disk, re-read when it changes there.
struct CachedFile {
    std::string path;
    FileStamp stamp;
    bool loaded = false;
    Profile profile;

    // True when the profile was (re)loaded.
    bool Refresh() {
        FileStamp now = StampOf(path);
        if (loaded && now == stamp)
            return false;
        // Marked loaded before reading: a read error shows an alert, and the
        // alert reads settings, which must not try the file again.
        stamp = now;
        loaded = true;
        profile.Wipe();
        std::string bytes;
        (void)ReadWholeFile(path, bytes);  // an unreadable file reads as empty
        profile = Profile::Parse(bytes);
        WipeBytes(bytes);
        return true;
    }
};

struct Store {
    std::array<Entry, kSettingCount> entries = InitialEntries();
    CachedFile settings;
    CachedFile site;
    std::vector<PendingWrite> pending;
    Profile view;             // settings file + pending writes (only while pending is not empty)
    std::uint64_t saves = 0;  // successful writes of the settings file

    void ApplyPending(Profile& profile) const {
        for (const PendingWrite& write : pending) {
            if (write.key) {
                profile.Set(write.section, *write.key, write.value);
            } else {
                profile.RemoveSection(write.section);
            }
        }
    }

    // The settings file as the program sees it: with the unsaved writes.
    const Profile& Current() {
        if (settings.Refresh() && !pending.empty()) {
            view = settings.profile;
            ApplyPending(view);
        }
        return pending.empty() ? settings.profile : view;
    }

    void AddPending(PendingWrite write) {
        if (pending.empty())
            view = Current();
        pending.push_back(std::move(write));
        const PendingWrite& last = pending.back();
        if (last.key) {
            view.Set(last.section, *last.key, last.value);
        } else {
            view.RemoveSection(last.section);
        }
    }
};

Store& store() {
    static Store instance;
    return instance;
}

Entry* FindEntry(std::uint16_t id) {
    auto& entries = store().entries;
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const Entry& e, std::uint16_t wanted) { return e.id < wanted; });
    return it != entries.end() && it->id == id ? &*it : nullptr;
}

std::string_view SectionOf(std::uint16_t id) {
    return StringText(static_cast<std::uint16_t>(id / 100 * 100));
}

// The first read of a setting: the settings file, else the site defaults
// file, else the built-in default. Values are kept whole.
// Settings whose missing key means "a file from before this setting": a
// settings file this program makes holds them from the start, and until it
// is written they read as it will hold them.
struct NewFileValue {
    SettingId id;
    const char* value;
};
constexpr NewFileValue kNewFileValues[] = {
    {SettingId::AllowPlainTextPasswords, "0"},
};

const char* NewFileValueOf(std::uint16_t id) {
    for (const NewFileValue& entry : kNewFileValues) {
        if (static_cast<std::uint16_t>(entry.id) == id)
            return entry.value;
    }
    return nullptr;
}

void Load(Entry& entry) {
    if (entry.cached)
        return;
    Store& s = store();
    std::string_view section = SectionOf(entry.id);
    std::string_view key = StringText(entry.id);
    std::optional<std::string> value;
    if (!section.empty() && !key.empty()) {
        value = s.Current().Get(section, key);
        if (!value && !s.site.path.empty()) {
            s.site.Refresh();
            value = s.site.profile.Get(section, key);
        }
    }
    if (!value && NewFileValueOf(entry.id) && !s.settings.path.empty() &&
        !FileExists(s.settings.path))
        value = std::string(NewFileValueOf(entry.id));
    if (!value && entry.defaultValue)
        value = std::string(entry.defaultValue);
    entry.value = std::move(value);
    entry.cached = true;
}

// Decimal like atoi: leading white space, an optional sign, digits up to the
// first other character, no digits giving 0. Saturates instead of wrapping.
std::int64_t ParseDecimal(std::string_view text, std::size_t& position, bool& any) {
    while (position < text.size() &&
           (text[position] == ' ' || (text[position] >= '\t' && text[position] <= '\r'))) {
        ++position;
    }
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    std::int64_t value = 0;
    any = false;
    constexpr std::int64_t kCap = std::int64_t{1} << 40;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
        any = true;
        if (value < kCap)
            value = value * 10 + (text[position] - '0');
        ++position;
    }
    return negative ? -value : value;
}

template <typename Int>
Int Clamp(std::int64_t value) {
    return static_cast<Int>(std::clamp<std::int64_t>(value, std::numeric_limits<Int>::min(),
                                                     std::numeric_limits<Int>::max()));
}

std::int64_t ParseSettingNumber(SettingId id) {
    const std::string value = GetSetting(id);
    std::size_t position = 0;
    bool any = false;
    return ParseDecimal(value, position, any);
}

// Names that the file format could not hold.
bool ValidName(std::string_view name, bool section) {
    for (char c : name) {
        if (c == '\r' || c == '\n')
            return false;
        if (section ? c == ']' : c == '=')
            return false;
    }
    if (section)
        return !name.empty();
    return name.empty() || (name.front() != '[' && name.front() != ';');
}

}  // namespace

std::string GetSetting(SettingId id) {
    Entry* entry = FindEntry(static_cast<std::uint16_t>(id));
    if (!entry)
        return {};
    Load(*entry);
    return entry->value ? *entry->value : std::string();
}

std::int16_t GetSettingInt(SettingId id) {
    return Clamp<std::int16_t>(ParseSettingNumber(id));
}

std::int32_t GetSettingLong(SettingId id) {
    return Clamp<std::int32_t>(ParseSettingNumber(id));
}

bool GetSettingRect(SettingId id, Rect& rect) {
    const std::string value = GetSetting(id);
    if (value.empty())
        return false;
    // Like "%d,%d,%d,%d": the numbers found are stored in turn; the first
    // missing number or separator leaves the remaining fields unchanged.
    int* fields[] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
    std::size_t position = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            if (position >= value.size() || value[position] != ',')
                break;
            ++position;
        }
        bool any = false;
        std::int64_t number = ParseDecimal(value, position, any);
        if (!any)
            break;
        *fields[i] = Clamp<int>(number);
    }
    return true;
}

bool SetSetting(SettingId id, std::optional<std::string_view> value) {
    Entry* entry = FindEntry(static_cast<std::uint16_t>(id));
    if (!entry)
        return false;
    // Loaded first, so that setting the built-in default over a different
    // value in the file is a change, not a no-op that lets the file win.
    Load(*entry);
    const bool same = value ? entry->value && *entry->value == *value : !entry->value;
    if (same)
        return true;
    entry->value = value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
    entry->dirty = true;
    return true;
}

void ForgetCachedSetting(SettingId id) {
    Entry* entry = FindEntry(static_cast<std::uint16_t>(id));
    if (!entry || entry->dirty)
        return;
    if (entry->value)
        WipeBytes(*entry->value);
    entry->value.reset();
    entry->cached = false;
}

SettingSnapshot SnapshotSetting(SettingId id) {
    SettingSnapshot snapshot;
    snapshot.id = id;
    snapshot.saves = store().saves;
    Entry* entry = FindEntry(static_cast<std::uint16_t>(id));
    if (!entry)
        return snapshot;
    Load(*entry);
    snapshot.value = entry->value;
    snapshot.changed = entry->dirty;
    return snapshot;
}

void RestoreSetting(const SettingSnapshot& snapshot) {
    Entry* entry = FindEntry(static_cast<std::uint16_t>(snapshot.id));
    if (!entry)
        return;
    Load(*entry);
    const bool saved = store().saves != snapshot.saves;
    if (entry->value == snapshot.value) {
        // Unsaved in between, the file still holds what it held then.
        if (!saved)
            entry->dirty = snapshot.changed;
        return;
    }
    entry->value = snapshot.value;
    entry->dirty = snapshot.changed || saved;
}

bool SetSettingInt(SettingId id, std::int16_t value) {
    return SetSetting(id, std::to_string(value));
}

bool SetSettingLong(SettingId id, std::int32_t value) {
    return SetSetting(id, std::to_string(value));
}

bool SetSettingRect(SettingId id, const Rect& rect) {
    return SetSetting(id, FormatText("%d,%d,%d,%d", rect.left, rect.top, rect.right, rect.bottom));
}

bool SaveSettings() {
    Store& s = store();
    const bool anyDirty =
        std::any_of(s.entries.begin(), s.entries.end(), [](const Entry& e) { return e.dirty; });
    if (!anyDirty && s.pending.empty())
        return true;
    if (s.settings.path.empty())
        return false;

    // Start from the file as it is now, so that lines changed by hand while
    // the program ran are kept, then apply this program's changes.
    std::string bytes;
    const bool creating = !FileExists(s.settings.path);
    if (!ReadWholeFile(s.settings.path, bytes))
        return false;
    Profile profile = Profile::Parse(bytes);
    WipeBytes(bytes);
    s.ApplyPending(profile);
    for (const Entry& entry : s.entries) {
        if (!entry.dirty)
            continue;
        std::string_view section = SectionOf(entry.id);
        std::string_view key = StringText(entry.id);
        if (section.empty() || key.empty())
            continue;
        profile.Set(section, key,
                    entry.value ? std::string_view(*entry.value) : std::string_view());
    }
    if (creating) {
        for (const NewFileValue& initial : kNewFileValues) {
            const auto id = static_cast<std::uint16_t>(initial.id);
            std::string_view section = SectionOf(id);
            std::string_view key = StringText(id);
            if (!profile.Get(section, key))
                profile.Set(section, key, initial.value);
        }
    }

    ReplacementFile file(s.settings.path);
    if (!file.ok())
        return false;
    std::string text = profile.Serialize();
    const bool written = file.file().WriteBytes(text) >= 0 && file.Commit() >= 0;
    WipeBytes(text);
    if (!written)
        return false;

    for (Entry& entry : s.entries)
        entry.dirty = false;
    ++s.saves;
    s.pending.clear();
    s.view.Wipe();
    s.settings.profile.Wipe();
    s.settings.profile = std::move(profile);
    s.settings.stamp = StampOf(s.settings.path);
    s.settings.loaded = true;
    return true;
}

void FreeSettings() {
    (void)SaveSettings();
    Store& s = store();
    s.entries = InitialEntries();
    s.pending.clear();
    s.settings.loaded = false;
    s.site.loaded = false;
    s.settings.profile = Profile();
    s.site.profile = Profile();
}

void SetSettingsFile(std::optional<std::string_view> name) {
    Store& s = store();
    s.entries = InitialEntries();
    s.pending.clear();
    s.settings = CachedFile{};
    s.site = CachedFile{};

    const std::string site =
        FindIgnoringCase(programDirectory(), GetString(Str::SiteDefaultsFileName));
    if (!programDirectory().empty() && IsRegularFile(site))
        s.site.path = site;

    if (name && !name->empty() && ContainsSeparator(*name)) {
        s.settings.path = NormalizePath(*name);
    } else if (name && !name->empty()) {
        s.settings.path = FindIgnoringCase(dataDirectory(), *name);
    } else {
        s.settings.path = FindIgnoringCase(dataDirectory(), GetString(Str::SettingsFileName));
    }
}

std::string SettingsFilePath() {
    return store().settings.path;
}

std::string SiteDefaultsFilePath() {
    return store().site.path;
}

std::optional<std::string> ReadProfileString(std::string_view section, std::string_view key) {
    return store().Current().Get(section, key);
}

bool WriteProfileString(std::string_view section, std::string_view key,
                        std::optional<std::string_view> value) {
    if (!ValidName(section, true) || !ValidName(key, false))
        return false;
    Store& s = store();
    const std::optional<std::string> current = s.Current().Get(section, key);
    if (value ? current == *value : !current)
        return true;  // nothing changes
    s.AddPending({std::string(section), std::string(key),
                  value ? std::optional<std::string>(std::string(*value)) : std::nullopt});
    return true;
}

bool DeleteProfileSection(std::string_view section) {
    if (!ValidName(section, true))
        return false;
    Store& s = store();
    if (!s.Current().HasSection(section))
        return true;
    s.AddPending({std::string(section), std::nullopt, std::nullopt});
    return true;
}

std::vector<std::pair<std::string, std::string>> ReadProfileSection(std::string_view section) {
    return store().Current().Section(section);
}

std::vector<std::pair<std::string, std::string>> ReadSiteDefaultsSection(std::string_view section) {
    Store& s = store();
    if (s.site.path.empty())
        return {};
    s.site.Refresh();
    return s.site.profile.Section(section);
}

std::string GetString(std::uint16_t id, bool force) {
    if (id < FirstSettingId || force)
        return std::string(StringText(id));
    return GetSetting(static_cast<SettingId>(id));
}

}  // namespace nollex
