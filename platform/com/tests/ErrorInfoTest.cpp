/*
 * Reports errors through reportError and reads them back with GetErrorInfo, which between them
 * fill and empty the error slot that belongs to the calling thread. A report also returns the
 * HRESULT it was given. A read hands the error object to the caller and leaves the slot empty, so
 * each successful read needs a report or a SetErrorInfo before it on the same thread.
 */
#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using kv::com::Bstr;
using kv::com::ComPtr;

struct IFirst : IUnknown {
    KV_INTERFACE_IID("6D1F0A10-0000-4000-8000-000000000020");
};
struct ISecond : IUnknown {
    KV_INTERFACE_IID("6D1F0A10-0000-4000-8000-000000000021");
};

class Supporting : public kv::com::ComObject<Supporting, kv::com::Entry<ISupportErrorInfo>>,
                   public kv::com::SupportErrorInfoImpl<IFirst, ISecond> {};

TEST(ErrorInfoTest, ReportedErrorCarriesItsFields)
{
    // The literal is unsigned while HRESULT is signed, hence the cast. Getting the same code back
    // lets a method report and return in one statement.
    EXPECT_EQ(kv::com::reportError(u"Kv.Thing.1", IFirst::kIid, u"It broke", 0x8004076C, u"help.chm", 0x300E2),
              static_cast<HRESULT>(0x8004076C));
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    GUID iid{};
    Bstr source, description, helpFile;
    DWORD context = 0;
    info->GetGUID(&iid);
    info->GetSource(source.out());
    info->GetDescription(description.out());
    info->GetHelpFile(helpFile.out());
    info->GetHelpContext(&context);
    EXPECT_EQ(iid, IFirst::kIid);
    EXPECT_EQ(source, u"Kv.Thing.1");
    EXPECT_EQ(description, u"It broke");
    EXPECT_EQ(helpFile, u"help.chm");
    EXPECT_EQ(context, 0x300E2u);
}

TEST(ErrorInfoTest, GetErrorInfoEmptiesTheSlot)
{
    kv::com::reportError(u"", IFirst::kIid, u"once", E_FAIL);
    ComPtr<IErrorInfo> first;
    ComPtr<IErrorInfo> second;
    EXPECT_EQ(GetErrorInfo(0, first.put()), S_OK);
    EXPECT_EQ(GetErrorInfo(0, second.put()), S_FALSE);
    EXPECT_FALSE(second);

    // Puts the object taken above back into the slot, then clears it with null. The next read must
    // answer S_FALSE, just as it does for a slot already read.
    ASSERT_EQ(SetErrorInfo(0, first.get()), S_OK);
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(GetErrorInfo(0, second.put()), S_FALSE);
}

TEST(ErrorInfoTest, EachThreadHasItsOwnSlot)
{
    kv::com::reportError(u"", IFirst::kIid, u"main thread", E_FAIL);
    HRESULT seenByOther = S_OK;
    // Timing cannot affect the result: this thread starts after the first report and is joined
    // before the main thread reads. With a shared slot it would get S_OK here, and its own report
    // would replace the "main thread" text.
    std::thread other([&] {
        ComPtr<IErrorInfo> info;
        seenByOther = GetErrorInfo(0, info.put());
        kv::com::reportError(u"", IFirst::kIid, u"other thread", E_FAIL);
    });
    other.join();
    EXPECT_EQ(seenByOther, S_FALSE);

    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    Bstr description;
    info->GetDescription(description.out());
    EXPECT_EQ(description, u"main thread");
}

TEST(ErrorInfoTest, SourceOfAnUnregisteredClassIsEmpty)
{
    // Nothing is registered under this root, so the CLSID overload finds no source name. The
    // report must still go through, with its description and code, and leave the source empty.
    kv::testing::TempMachineRoot root;
    constexpr CLSID unregistered = kv::com::guid("6D1F0A10-0000-4000-8000-0000000000FF");
    EXPECT_EQ(kv::com::reportError(unregistered, IFirst::kIid, u"text", E_INVALIDARG), E_INVALIDARG);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    Bstr source;
    info->GetSource(source.out());
    EXPECT_TRUE(source.empty());
}

TEST(ErrorInfoTest, SupportErrorInfoAnswersForItsInterfacesOnly)
{
    ComPtr<Supporting> s = kv::com::make<Supporting>();
    EXPECT_EQ(s->InterfaceSupportsErrorInfo(IFirst::kIid), S_OK);
    EXPECT_EQ(s->InterfaceSupportsErrorInfo(ISecond::kIid), S_OK);
    // IUnknown is not in the template's list. S_FALSE is a success code, so callers have to
    // compare with S_OK instead of using SUCCEEDED.
    EXPECT_EQ(s->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
}

}  // namespace
