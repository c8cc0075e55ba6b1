#pragma once

// The real pkexec, for tests: inside a private mount namespace (see
// PrivateMounts.h) it puts a tmpfs over /run and /etc/polkit-1/rules.d,
// writes one rule for a program, and starts the stock system bus
// ("dbus-daemon --system", its socket and pid file in the private /run) and
// polkitd. pkexec then authorises that program without a prompt for the user
// "nobody" and refuses it for "daemon" (uid 1). Both daemons are ended by pid
// when the object goes away.
//
// pkexec refuses to serve a parent that has gone (pid 1), so tests run it
// from a child they wait for: runAsUser.

#include <functional>
#include <string>

#include <sys/types.h>

namespace qw::test {

class PrivatePolkit
{
public:
    struct Rule
    {
        std::string program;        // the path pkexec is asked to run
        bool slow = false;          // the rule takes 2 s to answer, as a password dialog would
    };

    // Call inside a private mount namespace, as root, in a process of its
    // own (it becomes a subreaper so that it can reap the daemons).
    explicit PrivatePolkit(Rule rule);
    ~PrivatePolkit();
    PrivatePolkit(PrivatePolkit const&) = delete;
    PrivatePolkit& operator=(PrivatePolkit const&) = delete;

    // Empty when pkexec can be used, else what failed.
    std::string const& problem() const { return failure; }

private:
    std::string start(Rule const& rule);

    std::string failure;
    pid_t bus = -1;
    pid_t polkit = -1;
};

inline constexpr uid_t nobodyUid = 65534;
inline constexpr uid_t daemonUid = 1;

// Forks; the child takes the user's uid and primary group (and no others)
// and returns body's result as its exit code; the caller waits. 255 when the
// child did not exit normally, 250 when the identity could not be taken.
int runAsUser(uid_t uid, std::function<int()> const& body);

}
