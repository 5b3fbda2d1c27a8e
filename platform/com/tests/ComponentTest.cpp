// The test component registered by kvregsvr in a child process and used from here.
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Memory.h"
#include "platform/com/Persist.h"
#include "platform/com/tests/RegistryDump.h"
#include "platform/com/tests/component/Calculator.h"
#include "platform/testing/Files.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

// POSIX leaves the declaration of environ to the program; posix_spawn needs it to hand the
// environment on.
extern char** environ;

namespace {

using kv::com::ComPtr;
using kv::com::testing::dumpClassesRoot;
using kv::com::testing::RegistryDump;

struct ToolResult {
    // Stays -1 when the tool could not be started or was ended by a signal, so it matches none of
    // the exit codes the tests expect.
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

// Runs kvregsvr with `args` and the environment of this process (so the same root).
ToolResult runKvregsvr(const std::filesystem::path& outputFile, std::vector<std::string> args)
{
    const std::string program = (kv::testing::buildBinFolder() / "kvregsvr").string();
    args.insert(args.begin(), program);
    // These pointers refer to the strings in args, so the program name is inserted first and args
    // must not change until the spawn is done.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // The argument array has no separate count; posix_spawn finds its end by this null.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Actions run in the order they are added: descriptor 1 is opened on the file, then 2 is made
    // a duplicate of it. Sharing one open file gives both streams one offset, so neither
    // overwrites the other's text.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    ToolResult result;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // Destroyed before the error check so that both outcomes release the actions.
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return result;
    int status = 0;
    // Waiting comes before reading the file, so the output is complete, and it also reaps the
    // child.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.output = kv::testing::readFile(outputFile);
    return result;
}

bool isLoaded(const std::filesystem::path& library)
{
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so the probe
    // itself never loads it. A handle found this way still adds a reference, which dlclose must
    // drop, or the library could not be unloaded afterwards.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// Gives each test its own machine root, with the tool's output file inside it, and the path and
// class key of the test component.
class Component : public ::testing::Test {
protected:
    ToolResult kvregsvr(std::vector<std::string> args) { return runKvregsvr(root_.path() / "kvregsvr.out", std::move(args)); }

    kv::testing::TempMachineRoot root_;
    const std::filesystem::path library_ = kv::testing::buildBinFolder() / "KvTestComponent.so";
    const std::string classKey_ = "CLSID\\{6B1E0F44-3C0A-4D7B-9A51-2E8C7D1F0A32}";
};

// Compares dumps of the classes root taken before registration and after unregistration. The
// unrelated class added first would reveal an unregistration that removes more than its own keys.
TEST_F(Component, RegisteredByKvregsvrCreatedByProgIdAndUnregisteredExactly)
{
    {
        kv::registry::Key other;
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::ClassesRoot,
                                            "CLSID\\{11111111-2222-3333-4444-555555555555}", other),
                  kv::registry::ERROR_SUCCESS);
        ASSERT_EQ(other.setString("", "Unrelated"), kv::registry::ERROR_SUCCESS);
    }
    const RegistryDump before = dumpClassesRoot();

    const ToolResult registered = kvregsvr({library_.string()});
    ASSERT_EQ(registered.exitCode, 0) << registered.output;
    EXPECT_NE(registered.output.find("DllRegisterServer"), std::string::npos) << registered.output;
    const RegistryDump written = dumpClassesRoot();
    // Dump entries are named by key path plus the value name in brackets, empty for the default
    // value. A missing entry makes at() throw, which fails the test.
    EXPECT_EQ(written.at(classKey_ + "\\InprocServer32 []"), library_.string());
    EXPECT_EQ(written.at(classKey_ + "\\InprocServer32 [ThreadingModel]"), "Both");
    EXPECT_EQ(written.at(classKey_ + "\\ToolboxBitmap32 []"), library_.string() + ", 102");

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"KvTest.Calculator", &clsid), S_OK) << "through CurVer";
    EXPECT_EQ(clsid, CLSID_Calculator);
    // Cleared so that the second lookup cannot pass on the result of the first.
    clsid = CLSID_NULL;
    ASSERT_EQ(CLSIDFromProgID(u"kvtest.calculator.1", &clsid), S_OK) << "names compare without case";
    EXPECT_EQ(clsid, CLSID_Calculator);

    {
        ComPtr<ICalculator> calculator;
        // Uses the clsid found by name, so the whole path from ProgID to a working object is
        // exercised.
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, ICalculator::kIid, calculator.putVoid()), S_OK);
        LONG total = 0;
        ASSERT_EQ(calculator->Add(40, &total), S_OK);
        // The object keeps a running total: 40 from the first call plus 2 gives 42.
        ASSERT_EQ(calculator->Add(2, &total), S_OK);
        EXPECT_EQ(total, 42);

        LPOLESTR progId = nullptr;
        ASSERT_EQ(ProgIDFromCLSID(clsid, &progId), S_OK);
        EXPECT_EQ(std::u16string(progId), u"KvTest.Calculator.1");
        // The ProgID string was allocated for the caller, who must return it to the COM task
        // allocator.
        CoTaskMemFree(progId);

        CoFreeUnusedLibraries();
        EXPECT_TRUE(isLoaded(library_)) << "an object of the library is alive";
    }
    // The scope above has released the calculator, so nothing should hold the library any more and
    // this call may unload it.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(isLoaded(library_)) << "no object left, so the library was unloaded";

    const ToolResult unregistered = kvregsvr({"-u", "-s", library_.string()});
    ASSERT_EQ(unregistered.exitCode, 0) << unregistered.output;
    EXPECT_EQ(unregistered.output, "") << "-s is silent on success";
    // Equality of the full dumps covers both directions: no key of the component is left and no
    // other key is lost.
    EXPECT_EQ(dumpClassesRoot(), before);
}

// Shows that a server lock alone holds the library, with no factory or object of this test alive.
TEST_F(Component, ServerLockKeepsTheLibraryLoaded)
{
    ASSERT_EQ(kvregsvr({library_.string()}).exitCode, 0);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_Calculator, CLSCTX_ALL, nullptr, IID_IClassFactory, factory.putVoid()), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // Releasing the factory leaves the lock as the only thing that can keep the library loaded.
    factory = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_TRUE(isLoaded(library_));

    // LockServer(FALSE) has to go through a factory, so a new one is fetched to undo the lock
    // taken through the first.
    ASSERT_EQ(CoGetClassObject(CLSID_Calculator, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.putVoid()), S_OK);
    ComPtr<IUnknown> object;
    // The factory serves merely as a non-null outer object; asking for ICalculator together with
    // an outer is what must be refused.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.get()), ICalculator::kIid, object.putVoid()),
              CLASS_E_NOAGGREGATION)
        << "an aggregated object answers only IUnknown";
    // Balances the earlier lock; the factory reference dropped next is then the last hold on the
    // library.
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_FALSE(isLoaded(library_));
}

// Saves a calculator, loads it back with its class on the allowed list, then tries the same bytes
// with a list that lacks the class.
TEST_F(Component, SavedObjectLoadsBackThroughTheAllowList)
{
    ASSERT_EQ(kvregsvr({library_.string()}).exitCode, 0);
    ComPtr<IStream> stream;
    ASSERT_EQ(kv::com::createMemoryStream({}, stream.put()), S_OK);
    {
        ComPtr<ICalculator> calculator;
        ASSERT_EQ(CoCreateInstance(CLSID_Calculator, nullptr, CLSCTX_INPROC_SERVER, ICalculator::kIid,
                                   calculator.putVoid()),
                  S_OK);
        LONG total = 0;
        ASSERT_EQ(calculator->Add(1234567, &total), S_OK);
        ComPtr<IPersistStream> persist;
        ASSERT_EQ(calculator.as(persist), S_OK);
        // OleSaveToStream writes the class id ahead of the object's own data, which lets the
        // loader learn the class before it creates anything.
        ASSERT_EQ(OleSaveToStream(persist.get(), stream.get()), S_OK);
    }
    LARGE_INTEGER start{};
    // Saving leaves the position behind the written data, so the stream is rewound before loading.
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    const CLSID allowed[] = {CLSID_Calculator};
    ComPtr<ICalculator> loaded;
    ASSERT_EQ(kv::com::loadObjectFromStream(stream.get(), allowed, ICalculator::kIid, loaded.putVoid()), S_OK);
    LONG total = 0;
    // Adding 0 reads the restored total without changing it.
    ASSERT_EQ(loaded->Add(0, &total), S_OK);
    EXPECT_EQ(total, 1234567);

    // The first load consumed the stream, so it is rewound again; the refusal then comes from the
    // list and not from reading at the end.
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    const CLSID others[] = {kv::com::guid("11111111-2222-3333-4444-555555555555")};
    ComPtr<IUnknown> refused;
    EXPECT_EQ(kv::com::loadObjectFromStream(stream.get(), others, IID_IUnknown, refused.putVoid()), E_ACCESSDENIED);
    EXPECT_FALSE(refused);
}

// Every way that resolving a class can fail, with the loader's reason kept.
struct ResolveCase {
    const char* name;
    const char* inprocServer;  // null: the class is not registered
    HRESULT expected;
    // Whether lastClassLoadError() holds text afterwards: expected when the library cannot be
    // loaded or lacks the export, not when the class is unregistered or the library declines it.
    bool reasonKept;
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const ResolveCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClassResolution : public ::testing::TestWithParam<ResolveCase> {
protected:
    // Must stay the same id as in the key path written by the test below, or every case would end
    // as not registered.
    static constexpr CLSID kClass = kv::com::guid("11111111-2222-3333-4444-555555555555");
    kv::testing::TempMachineRoot root_;
};

TEST_P(ClassResolution, FailsWithTheDocumentedCode)
{
    const auto& c = GetParam();
    if (c.inprocServer) {
        kv::registry::Key key;
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::ClassesRoot,
                                            "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", key),
                  kv::registry::ERROR_SUCCESS);
        // Replaces the five characters of "<bin>", so "<bin>/kvregsvr" becomes the build folder
        // followed by "/kvregsvr". Each non-null path in the table must therefore start with that
        // marker.
        const std::string path = std::string(c.inprocServer).replace(0, 5, kv::testing::buildBinFolder().string());
        ASSERT_EQ(key.setString("", path), kv::registry::ERROR_SUCCESS);
    }
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.putVoid()), c.expected);
    EXPECT_FALSE(object);
    // When the cases share a process, ClassNotInLibrary runs after cases that leave a reason, so
    // its empty text also shows that an old reason does not linger.
    EXPECT_EQ(!kv::com::lastClassLoadError().empty(), c.reasonKept) << kv::com::lastClassLoadError();
}

// The cases follow the stages of resolving a class: registry entry, loading the file, finding its
// export, asking it for the class. Case names become part of the test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassResolution,
    ::testing::Values(ResolveCase{"NotRegistered", nullptr, REGDB_E_CLASSNOTREG, false},
                      ResolveCase{"LibraryMissing", "<bin>/NoSuchComponent.so", CO_E_DLLNOTFOUND, true},
                      ResolveCase{"NotALibrary", "<bin>/kvregsvr", CO_E_DLLNOTFOUND, true},
                      ResolveCase{"NoClassObjectExport", "<bin>/libplatform_text.so", CO_E_ERRORINDLL, true},
                      // The library serves other classes only.
                      ResolveCase{"ClassNotInLibrary", "<bin>/KvTestComponent.so", CLASS_E_CLASSNOTAVAILABLE, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClassResolution, OnlyInProcessServersExist)
{
    kv::testing::TempMachineRoot root;
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(CLSID_Calculator, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.putVoid()),
              REGDB_E_CLASSNOTREG);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"No.Such.Class", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"CLSID\\{6B1E0F44-3C0A-4D7B-9A51-2E8C7D1F0A32}", &clsid), CO_E_CLASSSTRING)
        << "a ProgID is one key name";
}

struct ToolFailure {
    const char* name;
    std::vector<std::string> args;  // "<bin>" is replaced by the build folder
    int exitCode;
    // Searched for anywhere in the combined output, so a fragment is enough.
    const char* message;
};

void PrintTo(const ToolFailure& c, std::ostream* os)
{
    *os << c.name;
}

class KvregsvrFailure : public ::testing::TestWithParam<ToolFailure> {
protected:
    kv::testing::TempMachineRoot root_;
};

TEST_P(KvregsvrFailure, ExitsNonZeroWithAClearMessage)
{
    // A copy, because the parameter is const and the marker is replaced in place; options such as
    // "-x" pass through unchanged.
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args)
        if (a.starts_with("<bin>"))
            a.replace(0, 5, kv::testing::buildBinFolder().string());
    const ToolResult result = runKvregsvr(root_.path() / "out.txt", args);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.output;
    EXPECT_NE(result.output.find(GetParam().message), std::string::npos) << result.output;
}

// The exit code tells the stages apart: 1 for a wrong command line, 3 for a library that does not
// load, 4 for a missing export. A registration that itself fails gives 5, tested separately below.
INSTANTIATE_TEST_SUITE_P(
    Cases, KvregsvrFailure,
    ::testing::Values(ToolFailure{"NoArguments", {}, 1, "usage: kvregsvr"},
                      ToolFailure{"UnknownOption", {"-x", "<bin>/KvTestComponent.so"}, 1, "usage: kvregsvr"},
                      ToolFailure{"MissingLibrary", {"<bin>/NoSuchComponent.so"}, 3, "NoSuchComponent.so"},
                      ToolFailure{"MissingExport", {"-u", "<bin>/libplatform_text.so"}, 4, "DllUnregisterServer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Kvregsvr, ReportsAFailingRegistrationWithItsHresult)
{
    kv::testing::TempMachineRoot root;
    // A machine root below a plain file cannot hold a registry.
    { std::ofstream(root.path() / "file") << "x"; }
    // Set after the temporary root is made and before the tool starts, since the child takes its
    // environment at the spawn. The output file stays directly in the temporary root, which is
    // still a usable folder.
    setenv("KELVANE_ROOT", (root.path() / "file" / "root").c_str(), 1);
    const ToolResult result =
        runKvregsvr(root.path() / "out.txt", {(kv::testing::buildBinFolder() / "KvTestComponent.so").string()});
    EXPECT_EQ(result.exitCode, 5) << result.output;
    EXPECT_NE(result.output.find("DllRegisterServer"), std::string::npos) << result.output;
    // A failing HRESULT has its top bit set, so one such as 0x80070005 prints with 8 as its first
    // hex digit.
    EXPECT_NE(result.output.find(": 0x8"), std::string::npos) << result.output;
}

}  // namespace
