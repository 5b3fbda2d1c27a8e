// Preloaded into a child process: kills it with SIGKILL at a chosen call, as a crash or a
// power cut at that point would end it. KV_KILL_AT="CALL:WHEN:N" names the call (fsync,
// ftruncate, rename), whether before or after it runs, and which call of that name (from 1).
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Point {
    std::string call, when;
    int n = 0;
};

Point point()
{
    Point p;
    if (const char* text = std::getenv("KV_KILL_AT")) {
        const std::string s = text;
        const auto a = s.find(':'), b = s.rfind(':');
        if (a != std::string::npos && b > a) {
            p.call = s.substr(0, a);
            p.when = s.substr(a + 1, b - a - 1);
            p.n = std::atoi(s.c_str() + b + 1);
        }
    }
    return p;
}

// Counts the calls of `call` and kills the process when the chosen one is at `when`.
void checkpoint(const char* call, const char* when)
{
    static const Point chosen = point();
    static int calls[3] = {};
    if (chosen.call != call)
        return;
    int& count = calls[call[0] == 'f' ? (call[1] == 's' ? 0 : 1) : 2];
    if (std::strcmp(when, "before") == 0)
        ++count;
    if (count == chosen.n && chosen.when == when)
        ::kill(::getpid(), SIGKILL);
}

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd)
{
    checkpoint("fsync", "before");
    const int rc = real<int (*)(int)>("fsync")(fd);
    checkpoint("fsync", "after");
    return rc;
}

int ftruncate(int fd, off_t length)
{
    checkpoint("ftruncate", "before");
    const int rc = real<int (*)(int, off_t)>("ftruncate")(fd, length);
    checkpoint("ftruncate", "after");
    return rc;
}

int rename(const char* from, const char* to)
{
    checkpoint("rename", "before");
    const int rc = real<int (*)(const char*, const char*)>("rename")(from, to);
    checkpoint("rename", "after");
    return rc;
}

}
