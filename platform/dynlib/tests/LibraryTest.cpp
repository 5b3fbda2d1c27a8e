/*
 * Checks name mapping, name refusal, loading, symbol lookup and module lookup against a small real
 * library in the build's bin folder. The name tests are pure tables, while the loading tests need
 * KvDynTest.so to be built beforehand and the last one needs the test program to sit in that same
 * folder. Each loading test uses its own Library, so handles and error texts do not carry over
 * between tests.
 */
#include "platform/dynlib/Library.h"

#include "platform/testing/TempMachineRoot.h"

#include <fstream>
#include <gtest/gtest.h>

namespace kv::dynlib {
namespace {

using AnswerFn = int (*)();

struct NameCase {
    const char* dllName;
    const char* soName;
};

TEST(SoFileName, MapsDllSuffixOnly)
{
    const NameCase cases[] = {
        {"TK_ZMT.DLL", "TK_ZMT.so"},
        {"tk_zmt.dll", "tk_zmt.so"},
        {"Mixed.DlL", "Mixed.so"},
        {"plain.so", "plain.so"},
        {"noext", "noext"},
        {".dll", ".dll"},
        {"x.dll.bak", "x.dll.bak"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(soFileName(c.dllName), c.soName) << c.dllName;
}

struct SafeCase {
    std::string name;
    bool safe;
};

TEST(IsSafeLibraryName, RefusesSeparatorsAndParentSteps)
{
    // The explicit length 7 keeps the embedded NUL in the name; a plain literal would shrink to
    // "a". The last two rows stand on either side of the 255-byte limit.
    const SafeCase cases[] = {
        {"TK_ZMT.DLL", true},
        {"ObDiagnosticsViewerENU.dll", true},
        {"", false},
        {"../x.dll", false},
        {"..", false},
        {"a..b.dll", false},
        {"a/b.dll", false},
        {"/abs.dll", false},
        {"a\\b.dll", false},
        {std::string("a\0b.dll", 7), false},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSafeLibraryName(c.name), c.safe) << c.name;
}

// An empty errorPart matches any text, because find("") returns 0; rows that load therefore need
// the separate check that the error is empty.
struct LoadCase {
    const char* name;
    bool loads;
    const char* errorPart;
};

TEST(LibraryLoadByName, FindsTheSoFileWithOrWithoutCase)
{
    const LoadCase cases[] = {
        {"KvDynTest.so", true, ""},
        {"KvDynTest.dll", true, ""},
        {"KVDYNTEST.DLL", true, ""},
        {"kvdyntest.dll", true, ""},
        {"NoSuchLibrary.dll", false, "not found"},
        {"../KvDynTest.dll", false, "refused"},
        {"a/b.dll", false, "refused"},
        {"a\\b.dll", false, "refused"},
    };
    const auto bin = kv::testing::buildBinFolder();
    for (const auto& c : cases) {
        // A new object for each row keeps a library loaded by one row from hiding a failure in the
        // next.
        Library lib;
        EXPECT_EQ(lib.loadByName(bin, c.name), c.loads) << c.name << ": " << lib.error();
        EXPECT_EQ(lib.isLoaded(), c.loads) << c.name;
        EXPECT_NE(lib.error().find(c.errorPart), std::string::npos) << c.name << ": " << lib.error();
        if (c.loads) {
            EXPECT_TRUE(lib.error().empty());
            // The path must show the file's real spelling, even when the row asked for
            // "KVDYNTEST.DLL".
            EXPECT_EQ(lib.path().filename(), "KvDynTest.so") << c.name;
        }
    }
}

TEST(LibraryLoad, SymbolsResolveAndMissingOnesSayWhich)
{
    Library lib;
    ASSERT_TRUE(lib.load(kv::testing::buildBinFolder() / "KvDynTest.DLL")) << lib.error();

    auto answer = lib.symbol<AnswerFn>("kvDynTestAnswer");
    ASSERT_NE(answer, nullptr) << lib.error();
    EXPECT_EQ(answer(), 42);

    // A failed lookup must name both the symbol and the file, so a log line is enough to tell what
    // was missing.
    EXPECT_EQ(lib.symbol<AnswerFn>("DllGetClassObject"), nullptr);
    EXPECT_NE(lib.error().find("DllGetClassObject"), std::string::npos) << lib.error();
    EXPECT_NE(lib.error().find("KvDynTest.so"), std::string::npos) << lib.error();

    // With no handle the lookup fails before reaching dlsym, and still has to leave an error text.
    lib.unload();
    EXPECT_EQ(lib.address("kvDynTestAnswer"), nullptr);
    EXPECT_FALSE(lib.error().empty());
}

TEST(LibraryLoad, AFileThatIsNoLibraryFailsWithTheLoadersText)
{
    kv::testing::TempMachineRoot root;
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the load.
    std::ofstream(root.path() / "Broken.so") << "not an ELF file";

    Library lib;
    EXPECT_FALSE(lib.load(root.path() / "BROKEN.DLL"));
    EXPECT_FALSE(lib.isLoaded());
    // Seeing "Broken.so" rather than "BROKEN.DLL" shows that the file was found and that it was
    // the loader that rejected it.
    EXPECT_NE(lib.error().find("Broken.so"), std::string::npos) << lib.error();
}

TEST(LibraryLoad, AFailedLoadReleasesThePreviousLibrary)
{
    Library lib;
    ASSERT_TRUE(lib.loadByName(kv::testing::buildBinFolder(), "KvDynTest.dll"));
    // The name is refused before any file is looked for, yet the library loaded above must be gone
    // afterwards.
    EXPECT_FALSE(lib.loadByName(kv::testing::buildBinFolder(), "../KvDynTest.dll"));
    EXPECT_FALSE(lib.isLoaded());
    EXPECT_TRUE(lib.path().empty());
}

TEST(ModuleFolderOf, GivesTheFolderOfTheLibraryOrProgramHoldingAnAddress)
{
    // Both sides of the comparisons are made canonical, so a symbolic link in the build path
    // cannot make equal files look different.
    const auto bin = std::filesystem::canonical(kv::testing::buildBinFolder());
    Library lib;
    ASSERT_TRUE(lib.loadByName(bin, "KvDynTest.dll")) << lib.error();

    auto inLibrary = modulePathOf(lib.address("kvDynTestAnswer"));
    ASSERT_TRUE(inLibrary);
    EXPECT_EQ(std::filesystem::canonical(*inLibrary), bin / "KvDynTest.so");

    // A static object lies in the program's own image, so this takes the branch for the loader
    // entry with an empty name.
    static const int inProgram = 0;
    auto programFolder = moduleFolderOf(&inProgram);
    ASSERT_TRUE(programFolder);
    EXPECT_EQ(std::filesystem::canonical(*programFolder), bin);

    // Stack memory belongs to no loaded module, so the lookup has to come back empty.
    int onStack = 0;
    EXPECT_FALSE(modulePathOf(&onStack));
}

}  // namespace
}  // namespace kv::dynlib
