// The Kelvane program as a user runs it: installed by kvsetup.sh into a fresh machine
// root, updating the test driver's device through the real control.
#include "app/Product.h"

#include "platform/testing/TempMachineRoot.h"
#include "platform/threads/NamedLock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run of the program with its standard input and output on pipes.
class Program {
public:
    explicit Program(const std::vector<std::string>& arguments)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(in[1]);
            ::close(out[0]);
            const std::string program = (kv::testing::buildBinFolder() / "Kelvane").string();
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        reader_ = std::thread([this, fd = out[0]] {
            char buffer[512];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                std::lock_guard guard(lock_);
                output_.append(buffer, static_cast<std::size_t>(n));
                changed_.notify_all();
            }
            ::close(fd);
            std::lock_guard guard(lock_);
            closed_ = true;
            changed_.notify_all();
        });
    }
    ~Program()
    {
        if (!exited_)
            ::kill(pid_, SIGKILL), wait();
        if (input_ >= 0)
            ::close(input_);
        reader_.join();
    }

    void press() { ASSERT_EQ(::write(input_, "x", 1), 1); }
    void signal(int number) { ::kill(pid_, number); }

    // True once the output holds `text` (or the program has closed it).
    bool waitForOutput(const std::string& text)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 60s, [&] { return output_.find(text) != std::string::npos || closed_; }) &&
               output_.find(text) != std::string::npos;
    }
    // The exit code; -1 when the program did not end in time (it is then killed).
    int wait()
    {
        {
            std::unique_lock guard(lock_);
            if (!changed_.wait_for(guard, 90s, [&] { return closed_; }))
                ::kill(pid_, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output()
    {
        std::lock_guard guard(lock_);
        return output_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool exited_ = false;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string output_;
    bool closed_ = false;
};

class KelvaneProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string setup = std::string(KV_SOURCE_DIR) + "/scripts/kvsetup.sh " +
                                  kv::testing::buildBinFolder().string() + " >/dev/null";
        ASSERT_EQ(std::system(setup.c_str()), 0);
        scenario = readFile(kv::app::programDirectory() / "TK_TEST.scenario");
        setenv("KV_TESTDRIVER_SCENARIO", (root.path() / "scenario").c_str(), 1);
        setenv("KV_TESTDRIVER_RECORD", record().c_str(), 1);
        useScenario("");
    }
    void TearDown() override
    {
        unsetenv("KV_TESTDRIVER_SCENARIO");
        unsetenv("KV_TESTDRIVER_RECORD");
    }
    // kvsetup's scenario with `extra` sections after it.
    void useScenario(const std::string& extra) { std::ofstream(root.path() / "scenario") << scenario << extra; }
    std::filesystem::path record() const { return root.path() / "record.bin"; }
    std::string log() const { return readFile(kv::app::programDirectory() / "Kelvane.log"); }
    static void writeBatch(const std::string& options, int devices)
    {
        std::ofstream batch(kv::app::programDirectory() / "batch.ini");
        batch << "[FlashScript]\n" << options << "NumberDevices=" << devices << "\n";
        for (int n = 1; n <= devices; ++n)
            batch << "[Device" << n << "]\nCatalog=TEST-1\nRevision=1.2\nPath=DRV1 1 10.0.0." << n << "\n";
    }

    kv::testing::TempMachineRoot root;
    std::string scenario;
    const std::string image = "KELVANE-TEST-IMAGE";
};

TEST_F(KelvaneProgram, SingleDeviceOutcomesAndExitCodes)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string scenario;
        int exitCode;
        std::string output;
        bool imageSent;
    };
    const std::vector<std::string> device{"-C", "TEST-1", "-P", "DRV1", "1", "10.0.0.1", "-R", "1.2", "-S"};
    auto with = [&](std::vector<std::string> args, std::size_t at, std::string value) {
        args[at] = std::move(value);
        return args;
    };
    const Row rows[] = {
        {"updated", device, "", 0, "Flashing TEST-1...Success", true},
        {"update refused", device, "[NVS_Update2#1]\nresult 3\n", 2, "Flashing TEST-1...Fail", false},
        {"device reports another revision", device,
         "[NVS_Identify#2]\nmoreinfo 0 \"1.1\"\nstatus 0x21\nmoreinfocount 10\ndeviceinfo 0 u16 1\n"
         "deviceinfo 1 u16 12\ndeviceinfo 2 u16 54\n",
         2, "Flashing TEST-1...Fail", true},
        {"unknown catalog", with(device, 1, "NOPE-9"), "", 2, "", false},
        {"invalid revision", with(device, 7, "12"), "", 1, "", false},
        {"invalid combination", {"-S", "-F", "batch.ini"}, "", 1, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(record());
        useScenario(row.scenario);
        Program program(row.arguments);
        EXPECT_EQ(program.wait(), row.exitCode);
        EXPECT_NE(program.output().find(row.output), std::string::npos) << program.output();
        EXPECT_EQ(readFile(record()) == image, row.imageSent);
    }
    // Silent errors reach the log only.
    EXPECT_NE(log().find("[FAILURE] Invalid Firmware revision."), std::string::npos) << log();
    EXPECT_NE(log().find("[FAILURE] Invalid combination of switches."), std::string::npos) << log();
    EXPECT_NE(log().find("FAILED UPDATE. The target device failed to report the new revision number."),
              std::string::npos)
        << log();
}

TEST(KelvaneProgramInstallation, WithoutTheRegisteredControlTheProgramDoesNotStart)
{
    kv::testing::TempMachineRoot root;
    Program program({"-C", "TEST-1", "-P", "DRV1", "1", "10.0.0.1", "-R", "1.2", "-S"});
    EXPECT_EQ(program.wait(), 1);
    EXPECT_NE(program.output().find("The installation seems to be incorrect."), std::string::npos)
        << program.output();
}

TEST_F(KelvaneProgram, UsageWaitsForAKeyAndEndsWell)
{
    Program program({"-?"});
    ASSERT_TRUE(program.waitForOutput("Press any key to exit..."));
    EXPECT_NE(program.output().find("Usage 3: Kelvane.exe -?"), std::string::npos) << program.output();
    program.press();
    EXPECT_EQ(program.wait(), 0);
}

TEST_F(KelvaneProgram, ASecondInstanceEndsAtOnceWithoutOutput)
{
    kv::threads::NamedLock running("Kelvane");
    ASSERT_TRUE(running.tryLock());
    Program program({"-C", "TEST-1", "-P", "DRV1", "1", "10.0.0.1", "-R", "1.2", "-S"});
    EXPECT_EQ(program.wait(), 1);
    EXPECT_EQ(program.output(), "");
    EXPECT_FALSE(std::filesystem::exists(record()));
}

// Standard input stays open and unwritten: a key wait would never end.
TEST_F(KelvaneProgram, SilentModeNeverWaitsForAKey)
{
    const std::vector<std::vector<std::string>> runs{
        {"-C", "TEST-1", "-P", "DRV1", "1", "10.0.0.1", "-R", "1.2", "-S"},
        {"-C", "TEST-1", "-P", "DRV1", "-R", "1.2", "-S"},
        {"-C", "-S"},
    };
    for (const auto& arguments : runs) {
        Program program(arguments);
        EXPECT_NE(program.wait(), -1) << arguments.size();
        EXPECT_EQ(program.output().find("Press any key"), std::string::npos) << program.output();
    }
    writeBatch("SkipOnFirmwareMatch=0\nSilentMode=1\nMultiFlash=0\nAbortOnFail=0\n", 0);
    Program empty({"-F", "batch.ini"});
    EXPECT_EQ(empty.wait(), 0);
}

TEST_F(KelvaneProgram, WithoutSilentModeTheEndWaitsForAKey)
{
    Program program({"-C", "TEST-1", "-P", "DRV1", "1", "10.0.0.1", "-R", "1.2"});
    ASSERT_TRUE(program.waitForOutput("Press any key to exit..."));
    program.press();
    EXPECT_EQ(program.wait(), 0);
    EXPECT_EQ(readFile(record()), image);
}

TEST_F(KelvaneProgram, StopSignalLetsTheRunningDeviceFinishAndStartsNoOther)
{
    // The stop comes while the first device is busy: it reports its end seconds after
    // its last step.
    writeBatch("SkipOnFirmwareMatch=0\nSilentMode=1\nMultiFlash=0\nAbortOnFail=0\n", 2);
    Program program({"-F", "batch.ini"});
    ASSERT_TRUE(program.waitForOutput("Flashing TEST-1..."));
    program.signal(SIGUSR1);
    EXPECT_EQ(program.wait(), 2);
    const std::string output = program.output();
    EXPECT_NE(output.find("CTRL+ALT+F Pressed. Please wait..."), std::string::npos) << output;
    EXPECT_NE(output.find("Flashing TEST-1...Success"), std::string::npos) << output;
    EXPECT_EQ(readFile(record()), image);
}

}  // namespace
