/*
 * Runs the install agent with the process's arguments and exits with the code it returns.
 */
#include "update/install_agent/HelperMain.h"

int main(int argc, char** argv)
{
    return qw::update::runInstallAgent(argc, argv);
}
