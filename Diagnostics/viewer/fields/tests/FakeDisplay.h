// A display service that serves field-group definitions from the fixture files in groups/
// (or from given texts), or fails to list any group.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComObject.h"
#include "platform/com/SafeArray.h"
#include "platform/text/Utf.h"

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kv::viewer::testing {

// Stands in for the display service so that a field table can be loaded from known definitions.
// Fixture text is read from the groups folder, turned from UTF-8 into UTF-16 and kept in a list of
// served groups. The service first hands out that list as two parallel arrays of names and types,
// then looks up one definition for each name and type it is asked for. The list and the failure
// flag must be set before the table loads, and the record of requested names is read after it.
inline std::u16string fixtureGroup(const char* file)
{
    std::ifstream in(std::string(KV_GROUPS_DIR) + "/" + file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return kv::text::utf8ToUtf16(text.str());
}

struct ServedGroup {
    std::u16string name;
    std::u16string type;
    std::u16string definition;
};

class FakeDisplay : public kv::com::ComObject<FakeDisplay, kv::com::Entry<IQVXDiagnosticLogDisplay>>,
                    public IQVXDiagnosticLogDisplay {
public:
    std::vector<ServedGroup> groups;
    bool listFails = false;
    std::vector<std::u16string> asked;  // the names GetGroupDefinition was asked for

    HRESULT GetReaderFieldGroupNames(ULONG, VARIANT* names, VARIANT* types) override
    {
        if (listFails)
            return E_FAIL;
        // Element i of both arrays describes the same group; with no groups they are vectors of
        // length 0, not null.
        names->vt = types->vt = VT_ARRAY | VT_VARIANT;
        names->parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(groups.size()));
        types->parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(groups.size()));
        for (LONG i = 0; i < static_cast<LONG>(groups.size()); ++i) {
            kv::com::Variant name(std::u16string_view(groups[static_cast<std::size_t>(i)].name));
            kv::com::Variant type(std::u16string_view(groups[static_cast<std::size_t>(i)].type));
            SafeArrayPutElement(names->parray, &i, &name);
            SafeArrayPutElement(types->parray, &i, &type);
        }
        return S_OK;
    }

    // Name and type must both match exactly, and the first match wins. A request that matches
    // nothing still succeeds, with a null schema.
    HRESULT GetGroupDefinition(ULONG, BSTR name, BSTR type, BSTR* schema) override
    {
        const std::u16string_view n(name ? name : u"", SysStringLen(name));
        const std::u16string_view t(type ? type : u"", SysStringLen(type));
        asked.emplace_back(n);
        for (const auto& g : groups)
            if (g.name == n && g.type == t) {
                *schema = kv::com::Bstr(g.definition).detach();
                return S_OK;
            }
        *schema = nullptr;
        return S_OK;
    }
};

// The three fixture groups: the base group, Pumps, Tanks.
inline std::vector<ServedGroup> fixtureGroups()
{
    return {{u"base", u"Base", fixtureGroup("base.xml")},
            {u"Pumps", u"ZMT-1 Pumps", fixtureGroup("pumps.xml")},
            {u"Tanks", u"SIM-1 Tanks", fixtureGroup("tanks.xml")}};
}

}  // namespace kv::viewer::testing
