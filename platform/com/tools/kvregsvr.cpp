// kvregsvr [-u] [-s] LIBRARY
// Registers a component library (calls its DllRegisterServer) or, with -u, unregisters it
// (DllUnregisterServer). -s keeps quiet on success; failures are always reported.
// Exit codes: 0 success, 1 bad arguments, 3 library not loadable, 4 export missing,
// 5 the call failed.
#include "platform/com/ComTypes.h"
#include "platform/dynlib/Library.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

enum ExitCode { kOk = 0, kUsage = 1, kLoadFailed = 3, kNoExport = 4, kCallFailed = 5 };

int usage()
{
    std::fprintf(stderr, "usage: kvregsvr [-u] [-s] LIBRARY\n"
                         "  -u  unregister (DllUnregisterServer) instead of register\n"
                         "  -s  no message on success\n");
    return kUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool silent = false;
    const char* library = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0)
            unregister = true;
        else if (std::strcmp(argv[i], "-s") == 0)
            silent = true;
        else if (argv[i][0] == '-' || library)
            return usage();
        else
            library = argv[i];
    }
    if (!library)
        return usage();

    kv::dynlib::Library lib;
    // A bare name means the file in the current folder, as a user would expect; the
    // library registers the absolute path it was loaded from.
    if (!lib.load(std::filesystem::absolute(library))) {
        std::fprintf(stderr, "kvregsvr: %s\n", lib.error().c_str());
        return kLoadFailed;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto call = lib.symbol<HRESULT (*)()>(entry);
    if (!call) {
        std::fprintf(stderr, "kvregsvr: %s\n", lib.error().c_str());
        return kNoExport;
    }
    const HRESULT hr = call();
    if (FAILED(hr)) {
        std::fprintf(stderr, "kvregsvr: %s in %s failed: 0x%08X\n", entry, lib.path().c_str(),
                     static_cast<unsigned>(hr));
        return kCallFailed;
    }
    if (!silent)
        std::printf("%s in %s succeeded.\n", entry, lib.path().c_str());
    return kOk;
}
