/*
 * Calls a C++ object through IDispatch::Invoke and checks how VARIANT arguments become typed
 * parameters and how results, failures and written-back values return. Calc lists its methods in a
 * static table by DISPID and name, and DispatchImpl is the base that carries the calls to them.
 * One table of cases covers call kinds, conversions, argument counts and optional arguments.
 * Separate tests cover object results, byref arguments, error information, name lookup and the
 * absence of type information.
 */
#include "platform/com/ComObject.h"
#include "platform/com/Dispatch.h"
#include "platform/com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Entry;
using kv::com::Variant;

// A final pointer parameter becomes the result of Invoke, so a caller passes Combine three
// arguments and not four. AddTo also has a pointer in front, total, and that one is an argument
// the caller passes by reference.
struct ICalc : IDispatch {
    KV_INTERFACE_IID("6D1F0A10-0000-4000-8000-000000000010");
    virtual HRESULT Combine(BSTR text, LONG number, double real, BSTR* result) = 0;
    virtual HRESULT get_Value(LONG* value) = 0;
    virtual HRESULT put_Value(LONG value) = 0;
    virtual HRESULT get_Flag(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Flag(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Object(IUnknown** value) = 0;
    virtual HRESULT putref_Object(IUnknown* value) = 0;
    virtual HRESULT Pad(BSTR text, SHORT width, BSTR* result) = 0;
    virtual HRESULT Describe(VARIANT value, BSTR* result) = 0;
    virtual HRESULT Fail(LONG code) = 0;
    virtual HRESULT AddTo(LONG* total, LONG amount, LONG* newTotal) = 0;
};
constexpr const IID& IID_ICalc = ICalc::kIid;

// Gives a placeholder when the conversion fails, so a comparison shows a wrong text instead of
// stopping the test.
Bstr text(const VARIANT& v)
{
    Variant converted;
    if (FAILED(converted.changeType(VT_BSTR, &v)))
        return Bstr(u"<no text>");
    return Bstr(converted.bstrVal);
}

class Calc : public kv::com::ComObject<Calc, Entry<ICalc>, Entry<IDispatch, ICalc>>,
             public kv::com::DispatchImpl<Calc, ICalc> {
public:
    // Built on the first call and shared by every Calc, so the entries name methods and hold no
    // state of an object.
    static const kv::com::DispatchTable& dispatchTable()
    {
        // A getter and a setter share one DISPID and name and are told apart by the call flags.
        // Object has a putref entry but no put entry, which is why a plain put of it is refused.
        // VARIANT_BOOL is a typedef of short, so the Flag entries must name VT_BOOL themselves.
        // The values in optional() stand in for trailing arguments: Pad without a width gets 8,
        // while Describe gets the missing marker and can tell that nothing was passed.
        static const kv::com::DispatchTable table{
            method<&Calc::Combine>(1, u"Combine"),
            propGet<&Calc::get_Value>(2, u"Value"),
            propPut<&Calc::put_Value>(2, u"Value"),
            propGet<&Calc::get_Flag>(3, u"Flag").types({VT_BOOL}),
            propPut<&Calc::put_Flag>(3, u"Flag").types({VT_BOOL}),
            propGet<&Calc::get_Object>(4, u"Object"),
            propPutRef<&Calc::putref_Object>(4, u"Object"),
            method<&Calc::Pad>(5, u"Pad").optional({Variant(std::int16_t{8})}),
            method<&Calc::Describe>(6, u"Describe").optional({kv::com::missingArgument()}),
            method<&Calc::Fail>(7, u"Fail"),
            method<&Calc::AddTo>(8, u"AddTo"),
        };
        return table;
    }

    HRESULT Combine(BSTR t, LONG number, double real, BSTR* result) override
    {
        // COM treats a null BSTR as an empty string, but a std::u16string cannot be built from
        // null.
        std::u16string s = t ? t : u"";
        // The numbers are turned into text by the VARIANT conversion, so a, 2 and 1.5 give
        // "a|2|1.5", and a real of 3 prints as "3" without decimals.
        s += u"|" + std::u16string(text(Variant(number)).view()) + u"|" + std::u16string(text(Variant(real)).view());
        *result = SysAllocString(s.c_str());
        return S_OK;
    }
    HRESULT get_Value(LONG* v) override { return *v = value, S_OK; }
    HRESULT put_Value(LONG v) override { return value = v, S_OK; }
    HRESULT get_Flag(VARIANT_BOOL* v) override { return *v = flag, S_OK; }
    HRESULT put_Flag(VARIANT_BOOL v) override { return flag = v, S_OK; }
    HRESULT get_Object(IUnknown** v) override { return object.copyTo(v); }
    HRESULT putref_Object(IUnknown* v) override { return object = v, S_OK; }
    HRESULT Pad(BSTR t, SHORT width, BSTR* result) override
    {
        std::u16string s = t ? t : u"";
        s += u"/" + std::u16string(text(Variant(std::int16_t{width})).view());
        *result = SysAllocString(s.c_str());
        return S_OK;
    }
    HRESULT Describe(VARIANT v, BSTR* result) override
    {
        // An argument left out arrives as VT_ERROR with this code, the Automation convention.
        // Testing vt first matters, since scode shares its storage with the other value types.
        bool missing = v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
        *result = missing ? SysAllocString(u"missing") : text(v).copy();
        return S_OK;
    }
    HRESULT Fail(LONG code) override
    {
        // Leaves the text, source and help data in the thread's error information and returns
        // `code`, from which Invoke fills the caller's EXCEPINFO.
        return kv::com::reportError(u"Kv.Calc.1", IID_ICalc, u"The calculation failed", code, u"calc.chm", 77);
    }
    // Reports the sum twice, through the caller's own variable and as the result: with 10 in total
    // and an amount of 5, both become 15.
    HRESULT AddTo(LONG* total, LONG amount, LONG* newTotal) override
    {
        *total += amount;
        *newTotal = *total;
        return S_OK;
    }

    // The object's state after a call, for the table below.
    std::u16string state() const
    {
        // A new object gives "value=5 flag=0 object=0". The flag prints as -1 when set, the
        // numeric value of VARIANT_TRUE.
        return u"value=" + std::u16string(text(Variant(value)).view()) + u" flag=" + (flag ? u"-1" : u"0") +
               u" object=" + (object ? u"1" : u"0");
    }

    LONG value = 5;
    VARIANT_BOOL flag = VARIANT_FALSE;
    ComPtr<IUnknown> object;
};

struct Call {
    HRESULT hr;
    Variant result;
    UINT argErr;
};

// Invokes with `args` in call order, reversing them as callers do.
Call invoke(IDispatch* d, DISPID id, WORD flags, std::vector<Variant> args, bool namedPut = false)
{
    // For a, 2, 1.5 the array holds 1.5, 2, a. Its elements are plain VARIANTs that free nothing;
    // `args` still owns the strings and lives until the call has returned.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // Automation requires the new value of a property put to be passed as an argument named
    // DISPID_PROPERTYPUT. The same switch on a method call produces the named-argument error case.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), namedPut ? &named : nullptr, static_cast<UINT>(reversed.size()),
                      namedPut ? 1u : 0u};
    // The last value must equal kNoArgErr below: finding it unchanged is how a test knows that
    // Invoke reported no argument index.
    Call call{0, Variant(), 12345};
    call.hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &call.result, nullptr, &call.argErr);
    return call;
}

class DispatchTest : public ::testing::Test {
protected:
    ComPtr<Calc> calc = kv::com::make<Calc>();
    // Initialised from calc, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    ComPtr<IDispatch> dispatch = [this] {
        ComPtr<IDispatch> d;
        EXPECT_EQ(calc.as(d), S_OK);
        return d;
    }();
};

constexpr WORD kMethod = DISPATCH_METHOD;
constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;
constexpr WORD kPutRef = DISPATCH_PROPERTYPUTREF;
constexpr UINT kNoArgErr = 12345;

TEST_F(DispatchTest, InvokeTable)
{
    ComPtr<IUnknown> someObject = kv::com::make<Calc>();
    struct Case {
        const char* name;
        DISPID id;
        WORD flags;
        std::vector<Variant> args;
        bool namedPut;
        HRESULT hr;
        VARTYPE resultType;
        std::u16string result;
        // Expected for failing cases too, where it shows that a refused call left the object as it
        // was.
        std::u16string state;
        // Counts in the reversed array: in a, "forty", 1.5 the index 0 is 1.5, 1 is "forty" and 2
        // is a. The overflowing put has a single argument, hence 0. A wrong count or a missing
        // required argument is expected to report no index.
        UINT argErr = kNoArgErr;
    } cases[] = {
        {"method, three arguments in order", 1, kMethod, {u"a", 2, 1.5}, false, S_OK, VT_BSTR, u"a|2|1.5",
         u"value=5 flag=0 object=0"},
        {"method called as Basic does", 1, kMethod | kGet, {u"a", 2, 1.5}, false, S_OK, VT_BSTR, u"a|2|1.5",
         u"value=5 flag=0 object=0"},
        {"arguments of other types converted", 1, kMethod, {u"a", u"42", std::int16_t{3}}, false, S_OK, VT_BSTR,
         u"a|42|3", u"value=5 flag=0 object=0"},
        {"unconvertible argument", 1, kMethod, {u"a", u"forty", 1.5}, false, DISP_E_TYPEMISMATCH, VT_EMPTY, u"",
         u"value=5 flag=0 object=0", 1},
        {"too few arguments", 1, kMethod, {u"a", 2}, false, DISP_E_BADPARAMCOUNT, VT_EMPTY, u"",
         u"value=5 flag=0 object=0"},
        {"too many arguments", 1, kMethod, {u"a", 2, 1.5, 4}, false, DISP_E_BADPARAMCOUNT, VT_EMPTY, u"",
         u"value=5 flag=0 object=0"},
        {"unknown DISPID", 99, kMethod, {}, false, DISP_E_MEMBERNOTFOUND, VT_EMPTY, u"", u"value=5 flag=0 object=0"},
        {"property get", 2, kGet, {}, false, S_OK, VT_I4, u"5", u"value=5 flag=0 object=0"},
        {"property get as Basic does", 2, kMethod | kGet, {}, false, S_OK, VT_I4, u"5", u"value=5 flag=0 object=0"},
        {"property put", 2, kPut, {7}, true, S_OK, VT_EMPTY, u"", u"value=7 flag=0 object=0"},
        {"property put converts", 2, kPut, {u"9"}, true, S_OK, VT_EMPTY, u"", u"value=9 flag=0 object=0"},
        {"property put overflows", 2, kPut, {std::int64_t{1} << 40}, true, DISP_E_OVERFLOW, VT_EMPTY, u"",
         u"value=5 flag=0 object=0", 0},
        {"boolean property is VT_BOOL", 3, kGet, {}, false, S_OK, VT_BOOL, u"0", u"value=5 flag=0 object=0"},
        {"boolean put from text", 3, kPut, {u"True"}, true, S_OK, VT_EMPTY, u"", u"value=5 flag=-1 object=0"},
        {"property putref", 4, kPutRef, {someObject.get()}, true, S_OK, VT_EMPTY, u"",
         u"value=5 flag=0 object=1"},
        {"put of a putref-only property", 4, kPut, {someObject.get()}, true, DISP_E_MEMBERNOTFOUND, VT_EMPTY,
         u"", u"value=5 flag=0 object=0"},
        {"named argument on a method", 1, kMethod, {u"a", 2, 1.5}, true, DISP_E_NONAMEDARGS, VT_EMPTY, u"",
         u"value=5 flag=0 object=0"},
        {"optional argument left out", 5, kMethod, {u"ab"}, false, S_OK, VT_BSTR, u"ab/8",
         u"value=5 flag=0 object=0"},
        {"optional argument passed as missing", 5, kMethod, {u"ab", kv::com::missingArgument()}, false, S_OK,
         VT_BSTR, u"ab/8", u"value=5 flag=0 object=0"},
        {"optional argument given", 5, kMethod, {u"ab", 3}, false, S_OK, VT_BSTR, u"ab/3",
         u"value=5 flag=0 object=0"},
        {"required argument passed as missing", 5, kMethod, {kv::com::missingArgument()}, false,
         DISP_E_PARAMNOTOPTIONAL, VT_EMPTY, u"", u"value=5 flag=0 object=0"},
        {"optional VARIANT left out", 6, kMethod, {}, false, S_OK, VT_BSTR, u"missing", u"value=5 flag=0 object=0"},
        {"optional VARIANT given", 6, kMethod, {2.5}, false, S_OK, VT_BSTR, u"2.5", u"value=5 flag=0 object=0"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one object, so each must start from the same values; otherwise a put of
        // 7 would show in the state of the next case.
        calc->value = 5;
        calc->flag = VARIANT_FALSE;
        calc->object = nullptr;
        Call call = invoke(dispatch.get(), c.id, c.flags, c.args, c.namedPut);
        EXPECT_EQ(call.hr, c.hr);
        EXPECT_EQ(call.result.vt, c.resultType);
        // A call without a result is checked by its type alone, and the case's text is left empty.
        if (c.resultType != VT_EMPTY) {
            EXPECT_EQ(text(call.result), c.result);
        }
        EXPECT_EQ(call.argErr, c.argErr);
        EXPECT_EQ(calc->state(), c.state);
    }
}

TEST_F(DispatchTest, PropertyGetOfAnObjectHandsOutAReference)
{
    ComPtr<IUnknown> someObject = kv::com::make<Calc>();
    // Set directly and not through putref, so that only the getter is tested here.
    calc->object = someObject;
    Call call = invoke(dispatch.get(), 4, kGet, {});
    ASSERT_EQ(call.hr, S_OK);
    // The type of the result follows from the getter's IUnknown** parameter.
    ASSERT_EQ(call.result.vt, VT_UNKNOWN);
    EXPECT_EQ(call.result.punkVal, someObject.get());
}

TEST_F(DispatchTest, ByrefOutParameterIsWrittenThrough)
{
    LONG total = 10;
    Variant byref;
    // The argument carries the address of total, so AddTo's new sum must appear in the local
    // variable itself as well as in the result.
    byref.vt = VT_BYREF | VT_I4;
    byref.plVal = &total;
    Call call = invoke(dispatch.get(), 8, kMethod, {byref, 5});
    byref.vt = VT_EMPTY;  // the pointer is not the Variant's to free
    ASSERT_EQ(call.hr, S_OK);
    EXPECT_EQ(total, 15);
    EXPECT_EQ(text(call.result), u"15");

    // A caller's VARIANT variable (Basic's untyped variable) receives the new value.
    Variant variable(u"20");
    Variant refToVariant;
    refToVariant.vt = VT_BYREF | VT_VARIANT;
    refToVariant.pvarVal = &variable;
    call = invoke(dispatch.get(), 8, kMethod, {refToVariant, 1});
    refToVariant.vt = VT_EMPTY;
    ASSERT_EQ(call.hr, S_OK);
    // The variable held the text "20". It was converted to a number for the call, and 20 + 1 came
    // back as a VT_I4, so the caller's variable changes its type as well as its value.
    EXPECT_EQ(variable.vt, VT_I4);
    EXPECT_EQ(variable.lVal, 21);
}

TEST_F(DispatchTest, FailureWithErrorInfoBecomesAnException)
{
    // The literal does not fit a signed 32-bit integer, so the cast picks the signed type that
    // Fail's LONG parameter takes.
    Variant code(static_cast<std::int32_t>(0x8004044C));
    VARIANT arg = code;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    EXCEPINFO info{};
    Variant result;
    HRESULT hr = dispatch->Invoke(7, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &info, nullptr);
    // The method's own code does not come back as the result of Invoke: the caller sees
    // DISP_E_EXCEPTION and finds the code in scode.
    EXPECT_EQ(hr, DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, static_cast<SCODE>(0x8004044C));
    EXPECT_EQ(Bstr(info.bstrDescription).view(), u"The calculation failed");
    EXPECT_EQ(Bstr(info.bstrSource).view(), u"Kv.Calc.1");
    EXPECT_EQ(Bstr(info.bstrHelpFile).view(), u"calc.chm");
    EXPECT_EQ(info.dwHelpContext, 77u);
    // The strings in an EXCEPINFO belong to the caller of Invoke, who has to free them.
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);

    kv::com::ComPtr<IErrorInfo> left;
    EXPECT_EQ(GetErrorInfo(0, left.put()), S_FALSE);  // moved into the EXCEPINFO
}

TEST_F(DispatchTest, StaleErrorInfoIsNotReportedForALaterFailure)
{
    // Leaves a record on this thread that has nothing to do with the call that follows.
    kv::com::reportError(u"Old", IID_ICalc, u"old failure", E_FAIL);
    Call call = invoke(dispatch.get(), 1, kMethod, {u"a", 2, 1.5});
    EXPECT_EQ(call.hr, S_OK);
    kv::com::ComPtr<IErrorInfo> left;
    // S_FALSE means that the thread holds no error information. The old record must be gone even
    // after a successful call, or a later failure could be reported with its text.
    EXPECT_EQ(GetErrorInfo(0, left.put()), S_FALSE);
}

TEST_F(DispatchTest, NamesResolveWithoutCase)
{
    struct Case {
        const char16_t* name;
        HRESULT hr;
        DISPID id;
    } cases[] = {
        {u"Combine", S_OK, 1},
        {u"COMBINE", S_OK, 1},
        {u"value", S_OK, 2},
        {u"Combin", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {u"Combines", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
    };
    for (const Case& c : cases) {
        // Narrows each character to a char, which is enough for the plain ASCII names above.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        // GetIDsOfNames takes pointers to writable text, so the constant name is copied first.
        std::u16string name = c.name;
        LPOLESTR names[] = {name.data()};
        // Starts at a value no case expects, so an unknown name passes only if DISPID_UNKNOWN is
        // really written.
        DISPID id = 77;
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), c.hr);
        EXPECT_EQ(id, c.id);
    }
}

TEST_F(DispatchTest, NoTypeInformation)
{
    UINT count = 9;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // A junk pointer that must be overwritten with null even though the call fails. With a type
    // info count of 0, index 0 is already out of range.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
}

}  // namespace
