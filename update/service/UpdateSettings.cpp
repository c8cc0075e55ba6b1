/*
 * Reads and writes the settings file with calls made relative to a directory descriptor.
 * openParent walks to the file's directory without following links and requires it to be the
 * user's. readFile reads at most one byte past the limit and maps each failure to a read status,
 * and writeFile replaces the file through a hidden temporary name. UpdateSettings binds those two
 * functions as its dependencies, encodes and decodes the fixed two-member object, and turns each
 * read status into a state carrying an issue. Each public method takes the mutex once, then works
 * only through the Locked variants, which never call the public ones.
 */
#include "update/service/UpdateSettings.h"

#include "update/protocol/Json.h"
#include "update/protocol/socket/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {

namespace {

// Shared by every UpdateSettings instance in the process and atomic, so writes from different
// threads or instances still get distinct temporary names.
std::atomic<std::uint64_t> temporarySequence { 0 };

// The directory holding `file`, walked from "/" without following links; it
// must belong to the real user and is set to 0700. -1 when unusable.
int openParent(std::filesystem::path const& file, bool create)
{
    // The path must be absolute, already normal and end in a name: "/a/b/../c.json" differs from
    // its normal form "/a/c.json" and is refused, and "/a/dir/" has no file name.
    if (! file.has_root_directory() || file.native() != file.lexically_normal().native() || ! file.has_filename())
        return -1;
    UniqueFd fd(openDirectoryPath(file.parent_path(), create));
    if (! fd.valid())
        return -1;
    struct stat info {};
    // The owner is checked before fchmod, so the mode is only tightened on a directory the real
    // user already owns.
    if (::fstat(fd.get(), &info) != 0 || ! S_ISDIR(info.st_mode) || info.st_uid != ::getuid()
        || ::fchmod(fd.get(), 0700) != 0)
        return -1;
    return fd.release();
}

SettingsReadResult readFile(std::filesystem::path const& file)
{
    UniqueFd directory(openParent(file, false));
    if (! directory.valid())
        return { SettingsReadStatus::unsafe, {} };
    // Non-blocking, so that a FIFO in place of the file cannot hold the open;
    // the type check below then refuses it.
    UniqueFd const fd(::openat(directory.get(), file.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // errno is captured at once, so the classification below reflects the openat failure and not a
    // later call.
    int const openError = errno;
    directory.reset();
    if (! fd.valid())
        return { openError == ENOENT ? SettingsReadStatus::missing : SettingsReadStatus::unsafe, {} };

    struct stat info {};
    // Any group or other permission bit refuses the file: mode 0640 gives 0640 & 077 = 040, which
    // is not zero.
    if (::fstat(fd.get(), &info) != 0 || ! S_ISREG(info.st_mode) || info.st_uid != ::getuid()
        || (info.st_mode & 077) != 0)
        return { SettingsReadStatus::unsafe, {} };

    // One byte over the limit: a 1024-byte file leaves room and ends on a zero read, while a
    // longer one fills all 1025 bytes, so total exceeds the limit without reading the rest.
    std::vector<std::byte> bytes(maxSettingsFileBytes + 1);
    std::size_t total = 0;
    while (total < bytes.size())
    {
        ssize_t const n = ::read(fd.get(), bytes.data() + total, bytes.size() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return { SettingsReadStatus::readError, {} };
        if (n == 0)
            break;
        total += (std::size_t) n;
    }
    if (total > maxSettingsFileBytes)
        return { SettingsReadStatus::tooLarge, {} };
    bytes.resize(total);
    return { SettingsReadStatus::ok, std::move(bytes) };
}

bool writeFile(std::filesystem::path const& file, std::span<const std::byte> bytes, ReplaceFileCalls calls)
{
    UniqueFd const directory(openParent(file, true));
    if (! directory.valid())
        return false;
    auto const name = file.filename().string();
    // For example ".updater.json.tmp-1234-7" for process 1234 on its seventh write: hidden, and in
    // the same directory so the replace stays within one file system.
    auto const temporary = "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++temporarySequence);
    return replaceFileAt(directory.get(), name, temporary, bytes, calls) == ReplaceFileResult::replaced;
}

}

UpdateSettings::UpdateSettings(std::filesystem::path const& file) : UpdateSettings(productionDependencies(file)) {}

UpdateSettings::UpdateSettings(SettingsDependencies d) : dependencies(std::move(d)) {}

SettingsDependencies UpdateSettings::productionDependencies(std::filesystem::path const& file, ReplaceFileCalls calls)
{
    // Each closure holds its own copy of the path, so the dependencies outlive the argument.
    return SettingsDependencies {
        [file] { return readFile(file); },
        [file, calls](std::span<const std::byte> bytes) { return writeFile(file, bytes, calls); },
    };
}

std::string UpdateSettings::text(SettingsState const& state)
{
    return "{\"mode\":\"" + std::string(modeName(state.mode)) + "\",\"lastSuccessfulCheckUtc\":"
         + (state.lastSuccessfulCheckUtc ? std::to_string(*state.lastSuccessfulCheckUtc) : std::string("null")) + "}";
}

std::optional<SettingsState> UpdateSettings::decode(std::string_view bytes)
{
    auto const parsed = json::read(bytes);
    auto const* object = parsed ? parsed->object() : nullptr;
    // Exactly two members: a third member, even a valid one, makes the whole file invalid.
    if (object == nullptr || object->size() != 2)
        return std::nullopt;
    auto const* modeValue = parsed->member("mode");
    auto const* time = parsed->member("lastSuccessfulCheckUtc");
    if (modeValue == nullptr || time == nullptr)
        return std::nullopt;

    auto const* modeText = modeValue->string();
    auto const parsedMode = modeText != nullptr ? mode(*modeText) : std::nullopt;
    if (! parsedMode)
        return std::nullopt;

    SettingsState state;
    state.mode = *parsedMode;
    if (! time->isNull())
    {
        auto const* seconds = time->integer();
        // A non-integer or a negative time rejects the file; null means no check has been recorded
        // yet.
        if (seconds == nullptr || *seconds < 0)
            return std::nullopt;
        state.lastSuccessfulCheckUtc = *seconds;
    }
    return state;
}

SettingsState UpdateSettings::loadLocked() const
{
    auto const result = dependencies.read();
    SettingsState fallback;
    fallback.mode = UpdateMode::manual;
    switch (result.status)
    {
        case SettingsReadStatus::ok:
        {
            auto decoded = decode(std::string_view(reinterpret_cast<char const*>(result.bytes.data()), result.bytes.size()));
            if (decoded)
                return *decoded;
            fallback.issue = SettingsIssue::invalidContent;
            return fallback;
        }
        case SettingsReadStatus::missing:
            // A missing file is the first-start case: the default state (notify, no time, no
            // issue), not the manual fallback.
            return SettingsState {};
        case SettingsReadStatus::unsafe:
        case SettingsReadStatus::tooLarge:
            fallback.issue = SettingsIssue::unsafeFile;
            return fallback;
        case SettingsReadStatus::readError:
            break;
    }
    // A read error, or a status outside the enumeration from the read operation.
    fallback.issue = SettingsIssue::ioError;
    return fallback;
}

bool UpdateSettings::saveLocked(SettingsState const& state)
{
    // These are the same checks decode applies, so every file this writes decodes again.
    if (state.lastSuccessfulCheckUtc && *state.lastSuccessfulCheckUtc < 0)
        return false;
    if (modeName(state.mode).empty())
        return false;
    auto const written = text(state);
    return dependencies.write(std::as_bytes(std::span(written.data(), written.size())));
}

bool UpdateSettings::setModeLocked(UpdateMode newMode)
{
    // Reloads so the stored check time is kept; if the load fell back (for example on invalid
    // content), the fallback has no time and the file is rewritten with null.
    auto state = loadLocked();
    state.mode = newMode;
    state.issue = SettingsIssue::none;
    return saveLocked(state);
}

SettingsState UpdateSettings::load() const
{
    std::lock_guard lock(mutex);
    return loadLocked();
}

bool UpdateSettings::save(SettingsState const& state)
{
    std::lock_guard lock(mutex);
    return saveLocked(state);
}

bool UpdateSettings::setMode(UpdateMode newMode)
{
    std::lock_guard lock(mutex);
    return setModeLocked(newMode);
}

SettingsState UpdateSettings::apply(UpdateDecision decision)
{
    std::lock_guard lock(mutex);
    auto state = loadLocked();
    // Any other decision keeps the loaded mode but still rewrites the file.
    if (decision == UpdateDecision::updateAndAutomatic)
        state.mode = UpdateMode::automatic;
    else if (decision == UpdateDecision::dismissAndManual)
        state.mode = UpdateMode::manual;
    // The returned state comes from the first load, with the issue set from the outcome of the
    // save.
    state.issue = setModeLocked(state.mode) ? SettingsIssue::none : SettingsIssue::ioError;
    return state;
}

RecordedCheck UpdateSettings::recordSuccessfulCheck(std::int64_t wallUtcNow)
{
    std::lock_guard lock(mutex);
    auto state = loadLocked();
    // A wall clock that stepped back cannot move the record back: stored 1000 and now 900 keeps
    // 1000; with nothing stored the base is 0.
    state.lastSuccessfulCheckUtc = std::max<std::int64_t>(state.lastSuccessfulCheckUtc.value_or(0), wallUtcNow);
    state.issue = SettingsIssue::none;
    bool const saved = saveLocked(state);
    // The state is returned even when the save failed; `saved` tells the caller whether the file
    // holds it.
    return { state, saved };
}

}
