// Kelvane installed by kvsetup.sh into a fresh machine root, with the test driver answering
// from a scenario file that a test may extend.
#pragma once

#include "app/Product.h"

#include "platform/testing/Files.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kv::app::testing {

using kv::testing::readFile;

class InstalledProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string setup = std::string(KV_SOURCE_DIR) + "/scripts/kvsetup.sh " +
                                  kv::testing::buildBinFolder().string() + " >/dev/null";
        ASSERT_EQ(std::system(setup.c_str()), 0);
        scenario_ = readFile(kv::app::programDirectory() / "TK_TEST.scenario");
        setenv("KV_TESTDRIVER_SCENARIO", scenarioFile().c_str(), 1);
        setenv("KV_TESTDRIVER_RECORD", (root.path() / "record.bin").c_str(), 1);
        useScenario("");
    }
    void TearDown() override
    {
        unsetenv("KV_TESTDRIVER_SCENARIO");
        unsetenv("KV_TESTDRIVER_RECORD");
    }

    std::filesystem::path scenarioFile() const { return root.path() / "scenario"; }
    // kvsetup's scenario with `extra` sections after it (a repeated section adds steps).
    void useScenario(const std::string& extra) { std::ofstream(scenarioFile()) << scenario_ << extra; }
    // kvsetup's scenario with the steps of its transfer replaced by `steps`.
    void useTransfer(const std::string& steps)
    {
        const std::string section = "[NVS_Transfer]\n";
        const std::size_t at = scenario_.find(section);
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = scenario_.find('[', at + section.size());
        std::ofstream(scenarioFile()) << scenario_.substr(0, at + section.size()) << steps
                                      << (end == std::string::npos ? "" : scenario_.substr(end));
    }
    static std::string program() { return (kv::testing::buildBinFolder() / "Kelvane").string(); }
    // batch.ini in the program's directory: `devices` sections updating TEST-1 to 1.2.
    // The path of device n in the batches of writeBatch(options, count).
    static std::string devicePath(int n) { return "DRV1 1 10.0.0." + std::to_string(n); }

    // A batch of `catalog` devices at revision 1.2, one for each path, numbered from 1.
    static void writeBatch(const std::string& options, const std::vector<std::string>& paths,
                           const std::string& catalog = "TEST-1")
    {
        std::ofstream batch(kv::app::programDirectory() / "batch.ini");
        batch << "[FlashScript]\n" << options << "NumberDevices=" << paths.size() << "\n";
        for (std::size_t n = 1; n <= paths.size(); ++n)
            batch << "[Device" << n << "]\nCatalog=" << catalog << "\nRevision=1.2\nPath=" << paths[n - 1] << "\n";
    }

    static void writeBatch(const std::string& options, int devices, const std::string& catalog = "TEST-1")
    {
        std::vector<std::string> paths;
        for (int n = 1; n <= devices; ++n)
            paths.push_back(devicePath(n));
        writeBatch(options, paths, catalog);
    }

    kv::testing::TempMachineRoot root;

private:
    std::string scenario_;
};

}  // namespace kv::app::testing
