// The download store against a floor, in one process, as root inside private
// network and mount namespaces: one loopback TLS server (the test support's)
// serves one 64 MiB package to both sides.
//
// StageVersusFloor: a fresh `stage` (Debian type with accepting stub
// verifiers, so verification costs nothing) against a plain libcurl GET with
// the same TLS options into a reserved buffer, written and fsynced to a file
// in the store's directory and hashed once with libsodium in 64 KiB blocks
// (floorStage). TransferVersusCurl: HttpTransport::stream into a receiver
// that only counts against a plain GET whose write function only counts. Each iteration runs both sides, in
// alternating order, so the ratio counter compares times taken side by side.
// Restage and Consume time a re-check of the complete package and its copy
// into a sealed memory file.
//
// SmallRecords/<bytes>: a fresh `stage` of a package the server sends in TLS
// records of that many bytes (1 and 16384), against a plain GET of the same
// records whose write function only counts; both sides of an iteration run in
// alternating order. Counters give the CPU time of this process (user and
// system) per MiB of body for each side, and the store's write calls per MiB
// (syscw of /proc/self/io).

#include "update/install/DownloadStore.h"

#include "bench/SideBySide.h"

#include "tests/support/TempDir.h"
#include "tests/support/TlsServer.h"
#include "update/install/tests/support/StoreTestSupport.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace qw::update;
using Clock = std::chrono::steady_clock;

constexpr std::size_t packageSize = 64u << 20;
constexpr std::size_t block = 65536;

struct Setting
{
    std::unique_ptr<qw::test::TempDir> temp;
    std::unique_ptr<qw::test::TlsServer> server;
    std::string bytes;
    SelectedPackage package;
    fs::path storeDirectory;
    // Sent in 1-byte and in 16 KiB TLS records.
    std::string tinyBytes;
    SelectedPackage tiny;
    std::string recordBytes;
    SelectedPackage records;
};

Setting& setting()
{
    static Setting s;
    return s;
}

std::size_t keep(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& buffer = *static_cast<std::vector<char>*>(context);
    buffer.insert(buffer.end(), data, data + size * count);
    return size * count;
}

// A plain GET with the transport's TLS options, its body handed to `write`;
// false when it failed.
bool plainTransfer(std::string const& url, curl_write_callback write, void* context)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, context);
    bool const done = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    return done;
}

// A plain GET into a reserved buffer.
std::vector<char> plainGet(std::string const& url)
{
    std::vector<char> buffer;
    buffer.reserve(packageSize);
    if (! plainTransfer(url, &keep, &buffer))
        buffer.clear();
    return buffer;
}

bool writeAll(int fd, char const* bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count)
    {
        auto const n = ::write(fd, bytes + done, count - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The floor of a fresh stage, in its fastest form: fetch into memory, write
// the file, start the disk's write-back, hash the bytes once in 64 KiB blocks
// meanwhile, then fsync. The store does more that no floor counts: it hashes
// the file it wrote (so that the verifier reads what was hashed), keeps a
// sidecar and renames the file into place.
std::string floorStage(std::string const& url, fs::path const& file)
{
    auto const body = plainGet(url);
    int const fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && writeAll(fd, body.data(), body.size());
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    for (std::size_t at = 0; at < body.size(); at += block)
        crypto_hash_sha256_update(&state, reinterpret_cast<unsigned char const*>(body.data() + at),
                                  std::min(block, body.size() - at));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok ? hex(digest) : std::string();
}

template <typename Ours, typename Floor, typename Prepare>
void sideBySide(benchmark::State& state, Ours ours, Floor floor, Prepare prepare)
{
    auto const [oursSeconds, floorSeconds] = qw::bench::timeSideBySide(state, ours, floor, prepare);
    double const mb = static_cast<double>(packageSize) / 1e6 * static_cast<double>(state.iterations());
    state.counters["ours_MBps"] = mb / oursSeconds;
    state.counters["floor_MBps"] = mb / floorSeconds;
    state.counters["ratio"] = floorSeconds / oursSeconds;
}

void StageVersusFloor(benchmark::State& state)
{
    auto& s = setting();
    HttpTransport transport;
    testing::SettableVerifier verifier;
    DownloadStore store(s.storeDirectory, transport, verifier.pair);
    auto const packageFile = s.storeDirectory / (s.package.sha256 + ".package");
    auto const floorFile = s.storeDirectory / "floor.bin";
    bool ok = true;
    // Both sides start with no file of the previous round, so that neither
    // times the freeing of a 64 MiB file.
    auto const clear = [&] {
        fs::remove(packageFile);
        fs::remove(floorFile);
    };
    sideBySide(
        state,
        [&] {
            auto const result = store.stage(s.package);
            ok = ok && result.status == StageStatus::staged;
            if (result.token)
                store.discard({ *result.token });
        },
        [&] { ok = ok && floorStage(s.package.url, floorFile) == s.package.sha256; }, clear);
    clear();
    if (! ok)
        state.SkipWithError("a stage or the floor failed");
}

std::size_t count(char*, std::size_t size, std::size_t n, void* context)
{
    *static_cast<std::size_t*>(context) += size * n;
    return size * n;
}

// A plain GET whose body is only counted.
std::size_t countedGet(std::string const& url)
{
    std::size_t bytes = 0;
    return plainTransfer(url, &count, &bytes) ? bytes : 0;
}

struct CountingReceiver final : HttpBodyReceiver
{
    bool begin(HttpResponse const&) override { return true; }
    bool take(std::span<std::byte const> piece) override
    {
        bytes += piece.size();
        return true;
    }
    std::size_t bytes = 0;
};

void TransferVersusCurl(benchmark::State& state)
{
    auto& s = setting();
    HttpTransport transport;
    HttpRequest request;
    request.url = s.package.url;
    request.maxResponseBytes = packageSize;
    request.timeoutMilliseconds = 30000;
    bool ok = true;
    sideBySide(
        state,
        [&] {
            CountingReceiver receiver;
            ok = ok && transport.stream(request, receiver).error == HttpError::none && receiver.bytes == packageSize;
        },
        [&] { ok = ok && countedGet(s.package.url) == packageSize; }, [] {});
    if (! ok)
        state.SkipWithError("a transfer failed");
}

void Restage(benchmark::State& state)
{
    auto& s = setting();
    HttpTransport transport;
    testing::SettableVerifier verifier;
    DownloadStore store(s.storeDirectory, transport, verifier.pair);
    bool ok = true;
    for (auto _ : state)
    {
        auto const result = store.stage(s.package);
        ok = ok && result.status == StageStatus::staged;
        if (result.token)
            store.discard({ *result.token });
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packageSize));
    if (! ok)
        state.SkipWithError("a re-stage failed");
}

void Consume(benchmark::State& state)
{
    auto& s = setting();
    HttpTransport transport;
    testing::SettableVerifier verifier;
    DownloadStore store(s.storeDirectory, transport, verifier.pair);
    bool ok = true;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto const token = store.stage(s.package).token;
        state.ResumeTiming();
        auto const handles = token ? store.consume({ { *token, s.package } }, Clock::now()) : std::nullopt;
        ok = ok && handles.has_value();
        if (handles)
            store.release(*handles);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packageSize));
    if (! ok)
        state.SkipWithError("a consume failed");
}

double processCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto const seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::uint64_t writeCalls()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "syscw:")
            return value;
    return 0;
}

void SmallRecords(benchmark::State& state)
{
    auto& s = setting();
    bool const tiny = state.range(0) == 1;
    auto const& package = tiny ? s.tiny : s.records;
    HttpTransport transport;
    testing::SettableVerifier verifier;
    DownloadStore store(s.storeDirectory, transport, verifier.pair);
    auto const packageFile = s.storeDirectory / (package.sha256 + ".package");
    double oursCpu = 0, floorCpu = 0;
    std::uint64_t oursWrites = 0;
    bool ok = true;
    bool oursFirst = true;
    auto const ours = [&] {
        fs::remove(packageFile);
        auto const cpu = processCpuSeconds();
        auto const writes = writeCalls();
        auto const result = store.stage(package);
        oursWrites += writeCalls() - writes;
        auto const spent = processCpuSeconds() - cpu;
        oursCpu += spent;
        ok = ok && result.status == StageStatus::staged;
        if (result.token)
            store.discard({ *result.token });
        return spent;
    };
    auto const floor = [&] {
        auto const cpu = processCpuSeconds();
        ok = ok && countedGet(package.url) == package.size;
        floorCpu += processCpuSeconds() - cpu;
    };
    for (auto _ : state)
    {
        double spent = 0;
        if (oursFirst)
        {
            spent = ours();
            floor();
        }
        else
        {
            floor();
            spent = ours();
        }
        oursFirst = ! oursFirst;
        state.SetIterationTime(spent);
    }
    fs::remove(packageFile);
    double const mib = static_cast<double>(package.size) / (1u << 20) * static_cast<double>(state.iterations());
    state.counters["ours_cpu_ms_per_MiB"] = oursCpu * 1e3 / mib;
    state.counters["floor_cpu_ms_per_MiB"] = floorCpu * 1e3 / mib;
    state.counters["ours_writes_per_MiB"] = static_cast<double>(oursWrites) / mib;
    state.counters["cpu_ratio"] = floorCpu / oursCpu;
    if (! ok)
        state.SkipWithError("a stage or the floor failed");
}

BENCHMARK(StageVersusFloor)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(TransferVersusCurl)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(Restage)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(Consume)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(SmallRecords)->Arg(1)->Arg(16384)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    auto& s = setting();
    s.temp = std::make_unique<qw::test::TempDir>("qw-store-bench");
    qw::test::TestCertificates certificates(s.temp->path());
    auto const certificate = certificates.issue("server", { "IP:127.0.0.1", "DNS:localhost" });
    auto const problem = qw::test::enterPrivateNetworkTrusting(certificates.caFile());
    if (! problem.empty())
    {
        std::fprintf(stderr, "download store benchmark skipped: %s\n", problem.c_str());
        return 0;
    }
    s.bytes = testing::packageBytes(packageSize, 21);
    auto const file = s.temp->path() / "package.deb";
    qw::test::writeFile(file, s.bytes);
    s.package = testing::packageFor(s.bytes, "https://127.0.0.1/package.deb");
    s.storeDirectory = s.temp->path() / "updates";
    // Under the store's 4 MiB sync, so that only the records differ.
    s.tinyBytes = testing::packageBytes(128u << 10, 22);
    auto const tinyFile = s.temp->path() / "tiny.deb";
    qw::test::writeFile(tinyFile, s.tinyBytes);
    s.tiny = testing::packageFor(s.tinyBytes, "https://127.0.0.1/tiny.deb");
    s.recordBytes = testing::packageBytes(2u << 20, 23);
    auto const recordFile = s.temp->path() / "records.deb";
    qw::test::writeFile(recordFile, s.recordBytes);
    s.records = testing::packageFor(s.recordBytes, "https://127.0.0.1/records.deb");
    auto const route = [](fs::path const& body, std::string const& fields) {
        return "{\"bodyFile\":\"" + body.string() + "\",\"headers\":[[\"ETag\",\"\\\"v1\\\"\"]]" + fields + "}";
    };
    s.server = std::make_unique<qw::test::TlsServer>(
        s.temp->path(), std::vector<qw::test::TlsServer::Listener> { { 443, certificate } },
        "{\"/package.deb\":" + route(file, "") + ",\"/tiny.deb\":" + route(tinyFile, ",\"trickle\":[1,0]")
            + ",\"/records.deb\":" + route(recordFile, ",\"trickle\":[16384,0]") + "}");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    s.server.reset();
    s.temp.reset();
    return 0;
}
