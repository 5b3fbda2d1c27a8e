// The diagnostics stack of this machine root with the event-log adaptor as its destination,
// for tests that log items and read them back: the built libraries registered, the
// transport key set, the adaptor made, and the multiplexor running in this process.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "Diagnostics/core/DiagnosticsKey.h"
#include "Diagnostics/mux/ObDiagMuxController.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ClassRegistry.h"
#include "platform/dynlib/Library.h"
#include "platform/registry/Registry.h"
#include "platform/testing/ComponentLibraries.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

namespace kv::diagnostics::testing {

class EventLogStack : public ::testing::Test {
protected:
    // Makes the adaptor but leaves the multiplexor to startMultiplexor, so that a test can
    // store items through the adaptor before anything else runs.
    void SetUp() override
    {
        ASSERT_EQ(kv::testing::registerBuiltLibraries(
                      {"QVXDiagnostics.so", "QVXDiagnosticsNative.so", "EventLogReader.so", "ObDiagMux.so"}),
                  "");
        kv::registry::Key key;
        kv::registry::Key::create(kv::registry::Hive::LocalMachine, kDiagnosticsKey, key);
        const std::string endpoint = "unix:" + (root_.path() / "mux.sock").string();
        key.setString("InterprocessTransport", endpoint + ";" + endpoint);
        ASSERT_EQ(CoCreateInstance(CLSID_QvxNativeLog, nullptr, CLSCTX_INPROC_SERVER, IQVXDiagnosticAdaptorIn::kIid,
                                   adaptor_.putVoid()),
                  S_OK);
    }

    void TearDown() override { mux_ = nullptr; }

    // Starts the multiplexor and returns once its destinations take items.
    void startMultiplexor()
    {
        // The multiplexor's class registers no library path (the service host loads it).
        ASSERT_TRUE(muxLibrary_.load(kv::testing::buildBinFolder() / "ObDiagMux.so"));
        auto getClassObject = muxLibrary_.symbol<HRESULT (*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
        ASSERT_TRUE(getClassObject);
        kv::com::ComPtr<IClassFactory> factory;
        ASSERT_EQ(getClassObject(CLSID_ObDiagMuxController, IID_IClassFactory, factory.putVoid()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, mux_.putVoid()), S_OK);
        waitForAdaptors();
    }

    kv::testing::TempMachineRoot root_;
    kv::dynlib::Library muxLibrary_;
    kv::com::ComPtr<IQVXDiagnosticAdaptorIn> adaptor_;
    kv::com::ComPtr<IUnknown> mux_;

private:
    // A destination takes items only once its adaptor runs: the answer to a synchronous
    // item says that it does.
    static void waitForAdaptors()
    {
        kv::com::ComPtr<IQVXDiagnosticLogMgr> manager;
        ASSERT_EQ(CoCreateInstance(CLSID_QVXDiagnosticLogMgr, nullptr, CLSCTX_ALL, IQVXDiagnosticLogMgr::kIid,
                                   manager.putVoid()),
                  S_OK);
        kv::com::ComPtr<IQVXDiagnosticLog> log;
        kv::com::ComPtr<IQVXDiagnosticLogEx> logEx;
        ASSERT_EQ(manager->CreateQVXDiagnosticLog(nullptr, nullptr, log.put()), S_OK);
        ASSERT_EQ(log.as(logEx), S_OK);
        kv::com::ComPtr<IQVXDiagnosticLogItemEx> item;
        ASSERT_EQ(logEx->BuildItemEx(nullptr, nullptr, QVXDiagSeverity_Info, QVXDiagAudience_Zentrac, 0,
                                     kv::com::Variant(u"ready?"), nullptr, nullptr, nullptr, item.put()),
                  S_OK);
        ASSERT_TRUE(SUCCEEDED(logEx->LogThisItemEx(item.get(), VARIANT_TRUE, 30000)));
    }
};

}  // namespace kv::diagnostics::testing
