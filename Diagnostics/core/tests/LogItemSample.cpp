// Writes the log item stream of one item with known fields to stdout, for the
// independent decoder in decode_log_item.py.
#include "Diagnostics/core/QVXDiagnosticLogItem.h"
#include "platform/com/SafeArray.h"

#include <cstdio>

// Builds a parent item with extended parameter, insertion arguments and help context, attaches a
// child, then saves the parent and writes the bytes to stdout. The values are fixed, so a decoder
// can compare against known fields. Nothing but the stream goes to stdout, and failures are
// reported through the exit code.
int main()
{
    using kv::com::Bstr;
    using kv::com::Variant;
    auto item = kv::com::make<kv::diagnostics::CQVXDiagnosticLogItem>();
    auto child = kv::com::make<kv::diagnostics::CQVXDiagnosticLogItem>();
    const auto put = [](kv::diagnostics::CQVXDiagnosticLogItem& i, const char16_t* name, const Variant& v) {
        return i.PutParam(Bstr(name).get(), v);
    };
    put(*child, u"msgtext", Variant(u"child"));
    put(*child, u"username", Variant(u"svc"));
    put(*child, u"datetime", Variant(2.5, VT_DATE));
    // Declares the extended parameter that is filled as "batchid" further down.
    item->ParseExtendedSchema(u"<ElementType name=\"BatchID\" dt:type=\"int\"/>");
    put(*item, u"location", Variant(u"Line \u00e9"));
    put(*item, u"provider", Variant(u"Mixer"));
    put(*item, u"username", Variant(u"op1"));
    put(*item, u"datetime", Variant(45000.5, VT_DATE));
    put(*item, u"severity", Variant(std::int32_t{2}));
    put(*item, u"audience", Variant(std::int32_t{12}));
    put(*item, u"verbosity", Variant(std::int32_t{-3}));
    // The message text is given as a number here, while the child has a string.
    put(*item, u"msgtext", Variant(std::int32_t{123}));
    put(*item, u"userdescription", Variant(u"Operator One"));
    put(*item, u"batchid", Variant(std::int32_t{77}));
    Variant args;
    args.vt = VT_ARRAY | VT_VARIANT;
    args.parray = SafeArrayCreateVector(VT_VARIANT, 0, 4);
    // Four different kinds of value: a string, a negative 16-bit integer, a double and an empty
    // variant.
    Variant values[] = {Variant(u"abc"), Variant(std::int16_t{-2}), Variant(1.25), Variant()};
    for (LONG i = 0; i < 4; ++i)
        SafeArrayPutElement(args.parray, &i, &values[i]);
    put(*item, u"arglist", args);
    item->SetHelpContext(42);
    if (FAILED(item->SetChild(static_cast<IQVXDiagnosticLogItemEx*>(child.get()))))
        return 1;
    std::vector<std::uint8_t> bytes;
    if (FAILED(item->SaveBytes(bytes)))
        return 1;
    // A short write also counts as failure, so a truncated stream does not end with exit code 0.
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
}
