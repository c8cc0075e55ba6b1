#include "plugin/updater/UpdaterSession.h"

namespace qw::update {
namespace {

// A session that is not connected to any updater service: it reports the
// state a fresh client shows before the service has answered (mode notify,
// state idle, first sequence), sends nothing, and completes every check at
// once as refused.
class Session final : public qw::spec::UpdaterSession
{
public:
    explicit Session(std::string id) : productId(std::move(id)) {}

    qw::spec::UpdaterViewSnapshot snapshot() const override
    {
        qw::spec::UpdaterViewSnapshot view;
        view.sequence = 1;
        return view;
    }

    void setMode(qw::spec::UpdaterMode) override {}
    void check() override {}

    void check(std::function<void(bool)> callback) override
    {
        if (callback)
            callback(false);
    }

    void respond(qw::spec::UpdaterDecision) override {}
    void retry() override {}

private:
    std::string productId;
};

}

std::shared_ptr<qw::spec::UpdaterSession> makeUpdaterSession(std::string productId)
{
    return std::make_shared<Session>(std::move(productId));
}

}
