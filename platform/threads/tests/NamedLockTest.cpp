/*
 * Tests locks that are shared by name, between objects in one process and between processes. Each
 * case works under a temporary root, where a lock's file lies in the "locks" folder. The cases
 * with two processes fork a child that reports each step as one byte over a pipe, and the test
 * acts only after hearing it, so the order of steps does not depend on timing. The child's exit
 * status is the final result.
 */
#include "platform/threads/NamedLock.h"

#include "platform/testing/TempMachineRoot.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::threads {
namespace {

struct NameCase {
    std::string name;
    std::string fileName;
};

TEST(NamedLock, NamesBecomeDistinctFilesInsideTheLocksFolder)
{
    kv::testing::TempMachineRoot root;
    // Characters such as ':', '/', '\' and space become '%' and two hex digits, so "a/b" and "a_b"
    // get different files and "../x" cannot leave the folder.
    const NameCase cases[] = {
        {"Kelvane", "Kelvane.lock"},
        {"CQVXDiagnosticLogMgr::GetConnectionToMux", "CQVXDiagnosticLogMgr%3A%3AGetConnectionToMux.lock"},
        {"a/b", "a%2Fb.lock"},
        {"a_b", "a_b.lock"},
        {"a\\b", "a%5Cb.lock"},
        {"../x", "..%2Fx.lock"},
        {"..", "...lock"},
        {"Kelvane Demo", "Kelvane%20Demo.lock"},
        {std::string(250, 'n'), std::string(250, 'n') + ".lock"},
    };
    for (const auto& c : cases) {
        NamedLock lock(c.name);
        EXPECT_EQ(lock.path(), root.path() / "locks" / c.fileName) << c.name;
        // The file exists once the object is constructed, before the lock is taken.
        EXPECT_TRUE(std::filesystem::exists(lock.path())) << c.name;
    }
    EXPECT_THROW(NamedLock(""), std::invalid_argument);
    EXPECT_THROW(NamedLock(std::string(251, 'n')), std::invalid_argument);
    // The limit of 250 applies to the escaped name: 84 colons become 84 * 3 = 252 characters. With
    // ".lock", 250 makes 255, the usual longest file name on Linux.
    EXPECT_THROW(NamedLock(std::string(84, ':')), std::invalid_argument);
}

TEST(NamedLock, HoldersOfOneNameExcludeEachOther)
{
    kv::testing::TempMachineRoot root;
    NamedLock first("Kelvane"), second("Kelvane"), other("Other");

    EXPECT_TRUE(first.tryLock());
    EXPECT_TRUE(first.tryLock()) << "a holder asking again still holds it";
    EXPECT_FALSE(second.tryLock());
    EXPECT_FALSE(second.isHeld());
    EXPECT_TRUE(other.tryLock());

    first.unlock();
    EXPECT_FALSE(first.isHeld());
    second.lock();
    EXPECT_TRUE(second.isHeld());
    EXPECT_FALSE(first.tryLock());
}

// A forked child that runs `body` and talks to the test one byte at a time over pipes.
class Child {
public:
    template <class Body>
    explicit Child(Body body)
    {
        // Made before the fork so that both processes hold the same two pipes: up_ carries bytes
        // to the test, down_ to the child.
        if (pipe2(up_, O_CLOEXEC) != 0 || pipe2(down_, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0) {
            // Stays 99 when the body throws, which sets this apart from the codes the bodies
            // return.
            int code = 99;
            try {
                code = body(*this);
            } catch (...) {
            }
            // Ends the child here, without running exit handlers or destructors copied from the
            // test process and without returning into the test.
            _exit(code);
        }
    }

    ~Child()
    {
        // After wait() the pid is -1, and kill(-1) would signal every process it is allowed to
        // reach.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {up_[0], up_[1], down_[0], down_[1]})
            close(fd);
    }

    // In the child.
    void tell(char c) { (void)!write(up_[1], &c, 1); }
    char hear()
    {
        char c = 0;
        // Gives 0 when the pipe fails or ends, so 0 is no use as a message.
        return read(down_[0], &c, 1) == 1 ? c : 0;
    }

    // In the test.
    std::optional<char> listen()
    {
        pollfd p{up_[0], POLLIN, 0};
        char c = 0;
        // Waits at most 10 s. The test holds a write end of this pipe itself, so a dead child
        // causes no end of file that would wake a plain read.
        if (poll(&p, 1, 10'000) != 1 || read(up_[0], &c, 1) != 1)
            return std::nullopt;
        return c;
    }
    void say(char c) { (void)!write(down_[1], &c, 1); }
    void kill() { ::kill(pid_, SIGKILL); }

    // The exit code, or minus the signal that ended the child.
    int wait()
    {
        int status = 0;
        waitpid(std::exchange(pid_, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

private:
    int up_[2] = {-1, -1};
    int down_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST(NamedLock, AHolderKilledWithSigkillLeavesTheLockFree)
{
    kv::testing::TempMachineRoot root;
    Child child([](Child& self) {
        NamedLock lock("Kelvane");
        lock.lock();
        self.tell('L');
        // Nothing is ever said to this child, so it sits here holding the lock until it is killed.
        self.hear();
        return 0;
    });
    ASSERT_EQ(child.listen(), 'L');

    NamedLock mine("Kelvane");
    EXPECT_FALSE(mine.tryLock()) << "another instance holds it";
    child.kill();
    // Waiting comes before the next attempt, because right after the signal the child may still be
    // alive and holding the lock. The result is -9 for SIGKILL.
    EXPECT_EQ(child.wait(), -SIGKILL);
    EXPECT_TRUE(mine.tryLock());
}

TEST(NamedLock, TwoProcessesTakeTurns)
{
    kv::testing::TempMachineRoot root;
    NamedLock mine("CQVXDiagnosticLogMgr::GetConnectionToMux");
    mine.lock();

    Child child([](Child& self) {
        NamedLock lock("CQVXDiagnosticLogMgr::GetConnectionToMux");
        if (lock.tryLock())
            return 1;
        // Sent before the blocking lock(), so the test unlocks only after the child's tryLock()
        // has failed.
        self.tell('B');
        lock.lock();
        self.tell('A');
        // Keeps the lock held until the test has seen its own attempt fail and says 'x'.
        self.hear();
        lock.unlock();
        return 0;
    });
    ASSERT_EQ(child.listen(), 'B');
    mine.unlock();
    ASSERT_EQ(child.listen(), 'A');
    EXPECT_FALSE(mine.tryLock());
    child.say('x');
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(mine.tryLock());
}

}  // namespace
}  // namespace kv::threads
