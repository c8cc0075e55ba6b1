// Real-time audit: while our processBlock runs on the audio thread it must not
// allocate, free or lock. The allocation functions and the pthread locks are
// interposed in this test executable; they count only on a thread whose audit
// is switched on, so the rest of the suite is unaffected. The framework's own
// host-notification path (the processor's notifyFreeze) is stepped around.
#include "ProcessorFixture.h"
#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/centre/BufferGraph.h"
#include "tests/support/ScopedEnvironment.h"
#include "update/service/testing/ServerHarness.h"

#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <thread>

extern "C" {
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

thread_local bool auditing = false;
std::atomic<int> allocations { 0 };
std::atomic<int> locks { 0 };

[[maybe_unused]] inline void countAllocation() noexcept
{
    if (auditing)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

[[maybe_unused]] inline void countLock() noexcept
{
    if (auditing)
        locks.fetch_add(1, std::memory_order_relaxed);
}

// Looked up on first use without a guarded static (whose guard could lock).
template <class F>
F realFunction(F& slot, char const* name) noexcept
{
    if (slot == nullptr)
        slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    return slot;
}

struct Audit
{
    Audit()
    {
        allocations = 0;
        locks = 0;
    }
    static void on() noexcept { auditing = true; }
    static void off() noexcept { auditing = false; }
};

class AuditedProcessor : public qw::strata::AloftProcessor
{
protected:
    void notifyFreeze(float value) override
    {
        bool const was = auditing;
        auditing = false;
        AloftProcessor::notifyFreeze(value);
        auditing = was;
    }
};

}

// A sanitizer runtime brings its own allocator and interceptors, which these
// hooks would bypass: the address build leaves them out and skips the audit.
#if ! QW_ADDRESS_SANITIZER
extern "C" {

void* malloc(std::size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}

void free(void* p)
{
    if (p != nullptr)
        countAllocation();
    __libc_free(p);
}

void* calloc(std::size_t n, std::size_t size)
{
    countAllocation();
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size)
{
    countAllocation();
    return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    countAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static int (*slot)(pthread_mutex_t*) = nullptr;
    countLock();
    return realFunction(slot, "pthread_mutex_lock")(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    static int (*slot)(pthread_mutex_t*) = nullptr;
    countLock();
    return realFunction(slot, "pthread_mutex_trylock")(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    static int (*slot)(pthread_rwlock_t*) = nullptr;
    countLock();
    return realFunction(slot, "pthread_rwlock_rdlock")(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    static int (*slot)(pthread_rwlock_t*) = nullptr;
    countLock();
    return realFunction(slot, "pthread_rwlock_wrlock")(lock);
}
}

void* operator new(std::size_t size)
{
    countAllocation();
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void operator delete(void* p) noexcept
{
    if (p != nullptr)
        countAllocation();
    __libc_free(p);
}

void operator delete[](void* p) noexcept
{
    ::operator delete(p);
}

// The sized forms are declared by <new> only where sized deallocation is on
// (GCC's default, not clang's).
#if ! defined(__cpp_sized_deallocation)
void operator delete(void* p, std::size_t) noexcept;
void operator delete[](void* p, std::size_t) noexcept;
#endif

void operator delete(void* p, std::size_t) noexcept
{
    ::operator delete(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    ::operator delete(p);
}
#endif

TEST(RealTimeAudit, TheHooksSeeAllocationsAndLocks)
{
    if (QW_ADDRESS_SANITIZER)
        GTEST_SKIP() << "the allocation hooks are left out under AddressSanitizer";
    Audit audit;
    Audit::on();
    auto* p = new int(3);
    delete p;
    juce::CriticalSection section;
    {
        juce::ScopedLock const hold(section);
    }
    Audit::off();
    EXPECT_EQ(allocations.load(), 2);
    EXPECT_EQ(locks.load(), 1);
}

// Captures by Freeze and by attack, releases with and without a fade, re-captures
// inside a gesture, scrubbing, snapshots and automation of every engine
// parameter between blocks of changing sizes, now and then longer than
// prepared, and the host preparing again for another block size (now and
// then after a release) while a cloud plays.
TEST(RealTimeAudit, ALongRenderNeitherAllocatesNorLocksInsideProcessBlock)
{
    if (QW_ADDRESS_SANITIZER)
        GTEST_SKIP() << "the allocation hooks are left out under AddressSanitizer";
    AuditedProcessor processor;
    auto& tree = processor.parameterState;
    int maximum = 512;
    processor.setPlayConfigDetails(2, 2, 48000.0, maximum);
    processor.prepareToPlay(48000.0, maximum);
    // Room for the blocks longer than prepared that a host breaking its
    // promise may send: they go through in slices of the prepared length.
    juce::AudioBuffer<float> storage(2, 3 * 2 * maximum);
    juce::MidiBuffer midi;
    auto set = [&](char const* id, float normalised) { tree.getParameter(id)->setValueNotifyingHost(normalised); };
    set("aloft.attack.threshold", 0.6f);
    set("aloft.cloud.grains", 1.0f);
    set("aloft.filter.q.val", 0.4f);
    set("aloft.grain.pitch.var", 0.3f);
    set("aloft.stereo.width", 1.0f);

    Audit audit;
    std::uint32_t seed = 0x2545f491u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    long const total = 48000L * 40;
    long done = 0;
    int block = 0;
    auto const& source = *processor.getAloftVisualSource();
    while (done < total)
    {
        int const n = block % 50 == 49 ? 2 * maximum + 1 + static_cast<int>(next() % static_cast<std::uint32_t>(maximum))
                                        : 1 + static_cast<int>(next() % static_cast<std::uint32_t>(maximum));
        juce::AudioBuffer<float> buffer(storage.getArrayOfWritePointers(), 2, n);
        float const level = (block / 40) % 5 == 0 ? 0.8f : 0.05f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample(c, i, level * (static_cast<float>(next() >> 8) * 5.96046448e-8f - 0.5f));

        // Host and editor side, outside the audit.
        if (block % 97 == 0)
            set("aloft.freeze", 1.0f);
        if (block % 211 == 0)
        {
            set("aloft.transition.fade-out", (block / 211) % 2 == 0 ? 0.0f : 0.3f);
            set("aloft.release", 1.0f);
        }
        if (block % 211 == 1)
            set("aloft.release", 0.0f);
        if (block % 53 == 0)
        {
            auto* freeze = tree.getParameter("aloft.freeze");
            freeze->beginChangeGesture();
            freeze->setValueNotifyingHost(0.0f);
            freeze->setValueNotifyingHost(1.0f);
            freeze->endChangeGesture();
        }
        if (block % 7 == 0)
        {
            auto const& info = qw::strata::granularParameterInfo[next() % qw::strata::granularParameterInfo.size()];
            set(info.id, static_cast<float>(next() % 1000) / 999.0f);
        }
        if (block % 5 == 0)
        {
            source.setReadPosition(static_cast<float>(next() % 100) / 99.0f);
            source.requestVisualSnapshot();
        }
        if (block % 300 == 299)
        {
            maximum = maximum == 512 ? 1024 : 512;
            if ((block / 300) % 2 == 0)
                processor.releaseResources();
            processor.prepareToPlay(48000.0, maximum);
        }

        Audit::on();
        processor.processBlock(buffer, midi);
        Audit::off();
        done += n;
        ++block;
    }
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
    EXPECT_GT(source.captureGeneration(), 20) << "the render did capture";
}

// The updater session is connected when the render starts and its service goes
// away in the middle of it: nothing of that reaches the audio thread.
TEST(RealTimeAudit, TheUpdaterConnectionNeverReachesProcessBlock)
{
    if (QW_ADDRESS_SANITIZER)
        GTEST_SKIP() << "the allocation hooks are left out under AddressSanitizer";
    qw::test::ServerHarness server;
    ASSERT_EQ(server.startStatus(), 0);
    std::optional<qw::test::ScopedEnvironment> runtime;
    runtime.emplace("XDG_RUNTIME_DIR", server.runtime.c_str());
    AuditedProcessor processor;
    runtime.reset();
    auto const session = processor.updaterSession();
    for (int i = 0; i < 600 && session->snapshot().message != "handled 1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(session->snapshot().message, "handled 1") << "connected before the render";

    int const maximum = 256;
    processor.setPlayConfigDetails(2, 2, 48000.0, maximum);
    processor.prepareToPlay(48000.0, maximum);
    processor.parameterState.getParameter("aloft.freeze")->setValueNotifyingHost(1.0f);
    juce::AudioBuffer<float> buffer(2, maximum);
    juce::MidiBuffer midi;
    Audit audit;
    std::thread stopper;
    auto const start = std::chrono::steady_clock::now();
    for (int block = 0; block < 1500; ++block)
    {
        if (block == 300)
            stopper = std::thread([&] { server.stop(); });
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < maximum; ++i)
                buffer.setSample(c, i, 0.1f * std::sin(0.01f * static_cast<float>(block * maximum + i)));
        Audit::on();
        processor.processBlock(buffer, midi);
        Audit::off();
        // Roughly real time, so the worker sees the server go and retries meanwhile.
        std::this_thread::sleep_until(start + std::chrono::microseconds(block * 1000));
    }
    stopper.join();
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
    EXPECT_EQ(session->snapshot().message, "handled 1") << "the last snapshot stays";
}

// The editor's centre refreshes and paints at 60 Hz on the message thread
// (bank fills under the capture lock included) while the audio thread
// captures and plays: nothing of it reaches processBlock.
TEST(RealTimeAudit, TheCentreRefreshingBesideTheRenderAddsNothingToProcessBlock)
{
    if (QW_ADDRESS_SANITIZER)
        GTEST_SKIP() << "the allocation hooks are left out under AddressSanitizer";
    AuditedProcessor processor;
    auto& tree = processor.parameterState;
    int const maximum = 256;
    processor.setPlayConfigDetails(2, 2, 48000.0, maximum);
    processor.prepareToPlay(48000.0, maximum);
    qw::ui::AloftCentre centre(*processor.getAloftVisualSource(), &tree, [] { return 0; }, [] { return 0; });
    centre.setBounds(0, 0, 834, 280);
    juce::Image image(juce::Image::ARGB, 834, 280, true, juce::SoftwareImageType());

    Audit audit;
    std::atomic<int> done { 0 };
    std::atomic<bool> stop { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, maximum);
        juce::MidiBuffer midi;
        auto const start = std::chrono::steady_clock::now();
        for (int block = 0; ! stop.load(); ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < maximum; ++i)
                    buffer.setSample(c, i, 0.3f * std::sin(0.003f * static_cast<float>(block * maximum + i) * static_cast<float>(1 + c)));
            Audit::on();
            processor.processBlock(buffer, midi);
            Audit::off();
            done.store(block + 1);
            // Ten times real time: the refreshes fall on every part of a capture.
            std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(block) * 533));
        }
    });
    // The render goes on until the centre has refreshed beside both captures
    // and shown one, however slowly either thread runs on a loaded machine.
    int refreshes = 0;
    int step = 0;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (step == 4 && done.load() >= 2000 && refreshes > 30 && centre.frozenGraph->hasCapture)
            break;
        // Freeze early, release, freeze again: two captures followed.
        int const at[] = { 200, 1100, 1150, 1300 };
        if (step < 4 && done.load() >= at[step])
        {
            char const* id = step == 1 || step == 2 ? "aloft.release" : "aloft.freeze";
            tree.getParameter(id)->setValueNotifyingHost(step == 2 ? 0.0f : 1.0f);
            ++step;
        }
        processor.getAloftVisualSource()->requestVisualSnapshot();
        for (auto& pane : centre.subgraphs)
            pane->refresh();
        juce::Graphics g(image);
        centre.paintEntireComponent(g, false);
        ++refreshes;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(step, 4) << "both captures were followed";
    EXPECT_GT(refreshes, 30);
    EXPECT_TRUE(centre.frozenGraph->hasCapture) << "a capture was shown";
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
}
