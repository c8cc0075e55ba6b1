/*
 * Runs helper programs for tests through posix_spawn, with their output and error streams on
 * pipes. spawn starts the child with the current environment plus extra entries and returns the
 * parent's pipe ends. runProcess drains both pipes until end of file and then reaps the child.
 * RunningProcess keeps the child alive for a line-by-line exchange over standard input and output,
 * storing error text apart from output; finish, or else the destructor, closes input, drains what
 * remains and returns the exit status.
 */
#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qw::test {

namespace {

// Parent-side descriptors of one spawned child; -1 marks an end that is closed or was never made.
struct Spawned
{
    pid_t pid = -1;
    int input = -1; // our end of the child's standard input, or -1 for /dev/null
    int output = -1;
    int errors = -1;
};

Spawned spawn(std::vector<std::string> const& arguments, std::vector<std::string> const& extraEnvironment,
              bool withInput)
{
    if (arguments.empty())
        throw std::invalid_argument("a child process needs a program");

    int outPipe[2];
    int errPipe[2];
    int inPipe[2] = { -1, -1 };
    // O_CLOEXEC keeps the pipe ends out of the child except where dup2 places them on 0, 1 and 2,
    // whose copies lose the flag; otherwise the child would hold the write ends and the parent
    // would never see end of file.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
        (withInput && ::pipe2(inPipe, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (withInput)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

    std::vector<char*> argv;
    for (auto const& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    // Extra entries follow the inherited ones, as NAME=value strings.
    for (auto const& e : extraEnvironment)
        environment.push_back(e);
    std::vector<char*> envp;
    for (auto const& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    Spawned child;
    int const spawned = ::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // Whether or not the spawn worked, the parent drops the child's ends here, so end of file on
    // output and errors means the child has closed them or exited.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (withInput)
        ::close(inPipe[0]);
    // posix_spawn returns the error number instead of setting errno; every remaining parent end is
    // closed before throwing.
    if (spawned != 0)
    {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        if (withInput)
            ::close(inPipe[1]);
        throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(spawned));
    }
    child.input = inPipe[1];
    child.output = outPipe[0];
    child.errors = errPipe[0];
    return child;
}

int waitFor(pid_t pid)
{
    int status = 0;
    // Retries waitpid while a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A death by signal is reported as 128 plus the signal number, as shells do; anything else
    // gives -1.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

}

ProcessResult runProcess(std::vector<std::string> const& arguments, std::vector<std::string> const& extraEnvironment)
{
    auto const child = spawn(arguments, extraEnvironment, false);
    pid_t const pid = child.pid;
    ProcessResult result;
    pollfd fds[2] = { { child.output, POLLIN, 0 }, { child.errors, POLLIN, 0 } };
    // Counts the pipes still open; a pipe closes on end of file or on a read error other than
    // EINTR, and its fd is set to -1 so poll ignores it.
    int open = 2;
    char buffer[65536];
    while (open > 0)
    {
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            auto const n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? result.output : result.errors).append(buffer, (size_t) n);
            else if (n == 0 || errno != EINTR)
            {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // The child is reaped only after both pipes close, so a child that fills a pipe is never left
    // blocked while the parent sits in waitpid.
    result.exitCode = waitFor(pid);
    return result;
}

RunningProcess::RunningProcess(std::vector<std::string> const& arguments)
{
    auto const child = spawn(arguments, {}, true);
    pid = child.pid;
    input = child.input;
    output = child.output;
    errors = child.errors;
}

RunningProcess::~RunningProcess()
{
    if (!finished)
        finish();
}

// Returns true when it read data or closed a pipe, and false on timeout, poll error or when both
// pipes are already closed; output goes to pendingOutput for readLine, error text to
// collectedErrors.
bool RunningProcess::readSome(int timeoutMilliseconds)
{
    pollfd fds[2] = { { output, POLLIN, 0 }, { errors, POLLIN, 0 } };
    if (output < 0 && errors < 0)
        return false;
    int const ready = ::poll(fds, 2, timeoutMilliseconds);
    if (ready <= 0)
        return false;
    char buffer[65536];
    bool got = false;
    for (int i = 0; i < 2; ++i)
    {
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;
        auto const n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0)
        {
            (i == 0 ? pendingOutput : collectedErrors).append(buffer, static_cast<size_t>(n));
            got = true;
        }
        else if (n == 0 || errno != EINTR)
        {
            ::close(fds[i].fd);
            (i == 0 ? output : errors) = -1;
            got = true;
        }
    }
    return got;
}

std::optional<std::string> RunningProcess::readLine(int timeoutMilliseconds)
{
    // One deadline covers every read, so partial chunks do not restart the timeout.
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;)
    {
        auto const newline = pendingOutput.find('\n');
        if (newline != std::string::npos)
        {
            // The line is returned without its newline; any text after it stays for the next call.
            auto line = pendingOutput.substr(0, newline);
            pendingOutput.erase(0, newline + 1);
            return line;
        }
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // With both pipes closed no newline can come, so a trailing partial line stays in
        // pendingOutput and finish returns it.
        if (left.count() <= 0 || (output < 0 && errors < 0))
            return std::nullopt;
        readSome(static_cast<int>(left.count()));
    }
}

bool RunningProcess::writeLine(std::string const& line)
{
    // A program that has ended must fail the write, not end the test with
    // SIGPIPE: the signal is held for this thread and a pending one dropped.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    auto const text = line + "\n";
    std::size_t written = 0;
    bool ok = input >= 0;
    while (ok && written < text.size())
    {
        auto const n = ::write(input, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // The write failed on a closed pipe and raised SIGPIPE while it was blocked;
            // sigtimedwait with a zero timeout takes that pending signal so restoring the mask
            // does not deliver it.
            if (errno == EPIPE)
            {
                timespec const none {};
                sigtimedwait(&pipeSignal, nullptr, &none);
            }
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Restores the caller's mask on every path out of the loop.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

ProcessResult RunningProcess::finish()
{
    if (input >= 0)
    {
        ::close(input);
        input = -1;
    }
    while (output >= 0 || errors >= 0)
        readSome(-1);
    ProcessResult result;
    result.output = std::move(pendingOutput);
    result.errors = std::move(collectedErrors);
    result.exitCode = waitFor(pid);
    // Marks the child as reaped so the destructor does not call finish again.
    finished = true;
    return result;
}

}
