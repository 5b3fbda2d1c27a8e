// The update control in controlhost as people use it: registered in a fresh machine root,
// created by ProgID, driven through a run against the test driver by late-bound calls, with
// a screenshot; the host prints the control's events by DISPID.
#include "platform/testing/TempMachineRoot.h"
#include "update_control/KelvaneInterfaces.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::filesystem::path bin = kv::testing::buildBinFolder();

// Runs `command` and returns its exit status and its output.
std::pair<int, std::string> capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {-1, out};
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// More than one colour: the window was drawn, not left blank.
bool drawn(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

TEST(ControlHostProgram, RunsTheControlByProgIdAndKeepsAScreenshot)
{
    kv::testing::TempMachineRoot root;
    ASSERT_EQ(std::system((bin / "kvregsvr").string().append(" -s ").append((bin / "MT_Kelvane.so").string()).c_str()),
              0);
    const std::filesystem::path dir = root.path() / "scripts";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "fw.bin", std::ios::binary) << std::string(16, 'x');
    std::ofstream(dir / "test.nvs", std::ios::binary)
        << "[Device]\r\nDescription=Test firmware\r\nNewRevision=2.005\r\nNumberIdentities=1\r\n"
           "Identity1=1,12,54,2,3,TEST-1\r\nConnectionType=CONNECTED\r\nNumberUpdates=1\r\n"
           "[Update1]\r\nNVSInstance=1\r\nMajorRevision=2\r\nMinorRevision=5\r\nMaxTimeoutSeconds=30\r\n"
           "StartingLocation=0\r\nFileSize=16\r\nDataFileName=fw.bin\r\nUpdateReset=1\r\nAutoResetOnError=0\r\n";
    // Four transfers that take a while each, so the window is shown during the run.
    std::ofstream(root.path() / "scenario.txt")
        << "[NVS_Identify]\nstatus 0x21\nmoreinfo 1 \"0000ABCD\"\nmoreinfo 9 \"Product Name: PLC\"\n"
           "moreinfocount 10\ndeviceinfo 0 u16 1\ndeviceinfo 1 u16 12\ndeviceinfo 2 u16 54\n"
           "[NVS_Update]\nchunksize 4\n[NVS_Transfer]\nprogress 50 \"half\"\ndelay 150\n";
    const std::filesystem::path shot = bin.parent_path() / "artifacts" / "controlhost.png";
    std::filesystem::create_directories(shot.parent_path());
    std::filesystem::remove(shot);

    const auto [code, out] = capture("QT_QPA_PLATFORM=offscreen KV_TESTDRIVER_SCENARIO=" +
                                     (root.path() / "scenario.txt").string() + " " + (bin / "controlhost").string() +
                                     " Kelvane.KelvaneCtrlMT.1 --call LoadDevice TK_TEST --call Device.LoadRoute TEST-1"
                                     " --call OpenNVSScript " + (dir / "test.nvs").string() + " --call RunMT @ 1" +
                                     " --exit-on " + std::to_string(kv::control::kOnDoneMT) +
                                     " --screenshot " + shot.string());
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find(std::to_string(kv::control::kOnProgressChangedMT) + "(1, "), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(kv::control::kOnDoneMT) + "(1, 0)"), std::string::npos) << out;
    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull()) << shot;
    EXPECT_TRUE(drawn(image));
}

}  // namespace
