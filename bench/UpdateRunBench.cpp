// Transfer overhead of the update run per block: a whole run of the control over a data
// file with the no-op driver and a host that handles every call at once, against a raw
// loop that reads the same file a block at a time and calls the driver's NVS_Transfer
// directly, and against one that reads ahead as the control does.
// Runs each comparison's two paths in turns and prints, for chunk sizes 64, 512 and 4096,
// the median ratio of their times with its range and the wall and CPU time per block of each.
// A run also costs a thread start and a few hand-overs to the host's thread (about a
// millisecond here); the default 64 MiB file keeps that small against the blocks.
// Usage: update_run_bench [data file MiB] [pairs]
#include "bench/Interleave.h"
#include "update_control/KelvaneCtrl.h"
#include "update_control/NVSScript.h"

#include "drivers/common/NvsDriver.h"
#include "platform/com/Dispatcher.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/threads/Event.h"
#include "platform/threads/MessageLoop.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr CLSID kControlClass = kv::com::guid("3C1F4A52-7D0B-4E8E-9A61-0B3D2C4E5F60");
constexpr double kGoal = 1.10;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "update_run_bench: %s\n", why.c_str());
    std::exit(1);
}

// Waits of the run cost nothing: a sleep only moves the clock on.
class InstantClock : public kv::control::RunClock {
public:
    std::uint64_t tickCount() override { return now_; }
    void sleep(std::chrono::milliseconds d) override { now_ += static_cast<std::uint64_t>(d.count()); }

private:
    std::atomic<std::uint64_t> now_{0};
};

// The host's event sink: only done matters.
class DoneSink : public kv::com::ComObject<DoneSink, kv::com::Entry<IDispatch>>, public IDispatch {
public:
    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id == kv::control::kOnDone) {
            result = p->rgvarg[0].lVal;
            done.set();
        }
        return S_OK;
    }
    kv::threads::Event done{kv::threads::Event::Reset::Auto};
    LONG result = -1;
};

std::string writeScript(const std::filesystem::path& folder, const std::string& dataFile, std::size_t size)
{
    const std::string lines[] = {
        "[Device]", "Description=Benchmark", "NewRevision=2.005", "NumberIdentities=1",
        "Identity1=1,12,54,2,3,Bench", "ConnectionType=CONNECTED", "NumberUpdates=1",
        "[Update1]", "NVSInstance=1", "MajorRevision=2", "MinorRevision=5", "MaxTimeoutSeconds=30",
        "StartingLocation=0", "FileSize=" + std::to_string(size), "DataFileName=" + dataFile,
        "UpdateReset=0", "AutoResetOnError=0",
    };
    const std::filesystem::path path = folder / "bench.nvs";
    std::ofstream out(path, std::ios::binary);
    for (const std::string& l : lines)
        out << l << "\r\n";
    return path.string();
}

// The control, its device loaded with the no-op driver, on a host thread that answers at once.
class ControlRun {
public:
    ControlRun()
    {
        control_ = kv::com::make<kv::control::KelvaneCtrlMT>(
            kControlClass, std::make_shared<kv::com::LoopDispatcher>(host_.loop()), std::make_shared<InstantClock>());
        kv::com::ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        if (control_->FindConnectionPoint(DIID_IKelvaneEvents, point.put()) != S_OK ||
            point->Advise(sink_.get(), &cookie) != S_OK)
            fail("cannot advise the control's events");
        VARIANT_BOOL loaded = 0;
        kv::com::Bstr name(u"TK_NOOP");
        if (host_.loop().runOnLoop([&] { return control_->LoadDevice(name.get(), &loaded); }) != S_OK || !loaded)
            fail("cannot load TK_NOOP");
    }
    ~ControlRun() { host_.loop().runOnLoop([this] { control_ = nullptr; }); }

    // From Run on the host's thread to OnDone.
    void run(kv::control::NVSScript* script)
    {
        if (host_.loop().runOnLoop([&] { return control_->Run(script); }) != S_OK)
            fail("Run refused");
        if (!sink_->done.wait(std::chrono::seconds(120)) || sink_->result != kvNVS_SUCCESS)
            fail("the run failed with " + std::to_string(sink_->result));
    }

private:
    kv::threads::MessageLoopThread host_;
    kv::com::ComPtr<DoneSink> sink_ = kv::com::make<DoneSink>();
    kv::com::ComPtr<kv::control::KelvaneCtrlMT> control_;
};

// The baseline: read the file in chunk-size blocks and hand each to the driver.
class RawLoop {
public:
    explicit RawLoop(const std::string& driverPath)
    {
        library_ = dlopen(driverPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr)
            fail(dlerror());
        transfer_ = reinterpret_cast<NVS_Transfer_fn*>(dlsym(library_, "NVS_Transfer"));
        if (transfer_ == nullptr)
            fail("TK_NOOP has no NVS_Transfer");
    }
    ~RawLoop() { dlclose(library_); }

    // With `readAhead` as the control reads (64 KiB of whole blocks per read), so that the
    // two differ only in what the control adds per block; without, one read per block, as
    // a plain loop would.
    void run(const std::string& path, std::size_t size, std::uint16_t chunk, bool readAhead)
    {
        const std::size_t span = readAhead ? std::max<std::size_t>(65536 / chunk, 1) * chunk : chunk;
        std::vector<std::uint8_t> buffer(span);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            fail("cannot open " + path);
        HandleTypeStruct2 handle{};
        for (std::size_t offset = 0; offset < size;) {
            const ssize_t got = ::read(fd, buffer.data(), std::min(span, size - offset));
            if (got <= 0)
                fail("raw read failed");
            for (std::size_t at = 0; at < std::size_t(got); at += chunk) {
                const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(chunk, std::size_t(got) - at));
                if (transfer_(&handle, 1, static_cast<std::uint32_t>(offset + at), buffer.data() + at, n)
                    > kvNVS_COMPLETE)
                    fail("raw transfer failed");
            }
            offset += std::size_t(got);
        }
        ::close(fd);
    }

private:
    void* library_ = nullptr;
    NVS_Transfer_fn* transfer_ = nullptr;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t mib = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 1024) : 64;
    const int pairs = argc > 2 ? std::clamp(std::atoi(argv[2]), kv::bench::kMinimumPairs, 1000) : 7;
    const std::size_t size = mib << 20;

    kv::testing::TempMachineRoot root;
    const std::filesystem::path folder = root.path() / "bench";
    std::filesystem::create_directories(folder);
    const std::filesystem::path dataPath = folder / "image.bin";
    {
        std::vector<char> image(size);
        std::mt19937 random(6);
        std::generate(image.begin(), image.end(), [&] { return static_cast<char>(random()); });
        std::ofstream(dataPath, std::ios::binary).write(image.data(), static_cast<std::streamsize>(size));
    }
    auto script = kv::com::make<kv::control::NVSScript>(kControlClass);
    if (script->Open(writeScript(folder, "image.bin", size), nullptr, 0) != S_OK)
        fail("cannot open the script");

    // The control loads its drivers from its own folder, which is this program's.
    RawLoop raw(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "TK_NOOP.so");
    ControlRun control;

    std::printf("update run over %zu MiB, no-op driver, host answers at once; goal control/raw < %.2f\n", mib,
                kGoal);
    bool allMet = true;
    for (const std::uint16_t chunk : {std::uint16_t{64}, std::uint16_t{512}, std::uint16_t{4096}}) {
        setenv("KV_NOOP_CHUNKSIZE", std::to_string(chunk).c_str(), 1);
        const std::size_t blocks = (size + chunk - 1) / chunk;
        control.run(script.get());  // warm-up: page cache, first-call costs
        raw.run(dataPath.string(), size, chunk, false);
        const auto plain = kv::bench::interleave(
            pairs, [&] { control.run(script.get()); }, [&] { raw.run(dataPath.string(), size, chunk, false); });
        const bool met = plain.medianRatio() < kGoal;
        allMet = allMet && met;
        std::printf("\nchunk %u, %zu blocks: %s\n", chunk, blocks, met ? "met" : "MISSED");
        plain.print("control", "raw loop", static_cast<double>(blocks), "block");
        // What the control itself adds per block, its reading aside.
        const auto ahead = kv::bench::interleave(
            pairs, [&] { control.run(script.get()); }, [&] { raw.run(dataPath.string(), size, chunk, true); });
        ahead.print("control", "raw loop reading ahead", static_cast<double>(blocks), "block");
    }
    return allMet ? 0 : 2;
}
