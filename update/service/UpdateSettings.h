#pragma once

// The service's two persistent settings, the update mode and the time of the
// last successful check, in the per-user file updater.json. The file is read
// strictly (anything unexpected falls back to manual mode and says why) and
// replaced atomically on every write. Nothing is cached: each operation goes
// to the file.
//
// Mode changes come from the socket thread and check records from the poll
// thread; each is a load-modify-save, so one internal lock serialises them and
// neither can overwrite the other's change.

#include "update/protocol/DirectoryFiles.h"
#include "update/protocol/socket/UpdaterCommand.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qw::update {

enum class SettingsIssue : std::int32_t
{
    none = 0,
    unsafeFile = 1,     // the file or its directory failed a safety check, or the file is over 1024 bytes
    invalidContent = 2, // the text is not the expected object
    ioError = 3,        // the file could not be read, or a save failed
};

struct SettingsState
{
    UpdateMode mode = UpdateMode::notify;
    std::optional<std::int64_t> lastSuccessfulCheckUtc; // seconds since the Unix epoch, never negative
    SettingsIssue issue = SettingsIssue::none;

    bool operator==(SettingsState const&) const = default;
};

enum class SettingsReadStatus : std::int32_t
{
    ok = 0,
    missing = 1,
    unsafe = 2,
    tooLarge = 3,
    readError = 4,
};

struct SettingsReadResult
{
    SettingsReadStatus status = SettingsReadStatus::readError;
    std::vector<std::byte> bytes; // only for ok
};

struct SettingsDependencies
{
    std::function<SettingsReadResult()> read;
    std::function<bool(std::span<const std::byte>)> write; // true when the file was replaced and flushed
};

// What recording a successful check saved, and whether the save succeeded.
struct RecordedCheck
{
    SettingsState state;
    bool saved = false;
};

inline constexpr std::size_t maxSettingsFileBytes = 1024;

class UpdateSettings
{
public:
    explicit UpdateSettings(std::filesystem::path const& file);
    explicit UpdateSettings(SettingsDependencies dependencies);

    // Reads and writes of one file path; `calls` lets a test make a step of
    // the atomic write fail.
    static SettingsDependencies productionDependencies(std::filesystem::path const& file, ReplaceFileCalls calls = {});

    SettingsState load() const;
    [[nodiscard]] bool save(SettingsState const& state);
    [[nodiscard]] bool setMode(UpdateMode mode);
    SettingsState apply(UpdateDecision decision);

    // Records a successful check at `wallUtcNow`: keeps the later of the stored
    // time and `wallUtcNow`, clears the issue and keeps the mode as loaded.
    RecordedCheck recordSuccessfulCheck(std::int64_t wallUtcNow);

    // The written form of a state (issue not included).
    static std::string text(SettingsState const& state);
    // The state a file's text holds, or nothing when it is not the expected object.
    [[nodiscard]] static std::optional<SettingsState> decode(std::string_view text);

private:
    SettingsState loadLocked() const;
    [[nodiscard]] bool saveLocked(SettingsState const& state);
    [[nodiscard]] bool setModeLocked(UpdateMode mode);

    SettingsDependencies dependencies;
    mutable std::mutex mutex;
};

}
