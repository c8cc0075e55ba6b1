// The test deployment: a local endpoint (tests serve it on port 443 inside a
// private network namespace) and the test signing key of
// update/protocol/testing/TestUpdateKey.h, whose seed is public, and a short
// health-check limit and dpkg limit so that a test of a hung health program
// or maintainer script takes seconds.
// Only test copies of the programs link it.
#include "update/protocol/UpdaterDeployment.h"

namespace qw::update::build_config {

std::string_view const serviceUrl = "https://127.0.0.1/production/v1/update-check";
std::string_view const publicKeys =
    "qw-production-000000000001-20261215-update:111d784a4a848ea6b9294127c0a312c9767a8beae3e1bfcea286762676e0ade6";
std::string_view const updaterVersion = "0.1.0";
int const healthCheckSeconds = 3;
int const packageManagerSeconds = 10;

}
