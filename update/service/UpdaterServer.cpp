/*
 * Serves plug-ins over a Unix stream socket in the claimed runtime directory, from one thread that
 * runs a poll loop. `start` claims the directory, moves any earlier socket node of the user aside
 * under a quarantine name, binds, and checks that the node it made is a 0600 socket it owns. `run`
 * accepts only peers whose process can be identified and runs as the same user. It reads frames
 * with a 4-byte big-endian length, decodes them into commands and answers through `handle`, or
 * through `check`, whose answer may arrive on another thread. Registrations are merged per process
 * into host records and reported to the HostMonitor, which also hears when a connection or process
 * goes. `requestStop` or the destructor ends the loop through an eventfd, and `stopAndClean` moves
 * the socket node aside and closes the descriptors.
 */
#include "update/service/UpdaterServer.h"

#include "update/service/RuntimeDirectoryClaim.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qw::update {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// Connections beyond this count are closed as soon as they are accepted.
constexpr std::size_t maxConnections = 16;
constexpr std::size_t maxReplyBytes = 65536;
constexpr std::size_t maxQueuedReplies = 2;
// Twice maxReplyBytes, so two replies of the largest size fit in the queue at once.
constexpr std::size_t maxQueuedBytes = 131072;
// A client's 65th check with no answer yet closes the connection.
constexpr std::size_t maxPendingChecks = 64;
// Time allowed from the start of a frame, or from accept, to its last byte.
constexpr nanoseconds frameLimit { 5'000'000'000 };
// If the front queued reply is not fully sent by its deadline, the client is dropped.
constexpr nanoseconds deliveryLimit { 5'000'000'000 };
// A registered client is dropped when the time since its last accepted frame exceeds this. Because
// it is only judged in `visit`, the drop can come up to one poll timeout later.
constexpr nanoseconds silenceLimit { 4'999'999'999 };
// The loop wakes at least this often, so deadlines and host processes are judged even when no
// descriptor is ready.
constexpr int pollTimeoutMs = 250;
// Frames one connection may have consumed in one pass before the loop goes on
// to the others; poll reports the rest at once in the next pass. Enough for
// the bursts a plug-in writes (registration and a few commands) in one pass,
// small enough that a client streaming frames cannot hold the loop: with 16
// connections a pass consumes at most 128 frames.
constexpr int framesPerPass = 8;
constexpr int listenBacklog = 16;
// When this many quarantine names exist after pruning, whoever made them, `start` fails with
// quarantineFull instead of adding another.
constexpr std::size_t quarantineLimit = 1024;
// Quarantine names of the service's own making kept before a new one is
// added: the newest few stay for whoever looks into a restart, the rest go,
// so that restarts never pile the names up to the limit.
constexpr std::size_t quarantineKept = 7;
constexpr std::string_view quarantinePrefix = ".updater.sock.quarantine-";
constexpr char const* socketName = "updater.sock";

// Sets the descriptor to -1 before closing it, so calling this twice is harmless. `stopAndClean`
// can run after a failed `start`, again at the end of `run`, and again in the destructor.
void closeFd(int& fd)
{
    if (fd >= 0)
    {
        int const closing = fd;
        fd = -1;
        ::close(closing);
    }
}

// Whether the process behind a stat that could not be read has gone: only an
// absent /proc/<pid> says so; a denial or any doubt keeps it.
bool processDirectoryAbsent(int pid)
{
    auto const path = "/proc/" + std::to_string(pid);
    // errno is read only when access has failed, so ENOENT here comes from this call.
    return ::access(path.c_str(), F_OK) != 0 && errno == ENOENT;
}

// A process counts as gone when the identity read now differs from the one recorded, for example a
// reused pid. It also counts as gone when its /proc entry is absent; any other status keeps it.
bool processGone(PeerIdentity const& identity)
{
    auto const now = readProcessIdentity(identity.pid, identity.uid);
    if (now.status == PeerIdentityStatus::identified)
        return ! (now.identity == identity);
    if (now.status == PeerIdentityStatus::unavailable)
        return processDirectoryAbsent(identity.pid);
    return false;
}

}

struct UpdaterServer::Impl
{
    // One encoded reply. `sent` counts the bytes already written; `deadline` is when the whole
    // reply must be out.
    struct Output
    {
        std::vector<std::byte> bytes;
        std::uint64_t sent = 0;
        Clock::time_point deadline;
    };

    // Shared between the loop and the check callback, which may run on another thread, so `bytes`
    // is guarded by its own mutex. Empty bytes means not answered yet.
    struct CheckReply
    {
        std::mutex mutex;
        std::vector<std::byte> bytes;
    };

    struct Client
    {
        int fd = -1;
        ProtocolSession protocolSession;
        std::uint64_t connectionId = 0;
        bool registered = false;
        PeerIdentity identity;
        // The length prefix of the frame being read. Together with headerBytes and bodyBytes it
        // keeps a partial frame across reads.
        std::array<std::byte, 4> header {};
        std::uint64_t headerBytes = 0;
        std::vector<std::byte> body;
        std::uint64_t bodyBytes = 0;
        Clock::time_point frameDeadline;
        bool readingFrame = false;
        std::deque<Output> outputs;
        std::uint64_t queuedBytes = 0;
        Clock::time_point lastActivity;
        std::vector<std::string> productIds;
        std::vector<std::shared_ptr<CheckReply>> pendingChecks;
    };

    // One record per process identity, shared by all of that process's registered connections.
    // `liveConnections` counts them, and `connectionId` is the id the HostMonitor issued for the
    // merged product list.
    struct HostRecord
    {
        std::uint64_t connectionId = 0;
        PeerIdentity identity;
        std::vector<std::string> productIds;
        std::uint64_t liveConnections = 0;
    };

    std::filesystem::path runtimeDirectory;
    std::filesystem::path socketPath;
    // Not owned. It is dereferenced without a check whenever a host registers or leaves.
    HostMonitor* hosts = nullptr;
    std::function<bool(std::span<std::string const>)> validate;
    std::function<std::vector<std::byte>(UpdaterCommand const&)> handle;
    std::function<Clock::time_point()> now;
    std::function<void(std::string_view)> onQuarantined;
    std::function<void(std::function<void(UpdaterSnapshot, bool)>)> check;
    // Set by `wake` from any thread and read once per loop pass.
    std::atomic<bool> stopping { false };
    bool quarantineFull = false;
    int directoryFd = -1;
    int lockFd = -1;
    int listenFd = -1;
    int wakeFd = -1;
    // Guards wakeFd between the test stop hook (any thread) and its close.
    std::mutex wakeMutex;
    // Device and inode of the node this process bound; zero inode means none. `stopAndClean`
    // quarantines the node under socketName only when it is still this one.
    std::uint64_t socketDevice = 0;
    std::uint64_t socketInode = 0;
    std::vector<Client> clients;
    std::vector<HostRecord> hostRecords;

    int start();
    void run();
    bool quarantineAndRemove(std::uint64_t device, std::uint64_t inode);
    void stopAndClean();
    void wake();

    void acceptClients();
    void visit(std::size_t index, short events, Clock::time_point t);
    bool readClient(Client& client);
    bool consume(Client& client);
    bool registerHost(Client& client, std::vector<std::string> ids);
    bool queueReply(Client& client, std::vector<std::byte> bytes);
    bool writeReplies(Client& client);
    bool moveReadyAnswers(Client& client);
    void removeClient(std::size_t index);
    void watchHostRecords();
    HostRecord* recordOf(PeerIdentity const& identity);

    bool socketNodeIs(char const* name, std::uint64_t device, std::uint64_t inode) const;
};

UpdaterServer::UpdaterServer(std::filesystem::path runtimeDirectory, UpdaterServerDependencies dependencies)
    : impl(std::make_unique<Impl>())
{
    impl->runtimeDirectory = std::move(runtimeDirectory);
    impl->hosts = dependencies.hosts;
    impl->validate = std::move(dependencies.validate);
    impl->handle = std::move(dependencies.handle);
    impl->now = std::move(dependencies.now);
    impl->onQuarantined = std::move(dependencies.onQuarantined);
    impl->check = std::move(dependencies.check);
    // Tests can supply `now`; otherwise the steady clock is used.
    if (! impl->now)
        impl->now = [] { return Clock::now(); };
}

UpdaterServer::~UpdaterServer()
{
    impl->stopAndClean();
}

int UpdaterServer::start() { return impl->start(); }
void UpdaterServer::run() { impl->run(); }
void UpdaterServer::requestStop() { impl->wake(); }
std::filesystem::path UpdaterServer::socketPath() const { return impl->socketPath; }

// ---------------------------------------------------------------------------
// Start-up and clean-up

int UpdaterServer::Impl::start()
{
    // Every failure goes through `stopAndClean`, which releases whatever was acquired up to that
    // point.
    auto fail = [this](int status) {
        stopAndClean();
        return status;
    };
    auto claim = claimRuntimeDirectory(runtimeDirectory);
    switch (claim.status)
    {
        case RuntimeDirectoryStatus::claimed: break;
        case RuntimeDirectoryStatus::badPath: return fail(badPath);
        case RuntimeDirectoryStatus::unsafeDirectory: return fail(unsafeDirectory);
        case RuntimeDirectoryStatus::locked: return fail(locked);
        case RuntimeDirectoryStatus::systemCallFailed: return fail(systemCallFailed);
    }
    // Ownership moves from the claim into raw descriptors, which `stopAndClean` closes.
    directoryFd = claim.directory.release();
    lockFd = claim.lock.release();

    struct stat info {};
    // Looks at the name without following links. An absent name is fine. A socket of this user is
    // moved aside rather than unlinked; anything else at the name stops the start.
    if (::fstatat(directoryFd, socketName, &info, AT_SYMLINK_NOFOLLOW) != 0)
    {
        if (errno != ENOENT)
            return fail(socketInTheWay);
    }
    else
    {
        if (! S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
            return fail(socketInTheWay);
        if (! quarantineAndRemove(info.st_dev, info.st_ino))
            return fail(quarantineFull ? Status::quarantineFull : socketInTheWay);
    }

    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return fail(systemCallFailed);

    // bind needs a path. The fstatat through directoryFd below confirms that the node appeared in
    // the claimed directory.
    socketPath = runtimeDirectory / serviceDirectoryName / socketName;
    sockaddr_un address {};
    auto const pathText = socketPath.native();
    // sun_path needs room for the terminating NUL. The zeroed address supplies it after the
    // memcpy, so a path as long as sun_path or longer is refused.
    if (pathText.size() >= sizeof address.sun_path)
        return fail(badPath);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, pathText.data(), pathText.size());
    if (::bind(listenFd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        return fail(systemCallFailed);

    // Records the identity of the node just bound, for the final check and for `stopAndClean`.
    if (::fstatat(directoryFd, socketName, &info, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISSOCK(info.st_mode)
        || info.st_uid != ::getuid())
        return fail(socketInTheWay);
    socketDevice = info.st_dev;
    socketInode = info.st_ino;

    // The mode is narrowed before listen, so no client can connect while the node is wider.
    if (::fchmodat(directoryFd, socketName, 0600, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(systemCallFailed);
    if (::listen(listenFd, listenBacklog) != 0)
        return fail(systemCallFailed);

    // The same node must still be there, owned by this user with mode exactly 0600; otherwise the
    // start fails.
    if (::fstatat(directoryFd, socketName, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_dev != socketDevice
        || info.st_ino != socketInode || ! S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()
        || (info.st_mode & 0777) != 0600)
        return fail(socketInTheWay);

    {
        // Created under wakeMutex because `wake` may test and write wakeFd from another thread at
        // the same time.
        std::lock_guard lock(wakeMutex);
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd < 0)
            return fail(systemCallFailed);
    }
    return started;
}

bool UpdaterServer::Impl::socketNodeIs(char const* name, std::uint64_t device, std::uint64_t inode) const
{
    struct stat info {};
    return ::fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == device
        && info.st_ino == inode && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid();
}

bool UpdaterServer::Impl::quarantineAndRemove(std::uint64_t device, std::uint64_t inode)
{
    // fdopendir takes ownership of its descriptor and closedir closes it, so a duplicate is handed
    // over and directoryFd stays open.
    int const copy = ::dup(directoryFd);
    if (copy < 0)
        return false;
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr)
    {
        ::close(copy);
        return false;
    }
    // fdopendir shares the offset with directoryFd's copy; start from the top.
    ::rewinddir(stream);
    // Every quarantine name counts towards the limit; only socket nodes of
    // the user (seen without following links) are the service's own, and of
    // those all but the newest few by ctime are removed.
    struct Former
    {
        std::string name;
        struct timespec changed;
    };
    std::vector<Former> former;
    // `count` covers every quarantine name, including entries that are not this user's sockets and
    // so are never pruned.
    std::size_t count = 0;
    while (auto const* entry = ::readdir(stream))
    {
        std::string_view const name(entry->d_name);
        if (name.size() < quarantinePrefix.size() || ! name.starts_with(quarantinePrefix))
            continue;
        ++count;
        struct stat info {};
        if (::fstatat(directoryFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(info.st_mode)
            && info.st_uid == ::getuid())
            former.push_back({std::string(name), info.st_ctim});
    }
    ::closedir(stream);
    // Sorts oldest first by ctime and unlinks all but the newest seven of this user's quarantined
    // sockets. With 10 of them, indices 0 to 2 go, and `count` falls by one for each unlink that
    // succeeds.
    if (former.size() > quarantineKept)
    {
        auto const older = [](Former const& a, Former const& b) {
            return a.changed.tv_sec != b.changed.tv_sec ? a.changed.tv_sec < b.changed.tv_sec
                                                        : a.changed.tv_nsec < b.changed.tv_nsec;
        };
        std::sort(former.begin(), former.end(), older);
        for (std::size_t i = 0; i + quarantineKept < former.size(); ++i)
            if (::unlinkat(directoryFd, former[i].name.c_str(), 0) == 0)
                --count;
    }
    if (count >= quarantineLimit)
    {
        quarantineFull = true;
        return false;
    }

    // The new name is the prefix plus 32 hex digits taken from 16 random bytes. A short read from
    // getrandom fails the whole move.
    std::array<unsigned char, 16> random {};
    if (::getrandom(random.data(), random.size(), 0) != (ssize_t) random.size())
        return false;
    static constexpr char digits[] = "0123456789abcdef";
    std::string name(quarantinePrefix);
    for (auto b : random)
    {
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    // RENAME_NOREPLACE makes the rename fail, instead of overwriting, if the random name is
    // already taken.
    if (::renameat2(directoryFd, socketName, directoryFd, name.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    // The node now under the new name must be the one the caller stat'd; otherwise the move is
    // reported as failed.
    if (! socketNodeIs(name.c_str(), device, inode))
        return false;
    if (onQuarantined)
        onQuarantined(name);
    return true;
}

void UpdaterServer::Impl::wake()
{
    // The flag is set before the eventfd write, so the loop stops even if the write fails. The
    // write only cuts the current poll short.
    stopping.exchange(true);
    std::lock_guard lock(wakeMutex);
    if (wakeFd >= 0)
    {
        std::uint64_t const one = 1;
        [[maybe_unused]] auto const written = ::write(wakeFd, &one, sizeof one);
    }
}

// Safe to call more than once: `wake` only sets a flag again, `socketInode` is zeroed, and closeFd
// skips descriptors already closed.
void UpdaterServer::Impl::stopAndClean()
{
    wake();
    // Quarantines rather than unlinks, and only a node that is still this process's own, so a node
    // a later service bound is left alone.
    if (directoryFd >= 0 && socketInode != 0 && socketNodeIs(socketName, socketDevice, socketInode))
        quarantineAndRemove(socketDevice, socketInode);
    socketInode = 0;
    closeFd(listenFd);
    {
        std::lock_guard lock(wakeMutex);
        closeFd(wakeFd);
    }
    // lockFd and directoryFd are closed last, because `quarantineAndRemove` above works through
    // directoryFd.
    closeFd(lockFd);
    closeFd(directoryFd);
}

// ---------------------------------------------------------------------------
// The client loop

void UpdaterServer::Impl::run()
{
    std::vector<pollfd> set;
    for (;;)
    {
        if (stopping.load())
            break;

        set.clear();
        // Slot 0 is the listener and slot 1 the eventfd; client i sits at slot 2 + i. POLLOUT is
        // asked for only while replies are queued.
        set.push_back({ listenFd, POLLIN, 0 });
        set.push_back({ wakeFd, POLLIN, 0 });
        for (auto const& client : clients)
            set.push_back({ client.fd, (short) (POLLIN | (client.outputs.empty() ? 0 : POLLOUT)), 0 });
        // Clients that `acceptClients` appends below have no slot in this poll, so only the first
        // `visited` clients are visited in this pass.
        std::size_t const visited = clients.size();

        if (::poll(set.data(), set.size(), pollTimeoutMs) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        // Any event on the wake descriptor ends the loop; its counter is never read.
        if (set[1].revents != 0)
            break;
        if ((set[0].revents & POLLIN) != 0)
            acceptClients();

        auto const t = now();
        // Walks backwards so that `removeClient` erasing index i leaves lower indices, and their
        // slots at set[2 + i], in step.
        for (std::size_t i = visited; i-- > 0;)
            visit(i, set[2 + i].revents, t);
        watchHostRecords();
    }

    // Removing the clients reports connectionLost for each record whose last connection closes.
    // Every remaining record is then reported disconnected, and the socket is cleaned up.
    for (std::size_t i = clients.size(); i-- > 0;)
        removeClient(i);
    for (auto const& record : hostRecords)
        hosts->disconnected(record.connectionId);
    hostRecords.clear();
    stopAndClean();
}

void UpdaterServer::Impl::acceptClients()
{
    for (;;)
    {
        // Drains the backlog until accept reports nothing more, or an error other than EINTR.
        int const fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        ucred credentials {};
        socklen_t length = sizeof credentials;
        PeerIdentityResult peer;
        // The peer is identified only when SO_PEERCRED returns a full ucred with a pid of 1 or
        // more.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials
            && credentials.pid >= 1)
            peer = readProcessIdentity(credentials.pid, credentials.uid);

        // Refused connections are closed at once, and the loop goes on draining the backlog.
        if (clients.size() >= maxConnections || peer.status != PeerIdentityStatus::identified
            || peer.identity.uid != ::getuid())
        {
            ::close(fd);
            continue;
        }
        Client client;
        client.fd = fd;
        client.identity = peer.identity;
        client.lastActivity = now();
        // The wait for the first frame starts at accept: a connection that
        // never sends a byte holds its place no longer than a slow frame.
        client.frameDeadline = client.lastActivity + frameLimit;
        client.readingFrame = true;
        clients.push_back(std::move(client));
    }
}

void UpdaterServer::Impl::visit(std::size_t index, short events, Clock::time_point t)
{
    // The client list does not change while one connection is visited, so the
    // reference stays valid until removeClient, after which nothing touches it.
    auto& client = clients[index];
    // Socket errors, or a reply still undelivered past its deadline, end the connection before
    // anything is read.
    if ((events & (POLLERR | POLLNVAL)) != 0 || (! client.outputs.empty() && client.outputs.front().deadline <= t))
        return removeClient(index);

    // `registered` is cleared so that `removeClient` does not also count the connection down and
    // report connectionLost after processExited.
    if (client.registered && processGone(client.identity))
    {
        hosts->processExited(client.connectionId);
        client.registered = false;
        return removeClient(index);
    }

    if ((events & POLLIN) != 0 && ! readClient(client))
        return removeClient(index);

    // The frame deadline and the silence limit are judged after reading what
    // has arrived: a command that was waiting in the socket when either ran
    // out came in time, and closing the connection unread would drop it (a
    // plug-in's click lost).
    if ((client.readingFrame && client.frameDeadline <= t)
        || (client.registered && t - client.lastActivity > silenceLimit))
        return removeClient(index);

    // Replies are written as soon as they are queued, without waiting for the
    // next poll to report the socket writable (that would add up to 250 ms to
    // every answer); a full socket buffer stops the writing until it drains.
    if (! client.outputs.empty() && ! writeReplies(client))
        return removeClient(index);

    // A hangup is honoured only after the last bytes have been read and replies written.
    if ((events & POLLHUP) != 0)
        return removeClient(index);

    // Answered checks are queued here; they go out on the next visit, since a non-empty queue asks
    // poll for POLLOUT.
    if (! moveReadyAnswers(client))
        return removeClient(index);
}

// Returns false when the peer errs or accepts zero bytes, and true when the queue empties or the
// socket buffer is full, keeping partial progress in `sent`.
bool UpdaterServer::Impl::writeReplies(Client& client)
{
    while (! client.outputs.empty())
    {
        auto& output = client.outputs.front();
        auto const remaining = output.bytes.size() - output.sent;
        ssize_t const n = ::send(client.fd, output.bytes.data() + output.sent, remaining, MSG_NOSIGNAL);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (n == 0)
            return false;
        output.sent += (std::uint64_t) n;
        if (output.sent == output.bytes.size())
        {
            // The byte budget is released only once the whole reply has gone.
            client.queuedBytes -= output.bytes.size();
            client.outputs.pop_front();
        }
    }
    return true;
}

bool UpdaterServer::Impl::queueReply(Client& client, std::vector<std::byte> bytes)
{
    // A reply over 64 KiB, or one that would push the queue past 128 KiB, fails and makes the
    // caller drop the client.
    if (bytes.size() > maxReplyBytes || client.queuedBytes + bytes.size() > maxQueuedBytes)
        return false;
    client.queuedBytes += bytes.size();
    client.outputs.push_back(Output { std::move(bytes), 0, now() + deliveryLimit });
    return true;
}

bool UpdaterServer::Impl::moveReadyAnswers(Client& client)
{
    for (std::size_t i = 0; i < client.pendingChecks.size();)
    {
        // At most two replies are queued at once; further answers wait in pendingChecks for a
        // later visit.
        if (client.outputs.size() >= maxQueuedReplies)
            return true;
        auto& reply = *client.pendingChecks[i];
        std::vector<std::byte> bytes;
        {
            std::lock_guard lock(reply.mutex);
            if (reply.bytes.empty())
            {
                ++i;
                continue;
            }
            bytes = std::move(reply.bytes);
            // The moved-from vector is given a defined empty state before the slot is dropped.
            reply.bytes.clear();
        }
        // The slot is erased and `i` stays put, so the next pending check moves into this index.
        client.pendingChecks.erase(client.pendingChecks.begin() + (std::ptrdiff_t) i);
        if (! queueReply(client, std::move(bytes)))
            return false;
    }
    return true;
}

bool UpdaterServer::Impl::readClient(Client& client)
{
    // Consumes at most eight frames per call. It returns true when the socket would block, keeping
    // a partial frame for the next call, and false on end of stream, an error, an oversized length
    // or a refused command.
    for (int consumed = 0; consumed < framesPerPass; ++consumed)
    {
        // A new deadline starts as soon as the previous frame is consumed, so after each frame the
        // client has frameLimit to deliver the next one, whether or not bytes have arrived yet.
        if (! client.readingFrame)
        {
            client.frameDeadline = now() + frameLimit;
            client.readingFrame = true;
        }

        // Returns 1 after progress or EINTR (try again), 0 when the socket would block, and -1 at
        // end of stream or on any other error.
        auto receive = [&client](std::byte* into, std::size_t wanted, std::uint64_t& count) -> int {
            ssize_t const n = ::recv(client.fd, into, wanted, 0);
            if (n > 0)
            {
                count += (std::uint64_t) n;
                return 1;
            }
            if (n == 0)
                return -1;
            if (errno == EINTR)
                return 1;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            return -1;
        };

        while (client.headerBytes < 4)
        {
            int const r = receive(client.header.data() + client.headerBytes, 4 - client.headerBytes, client.headerBytes);
            if (r <= 0)
                return r == 0;
            if (client.headerBytes == 4)
            {
                // Big-endian: the bytes 00 00 01 00 announce a 256-byte body. A length over
                // maxFramePayload closes the client before anything is allocated.
                auto const n = ((std::uint32_t) client.header[0] << 24) | ((std::uint32_t) client.header[1] << 16)
                             | ((std::uint32_t) client.header[2] << 8) | (std::uint32_t) client.header[3];
                if (n > maxFramePayload)
                    return false;
                // A zero length leaves the body empty, so the loop below is skipped and the frame
                // is consumed at once.
                client.body.assign(n, std::byte { 0 });
            }
        }
        while (client.bodyBytes < client.body.size())
        {
            int const r = receive(client.body.data() + client.bodyBytes, client.body.size() - client.bodyBytes, client.bodyBytes);
            if (r <= 0)
                return r == 0;
        }

        // Each reply goes out as soon as its frame is consumed, so commands
        // written back to back are answered one by one and the queue limit
        // closes only a client whose socket buffer is full because it does
        // not read.
        if (! consume(client) || ! writeReplies(client))
            return false;
        client.headerBytes = 0;
        client.bodyBytes = 0;
        client.body.clear();
        client.readingFrame = false;
    }
    return true;
}

bool UpdaterServer::Impl::consume(Client& client)
{
    // decodeCommand takes the whole frame, so the header and body are joined again.
    std::vector<std::byte> frame(client.header.begin(), client.header.end());
    frame.insert(frame.end(), client.body.begin(), client.body.end());
    auto decoded = decodeCommand(frame);
    if (! decoded.command)
        return false;
    auto& command = *decoded.command;
    // The per-connection session judges whether this command may come now; any protocol error
    // closes the client.
    if (client.protocolSession.accept(command) != ProtocolError::none)
        return false;

    // Registration sets lastActivity itself, and only when it succeeds.
    if (auto* registration = std::get_if<RegisterHost>(&command))
        return registerHost(client, std::move(registration->productIds));

    client.lastActivity = now();
    if (std::holds_alternative<Heartbeat>(command))
        return true;

    // A check with an empty requestId is not tracked here and goes to `handle` like any other
    // command.
    if (auto const* request = std::get_if<CheckCommand>(&command); request != nullptr && ! request->requestId.empty())
    {
        if (client.pendingChecks.size() >= maxPendingChecks)
            return false;
        auto slot = std::make_shared<CheckReply>();
        client.pendingChecks.push_back(slot);
        std::weak_ptr<CheckReply> weak = slot;
        // May run on any thread. Through the weak pointer, an answer that arrives after the client
        // was removed is dropped, and only the first answer to a slot is kept.
        std::function<void(UpdaterSnapshot, bool)> reply = [weak, id = request->requestId](UpdaterSnapshot snapshot, bool succeeded) {
            auto const target = weak.lock();
            if (! target)
                return;
            snapshot.checkRequestId = id;
            snapshot.checkSucceeded = succeeded;
            std::lock_guard lock(target->mutex);
            if (target->bytes.empty())
                target->bytes = encodeSnapshot(snapshot);
        };
        // With no check function, the slot is answered at once with a default snapshot and
        // failure; `moveReadyAnswers` queues it later in this visit.
        if (check)
            check(std::move(reply));
        else
            reply(UpdaterSnapshot {}, false);
        return true;
    }

    auto bytes = handle(command);
    // An empty reply from `handle` means the command needs no answer.
    if (bytes.empty())
        return true;
    // A third reply while two are still queued closes the client, since that client does not read
    // its answers.
    if (client.outputs.size() >= maxQueuedReplies)
        return false;
    return queueReply(client, std::move(bytes));
}

UpdaterServer::Impl::HostRecord* UpdaterServer::Impl::recordOf(PeerIdentity const& identity)
{
    for (auto& record : hostRecords)
        if (record.identity == identity)
            return &record;
    return nullptr;
}

bool UpdaterServer::Impl::registerHost(Client& client, std::vector<std::string> ids)
{
    // Duplicates in the frame are removed before validation, so repeated ids are not refused.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (! validate(std::span<std::string const>(ids)))
        return false;

    // A further connection from the same process merges its ids into the record. Record {a, b}
    // plus {b, c} gives {a, b, c}, which differs, so the HostMonitor gets a new connection for the
    // union.
    if (auto* record = recordOf(client.identity))
    {
        std::vector<std::string> joined;
        std::set_union(record->productIds.begin(), record->productIds.end(), ids.begin(), ids.end(),
                       std::back_inserter(joined));
        if (joined != record->productIds)
        {
            // The new connection is obtained before the old one is dropped, so a refusal leaves
            // the previous registration in force.
            auto const fresh = hosts->connected(client.fd, joined);
            if (! fresh)
                return false;
            hosts->disconnected(record->connectionId);
            record->connectionId = *fresh;
            record->productIds = std::move(joined);
            // Every registered connection of the process takes the new id, so later removals and
            // exits report the id the monitor knows.
            for (auto& other : clients)
                if (other.registered && other.identity == client.identity)
                    other.connectionId = *fresh;
        }
        // Counted even when the ids did not change.
        ++record->liveConnections;
        client.connectionId = record->connectionId;
    }
    else
    {
        auto const fresh = hosts->connected(client.fd, ids);
        if (! fresh)
            return false;
        hostRecords.push_back(HostRecord { *fresh, client.identity, ids, 1 });
        client.connectionId = *fresh;
    }

    client.registered = true;
    client.productIds = std::move(ids);
    client.lastActivity = now();
    return true;
}

void UpdaterServer::Impl::removeClient(std::size_t index)
{
    auto& client = clients[index];
    if (client.registered)
    {
        // When the last live connection goes, the monitor hears connectionLost, but the record
        // stays. A reconnect from the same process merges into it, until `watchHostRecords` finds
        // the process gone or the loop ends.
        if (auto* record = recordOf(client.identity); record != nullptr && record->liveConnections > 0)
        {
            if (--record->liveConnections == 0)
                hosts->connectionLost(record->connectionId);
        }
    }
    closeFd(client.fd);
    clients.erase(clients.begin() + (std::ptrdiff_t) index);
}

void UpdaterServer::Impl::watchHostRecords()
{
    // Gone identities are gathered first, because erasing records while looping over them would
    // invalidate the loop.
    std::vector<PeerIdentity> gone;
    for (auto const& record : hostRecords)
        if (processGone(record.identity))
            gone.push_back(record.identity);
    for (auto const& identity : gone)
    {
        auto* record = recordOf(identity);
        if (record == nullptr)
            continue;
        hosts->processExited(record->connectionId);
        // Clients of the gone process are only unregistered, so their later removal does not
        // report connectionLost again.
        for (auto& client : clients)
            if (client.identity == identity)
                client.registered = false;
        std::erase_if(hostRecords, [&](HostRecord const& r) { return r.identity == identity; });
    }
}

}
