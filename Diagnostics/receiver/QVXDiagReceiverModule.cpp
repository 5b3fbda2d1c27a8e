// QVXDiagReceiver [-RegServer | -Service | -UnregServer]: the CE receiver service program
// ("/" in place of "-", any case). Without a switch it receives CE log records until SIGTERM
// or SIGINT, as the service when the service layer started it.
#include "Diagnostics/receiver/CEReceiver.h"
#include "Diagnostics/receiver/ReceiverRegistration.h"
#include "platform/com/Apartment.h"
#include "platform/service/ServiceControl.h"

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kv::diagnostics {

class CQVXDiagReceiverModule {
public:
    explicit CQVXDiagReceiverModule(bool asService) : asService_(asService) {}

    // Receives until a stop signal; the exit code.
    int Run()
    {
        // Before any thread starts, so that every thread leaves these signals to sigwait.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            CCEReceiver receiver;
            receiver.InitReceiver();
            // When the socket cannot be had the service runs on without receiving.
            if (const int error = receiver.OpenSocket(); error != 0)
                std::fprintf(stderr, "QVXDiagReceiver: no socket on port %u: %s\n", unsigned(receiverPort()),
                             std::generic_category().message(error).c_str());
            // Reported once the socket is bound, so that a client that waits for the
            // service loses no datagram.
            report(kv::service::State::Running);
            int signal = 0;
            while (sigwait(&stopSignals, &signal) != 0) {
            }
            report(kv::service::State::StopPending);
            receiver.CloseReceiver();
        }
        CoUninitialize();
        report(kv::service::State::Stopped);
        return 0;
    }

private:
    void report(kv::service::State state) const
    {
        if (asService_)
            kv::service::reportStatus(kReceiverServiceName, state);
    }

    const bool asService_;
};

namespace {

// Started by the service layer: the service's start is pending for this process.
bool startedAsService()
{
    kv::service::State state{};
    return kv::service::queryService(kReceiverServiceName, state) == kv::service::ERROR_SUCCESS
        && state == kv::service::State::StartPending;
}

int fail(const char* what, long rc)
{
    std::fprintf(stderr, "QVXDiagReceiver: %s failed (%ld)\n", what, rc);
    return 1;
}

}  // namespace

}  // namespace kv::diagnostics

int main(int argc, char** argv)
{
    using namespace kv::diagnostics;
    const ReceiverCommand command = argc > 1 ? parseReceiverCommand(argv[1]) : ReceiverCommand::Run;
    switch (command) {
    case ReceiverCommand::RegServer:
        if (const long rc = registerAppId(false))
            return fail("registration", rc);
        return 0;
    case ReceiverCommand::Service: {
        std::error_code ec;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec)
            return fail("finding the program", ec.value());
        if (const long rc = registerAppId(true))
            return fail("registration", rc);
        if (const long rc = installReceiverService(program))
            return fail("service installation", rc);
        return 0;
    }
    case ReceiverCommand::UnregServer:
        if (const long rc = removeReceiverService())
            return fail("service removal", rc);
        unregisterAppId();
        return 0;
    case ReceiverCommand::Run: break;
    }
    return CQVXDiagReceiverModule(startedAsService()).Run();
}
