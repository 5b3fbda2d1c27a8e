// A machine root with the log core, the multiplexor and the test adaptors registered,
// the transport on a Unix socket inside the root, and helpers to read what the
// adaptors recorded.
#pragma once

#include "Diagnostics/core/DiagnosticsKey.h"
#include "Diagnostics/core/QVXDiagnosticLog.h"
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"
#include "Diagnostics/mux/tests/TestAdaptor.h"
#include "platform/dynlib/Library.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kv::diagnostics::testing {

using Record = std::vector<std::string>;  // message, severity, audience, user, description, children

class MuxFixture : public ::testing::Test {
protected:
    MuxFixture()
    {
        for (const char* name : {"QVXDiagnostics.so", "ObDiagMux.so", "TestAdaptor.so"}) {
            kv::dynlib::Library library;
            EXPECT_TRUE(library.load(kv::testing::buildBinFolder() / name)) << name;
            auto reg = library.symbol<HRESULT (*)()>("DllRegisterServer");
            EXPECT_TRUE(reg && SUCCEEDED(reg())) << name;
        }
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

    kv::testing::TempMachineRoot root_;
};

}  // namespace kv::diagnostics::testing
