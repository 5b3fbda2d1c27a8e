// Several processes on one store: parallel writers, a writer killed mid-write, and a
// watcher woken from another process.
#include "platform/registry/Registry.h"
#include "platform/registry/tests/ChildProcess.h"

#include "platform/testing/TempMachineRoot.h"

#include <csignal>
#include <gtest/gtest.h>
#include <set>

namespace kv::registry {
namespace {

using testing::ChildProcess;
using namespace std::chrono_literals;

class MultiProcessTest : public ::testing::Test {
protected:
    kv::testing::TempMachineRoot root_;
};

std::vector<std::uint8_t> writerData(unsigned long index, std::size_t size)
{
    return std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(index % 251));
}

TEST_F(MultiProcessTest, TwoParallelWritersLoseNoValue)
{
    ChildProcess first("registry_writer", {"Software\\Shared", "first", "1000", "4"});
    ChildProcess second("registry_writer", {"Software\\Shared", "second", "1000", "4"});
    first.readOutput();
    second.readOutput();
    ASSERT_EQ(first.wait(), 0);
    ASSERT_EQ(second.wait(), 0);

    Key key;
    ASSERT_EQ(Key::open(Hive::LocalMachine, "Software\\Shared", key), ERROR_SUCCESS);
    const std::vector<std::string> names = key.valueNames();
    EXPECT_EQ(names.size(), 2000u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 2000u);
}

TEST_F(MultiProcessTest, WriterKilledMidWriteLeavesEveryCompletedWrite)
{
    constexpr std::size_t kSize = 64 * 1024;  // large values: the kill likely lands inside a write
    std::vector<unsigned long> completed;
    {
        ChildProcess writer("registry_writer", {"Software\\Killed", "v", "0", std::to_string(kSize)});
        std::string line;
        while (completed.size() < 200 && writer.readLine(line))
            completed.push_back(std::stoul(line));
        ASSERT_EQ(completed.size(), 200u);
        writer.kill(SIGKILL);
        while (writer.readLine(line))
            completed.push_back(std::stoul(line));
        ASSERT_EQ(writer.wait(), 128 + SIGKILL);
    }

    Key key;
    ASSERT_EQ(Key::open(Hive::LocalMachine, "Software\\Killed", key), ERROR_SUCCESS);
    for (unsigned long i : completed) {
        Value value;
        ASSERT_EQ(key.getValue("v" + std::to_string(i), value), ERROR_SUCCESS) << i;
        EXPECT_EQ(value.data, writerData(i, kSize)) << i;
    }
    // Whatever else is there is whole, and the store takes new writes.
    for (const std::string& name : key.valueNames()) {
        Value value;
        ASSERT_EQ(key.getValue(name, value), ERROR_SUCCESS);
        EXPECT_EQ(value.data, writerData(std::stoul(name.substr(1)), kSize)) << name;
    }
    EXPECT_GE(key.valueNames().size(), completed.size());
    EXPECT_EQ(key.setDword("after", 1), ERROR_SUCCESS);
}

TEST_F(MultiProcessTest, WatcherWakesOnAWriteInAnotherProcess)
{
    Key watched;
    ASSERT_EQ(Key::create(Hive::LocalMachine, "Software\\Watched\\Sub", watched), ERROR_SUCCESS);
    ASSERT_EQ(Key::open(Hive::LocalMachine, "Software\\Watched", watched), ERROR_SUCCESS);
    Watcher subtree(watched, true);
    Watcher keyOnly(watched, false);
    EXPECT_FALSE(subtree.wait(0ms));

    ChildProcess writer("registry_writer", {"Software\\Watched\\Sub", "v", "1", "4"});
    EXPECT_TRUE(subtree.wait(1s));
    EXPECT_EQ(writer.wait(), 0);
    // A value below the key is not a change of the key itself.
    EXPECT_FALSE(keyOnly.wait(0ms));

    ChildProcess direct("registry_writer", {"Software\\Watched", "v", "1", "4"});
    EXPECT_TRUE(keyOnly.wait(1s));
    EXPECT_EQ(direct.wait(), 0);
    EXPECT_TRUE(subtree.wait(1s));
    EXPECT_FALSE(subtree.wait(0ms));

    ASSERT_EQ(Key::deleteKey(Hive::LocalMachine, "Software\\Watched"), ERROR_SUCCESS);
    EXPECT_TRUE(keyOnly.wait(1s));
}

}  // namespace
}  // namespace kv::registry
