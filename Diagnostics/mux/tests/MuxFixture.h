// A machine root with the log core, the multiplexor and the test adaptors registered,
// the transport on a Unix socket inside the root, and helpers to read what the
// adaptors recorded.
#pragma once

#include "Diagnostics/core/DiagnosticsKey.h"
#include "Diagnostics/core/QVXDiagnosticLog.h"
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"
#include "Diagnostics/mux/tests/TestAdaptor.h"
#include "platform/dynlib/Library.h"
#include "platform/eventlog/EventLog.h"
#include "platform/service/ServiceControl.h"
#include "platform/testing/ComponentLibraries.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kv::diagnostics::testing {

using Record = std::vector<std::string>;  // message, severity, audience, user, description, children

class MuxFixture : public ::testing::Test {
protected:
    MuxFixture()
    {
        EXPECT_EQ(kv::testing::registerBuiltLibraries({"QVXDiagnostics.so", "ObDiagMux.so", "TestAdaptor.so"}), "");
        kv::registry::Key key;
        kv::registry::Key::create(kv::registry::Hive::LocalMachine, kDiagnosticsKey, key);
        const std::string endpoint = "unix:" + (root_.path() / "mux.sock").string();
        key.setString("InterprocessTransport", endpoint + ";" + endpoint);
    }

    // An adaptor key "name" for `clsid`, recording into a file of the same name.
    void addAdaptor(const std::string& name, const CLSID& clsid, std::uint32_t logItemResult = S_OK)
    {
        kv::registry::Key adaptor, config;
        kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                  std::string(kDiagnosticsKey) + "\\Adaptors\\" + name, adaptor);
        adaptor.setString("CLSID", kv::com::toRegistryForm(clsid));
        config = testAdaptorKey(clsid);
        config.setString("RecordFile", recordFile(name).string());
        config.setDword("LogItemResult", logItemResult);
    }

    kv::registry::Key testAdaptorKey(const CLSID& clsid)
    {
        kv::registry::Key key;
        kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                  std::string(kTestAdaptorKey) + "\\" + kv::com::toRegistryForm(clsid), key);
        return key;
    }

    std::filesystem::path recordFile(const std::string& name) const { return root_.path() / (name + ".txt"); }

    std::vector<Record> records(const std::string& name) const
    {
        std::vector<Record> out;
        std::ifstream in(recordFile(name));
        for (std::string line; std::getline(in, line);) {
            Record r;
            std::stringstream fields(line);
            for (std::string f; std::getline(fields, f, '\t');)
                r.push_back(f);
            out.push_back(std::move(r));
        }
        return out;
    }

    // The log ObDiag with the diagnostics' own event source, as the event-log adaptor
    // registers them.
    static void installObDiag()
    {
        ASSERT_EQ(kv::eventlog::installLog("ObDiag"), kv::eventlog::ERROR_SUCCESS);
        kv::registry::Key source;
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                            std::string(kv::eventlog::kEventlogKey) + "\\ObDiag\\OrbisynDiagnostics",
                                            source),
                  0);
    }

    // The records of ObDiag in the order read: oldest first, or newest first.
    static std::vector<kv::eventlog::EventRecord> obDiagRecords(bool newestFirst = false)
    {
        using namespace kv::eventlog;
        std::vector<EventRecord> out;
        std::unique_ptr<EventLog> log;
        if (EventLog::open("ObDiag", log))
            return out;
        const std::uint32_t flags = EVENTLOG_SEQUENTIAL_READ | (newestFirst ? EVENTLOG_BACKWARDS_READ : EVENTLOG_FORWARDS_READ);
        std::vector<std::uint8_t> buffer(kRecordMaxSize);
        std::uint32_t got = 0, needed = 0;
        while (log->read(flags, 0, buffer.data(), std::uint32_t(buffer.size()), got, needed) == ERROR_SUCCESS) {
            for (std::size_t at = 0; at < got;) {
                const auto length = validRecordLength(buffer.data() + at, got - at);
                EventRecord record;
                if (!length || !decodeRecord(buffer.data() + at, length, record)) {
                    ADD_FAILURE() << "damaged record in ObDiag";
                    return out;
                }
                out.push_back(std::move(record));
                at += length;
            }
        }
        return out;
    }

    kv::testing::TempMachineRoot root_;
};

// The service host as a service of the root, started on demand by the first client that
// logs, and client processes (diag_client) that log through it.
class HostFixture : public MuxFixture {
protected:
    HostFixture()
    {
        // The host program is started through a script that counts the starts.
        host_ = root_.path() / "wardhost-counting";
        std::ofstream(host_) << "#!/bin/sh\necho $$ >> \"" << (root_.path() / "host-starts").string() << "\"\nexec \""
                             << (kv::testing::buildBinFolder() / "Wardhost").string() << "\" \"$@\"\n";
        std::filesystem::permissions(host_, std::filesystem::perms::owner_all);
        EXPECT_EQ(kv::service::createService("Wardhost", host_), 0);
    }
    ~HostFixture() override { kv::service::stopService("Wardhost"); }

    // diag_client TAG COUNT BATCH [SEVERITY AUDIENCE] (see DiagClient.cpp).
    pid_t spawnClient(const std::string& tag, long count, long batch, std::vector<std::string> more = {})
    {
        const std::string program = (kv::testing::buildBinFolder() / "diag_client").string();
        std::vector<std::string> args{program, tag, std::to_string(count), std::to_string(batch)};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    }

    static int waitExit(pid_t pid)
    {
        int status = 0;
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::size_t hostStarts() const
    {
        std::ifstream in(root_.path() / "host-starts");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }

    std::filesystem::path host_;
};

}  // namespace kv::diagnostics::testing
