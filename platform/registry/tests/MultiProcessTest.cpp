// Several processes on one store: parallel writers, a writer killed mid-write, a watcher
// woken from another process, and reads answered from memory that another process's
// write makes stale.
#include "platform/registry/Registry.h"
#include "platform/registry/tests/ChildProcess.h"

#include "platform/testing/TempMachineRoot.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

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

// A read's outcome as text: "error N", or what it read.
std::string outcome(long rc, const std::string& read)
{
    return rc == ERROR_SUCCESS ? read : "error " + std::to_string(rc);
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ",") + name;
    return text;
}

// Every kind of read is answered again once another process changed what it read, also
// when the same read was answered just before.
TEST_F(MultiProcessTest, ReadsSeeAWriteOfAnotherProcess)
{
    constexpr const char* kKept = "Software\\Kept";
    const struct {
        const char* name;
        const char* change;  // .reg lines that kvreg imports in another process
        std::function<std::string(const Key& kept, const Key& sub)> read;
        const char* before;
        const char* after;
    } rows[] = {
        {"value changed", "[HKEY_LOCAL_MACHINE\\Software\\Kept]\r\n\"v\"=dword:00000002",
         [](const Key& kept, const Key&) {
             std::uint32_t v = 0;
             const long rc = kept.getDword("v", v);
             return outcome(rc, std::to_string(v));
         },
         "1", "2"},
        {"value deleted", "[HKEY_LOCAL_MACHINE\\Software\\Kept]\r\n\"v\"=-",
         [](const Key& kept, const Key&) {
             Value value;
             return outcome(kept.getValue("v", value), "found");
         },
         "found", "error 2"},
        {"value added", "[HKEY_LOCAL_MACHINE\\Software\\Kept]\r\n\"w\"=dword:00000003",
         [](const Key& kept, const Key&) { return joined(kept.valueNames()); }, "v", "v,w"},
        {"key created", "[HKEY_LOCAL_MACHINE\\Software\\Kept\\New]",
         [](const Key&, const Key&) {
             Key key;
             return outcome(Key::open(Hive::LocalMachine, "Software\\Kept\\New", key), "opened");
         },
         "error 2", "opened"},
        {"subkey created", "[HKEY_LOCAL_MACHINE\\Software\\Kept\\New]",
         [](const Key& kept, const Key&) {
             Key key;
             return outcome(kept.openSubKey("new", key), "opened") + " " + joined(kept.subKeyNames());
         },
         "error 2 Sub", "opened New,Sub"},
        {"key deleted", "[-HKEY_LOCAL_MACHINE\\Software\\Kept\\Sub]",
         [](const Key&, const Key& sub) {
             Key key;
             Value value;
             return outcome(Key::open(Hive::LocalMachine, "Software\\Kept\\Sub", key), "opened") + " "
                 + outcome(sub.getValue("x", value), "found");
         },
         "opened found", "error 2 error 1018"},
    };
    const auto file = root_.path() / "change.reg";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Key::deleteKey(Hive::LocalMachine, kKept);
        Key kept, sub;
        ASSERT_EQ(Key::create(Hive::LocalMachine, kKept, kept), ERROR_SUCCESS);
        ASSERT_EQ(kept.setDword("v", 1), ERROR_SUCCESS);
        ASSERT_EQ(kept.createSubKey("Sub", sub), ERROR_SUCCESS);
        ASSERT_EQ(sub.setDword("x", 1), ERROR_SUCCESS);
        EXPECT_EQ(row.read(kept, sub), row.before);
        EXPECT_EQ(row.read(kept, sub), row.before);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "REGEDIT4\r\n\r\n" << row.change << "\r\n";
        ChildProcess kvreg("kvreg", {"import", file.string()});
        ASSERT_EQ(kvreg.wait(), 0) << kvreg.readErrors();
        EXPECT_EQ(row.read(kept, sub), row.after);
    }
}

// A writer killed after its commit but before it counted the commit leaves its mark in
// the count file. The next read clears the mark (no writer is left that could still
// count), takes the store as changed and reads it again.
TEST_F(MultiProcessTest, AWriterKilledBeforeCountingItsCommitLeavesNoStaleRead)
{
    Key key;
    ASSERT_EQ(Key::create(Hive::LocalMachine, "Software\\Killed", key), ERROR_SUCCESS);
    ASSERT_EQ(key.setDword("v", 1), ERROR_SUCCESS);
    std::uint32_t v = 0;
    ASSERT_EQ(key.getDword("v", v), ERROR_SUCCESS);
    ASSERT_EQ(v, 1u);

    // What the killed writer did: marked its commit as pending, then committed.
    const int fd = ::open((root_.path() / "registry" / "registry.stamp").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    auto* counters = static_cast<std::uint64_t*>(::mmap(nullptr, 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    ASSERT_NE(counters, MAP_FAILED);
    const std::uint64_t commits = counters[0];
    ++counters[1];
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root_.path() / "registry" / "registry.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE vals SET data = x'02000000' WHERE name = 'v'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    ASSERT_EQ(key.getDword("v", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(counters[1], 0u);
    EXPECT_GT(counters[0], commits);
    ::munmap(counters, 16);
}

}  // namespace
}  // namespace kv::registry
