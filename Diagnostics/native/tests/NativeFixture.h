// A machine root with the log core, the event-log adaptor and the reader component
// registered, and helpers to make items and read the ObDiag log.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "Diagnostics/core/DiagnosticsKey.h"
#include "Diagnostics/native/NativeStrings.h"
#include "Diagnostics/native/QvxNativeLog.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/OleDate.h"
#include "platform/com/SafeArray.h"
#include "platform/dynlib/Library.h"
#include "platform/eventlog/EventLog.h"
#include "platform/testing/ComponentLibraries.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

namespace kv::diagnostics::native::testing {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

// Gives tests a working adaptor inside a temporary machine root, log items to feed it and a way to
// read back what reached the log. The fixture registers the built libraries in the root, points
// the audit transport at a socket there and then creates the adaptor through COM. A test fills in
// an ItemFields, passes it to makeItem, hands the item to adaptor_ or to another interface got
// with as(), and checks the outcome with records().
struct ItemFields {
    LONG severity = 4;
    LONG audience = 8;
    std::u16string message = u"hello";
    std::u16string provider = u"Test Provider";
};

class NativeFixture : public ::testing::Test {
protected:
    // root_ is built before this body runs, so the registrations and the key land in it. Creating
    // the adaptor comes last because COM finds its class through those registrations. EXPECT is
    // used since ASSERT cannot return from a constructor.
    NativeFixture()
    {
        EXPECT_EQ(kv::testing::registerBuiltLibraries({"QVXDiagnostics.so", "QVXDiagnosticsNative.so", "EventLogReader.so"}),
                  "");
        // Audit items go to a multiplexor of this root only (none runs).
        kv::registry::Key key;
        kv::registry::Key::create(kv::registry::Hive::LocalMachine, kDiagnosticsKey, key);
        const std::string endpoint = "unix:" + (root_.path() / "mux.sock").string();
        key.setString("InterprocessTransport", endpoint + ";" + endpoint);
        EXPECT_EQ(CoCreateInstance(CLSID_QvxNativeLog, nullptr, CLSCTX_INPROC_SERVER, IQVXDiagnosticAdaptorIn::kIid,
                                   adaptor_.putVoid()),
                  S_OK);
    }

    // Date, location, user name and verbosity are fixed, so a test can compare them with known
    // values; the rest comes from the caller's fields.
    static ComPtr<IQVXDiagnosticLogItemEx> makeItem(const ItemFields& fields)
    {
        ComPtr<IQVXDiagnosticLogItemEx> item;
        EXPECT_EQ(CoCreateInstance(CLSID_QVXDiagnosticLogItem, nullptr, CLSCTX_INPROC_SERVER,
                                   IQVXDiagnosticLogItemEx::kIid, item.putVoid()),
                  S_OK);
        // The third number is the day of the week and the fourth the day, so this is 1 December
        // 2002, 06:05:04.
        SYSTEMTIME st{2002, 12, 0, 1, 6, 5, 4, 0};
        DATE date = 0;
        SystemTimeToVariantTime(&st, &date);
        // A DATE is a plain double, so the type has to be given for the variant to count as a
        // date.
        Variant when(date, VT_DATE);
        item->PutParam(Bstr(u"datetime").get(), when);
        item->PutParam(Bstr(u"severity").get(), Variant(std::int32_t(fields.severity)));
        item->PutParam(Bstr(u"audience").get(), Variant(std::int32_t(fields.audience)));
        item->PutParam(Bstr(u"location").get(), Variant(std::u16string_view(u"Line 4")));
        item->PutParam(Bstr(u"provider").get(), Variant(std::u16string_view(fields.provider)));
        item->PutParam(Bstr(u"username").get(), Variant(std::u16string_view(u"anna")));
        item->PutParam(Bstr(u"verbosity").get(), Variant(std::int32_t(3)));
        item->PutParam(Bstr(u"msgtext").get(), Variant(std::u16string_view(fields.message)));
        return item;
    }

    // All records of ObDiag, oldest first.
    static std::vector<kv::eventlog::EventRecord> records()
    {
        using namespace kv::eventlog;
        std::vector<EventRecord> out;
        std::unique_ptr<EventLog> log;
        // A log that cannot be opened gives an empty list, the same as a log without records.
        if (EventLog::open("ObDiag", log))
            return out;
        std::vector<std::uint8_t> buffer(kRecordMaxSize);
        for (;;) {
            std::uint32_t got = 0, needed = 0;
            // Each sequential read goes on where the last one ended. A nonzero result ends the
            // loop, at the end of the log as on an error.
            if (log->read(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                          std::uint32_t(buffer.size()), got, needed))
                break;
            // One read can return several records back to back. With lengths 120 and 200, at goes
            // 0, 120, 320 and stops when it reaches got.
            for (std::size_t at = 0; at < got;) {
                // A length of 0 marks bytes that are no valid record. Returning there keeps the
                // records decoded so far; going on would not move at forward.
                const auto length = validRecordLength(buffer.data() + at, got - at);
                EventRecord record;
                if (!length || !decodeRecord(buffer.data() + at, length, record))
                    return out;
                out.push_back(std::move(record));
                at += length;
            }
        }
        return out;
    }

    // A missing interface fails the expectation but does not stop the test, so the caller still
    // gets a pointer, then an empty one.
    template <class I>
    ComPtr<I> as()
    {
        ComPtr<I> out;
        EXPECT_EQ(adaptor_->QueryInterface(I::kIid, out.putVoid()), S_OK);
        return out;
    }

    // Declared before adaptor_, so it is destroyed after it and the adaptor is released while the
    // root still exists.
    kv::testing::TempMachineRoot root_;
    ComPtr<IQVXDiagnosticAdaptorIn> adaptor_;
};

}  // namespace kv::diagnostics::native::testing
