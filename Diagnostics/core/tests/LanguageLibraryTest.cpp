#include "platform/testing/TempMachineRoot.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

// Loading a component library loads its language library (English, as nothing else is
// installed) from the component's folder.
TEST(LanguageLibrary, AComponentLoadsItsLanguageLibraryWhenItIsLoaded)
{
    const std::pair<const char*, const char*> cases[] = {
        {"QVXDiagnostics.so", "QVXDiagnosticsEn.so"},
        {"QVXDiagnosticsNative.so", "QVXDiagnosticsNativeEn.so"},
        {"QVXDiagnosticConfig.so", "QVXDiagnosticConfigEn.so"},
    };
    for (const auto& [component, language] : cases) {
        const auto bin = kv::testing::buildBinFolder();
        void* library = dlopen((bin / component).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(library) << dlerror();
        void* loaded = dlopen((bin / language).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        EXPECT_TRUE(loaded) << component << " did not load " << language;
        if (loaded)
            dlclose(loaded);
        dlclose(library);
    }
}

}  // namespace
