// The page tree without widgets: its layout and order, the page each adaptor gets, and the
// depth-first apply with its failing page.
#include "Diagnostics/config/PageTree.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "Diagnostics/config/ConfigIds.h"
#include "Diagnostics/config/tests/FakeAdaptor.h"
#include "Diagnostics/mux/tests/TestAdaptor.h"
#include "platform/testing/ComponentLibraries.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <map>

namespace kv::diagnostics::config {
namespace {

using kv::com::ComPtr;
using testing::fakeAdaptor;

// A page that records when it is applied and answers a set result.
class NamedPage : public kv::com::ComObject<NamedPage, kv::com::Entry<IPropertyPage>>, public IPropertyPage {
public:
    // The page keeps a plain pointer to the list, which several pages share. The fixture owns the
    // list, so it outlives the trees made inside a test.
    NamedPage(std::string name, std::vector<std::string>* applied, HRESULT result)
        : name(std::move(name)), applied_(applied), result_(result)
    {
    }
    HRESULT SetPageSite(IPropertyPageSite*) override { return S_OK; }
    HRESULT Activate(QWidget*, const QRect&, BOOL) override { return S_OK; }
    HRESULT Deactivate() override { return S_OK; }
    HRESULT GetPageInfo(PROPPAGEINFO*) override { return E_NOTIMPL; }
    HRESULT SetObjects(ULONG, IUnknown**) override { return S_OK; }
    HRESULT Show(BOOL) override { return S_OK; }
    HRESULT Move(const QRect&) override { return S_OK; }
    // Says "not dirty", yet the tests expect every page in the apply order: applyPageTree() does
    // not skip a page on the strength of this answer.
    HRESULT IsPageDirty() override { return S_FALSE; }
    HRESULT Apply() override
    {
        // Recorded before the result is returned, so a page that fails appears in the order too.
        applied_->push_back(name);
        return result_;
    }
    HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
    const std::string name;

private:
    std::vector<std::string>* applied_;
    HRESULT result_;
};

// The fake source gives an adaptor with this class id the page class kAdaptorPage.
constexpr std::u16string_view kWithPage = u"{00000000-0000-0000-0000-00000000000A}";
constexpr CLSID kAdaptorPage = kv::com::guid("00000000-0000-0000-0000-0000000000AB");

class PageTreeTest : public ::testing::Test {
protected:
    // Stands in for the real page factory. The callbacks capture the fixture, so pages are made,
    // and results_ is read, only when buildPageTree() calls them.
    PageSource source()
    {
        PageSource s;
        s.information = [this] { return page("info"); };
        s.receiver = [this] { return page("receiver"); };
        s.general = [this] { return page("general"); };
        // Three outcomes: a null class id gives the simple page, kAdaptorPage the adaptor's own,
        // and any other class an empty pointer.
        s.adaptorPage = [this](const CLSID* clsid) {
            if (clsid && *clsid != kAdaptorPage)
                return ComPtr<IPropertyPage>();  // a page that cannot be created
            return page(clsid ? "own page" : "simple");
        };
        s.firstPageOf = [](std::u16string_view clsidText) -> std::optional<CLSID> {
            if (clsidText == kWithPage)
                return kAdaptorPage;
            // Names a page class that adaptorPage above refuses, so an adaptor with this id
            // reaches the case "has a page, but it cannot be created".
            if (clsidText == u"{00000000-0000-0000-0000-0000000000EE}")
                return kv::com::guid("00000000-0000-0000-0000-0000000000EF");
            return std::nullopt;
        };
        return s;
    }

    ComPtr<IPropertyPage> page(const std::string& name)
    {
        // The result is fixed when the page is made, so results_ must be filled before the tree is
        // built. count() is asked first because operator[] would insert an entry for an unknown
        // name.
        auto p = kv::com::make<NamedPage>(name, &applied_, results_.count(name) ? results_[name] : S_OK);
        return ComPtr<IPropertyPage>(p);
    }

    // One line per node, indented two spaces per depth, such as "  General [general]" at depth 1.
    // The cast holds because every page in these trees comes from source(), which makes only
    // NamedPage objects.
    static std::string describe(const PageNode& node, int depth = 0)
    {
        std::string out = std::string(std::size_t(depth) * 2, ' ') + kv::text::utf16ToUtf8(node.title) + " [" +
                          (node.page ? static_cast<NamedPage*>(node.page.get())->name : "no page") +
                          (node.object ? ", object" : "") + "]\n";
        for (const auto& child : node.children)
            out += describe(*child, depth + 1);
        return out;
    }

    std::vector<AdaptorSettings> adaptors(std::initializer_list<std::pair<std::u16string, std::u16string_view>> list)
    {
        std::vector<AdaptorSettings> out;
        for (const auto& [name, clsid] : list) {
            auto fake = fakeAdaptor(name, std::u16string(clsid));
            // Set before load(), which receives nothing but the fake: the node's object, printed
            // as ", object", can only come from what GetAdaptorInterface() hands out.
            fake->adaptorObject = ComPtr<IUnknown>(static_cast<IQVXDiagnosticAdaptor*>(fake.get()));
            AdaptorSettings s;
            EXPECT_EQ(s.load(fake.get()), S_OK);
            out.push_back(std::move(s));
        }
        return out;
    }

    kv::testing::TempMachineRoot root_;
    std::vector<std::string> applied_;
    std::map<std::string, HRESULT> results_;
};

TEST_F(PageTreeTest, LayoutAndOrder)
{
    // Given out of order on purpose, as the tree must sort by title. The three class ids cover the
    // three outcomes of the source: no page class, a page that can be created and one that cannot.
    const auto list = adaptors({{u"zeta Log", u"{00000000-0000-0000-0000-000000000001}"},
                                {u"Alpha Log", kWithPage},
                                {u"beta Log", u"{00000000-0000-0000-0000-0000000000EE}"}});
    const auto tree = buildPageTree(list, source());
    // beta Log keeps its place in the tree although it has no page.
    EXPECT_EQ(describe(*tree), "Orbisyn Diagnostics [info]\n"
                               "  CE Receiver [receiver]\n"
                               "    Alpha Log [own page, object]\n"
                               "    beta Log [no page, object]\n"
                               "    zeta Log [simple, object]\n"
                               "  General [general]\n");
}

TEST_F(PageTreeTest, ApplyWalksDepthFirstAndKeepsTheLastFailure)
{
    // B is listed first but sorts after A, so A's "own page" is applied before B's "simple".
    const auto list = adaptors({{u"B", u"{00000000-0000-0000-0000-000000000001}"}, {u"A", kWithPage}});
    const struct {
        const char* what;
        std::map<std::string, HRESULT> results;
        HRESULT expected;
        const char* failed;
    } cases[] = {
        {"all succeed: the last page's result", {{"general", S_FALSE}}, S_FALSE, nullptr},
        {"one fails", {{"own page", E_ACCESSDENIED}}, E_FAIL, "A"},
        {"two fail: the later one", {{"receiver", E_FAIL}, {"simple", E_OUTOFMEMORY}}, E_FAIL, "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        results_ = c.results;
        applied_.clear();
        // Built anew for each case because a page takes its result when it is made.
        const auto tree = buildPageTree(list, source());
        PageNode* failed = nullptr;
        EXPECT_EQ(applyPageTree(*tree, failed), c.expected);
        // The same in all cases: a failure does not stop the walk, and a parent is applied before
        // its children.
        EXPECT_EQ(applied_, (std::vector<std::string>{"info", "receiver", "own page", "simple", "general"}));
        EXPECT_EQ(failed ? kv::text::utf16ToUtf8(failed->title) : std::string("none"), c.failed ? c.failed : "none");
    }
}

// The page classes that real adaptor classes name: the event-log adaptor names its own
// page, the test adaptor answers no ISpecifyPropertyPages, text that is no class id none.
TEST_F(PageTreeTest, FirstPageOfRealAdaptorClasses)
{
    ASSERT_EQ(kv::testing::registerBuiltLibraries({"QVXDiagnosticsNative.so", "TestAdaptor.so"}), "");
    // firstPropertyPageOf() takes a class id as UTF-16 text, the form in which an adaptor reports
    // it, while toRegistryForm() gives UTF-8.
    const auto text = [](const CLSID& c) { return kv::text::utf8ToUtf16(kv::com::toRegistryForm(c)); };
    EXPECT_EQ(firstPropertyPageOf(text(CLSID_QvxNativeLog)), std::optional<CLSID>(CLSID_QvxNativeLogPPG));
    EXPECT_EQ(firstPropertyPageOf(text(CLSID_TestAdaptorA)), std::nullopt);
    EXPECT_EQ(firstPropertyPageOf(u"not a class"), std::nullopt);
    EXPECT_EQ(firstPropertyPageOf(text(CLSID_SimplePPG)), std::nullopt);  // not registered here
}

}  // namespace
}  // namespace kv::diagnostics::config
