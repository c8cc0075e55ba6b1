// Idle CPU of QuarrowWorksUpdater-test, as root inside the updater world's
// private namespaces (no update server runs: the first scheduled check is
// 60 s away, beyond every window). Each iteration starts the service afresh
// and measures, one after another, 10 s windows of:
//   idle            the service without a client,
//   oneClient       the service with one registered client sending a
//                   Heartbeat every second,
//   floor           a bare process with the service's wake-ups: one thread
//                   polling nothing every 250 ms, one sleeping 1 s at a time.
// CPU is read at each window's start and end from /proc/<pid>/stat (utime +
// stime, in ticks) and, below a tick, from /proc/<pid>/task/*/schedstat (time
// on the CPU in nanoseconds, summed over the threads). The counters are the
// share of one core, in percent, from schedstat; "...Ticks" give the stat
// figure for comparison.

#include "tests/support/UpdaterWorld.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto window = 10s;

struct Cpu
{
    std::uint64_t ticks = 0;
    std::uint64_t nanoseconds = 0;
};

Cpu cpuOf(pid_t pid)
{
    Cpu cpu;
    auto const base = fs::path("/proc") / std::to_string(pid);
    std::ifstream stat(base / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto const close = text.rfind(')');
    if (close != std::string::npos)
    {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        // Fields from 3 (state) on; utime and stime are fields 14 and 15.
        for (int n = 3; n <= 15 && fields >> field; ++n)
            if (n == 14 || n == 15)
                cpu.ticks += std::stoull(field);
    }
    std::error_code error;
    for (auto const& task : fs::directory_iterator(base / "task", error))
    {
        std::ifstream schedstat(task.path() / "schedstat");
        std::uint64_t onCpu = 0;
        if (schedstat >> onCpu)
            cpu.nanoseconds += onCpu;
    }
    return cpu;
}

struct Share
{
    double percent = 0;
    double tickPercent = 0;
};

template <typename During>
Share measure(pid_t pid, During during)
{
    auto const start = cpuOf(pid);
    auto const began = std::chrono::steady_clock::now();
    during();
    auto const end = cpuOf(pid);
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    auto const tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return {100.0 * static_cast<double>(end.nanoseconds - start.nanoseconds) / 1e9 / seconds,
            100.0 * static_cast<double>(end.ticks - start.ticks) / tick / seconds};
}

pid_t startFloor()
{
    pid_t const pid = ::fork();
    if (pid == 0)
    {
        std::thread sleeper([] {
            for (;;)
                std::this_thread::sleep_for(1s);
        });
        for (;;)
            ::poll(nullptr, 0, 250);
    }
    return pid;
}

void IdleCpu(benchmark::State& state)
{
    // One world per process: its namespaces cannot be left.
    static qw::test::UpdaterWorld world;
    if (! world.problem().empty())
    {
        state.SkipWithError(world.problem().c_str());
        return;
    }
    Share idle, client, floor;
    for (auto _ : state)
    {
        auto const pid = world.startService(QW_UPDATER_TEST_PROGRAM);
        if (! world.waitForSocket())
        {
            state.SkipWithError("the service did not listen");
            return;
        }
        std::this_thread::sleep_for(1s);
        idle = measure(pid, [] { std::this_thread::sleep_for(window); });

        qw::test::PluginConnection connection(world.socket());
        connection.send(qw::update::RegisterHost {{"aloft"}});
        client = measure(pid, [&] {
            auto const end = std::chrono::steady_clock::now() + window;
            while (std::chrono::steady_clock::now() < end)
            {
                connection.send(qw::update::Heartbeat {});
                std::this_thread::sleep_for(1s);
            }
        });
        bool const stillRegistered = connection.ask(qw::update::SnapshotCommand {}, 2s).has_value();
        world.stopService(SIGTERM);
        if (! stillRegistered)
        {
            state.SkipWithError("the heartbeating client was dropped");
            return;
        }

        auto const bare = startFloor();
        std::this_thread::sleep_for(1s);
        floor = measure(bare, [] { std::this_thread::sleep_for(window); });
        ::kill(bare, SIGKILL);
        int status = 0;
        ::waitpid(bare, &status, 0);
    }
    state.counters["idlePercent"] = idle.percent;
    state.counters["oneClientPercent"] = client.percent;
    state.counters["floorPercent"] = floor.percent;
    state.counters["idleTickPercent"] = idle.tickPercent;
    state.counters["oneClientTickPercent"] = client.tickPercent;
    state.counters["floorTickPercent"] = floor.tickPercent;
}

BENCHMARK(IdleCpu)->Iterations(1)->Repetitions(2)->Unit(benchmark::kSecond);

}

BENCHMARK_MAIN();
