#include "plugin/updater/UpdaterSession.h"

#include "plugin/updater/UpdaterUiSnapshotAdapter.h"
#include "plugin/updater/client/UpdaterClient.h"

#include <optional>

namespace qw::update {
namespace {

// The editor's values as the protocol's; a number outside the editor's
// enumeration has no protocol value and is not sent.
std::optional<UpdateMode> protocolMode(qw::spec::UpdaterMode mode)
{
    switch (mode)
    {
    case qw::spec::UpdaterMode::automatic: return UpdateMode::automatic;
    case qw::spec::UpdaterMode::notify: return UpdateMode::notify;
    case qw::spec::UpdaterMode::manual: return UpdateMode::manual;
    }
    return std::nullopt;
}

std::optional<UpdateDecision> protocolDecision(qw::spec::UpdaterDecision decision)
{
    switch (decision)
    {
    case qw::spec::UpdaterDecision::updateOnce: return UpdateDecision::updateOnce;
    case qw::spec::UpdaterDecision::updateAndAutomatic: return UpdateDecision::updateAndAutomatic;
    case qw::spec::UpdaterDecision::notNow: return UpdateDecision::notNow;
    case qw::spec::UpdaterDecision::dismissAndManual: return UpdateDecision::dismissAndManual;
    }
    return std::nullopt;
}

// The editor's view of the shared updater client for one product. Commands
// the client refuses are dropped; their effect, or its absence, shows in
// later snapshots.
class Session final : public qw::spec::UpdaterSession
{
public:
    explicit Session(UpdaterClient handle) : client(std::move(handle)) {}

    qw::spec::UpdaterViewSnapshot snapshot() const override
    {
        return adapter.adapt(client.snapshot());
    }

    void setMode(qw::spec::UpdaterMode mode) override
    {
        if (auto const value = protocolMode(mode))
            static_cast<void>(client.setMode(*value)); // a refused command shows as no change in later snapshots
    }

    void check() override
    {
        static_cast<void>(client.check()); // as for setMode
    }

    void check(std::function<void(bool)> callback) override
    {
        CheckCallback completion = [callback](std::shared_ptr<const UpdaterSnapshot> answer) {
            callback(answer != nullptr && answer->checkSucceeded);
        };
        if (! client.check(std::move(completion)))
            callback(false);
    }

    void respond(qw::spec::UpdaterDecision decision) override
    {
        if (auto const value = protocolDecision(decision))
            static_cast<void>(client.respond(*value)); // as for setMode
    }

    void retry() override
    {
        static_cast<void>(client.retry()); // as for setMode
    }

private:
    UpdaterClient client;
    mutable UpdaterUiSnapshotAdapter adapter;
};

}

std::shared_ptr<qw::spec::UpdaterSession> makeUpdaterSession(std::string productId)
{
    return std::make_shared<Session>(UpdaterClient::acquire("", std::move(productId)));
}

}
