#include "plugin/updater/UpdaterSession.h"

#include "plugin/updater/UpdaterUiSnapshotAdapter.h"
#include "plugin/updater/client/UpdaterClient.h"

namespace qw::update {
namespace {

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
        auto const value = static_cast<std::int32_t>(mode);
        if (value >= 0 && value <= 2)
            client.setMode(static_cast<UpdateMode>(value));
    }

    void check() override
    {
        client.check();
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
        auto const value = static_cast<std::int32_t>(decision);
        if (value >= 0 && value <= 3)
            client.respond(static_cast<UpdateDecision>(value));
    }

    void retry() override
    {
        client.retry();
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
