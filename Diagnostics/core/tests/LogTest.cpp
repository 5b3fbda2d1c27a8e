// Building items through a log: the checks of the insertion arguments and the cut of the
// message text.
#include "Diagnostics/core/QVXDiagnosticLog.h"
#include "Diagnostics/core/tests/ItemFixture.h"
#include "platform/com/ErrorInfo.h"

namespace kv::diagnostics::testing {
namespace {

std::u16string errorDescription()
{
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK)
        return {};
    Bstr d;
    info->GetDescription(d.out());
    return std::u16string(d.view());
}

class Log : public ::testing::Test {
protected:
    Log() { log_->Init(Bstr(u"here").get(), Bstr(u"provider").get()); }

    HRESULT build(const Variant& message, SAFEARRAY* arguments, ComPtr<IQVXDiagnosticLogItemEx>& item)
    {
        return log_->BuildItemEx(nullptr, nullptr, QVXDiagSeverity_Info, static_cast<QVXDiagAudience>(1), 0, message,
                                 arguments ? &arguments : nullptr, nullptr, nullptr, item.put());
    }

    kv::testing::TempMachineRoot root_;
    ComPtr<CQVXDiagnosticLog> log_ = kv::com::make<CQVXDiagnosticLog>();
};

struct ArrayCase {
    const char* what;
    VARTYPE type;
    std::vector<SAFEARRAYBOUND> bounds;
    HRESULT expected;
    std::u16string_view description;
};

TEST_F(Log, InsertionArraysMustBeOneDimensionalVariants)
{
    const ArrayCase cases[] = {
        {"one dimension of variants", VT_VARIANT, {{2, 0}}, S_OK, u""},
        {"two dimensions", VT_VARIANT, {{2, 0}, {2, 0}}, E_INVALIDARG,
         u"The insertion argument array must be one dimensional"},
        {"strings", VT_BSTR, {{2, 0}}, E_INVALIDARG, u"The insertion argument elements must be variants"},
        {"two dimensions of strings", VT_BSTR, {{1, 0}, {1, 0}}, E_INVALIDARG,
         u"The insertion argument array must be one dimensional"},
    };
    for (const auto& c : cases) {
        SAFEARRAY* array = SafeArrayCreate(c.type, static_cast<UINT>(c.bounds.size()), c.bounds.data());
        ASSERT_NE(array, nullptr) << c.what;
        ComPtr<IQVXDiagnosticLogItemEx> item;
        EXPECT_EQ(build(Variant(u"%1 %2"), array, item), c.expected) << c.what;
        EXPECT_EQ(item != nullptr, c.expected == S_OK) << c.what;
        if (FAILED(c.expected)) {
            EXPECT_EQ(errorDescription(), c.description) << c.what;
        }
        SafeArrayDestroy(array);
    }
}

TEST_F(Log, MessageTextIsCutTo3000Characters)
{
    for (std::size_t length : {2999u, 3000u, 3001u, 3500u}) {
        const std::u16string input(length, u'x');
        ComPtr<IQVXDiagnosticLogItemEx> item;
        ASSERT_EQ(build(Variant(std::u16string_view(input)), nullptr, item), S_OK);
        Variant message;
        item->GetParam(Bstr(u"msgtext").get(), &message);
        EXPECT_EQ(text(message).size(), std::min<std::size_t>(length, 3000)) << length;
    }
}

}  // namespace
}  // namespace kv::diagnostics::testing
