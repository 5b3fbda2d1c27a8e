// Writes the saved properties of a viewer control with field groups (Tanks selected, so
// the extended columns, the selection and both images are filled) to the file named on
// the command line, for the independent decoder decode_saved_properties.py.
#include "Diagnostics/viewer/control/DiagnosticViewer.h"
#include "Diagnostics/viewer/fields/tests/FakeDisplay.h"

#include "platform/testing/TempMachineRoot.h"
#include "platform/testing/TestApplication.h"

#include <QWidget>

#include <cstdio>
#include <fstream>

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    // The temporary root and the application come before the control, and the container widget
    // needs a running Qt application.
    kv::testing::TempMachineRoot root;
    kv::testing::testApplication();
    // The display holds the fixture groups before the control is made, and the factory lambda
    // keeps its own reference to it.
    auto display = kv::com::make<kv::viewer::testing::FakeDisplay>();
    display->groups = kv::viewer::testing::fixtureGroups();
    auto control = kv::com::make<kv::diagnostics::viewer::CDiagnosticViewer>(
        kv::diagnostics::viewer::DocumentServices{},
        [display] { return ComPtr<IQVXDiagnosticLogDisplay>(static_cast<IQVXDiagnosticLogDisplay*>(display.get())); });
    QWidget container;
    // The window is created before the groups and columns are asked for.
    control->CreateWidget(&container);
    ComPtr<IFieldGroups> groups;
    ComPtr<IFieldGroup> tanks;
    ComPtr<IColumns> columns;
    // The calls run from left to right and stop at the first failure. Each needs the one before
    // it: the group comes from the collection, and its fields are included before the options
    // change is announced and the columns are fetched.
    if (FAILED(control->get_FieldGroups(groups.put())) || FAILED(groups->Item(Variant(u"SIM-1 Tanks"), tanks.put())) ||
        FAILED(tanks->put_IncludeFields(VARIANT_TRUE)) || FAILED(control->put_OptionsChanged(VARIANT_TRUE)) ||
        FAILED(control->put_Filter(Bstr(u"provider = \"ZMT-1\"").get())) || FAILED(control->get_Columns(columns.put())))
        return 1;
    ComPtr<IStream> stream;
    kv::com::createMemoryStream({}, stream.put());
    // The cast selects the stream form of Save, as the control also has the storage form.
    if (FAILED(static_cast<IPersistStreamInit*>(control.get())->Save(stream.get(), TRUE)))
        return 1;
    std::vector<std::uint8_t> bytes;
    kv::com::memoryStreamBytes(stream.get(), bytes);
    // Binary mode keeps bytes of value 0A from being expanded on platforms that translate line
    // ends.
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out ? 0 : 1;
}
