// The library registered by kvregsvr as an installation does it: its three classes by
// ProgID, the control's keys, and controlhost running the control by its ProgID.
#include "Diagnostics/config/ConfigIds.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComPtr.h"
#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"
#include "platform/ui/PropertyPage.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace {

const std::filesystem::path bin = kv::testing::buildBinFolder();

// Runs the command through the shell with its error output merged into the text. The pipe is read
// to its end before pclose collects the status. The number is the exit code, or -1 when the pipe
// could not be opened or the command did not exit normally, for example when a signal ended it.
std::pair<int, std::string> capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {-1, out};
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The empty value name asks for the key's default value. A missing key gives an empty text, so a
// comparison with the expected text fails without a separate check.
std::string classesRootText(const std::string& path)
{
    kv::registry::Key key;
    std::string text;
    if (kv::registry::Key::open(kv::registry::Hive::ClassesRoot, path, key) == 0)
        key.getString("", text);
    return text;
}

TEST(ConfigRegistration, KvregsvrRegistersTheClassesAndControlhostRunsTheControl)
{
    kv::testing::TempMachineRoot root;
    const std::string library = (bin / "QVXDiagnosticConfig.so").string();
    ASSERT_EQ(capture((bin / "kvregsvr").string() + " -s " + library).first, 0);

    // The first two rows name the same class: the versioned and the version-independent ProgID
    // must both lead to the control.
    const struct {
        std::string_view progId;
        CLSID clsid;
        IID iid;
    } classes[] = {
        {kConfigCtlProgId, CLSID_QvxDiagnosticsConfigCtl, IQvxDiagnosticsConfigCtl::kIid},
        {kConfigCtlVersionIndependentProgId, CLSID_QvxDiagnosticsConfigCtl, IQvxDiagnosticsConfigCtl::kIid},
        {kSimplePpgProgId, CLSID_SimplePPG, IPropertyPage::kIid},
        {kCeReceiverPpgProgId, CLSID_CEReceiverPPG, IPropertyPage::kIid},
    };
    for (const auto& c : classes) {
        SCOPED_TRACE(std::string(c.progId));
        CLSID clsid{};
        // Creation below uses the class id found here, so a wrong registration fails even if the
        // expected class itself could be created.
        ASSERT_EQ(CLSIDFromProgID(kv::text::utf8ToUtf16(c.progId).c_str(), &clsid), S_OK);
        EXPECT_EQ(clsid, c.clsid);
        kv::com::ComPtr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, c.iid, object.putVoid()), S_OK);
    }
    const std::string control = "CLSID\\" + kv::com::toRegistryForm(CLSID_QvxDiagnosticsConfigCtl);
    EXPECT_EQ(classesRootText(control + "\\MiscStatus\\1"), "131473");
    EXPECT_EQ(classesRootText(control + "\\ToolboxBitmap32"), library + ", 101");
    // A ProgID the library must not register; any result but S_OK will do.
    CLSID none{};
    EXPECT_NE(CLSIDFromProgID(u"QVXDiagnosticConfig.RoutingPPG.1", &none), S_OK);

    // Apply succeeds in the host (without the log core the tree is empty); the call after
    // it names no member, which ends the host.
    const auto [code, out] = capture("QT_QPA_PLATFORM=offscreen " + (bin / "controlhost").string() + " " +
                                     std::string(kConfigCtlProgId) + " --call Apply --call NoSuchMember");
    // The exit code alone does not tell which of the two calls failed, so the output is searched
    // for both.
    EXPECT_EQ(code, 1) << out;
    EXPECT_EQ(out.find("Apply failed"), std::string::npos) << out;
    EXPECT_NE(out.find("NoSuchMember failed"), std::string::npos) << out;

    // Unregistering must take the ProgID away again; the lookup that succeeded above now has to
    // fail.
    ASSERT_EQ(capture((bin / "kvregsvr").string() + " -s -u " + library).first, 0);
    EXPECT_NE(CLSIDFromProgID(kv::text::utf8ToUtf16(kConfigCtlProgId).c_str(), &none), S_OK);
}

}  // namespace
