/*
 * Test doubles for the updater server. A host monitor subclass passes each notice on to the real
 * monitor and logs it under a mutex, so other threads can wait for it. A harness builds the server
 * in a private 0700 runtime directory with scripted dependencies and runs its loop on its own
 * thread. Check callbacks from the server are held until a test answers them, and stop joins the
 * loop before the server is destroyed.
 */
#include "update/service/testing/ServerHarness.h"

#include <algorithm>
#include <stdexcept>

#include <sys/stat.h>

namespace qw::test {

using namespace std::chrono_literals;

// With refuseRegistrations set, the base monitor is never told and the server sees a refusal. The
// ids are copied before they are moved into the base call so the log keeps them; a registration
// the base refuses is logged with id 0.
std::optional<std::uint64_t> RecordingHostMonitor::connected(int fd, std::vector<std::string> productIds)
{
    if (refuseRegistrations)
        return std::nullopt;
    auto const ids = productIds;
    auto const id = update::HostMonitor::connected(fd, std::move(productIds));
    record({ "connected", id.value_or(0), ids });
    return id;
}

void RecordingHostMonitor::connectionLost(std::uint64_t id)
{
    update::HostMonitor::connectionLost(id);
    record({ "connectionLost", id, {} });
}

void RecordingHostMonitor::disconnected(std::uint64_t id)
{
    update::HostMonitor::disconnected(id);
    record({ "disconnected", id, {} });
}

void RecordingHostMonitor::processExited(std::uint64_t id)
{
    update::HostMonitor::processExited(id);
    record({ "processExited", id, {} });
}

// notify_all wakes every waitFor, which then recounts the whole log.
void RecordingHostMonitor::record(Notice notice)
{
    std::lock_guard lock(mutex);
    log.push_back(std::move(notice));
    changed.notify_all();
}

std::vector<RecordingHostMonitor::Notice> RecordingHostMonitor::notices() const
{
    std::lock_guard lock(mutex);
    return log;
}

std::size_t RecordingHostMonitor::count(std::string const& kind) const
{
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (auto const& notice : log)
        n += notice.kind == kind ? 1u : 0u;
    return n;
}

// Returns false if fewer than times notices of kind have arrived when timeout ends; notices logged
// before the call count too.
bool RecordingHostMonitor::waitFor(std::string const& kind, std::size_t times, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] {
        std::size_t n = 0;
        for (auto const& notice : log)
            n += notice.kind == kind ? 1u : 0u;
        return n >= times;
    });
}

// adjust runs after the defaults are set, so a test can replace any of them before start; status
// keeps start's result.
ServerHarness::ServerHarness(std::function<void(update::UpdaterServerDependencies&)> adjust)
    : temp("qw-server"), runtime(temp / "run")
{
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);

    dependencies.hosts = &hosts;
    dependencies.validate = [this](std::span<std::string const>) { return acceptRegistrations.load(); };
    dependencies.handle = [this](update::UpdaterCommand const& command) {
        ++handledCount;
        update::UpdaterSnapshot snapshot;
        snapshot.message = "handled " + std::to_string(command.index());
        return update::encodeSnapshot(snapshot);
    };
    dependencies.now = [this] { return clock.now(); };
    dependencies.check = [this](std::function<void(update::UpdaterSnapshot, bool)> reply) {
        std::lock_guard lock(checkMutex);
        checkReplies.push_back(std::move(reply));
    };
    if (adjust)
        adjust(dependencies);

    status = start();
}

// The loop thread starts only when start returns 0; after a failure the server object stays until
// stop resets it.
int ServerHarness::start()
{
    server = std::make_unique<update::UpdaterServer>(runtime, dependencies);
    int const result = server->start();
    if (result == 0)
        loop = std::thread([this] { server->run(); });
    return result;
}

int ServerHarness::restart()
{
    stop();
    status = start();
    return status;
}

ServerHarness::~ServerHarness()
{
    stop();
}

// Flag, then join, then reset: destroying the server while run is still on the loop thread would
// free its state under it.
void ServerHarness::stop()
{
    if (server)
        server->requestStop();
    if (loop.joinable())
        loop.join();
    server.reset();
}

void ServerHarness::waitPasses(int passes) const
{
    // A pass ends within one poll timeout; leave room for a busy machine.
    std::this_thread::sleep_for(passes * 300ms);
}

// The callback is taken out under the lock but called after the lock is released, so a reply that
// re-enters check cannot deadlock on checkMutex. Later indices move down by one.
void ServerHarness::answerCheck(std::size_t index, bool succeeded)
{
    std::function<void(update::UpdaterSnapshot, bool)> reply;
    {
        std::lock_guard lock(checkMutex);
        if (index >= checkReplies.size())
            throw std::logic_error("no such check");
        reply = std::move(checkReplies[index]);
        checkReplies.erase(checkReplies.begin() + (std::ptrdiff_t) index);
    }
    reply(update::UpdaterSnapshot {}, succeeded);
}

std::size_t ServerHarness::answerChecks(bool succeeded)
{
    std::vector<std::function<void(update::UpdaterSnapshot, bool)>> replies;
    {
        std::lock_guard lock(checkMutex);
        replies = std::move(checkReplies);
        // A moved-from vector's state is unspecified, so it is cleared explicitly.
        checkReplies.clear();
    }
    for (auto& reply : replies)
        reply(update::UpdaterSnapshot {}, succeeded);
    return replies.size();
}

std::size_t ServerHarness::pendingChecks() const
{
    std::lock_guard lock(checkMutex);
    return checkReplies.size();
}

std::vector<std::byte> commandFrame(update::UpdaterCommand const& command)
{
    auto frame = update::encodeCommand(command);
    if (frame.empty())
        throw std::logic_error("command does not encode");
    return frame;
}

// A four-byte big-endian length, then the raw bytes, with no command encoding; "ab" gives 00 00 00
// 02 followed by its two bytes.
std::vector<std::byte> textFrame(std::string const& text)
{
    std::vector<std::byte> out;
    auto const n = (std::uint32_t) text.size();
    out.push_back((std::byte) (n >> 24));
    out.push_back((std::byte) (n >> 16));
    out.push_back((std::byte) (n >> 8));
    out.push_back((std::byte) n);
    for (char c : text)
        out.push_back((std::byte) c);
    return out;
}

}
