// A stand-in for the diagnostics log manager, served under its real class id: every call
// that the application makes is appended as one line to <machine root>/fake-logmgr.txt.
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "platform/com/LibraryExports.h"
#include "platform/fs/Fs.h"

#include <fstream>
#include <string>

namespace {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Entry;

// A null BSTR becomes "(null)" while an allocated but empty one gives an empty field, so the
// record tells the two apart. The length comes from SysStringLen and not from a terminator, so
// characters after an embedded zero are kept.
std::string text(BSTR s)
{
    return s ? Bstr(std::u16string_view(s, SysStringLen(s))).utf8() : "(null)";
}

// The file is opened for appending on each call, and the temporary stream is closed at the end of
// the statement. A line is therefore written out before the recorded call returns, and lines of
// earlier calls stay in front of it.
void record(const std::string& line)
{
    std::ofstream(kv::fs::machineRoot() / "fake-logmgr.txt", std::ios::app) << line << "\n";
}

// IDispatch is not used by the application.
template <class I>
class NoDispatch : public I {
public:
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// NoDispatch supplies the IDispatch methods, which leaves only the item's own methods to write
// here. The second entry serves the base interface through the extended one, so one object answers
// to both ids.
class FakeItem : public kv::com::ComObject<FakeItem, Entry<IQVXDiagnosticLogItemEx>,
                                           Entry<IQVXDiagnosticLogItem, IQVXDiagnosticLogItemEx>>,
                 public NoDispatch<IQVXDiagnosticLogItemEx> {
public:
    HRESULT PutParam(BSTR name, VARIANT val) override
    {
        // bstrVal is a union member that holds a string only when vt is VT_BSTR, so the tag is
        // tested before it is read. A name "A" with the string "B" gives "PutParam|A|B"; with a
        // number it gives "PutParam|A|not a string".
        record("PutParam|" + text(name) + "|" + (val.vt == VT_BSTR ? text(val.bstrVal) : "not a string"));
        return S_OK;
    }
    HRESULT GetParam(BSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT ExtendedParameterCount(ULONG*) override { return E_NOTIMPL; }
    HRESULT ParameterNameAndValue(ULONG, BSTR*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetChild(IUnknown*) override { return E_NOTIMPL; }
    HRESULT GetChild(IUnknown**) override { return E_NOTIMPL; }
};

// The manager hands this object out as IQVXDiagnosticLog; the entry for the extended interface
// lets the caller query for that one on the same object.
class FakeLog : public kv::com::ComObject<FakeLog, Entry<IQVXDiagnosticLogEx>, Entry<IQVXDiagnosticLog, IQVXDiagnosticLogEx>>,
                public NoDispatch<IQVXDiagnosticLogEx> {
public:
    HRESULT Init(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT ExtendItemSchema(BSTR schema) override
    {
        record("ExtendItemSchema|" + text(schema));
        return S_OK;
    }
    HRESULT Log(DATE*, BSTR, QVXDiagnosticKind, QVXDiagnosticType, LONG, BSTR) override { return E_NOTIMPL; }
    HRESULT BuildItem(DATE*, BSTR, QVXDiagnosticKind, QVXDiagnosticType, LONG, BSTR, IQVXDiagnosticLogItem**) override
    {
        return E_NOTIMPL;
    }
    HRESULT LogThisItem(IQVXDiagnosticLogItem* item) override
    {
        // Only the presence of the item is recorded. Its contents are already in the file, from
        // the BuildItemEx and PutParam lines before this one.
        record(std::string("LogThisItem|") + (item ? "item" : "null"));
        return S_OK;
    }
    HRESULT SetStringResourcePathname(BSTR) override { return E_NOTIMPL; }
    HRESULT SetStringResourceInstance(ULONG) override { return E_NOTIMPL; }
    HRESULT LogRes(DATE*, BSTR, QVXDiagnosticKind, QVXDiagnosticType, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT BuildItemRes(DATE*, BSTR, QVXDiagnosticKind, QVXDiagnosticType, LONG, LONG, IQVXDiagnosticLogItem**) override
    {
        return E_NOTIMPL;
    }
    HRESULT BuildItemEx(DATE* date, BSTR user, QVXDiagSeverity severity, QVXDiagAudience audience, LONG verbosity,
                        VARIANT msg, SAFEARRAY** args, BSTR location, BSTR provider,
                        IQVXDiagnosticLogItemEx** item) override
    {
        // One non-null pointer among these five is enough to turn "defaults" into "values", and
        // the line does not say which. With all five null, severity 2, audience 1, verbosity 0 and
        // message "x" give "BuildItemEx|2|1|0|x|defaults".
        const bool allNull = !date && !user && !args && !location && !provider;
        record("BuildItemEx|" + std::to_string(severity) + "|" + std::to_string(audience) + "|" +
               std::to_string(verbosity) + "|" + (msg.vt == VT_BSTR ? text(msg.bstrVal) : "not a string") + "|" +
               (allNull ? "defaults" : "values"));
        // The interface id must match the pointer type of `item`, because the cast to void**
        // removes the compiler's check. The line above is recorded even if this creation fails.
        return FakeItem::createInstance(nullptr, kv::com::iidOf<IQVXDiagnosticLogItemEx>(), reinterpret_cast<void**>(item));
    }
    HRESULT LogThisItemEx(IQVXDiagnosticLogItemEx*, VARIANT_BOOL, ULONG) override { return E_NOTIMPL; }
    HRESULT CancelLogThisItemEx(IQVXDiagnosticLogItemEx*) override { return E_NOTIMPL; }
};

class FakeLogMgr : public kv::com::ComObject<FakeLogMgr, Entry<IQVXDiagnosticLogMgr>>,
                   public NoDispatch<IQVXDiagnosticLogMgr> {
public:
    HRESULT CreateQVXDiagnosticLog(BSTR context, BSTR provider, IQVXDiagnosticLog** log) override
    {
        record("CreateQVXDiagnosticLog|" + text(context) + "|" + text(provider));
        return FakeLog::createInstance(nullptr, kv::com::iidOf<IQVXDiagnosticLog>(), reinterpret_cast<void**>(log));
    }
    HRESULT ReleaseLogs() override { return E_NOTIMPL; }
};

// Only the manager is listed, as logs and items are created by the methods above and not by class
// id.
constexpr kv::com::CreatableClass kClasses[] = {
    kv::com::creatable<FakeLogMgr>(CLSID_QVXDiagnosticLogMgr),
};

}  // namespace

KV_COM_CLASS_EXPORTS(kClasses)
