#pragma once
// The settings store: every configuration value by its SettingId, cached in
// memory after the first read, loaded from the settings file (or the site
// defaults file, or the built-in default) and written back when changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nollex {

enum class SettingId : std::uint16_t {
#define NOLLEX_SETTING(id, name, key, defaultValue) name = id,
#include "core/settings.def"
#undef NOLLEX_SETTING
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Reads. A fetch never fails: an unknown id reads as the empty text / 0.
// The first read of a setting loads it whole from the settings file, else the
// site defaults file, else the built-in default; later reads come from memory.
[[nodiscard]] std::string GetSetting(SettingId id);
// Decimal like atoi (leading white space, a sign, digits up to the first other
// character, none giving 0); a number out of range gives the nearest limit.
[[nodiscard]] std::int16_t GetSettingInt(SettingId id);   // 16-bit
[[nodiscard]] std::int32_t GetSettingLong(SettingId id);  // 32-bit
// false when the value is empty; missing trailing numbers leave fields unchanged.
[[nodiscard]] bool GetSettingRect(SettingId id, Rect& rect);
[[nodiscard]] inline bool GetSettingBool(SettingId id) {
    return GetSettingInt(id) != 0;
}

// Changes: false only for an id without a setting. Setting the current value
// again marks nothing dirty (the value is loaded first, so setting the
// built-in default over a different value in the file is a change).
bool SetSetting(SettingId id, std::optional<std::string_view> value);
bool SetSettingInt(SettingId id, std::int16_t value);
bool SetSettingLong(SettingId id, std::int32_t value);
bool SetSettingRect(SettingId id, const Rect& rect);
// Drops the value read for `id` (wiping its bytes), so the next read goes to
// the file again; for values that must not linger in memory.
void ForgetCachedSetting(SettingId id);

// A setting's value and its changed state, to put back later as if it had
// never been touched: a link whose scripts change settings for a while
// leaves the file as it found it. When the settings were saved in between
// (so the file may hold the temporary value), the restored value counts as
// changed, so the next save writes it back.
struct SettingSnapshot {
    SettingId id{};
    std::optional<std::string> value;
    bool changed = false;
    std::uint64_t saves = 0;
};
[[nodiscard]] SettingSnapshot SnapshotSetting(SettingId id);
void RestoreSetting(const SettingSnapshot& snapshot);

// Writes every changed setting and profile write to the settings file in one
// atomic rewrite (temporary file, fsync, rename), starting from the file as it
// is on disk so lines edited by hand meanwhile are kept. Nothing changed:
// the file is not touched. false (reported) when the file could not be read
// or written; the changes then stay pending for the next save.
bool SaveSettings();
// SaveSettings, then forget every cached value (shut-down).
void FreeSettings();

// Fixes the settings file: a name containing '/' is a full path, another
// non-empty name is taken inside the data directory, none means NOLLEX.INI
// there. Also finds the site defaults file DNOLLEX.INI beside the program.
// Forgets every cached value (so tests can start over).
void SetSettingsFile(std::optional<std::string_view> name);
[[nodiscard]] std::string SettingsFilePath();
[[nodiscard]] std::string SiteDefaultsFilePath();  // empty when there is none

// Direct access to other sections of the settings file ("Open Windows",
// "Mappings"), bypassing the table. The file is read once and read again only
// when it changed on disk. Writes are kept in memory, seen by the reads that
// follow, and reach the file at the next SaveSettings, in the same single
// atomic rewrite as the settings. Writing the value a key already has
// changes nothing. Section names holding ']' and keys holding '=' (or either
// holding a line break) cannot be stored: the write is refused (false).
[[nodiscard]] std::optional<std::string> ReadProfileString(std::string_view section,
                                                           std::string_view key);
bool WriteProfileString(std::string_view section, std::string_view key,
                        std::optional<std::string_view> value);  // none deletes the key
bool DeleteProfileSection(std::string_view section);
// Every key=value pair of a section, in file order.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> ReadProfileSection(
    std::string_view section);
// The same section of the site defaults file (empty when there is none).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> ReadSiteDefaultsSection(
    std::string_view section);

}  // namespace nollex
