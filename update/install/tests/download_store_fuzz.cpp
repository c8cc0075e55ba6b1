// Drives one or two answers of a scripted HTTP client into stage, over a
// store directory prepared from the input: a partial file of some prefix of
// the package, a sidecar of arbitrary bytes, and answers whose status, entity
// tag, Content-Range and body come from the input (the body either a slice of
// the package or raw bytes). Every input must end in a status, `staged` only
// with the package file holding the signed digest, `badResponse` only with
// the partial file and sidecar gone.

#include "update/install/DownloadStore.h"
#include "update/install/SealedMemoryFile.h"

#include "support/StoreTestSupport.h"
#include "tests/support/FuzzTarget.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace qw::update;

// Removed when the fuzzer exits; the name lives in static storage so the
// exit handler can still read it.
char scratchName[] = "/dev/shm/qw-store-fuzz-XXXXXX";

fs::path const& scratch()
{
    // tmpfs when there is one: the store flushes every file it writes.
    static fs::path const path = [] {
        if (::mkdtemp(scratchName) == nullptr)
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratchName, ignored);
        });
        return fs::path(scratchName);
    }();
    return path;
}

void require(bool condition)
{
    if (! condition)
        std::abort();
}

std::string const& packageText()
{
    static std::string const bytes = testing::packageBytes(96, 11);
    return bytes;
}

HttpResponse answerFrom(FuzzedDataProvider& input)
{
    HttpResponse response;
    auto const& bytes = packageText();
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0)
        response.error = static_cast<HttpError>(input.ConsumeIntegralInRange<int>(1, 9));
    static constexpr std::int64_t statuses[] = { 200, 206, 204, 0, 416 };
    response.status = statuses[input.ConsumeIntegralInRange<std::size_t>(0, 4)];
    response.etag = input.ConsumeBool() ? "\"v1\"" : input.ConsumeRandomLengthString(24);
    response.contentRange = input.ConsumeRandomLengthString(40);
    if (input.ConsumeBool())
    {
        auto const from = input.ConsumeIntegralInRange<std::size_t>(0, bytes.size());
        auto const to = input.ConsumeIntegralInRange<std::size_t>(from, bytes.size());
        response.body = testing::bytesOf(bytes.substr(from, to - from));
        if (input.ConsumeBool())
            response.contentRange = "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/"
                                    + std::to_string(bytes.size());
    }
    else
        response.body = testing::bytesOf(input.ConsumeRandomLengthString(128));
    return response;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    static testing::ScriptedHttpClient client;
    static testing::SettableVerifier verifier;
    auto const& bytes = packageText();
    static SelectedPackage const package = testing::packageFor(bytes);
    auto const directory = scratch() / "updates";
    fs::remove_all(directory);
    fs::create_directory(directory);
    auto const file = [&](char const* suffix) { return directory / (package.sha256 + suffix); };

    if (input.ConsumeBool())
        testing::writePrivateFile(file(".part"), bytes.substr(0, input.ConsumeIntegralInRange<std::size_t>(0, bytes.size())));
    if (input.ConsumeBool())
        testing::writePrivateFile(file(".etag"), input.ConsumeBool()
                                                     ? "\"v1\"\n" + input.ConsumeRandomLengthString(8) + "\n"
                                                     : input.ConsumeRandomLengthString(48));
    client.clear();
    auto const answers = input.ConsumeIntegralInRange<int>(1, 2);
    for (int i = 0; i < answers; ++i)
        client.push(answerFrom(input));

    DownloadStore store(directory, client, verifier.pair);
    for (int i = 0; i < answers; ++i)
    {
        auto const result = store.stage(package);
        auto const status = static_cast<std::int32_t>(result.status);
        require(status >= 0 && status <= 7);
        require(result.token.has_value() == (result.status == StageStatus::staged));
        if (result.status == StageStatus::staged)
        {
            int const fd = ::open(file(".package").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            require(fd >= 0);
            require(hashDescriptor(fd, package.size) == package.sha256);
            ::close(fd);
        }
        if (result.status == StageStatus::badResponse)
            require(! fs::exists(fs::symlink_status(file(".part"))) && ! fs::exists(fs::symlink_status(file(".etag"))));
    }
    return 0;
}
