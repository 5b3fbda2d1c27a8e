// Fields by name, the extended schema, children and the defaults for logging.
#include "ItemFixture.h"
#include "Diagnostics/core/UserNameLookup.h"
#include "platform/com/OleDate.h"
#include "platform/com/SafeArray.h"

namespace {

using namespace kv::diagnostics;
using namespace kv::diagnostics::testing;

// One put followed by one get on a new item. The two names may differ, which is how the aliases of
// a field are tested.
struct ParamCase {
    const char* what;
    const char16_t* putName;
    Variant value;
    HRESULT putResult;
    const char16_t* getName;
    VARTYPE getType;  // VT_ERROR: GetParam fails
    // The expected value for VT_I4 and VT_BOOL; for other types it is not looked at.
    std::int32_t getNumber;
    // Null unless the result is text; an expected empty string is u"", which is still compared.
    const char16_t* getText;
};

TEST(LogItemParams, PutAndGetByName)
{
    kv::testing::TempMachineRoot root;
    // Aliases share one stored value: kind and severity are the same field, and type is another
    // view of audience with its own numbers, so type 4 is stored as audience 2 and audience 8
    // reads back as type 2. A refused put leaves the default in place: 1e20 does not fit a
    // resource id, so msgtext still reads as the empty text. The refused datetime is followed by a
    // get of location, because the time a new item holds cannot be written in a table.
    const ParamCase cases[] = {
        {"names without case", u"USERNAME", Variant(u"op"), S_OK, u"UserName", VT_BSTR, 0, u"op"},
        {"text from a number", u"location", Variant(std::int32_t{12}), S_OK, u"location", VT_BSTR, 0, u"12"},
        {"kind is the severity", u"kind", Variant(std::int32_t{8}), S_OK, u"severity", VT_I4, 8, nullptr},
        {"severity from text", u"severity", Variant(u"2"), S_OK, u"kind", VT_I4, 2, nullptr},
        {"type 1 is audience 1", u"type", Variant(std::int32_t{1}), S_OK, u"audience", VT_I4, 1, nullptr},
        {"type 4 is audience 2", u"type", Variant(std::int32_t{4}), S_OK, u"audience", VT_I4, 2, nullptr},
        {"audience 8 reads as type 2", u"audience", Variant(std::int32_t{8}), S_OK, u"type", VT_I4, 2, nullptr},
        {"audience 1 reads as type 1", u"audience", Variant(std::int32_t{1}), S_OK, u"type", VT_I4, 1, nullptr},
        {"verbosity", u"verbosity", Variant(std::int32_t{-4}), S_OK, u"verbosity", VT_I4, -4, nullptr},
        {"msgtext as a resource id", u"msgtext", Variant(std::int32_t{123}), S_OK, u"msgtext", VT_I4, 123, nullptr},
        {"msgtext as text", u"msgtext", Variant(u"hello"), S_OK, u"msgtext", VT_BSTR, 0, u"hello"},
        {"msgtext from a double", u"msgtext", Variant(7.0), S_OK, u"msgtext", VT_I4, 7, nullptr},
        {"msgtext refused", u"msgtext", Variant(1e20), DISP_E_OVERFLOW, u"msgtext", VT_BSTR, 0, u""},
        {"ce mark", u"ce_based_message", Variant(true), S_OK, u"ce_based_message", VT_BOOL, -1, nullptr},
        {"ce mark from 1", u"ce_based_message", Variant(std::int32_t{1}), S_OK, u"ce_based_message", VT_BOOL, -1, nullptr},
        {"user description text", u"userdescription", Variant(u"Op"), S_OK, u"userdescription", VT_BSTR, 0, u"Op"},
        {"user description empty", u"userdescription", Variant(), S_OK, u"userdescription", VT_EMPTY, 0, nullptr},
        {"user description number", u"userdescription", Variant(std::int32_t{1}), E_INVALIDARG, u"userdescription", VT_EMPTY, 0, nullptr},
        {"severity not a number", u"severity", Variant(u"high"), DISP_E_TYPEMISMATCH, u"severity", VT_I4, 0, nullptr},
        {"datetime not a date", u"datetime", Variant(u"soon"), DISP_E_TYPEMISMATCH, u"location", VT_BSTR, 0, u""},
        {"undeclared extended name", u"batchid", Variant(std::int32_t{1}), E_FAIL, u"batchid", VT_ERROR, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new item for each case, so that no value of an earlier row can satisfy a later one.
        auto item = newItem();
        EXPECT_EQ(put(*item, c.putName, c.value), c.putResult);
        HRESULT hr = S_OK;
        const Variant v = get(*item, c.getName, &hr);
        // A name that is neither built in nor declared must fail on reading too, and there is no
        // value to compare.
        if (c.getType == VT_ERROR) {
            EXPECT_EQ(hr, E_FAIL);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        // Asserted before the value is read, since text, lVal and boolVal are only meaningful for
        // the matching type.
        ASSERT_EQ(v.vt, c.getType);
        if (c.getText) {
            EXPECT_EQ(text(v), c.getText);
        } else if (c.getType == VT_I4) {
            EXPECT_EQ(v.lVal, c.getNumber);
        } else if (c.getType == VT_BOOL) {
            // VARIANT_TRUE is -1, hence the -1 in the table even where the mark was set from the
            // number 1.
            EXPECT_EQ(v.boolVal, c.getNumber);
        }
    }
}

TEST(LogItemParams, ANewItemHasTheDefaults)
{
    kv::testing::TempMachineRoot root;
    auto item = newItem();
    EXPECT_EQ(text(get(*item, u"provider")), u"");
    EXPECT_EQ(text(get(*item, u"msgtext")), u"");
    EXPECT_EQ(get(*item, u"ce_based_message").boolVal, VARIANT_FALSE);
    EXPECT_EQ(get(*item, u"datetime").vt, VT_DATE);
    // A DATE counts days from 30 December 1899, so 40000 is a day in July 2009. Any current clock
    // lies above it, while an unset time of 0 does not.
    EXPECT_GT(get(*item, u"datetime").date, 40000.0);
    const Variant list = get(*item, u"arglist");
    ASSERT_EQ(list.vt, VT_ARRAY | VT_VARIANT);
    // Both start with values other than the expected ones, so a bounds call that does nothing
    // cannot pass.
    LONG lower = 1, upper = 0;
    SafeArrayGetLBound(list.parray, 1, &lower);
    SafeArrayGetUBound(list.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    // An array without elements has an upper bound one below its lower bound: -1 - 0 + 1 = 0
    // elements. An item without arguments thus gives an empty array, not VT_EMPTY.
    EXPECT_EQ(upper, -1);
    // A missing place for the result is answered with E_FAIL, also for a name that exists.
    EXPECT_EQ(item->GetParam(Bstr(u"location").get(), nullptr), E_FAIL);
}

// A value of the wrong type for arglist is reported as success and changes nothing, so a caller
// cannot tell from the result that its value was dropped.
TEST(LogItemParams, ArgumentsAreReplacedOnlyByAnArrayOfVariants)
{
    kv::testing::TempMachineRoot root;
    auto item = newItem();
    ASSERT_EQ(put(*item, u"arglist", argList({Variant(u"a"), Variant(std::int32_t{2})})), S_OK);
    EXPECT_EQ(put(*item, u"arglist", Variant(std::int32_t{5})), S_OK);  // ignored
    const auto arguments = item->Data().arguments;
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(text(arguments[0]), u"a");
    EXPECT_EQ(arguments[1].lVal, 2);
}

TEST(LogItemSchema, DeclarationsBecomeLowerCaseExtendedParameters)
{
    kv::testing::TempMachineRoot root;
    auto item = newItem();
    // Recipe has no dt:type and stands before an element that has one. If the search for the type
    // ran past the next element, Recipe would become a date.
    item->ParseExtendedSchema(u"<Schema><ElementType name=\"BatchID\" dt:type=\"int\"/>"
                              u"<ElementType name=\"Recipe\"/><ElementType name=\"When\" dt:type=\"date\"/></Schema>");
    const auto extended = item->Data().extended;
    ASSERT_EQ(extended.size(), 3u);
    EXPECT_EQ(extended[0].name, u"batchid");
    EXPECT_EQ(extended[0].type, VT_I4);
    EXPECT_EQ(extended[1].name, u"recipe");
    EXPECT_EQ(extended[1].type, VT_BSTR);  // no type before the next element: "Unknown"
    EXPECT_EQ(extended[2].type, VT_DATE);

    // The name is matched without case and the value is converted to the declared type, so the
    // text "41" is stored as the number 41.
    EXPECT_EQ(put(*item, u"BatchId", Variant(u"41")), S_OK);
    EXPECT_EQ(get(*item, u"batchid").lVal, 41);
    // Unlike severity, which answers such a text with DISP_E_TYPEMISMATCH, an extended parameter
    // reports S_OK and keeps its previous value of 41.
    EXPECT_EQ(put(*item, u"batchid", Variant(u"not a number")), S_OK);  // kept
    EXPECT_EQ(get(*item, u"batchid").lVal, 41);

    ULONG count = 0;
    ASSERT_EQ(item->ExtendedParameterCount(&count), S_OK);
    EXPECT_EQ(count, 3u);
    Bstr name;
    Variant value;
    // The index counts from 0 in the order of declaration, so with three parameters 2 is the last
    // valid index and 3 is refused.
    ASSERT_EQ(item->ParameterNameAndValue(0, name.out(), &value), S_OK);
    EXPECT_EQ(name, u"batchid");
    EXPECT_EQ(value.lVal, 41);
    EXPECT_EQ(item->ParameterNameAndValue(3, name.out(), &value), E_INVALIDARG);
    // Clearing removes the value 41, so the next read gives VT_EMPTY.
    item->ClearExtendedValues();
    EXPECT_EQ(get(*item, u"batchid").vt, VT_EMPTY);
}

// "Integer" stands for matching without case. Names that are not known, "anything" among them,
// fall back to VT_BSTR.
TEST(LogItemSchema, TypeNamesMapToVarTypes)
{
    const std::pair<const char16_t*, VARTYPE> cases[] = {
        {u"unsigned char", VT_UI1}, {u"short", VT_I2}, {u"int", VT_I4}, {u"Integer", VT_I4}, {u"long", VT_I4},
        {u"float", VT_R4}, {u"double", VT_R8}, {u"bool", VT_BOOL}, {u"boolean", VT_BOOL}, {u"scode", VT_ERROR},
        {u"cy", VT_CY}, {u"time", VT_DATE}, {u"date", VT_DATE}, {u"bstr", VT_BSTR}, {u"string", VT_BSTR},
        {u"Unknown", VT_BSTR}, {u"anything", VT_BSTR},
    };
    for (const auto& [name, vt] : cases) {
        EXPECT_EQ(SchemaTypeNameToVarType(name), vt) << kv::text::utf16ToUtf8(name);
    }
}

// An error object that is not a log item.
class ErrorObject : public kv::com::ComObject<ErrorObject, kv::com::Entry<IErrorInfo>>, public IErrorInfo {
public:
    // The comma operator stores the result first and then returns S_OK; the methods below use the
    // same form.
    HRESULT GetGUID(GUID* g) override { return *g = CLSID_QVXDiagnosticLogItem, S_OK; }
    // The string is allocated anew on each call because the caller of an IErrorInfo getter owns
    // and frees the BSTR it receives.
    HRESULT GetSource(BSTR* s) override { return *s = SysAllocString(u"Source"), S_OK; }
    HRESULT GetDescription(BSTR* s) override { return *s = SysAllocString(u"It broke"), S_OK; }
    // A null BSTR is a valid empty string, so the conversion has to cope with an error object that
    // has no help file.
    HRESULT GetHelpFile(BSTR* s) override { return *s = nullptr, S_OK; }
    HRESULT GetHelpContext(DWORD* c) override { return *c = 5, S_OK; }
};

// SetChild builds a log item from a foreign error object: its description becomes msgtext and its
// source becomes provider. IErrorInfo knows no user, so the user name must come from elsewhere.
TEST(LogItemChild, AnErrorObjectBecomesAChild)
{
    kv::testing::TempMachineRoot root;
    auto item = newItem();
    auto error = kv::com::make<ErrorObject>();
    ASSERT_EQ(item->SetChild(static_cast<IErrorInfo*>(error.get())), S_OK);
    ComPtr<IUnknown> child;
    ASSERT_EQ(item->GetChild(child.put()), S_OK);
    ComPtr<IQVXDiagnosticLogItemEx> childItem;
    ASSERT_EQ(child.as(childItem), S_OK);
    Variant v;
    childItem->GetParam(Bstr(u"msgtext").get(), &v);
    EXPECT_EQ(text(v), u"It broke");
    childItem->GetParam(Bstr(u"provider").get(), &v);
    EXPECT_EQ(text(v), u"Source");
    childItem->GetParam(Bstr(u"username").get(), &v);
    EXPECT_FALSE(text(v).empty());  // filled with this process's user

    auto plain = kv::com::make<ErrorObject>();
    ComPtr<IUnknown> other;
    // Null is accepted and removes the child set above.
    EXPECT_EQ(item->SetChild(nullptr), S_OK);
    EXPECT_EQ(item->GetChild(other.put()), S_OK);
    EXPECT_EQ(other, nullptr);
}

TEST(LogItemChild, AuditChildrenAreLeftOutOfTheChain)
{
    kv::testing::TempMachineRoot root;
    // item -> audit -> info -> audit -> info2
    auto info2 = newItem(), audit2 = newItem(), info = newItem(), audit = newItem(), item = newItem();
    // Built from the innermost item outwards, because SetChild keeps a copy and later changes to
    // the original would not reach the chain.
    put(*info2, u"msgtext", Variant(u"info2"));
    // Audit is a bit that can be combined with others. An item that is both Audit and Info still
    // counts as an audit item and is taken out.
    put(*audit2, u"severity", Variant(std::int32_t{QVXDiagSeverity_Audit | QVXDiagSeverity_Info}));
    audit2->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(info2.get()));
    put(*info, u"msgtext", Variant(u"info"));
    info->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(audit2.get()));
    put(*audit, u"severity", Variant(std::int32_t{QVXDiagSeverity_Audit}));
    audit->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(info.get()));
    item->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(audit.get()));

    item->RemoveAuditChildren();
    std::vector<std::u16string> chain;
    ComPtr<IUnknown> current;
    item->GetChild(current.put());
    // Walks the chain that is left. The two audit items are gone and their children have moved up,
    // so an audit item does not take its descendants with it.
    while (current) {
        ComPtr<IQVXDiagnosticLogItemEx> c;
        ASSERT_EQ(current.as(c), S_OK);
        Variant v;
        c->GetParam(Bstr(u"msgtext").get(), &v);
        chain.push_back(text(v));
        // Declared inside the loop, so it starts as null on each pass and ends the walk when
        // GetChild returns no child.
        ComPtr<IUnknown> next;
        c->GetChild(next.put());
        current = next;
    }
    EXPECT_EQ(chain, (std::vector<std::u16string>{u"info", u"info2"}));
}

TEST(LogItemChild, FillDefaultTimeReachesTheChildren)
{
    kv::testing::TempMachineRoot root;
    auto item = newItem(), child = newItem();
    // A new item already carries the current time, so 0, which stands for no time, has to be put
    // explicitly. It is put before SetChild, since the parent keeps a copy.
    put(*child, u"datetime", Variant(0.0, VT_DATE));
    item->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(child.get()));
    put(*item, u"datetime", Variant(0.0, VT_DATE));
    item->FillDefaultTime();
    EXPECT_GT(get(*item, u"datetime").date, 40000.0);
    ComPtr<IUnknown> filled;
    // The child is read back through the parent: the copy held there is the one that was filled,
    // not the local child.
    item->GetChild(filled.put());
    ComPtr<IQVXDiagnosticLogItemEx> c;
    ASSERT_EQ(filled.as(c), S_OK);
    Variant v;
    c->GetParam(Bstr(u"datetime").get(), &v);
    EXPECT_GT(v.date, 40000.0);
}

// CopyItem keeps the ce mark, whereas a save followed by a load loses it.
TEST(LogItemCopy, CopyItemTakesEveryFieldAndTheCeMark)
{
    kv::testing::TempMachineRoot root;
    auto source = newItem(), child = newItem(), copy = newItem();
    put(*source, u"provider", Variant(u"P"));
    put(*source, u"ce_based_message", Variant(true));
    put(*source, u"arglist", argList({Variant(u"a")}));
    source->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(child.get()));
    copy->CopyItem(*source);
    const LogItemData a = source->Data(), b = copy->Data();
    EXPECT_EQ(b.provider, u"P");
    EXPECT_TRUE(b.ceMark);
    EXPECT_EQ(text(b.arguments.at(0)), u"a");
    EXPECT_EQ(b.child, a.child);  // shared, never changed in place
}

// What a one-way log sends without copying the item: the bytes of a copy given the
// default time and user name, the caller's item left as it was.
TEST(LogItemCopy, SavedWithDefaultsAsAFilledCopyWouldBe)
{
    kv::testing::TempMachineRoot root;
    std::u16string account;
    // The same lookup gives the name expected for the cases without a user of their own.
    ASSERT_EQ(LookupUserName(account), S_OK);
    struct Case {
        const char* what;
        double dateTime;
        const char16_t* userName;
    };
    // The two defaults are independent, so all four combinations of a set and an unset field are
    // tried. Time 0 and an empty user name mean unset.
    const Case cases[] = {
        {"neither", 0.0, u""},
        {"its own time", 45000.25, u""},
        {"its own user", 0.0, u"operator"},
        {"both its own", 45000.25, u"operator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto item = newItem();
        put(*item, u"msgtext", Variant(u"saved"));
        put(*item, u"arglist", argList({Variant(u"a"), Variant(std::int32_t{7})}));
        put(*item, u"datetime", Variant(c.dateTime, VT_DATE));
        put(*item, u"username", Variant(std::u16string_view(c.userName)));
        const LogItemData before = item->Data();
        // The default time is taken from the clock during the save, so the exact value is not
        // known beforehand. Reading the clock before and after gives the range in which it must
        // lie.
        const DATE earliest = kv::com::dateFromTimePoint(std::chrono::system_clock::now());
        std::vector<std::uint8_t> bytes;
        const auto saved = item->SaveBytesWithDefaults(bytes);
        // The optional tells whether the item could be saved this way at all; the HRESULT inside
        // it is the result of the save itself.
        ASSERT_TRUE(saved.has_value());
        ASSERT_EQ(*saved, S_OK);
        const DATE latest = kv::com::dateFromTimePoint(std::chrono::system_clock::now());

        auto copy = newItem();
        copy->CopyItem(*item);
        // Fills just the user name. The time is set further down to the one found in the stream,
        // because a second reading of the clock would give other bytes.
        copy->FillDefaultUserName();
        auto loaded = newItem();
        ASSERT_EQ(loaded->LoadBytes(bytes), S_OK);
        const DATE sent = loaded->Data().dateTime;
        if (c.dateTime == 0) {
            EXPECT_GE(sent, earliest);
            EXPECT_LE(sent, latest);
        } else {
            EXPECT_EQ(sent, c.dateTime);
        }
        // The same bytes as the filled copy's, given the same time.
        copy->UpdateFields([&](LogItemData& d) { d.dateTime = sent; });
        std::vector<std::uint8_t> expected;
        ASSERT_EQ(copy->SaveBytes(expected), S_OK);
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(loaded->Data().userName, *c.userName ? std::u16string(c.userName) : account);
        // The caller's item is unchanged.
        std::vector<std::uint8_t> after, unchanged;
        item->SaveBytes(after);
        auto original = newItem();
        // The snapshot taken before the save is put into a new item and saved, so the whole state
        // can be compared through its bytes. Filling the defaults in the caller's item would show
        // up as a difference.
        original->UpdateFields([&](LogItemData& d) { d = before; });
        original->SaveBytes(unchanged);
        EXPECT_EQ(after, unchanged);
    }
    // An item with a child is left to the copy, which fills the child's time as well.
    auto parent = newItem(), child = newItem();
    parent->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(child.get()));
    std::vector<std::uint8_t> bytes;
    // No value means that nothing was attempted, and the output stays empty, so the caller can
    // turn to the copy.
    EXPECT_FALSE(parent->SaveBytesWithDefaults(bytes).has_value());
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
