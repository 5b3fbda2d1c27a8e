// The events of the viewer's screenshots: 1 .. count, oldest first, with mixed severities,
// audiences, providers and places; every 5th has a long text, every 7th a chain of two
// further items. Logged straight through the event-log adaptor.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticTaps.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Variant.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kv::diagnostics::viewer::testing {

// Picks each field by the remainder of n, so the same n gives the same fields on each run. For n =
// 7 the severity is entry 1 (4), the audience entry 2 (2) and the verbosity 3. Providers and
// locations both have three entries, so a provider stays paired with one place. The text comes
// from the caller and does not depend on n here.
inline kv::com::ComPtr<IQVXDiagnosticLogItemEx> sampleItem(int n, std::u16string text)
{
    using kv::com::Bstr;
    using kv::com::Variant;
    static constexpr std::array<LONG, 6> severities{4, 4, 2, 4, 1, 8};
    static constexpr std::array<LONG, 5> audiences{8, 4, 2, 10, 1};
    static constexpr std::array<const char16_t*, 3> providers{u"ZMT-1 Update Control", u"SIM-1 Serial Driver",
                                                              u"TEST-1 Scheduler"};
    static constexpr std::array<const char16_t*, 3> locations{u"Plant 4, line 2", u"Workshop", u"Control room"};
    kv::com::ComPtr<IQVXDiagnosticLogItemEx> item;
    EXPECT_EQ(CoCreateInstance(CLSID_QVXDiagnosticLogItem, nullptr, CLSCTX_INPROC_SERVER,
                               IQVXDiagnosticLogItemEx::kIid, item.putVoid()),
              S_OK);
    item->PutParam(Bstr(u"severity").get(), Variant(std::int32_t(severities[std::size_t(n) % severities.size()])));
    item->PutParam(Bstr(u"audience").get(), Variant(std::int32_t(audiences[std::size_t(n) % audiences.size()])));
    item->PutParam(Bstr(u"verbosity").get(), Variant(std::int32_t(n % 4)));
    item->PutParam(Bstr(u"provider").get(), Variant(providers[std::size_t(n) % providers.size()]));
    item->PutParam(Bstr(u"location").get(), Variant(locations[std::size_t(n) % locations.size()]));
    item->PutParam(Bstr(u"username").get(), Variant(u"operator1"));
    item->PutParam(Bstr(u"msgtext").get(), Variant(text));
    return item;
}

// Returns void because ASSERT_EQ needs it. The first event that fails to log ends the loop, with
// the earlier ones already written, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as
// well.
inline void logSampleEvents(IQVXDiagnosticAdaptorIn& adaptor, int count)
{
    const auto u16 = [](int n) { return kv::text::utf8ToUtf16(std::to_string(n)); };
    for (int n = 1; n <= count; ++n) {
        std::u16string text = u"Block " + u16(n) + u" of the firmware image written to ZMT-1 at slot " + u16(n % 16);
        if (n % 5 == 0)
            text += u"; the device answered after a retry, and the transfer went on at the reduced rate "
                    u"that the link settings allow for this port";
        auto item = sampleItem(n, std::move(text));
        // The chain is linked before the head is logged, since only the head goes to LogItem. For
        // n = 14 the further items take the table entries of 15 and 16, but their texts still name
        // block 14. An event such as 35 has both a long text and a chain.
        if (n % 7 == 0) {
            auto child = sampleItem(n + 1, u"Retry of block " + u16(n) + u" sent");
            child->SetChild(sampleItem(n + 2, u"Block " + u16(n) + u" confirmed by the device").get());
            item->SetChild(child.get());
        }
        ASSERT_EQ(adaptor.LogItem(item.get()), S_OK);
    }
}

}  // namespace kv::diagnostics::viewer::testing
