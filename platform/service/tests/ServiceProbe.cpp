// A service program for the tests: service_probe <name> run|ignore-term|exit.
// "run" reports Running and ends on SIGTERM; "ignore-term" reports Running and ignores
// SIGTERM; "exit" ends at once without reporting.
#include "platform/service/ServiceControl.h"

#include <signal.h>
#include <unistd.h>

#include <string_view>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string_view name = argv[1], mode = argv[2];
    if (mode == "exit")
        return 0;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (mode == "ignore-term")
        ::signal(SIGTERM, SIG_IGN);
    else
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
    if (kv::service::reportStatus(name, kv::service::State::Running) != kv::service::ERROR_SUCCESS)
        return 1;
    if (mode == "ignore-term")
        for (;;)
            ::pause();
    int signal = 0;
    ::sigwait(&term, &signal);
    return 0;
}
