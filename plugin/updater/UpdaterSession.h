#pragma once

#include "plugin/spec/UpdaterSession.h"

#include <memory>
#include <string>

namespace qw::update {

// The product's session with the process-wide updater client. Never null; the
// call does not wait for the service.
std::shared_ptr<qw::spec::UpdaterSession> makeUpdaterSession(std::string productId);

}
