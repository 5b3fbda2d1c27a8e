// The scriptable test driver: every NVS entry point answers from the scenario file named
// by KV_TESTDRIVER_SCENARIO and writes its call, its callbacks and its return to the
// trace. Which entry points a build exports is chosen by its linker version script.
#include "drivers/common/NvsDriver.h"
#include "drivers/testdriver/Scenario.h"
#include "drivers/testdriver/Trace.h"
#include "platform/dynlib/VersionBlock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using kv::testdriver::Answer;
using kv::testdriver::quote;
using kv::testdriver::Scenario;
using kv::testdriver::Step;
using kv::testdriver::Trace;

KV_VERSION_BLOCK(KV_PRODUCT_VERSION, "Scriptable test driver");

namespace {

// The callbacks a host handed over and the progress callback of the last NVS_Program.
struct Host {
    NVS_MESSAGEBOX_PROC messageBox = nullptr;
    intptr_t messageBoxContext = 0;
    NVS_EVENTLOG_PROC eventLog = nullptr;
    intptr_t eventLogContext = 0;
    NVS_PROGRESS_PROC progress = nullptr;
    intptr_t progressContext = 0;
};

}  // namespace

// One client of the _MT forms, whose callbacks are kept apart from plainHost and from other
// instances. NVS_Initialize3_MT allocates it, the host passes the pointer to each later call, and
// NVS_Uninitialize_MT deletes it.
struct INSTANCE_DATA_STRUCT {
    Host host;
};

namespace {

// The plain forms serve one library-wide instance.
Host plainHost;

std::string hex(uintptr_t value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
    return buf;
}

std::string ptr(const void* p) { return hex(reinterpret_cast<uintptr_t>(p)); }

std::string text(const char* s) { return s == nullptr ? "null" : quote(s); }

// The host's buffers as runs of equal texts: N*"text" ... (each read within `size`).
std::string runs(char* const* list, int count, std::size_t size)
{
    if (list == nullptr)
        return "null";
    std::string out;
    int i = 0;
    // Each turn takes the longest run of equal texts that starts at i. Buffers holding a, a and an
    // empty text give 2*"a",1*"". strnlen stops at `size`, so a buffer without a terminator is
    // read no further than its end.
    while (i < count) {
        std::string s(list[i], strnlen(list[i], size));
        int j = i + 1;
        while (j < count && strnlen(list[j], size) == s.size() &&
               std::memcmp(list[j], s.data(), s.size()) == 0)
            ++j;
        out += (out.empty() ? "" : ",") + std::to_string(j - i) + "*" + quote(s);
        i = j;
    }
    return out;
}

std::string handle(const HandleTypeStruct2* h)
{
    if (h == nullptr)
        return "handle=null";
    std::ostringstream out;
    // hType decides which member of pad1 is traced: the route text for 1, the connection number
    // for any other value.
    out << "hType=" << h->hType;
    if (h->hType == 1)
        out << " route=" << text(h->pad1.pszRoute);
    else
        out << " connection=" << h->pad1.dwConnectionId;
    out << " pad2=" << h->pad2 << " pad3=" << h->pad3 << " pad4=" << h->pad4
        << " pad5=" << h->pad5 << " pad6=" << h->pad6 << " pad7=" << h->pad7
        << " pad8=" << h->pad8 << " pad9=" << h->pad9 << " pad10=" << h->pad10;
    return out.str();
}

std::string bytes(const uint8_t* data, uint32_t len)
{
    if (data == nullptr)
        return "null";
    static const char digits[] = "0123456789ABCDEF";
    // Up to 256 bytes are written out as two digits each, at most 512 characters. A larger block
    // is traced as its 32-bit FNV-1a hash, which keeps the line short and still lets a test
    // compare blocks. The product wraps at 32 bits, as the hash requires.
    if (len > 256) {
        uint32_t fnv = 2166136261u;
        for (uint32_t i = 0; i < len; ++i)
            fnv = (fnv ^ data[i]) * 16777619u;
        return "fnv1a:" + hex(fnv);
    }
    std::string out;
    for (uint32_t i = 0; i < len; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Copies `s` into a host buffer of `size` bytes, cut at a UTF-8 character boundary.
void put(char* dest, std::size_t size, const std::string& s)
{
    // `size` must be at least 1, because one byte is kept for the terminator.
    std::size_t n = std::min(s.size(), size - 1);
    // s[n] is the first byte left out. If it is a continuation byte, the cut falls inside a
    // character, so n moves back to the lead byte and the whole character is dropped. With size 4
    // and the bytes 61 62 C3 A9, n starts at 3, A9 moves it to 2, and only ab is written. A text
    // that fits skips the loop.
    while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(dest, s.data(), n);
    dest[n] = '\0';
}

// A held call: tells the test listening on the Unix socket `path` which call waits (its
// trace line), then waits until the test writes to or closes the connection, at most
// 60 s. Gives what the trace shows.
std::string hold(const std::string& path, const std::string& line)
{
    // The zeroed address supplies the terminator of sun_path, which is why a path that fills the
    // whole array is refused.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return "unreachable";
    std::memcpy(address.sun_path, path.data(), path.size());
    // SOCK_CLOEXEC keeps the descriptor out of programs that the host process starts, where a copy
    // would hold the connection open.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "unreachable";
    const std::string message = line + "\n";
    // MSG_NOSIGNAL turns a closed peer into a failed send; without it SIGPIPE could end the host
    // process.
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    // POLLIN is reported for data and for a closed connection alike, so either one releases the
    // call. The bytes themselves are not read.
    pollfd wait{fd, POLLIN, 0};
    const int ready = sent ? ::poll(&wait, 1, 60000) : -1;
    ::close(fd);
    return !sent ? "unreachable" : ready > 0 ? "released" : "timed out";
}

// The scenario as last read, and the number of calls per entry point since it changed.
struct State {
    // Guards the other members. An empty scenario together with an empty error means that nothing
    // has been parsed yet.
    std::mutex mutex;
    std::string text;
    std::optional<Scenario> scenario;
    std::string error;
    // Keyed by the name as called, so NVS_Transfer and NVS_Transfer_MT count apart even when the
    // same section answers both.
    std::map<std::string, int> calls;
};

State& state()
{
    static State s;
    return s;
}

// One call: traces it, finds its answer, runs its callbacks, and traces its return.
class Call {
public:
    // Reads the scenario file again for each call, so a test can change the answers while the
    // driver stays loaded. The helpers below build one Call, run its steps, fill the out values
    // and end with finish.
    Call(const char* entry, const std::string& args, Host& host)
        : entry_(entry), line_(entry_ + (args.empty() ? "" : " " + args)), host_(host)
    {
        // Written before the scenario is read, so the call shows in the trace even when the
        // scenario is faulty.
        Trace::write(line_);
        State& s = state();
        // Held until the answer is copied and no longer. runSteps works without it, so a delayed
        // or held call does not block calls on other threads, and a callback may enter the driver
        // again without waiting on this lock.
        std::lock_guard lock(s.mutex);
        std::string current;
        // With no path, or a file that cannot be read, current stays empty. That parses to a
        // scenario without sections, and each call gets its default answer.
        if (const char* path = std::getenv("KV_TESTDRIVER_SCENARIO"); path != nullptr && *path) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            current = all.str();
        }
        // The second condition covers a first call with an empty text, which equals the initial
        // s.text and would otherwise never be parsed. After a fault s.error is filled, so the same
        // faulty text is not parsed again. A changed text restarts the call numbers at 1.
        if (current != s.text || (!s.scenario && s.error.empty())) {
            s.text = current;
            s.calls.clear();
            s.error.clear();
            s.scenario = Scenario::parse(current, s.error);
        }
        // A faulty scenario makes finish return kvNVS_ERR_FAILURE. The empty answer means no steps
        // and default out values, and the call is not counted.
        if (!s.scenario) {
            Trace::write("  scenario error: " + s.error);
            failed_ = true;
            answer_ = Answer{};
            return;
        }
        // A new entry in calls starts at 0, so the first call is number 1. answer_ is a copy,
        // because another thread may replace s.scenario while this call still works with its
        // answer.
        answer_ = s.scenario->answerFor(entry_, ++s.calls[entry_]);
    }

    const Answer& answer() const { return answer_; }

    // Runs the section's callbacks and pauses in order.
    void runSteps()
    {
        // A callback's result is part of its trace line, so the callback runs before that line is
        // written. Whatever is traced during the callback, such as a nested driver call, comes
        // first. A missing callback does not stop the steps after it.
        for (const Step& step : answer_.steps) {
            switch (step.kind) {
            case Step::Kind::Event:
                if (host_.eventLog == nullptr) {
                    Trace::write("  event: no callback");
                    break;
                }
                Trace::write("  event " + std::to_string(step.a) + " " + std::to_string(step.b) +
                             " " + quote(step.text) + " = " +
                             std::to_string(host_.eventLog(host_.eventLogContext,
                                                           static_cast<uint32_t>(step.a),
                                                           static_cast<uint32_t>(step.b),
                                                           step.text.c_str())));
                break;
            case Step::Kind::MessageBox:
                if (host_.messageBox == nullptr) {
                    Trace::write("  messagebox: no callback");
                    break;
                }
                Trace::write("  messagebox " + std::to_string(step.a) + " " +
                             std::to_string(step.b) + " " + quote(step.text) + " " +
                             quote(step.caption) + " = " +
                             std::to_string(host_.messageBox(
                                 host_.messageBoxContext, step.text.c_str(),
                                 step.caption.c_str(), static_cast<uint32_t>(step.a),
                                 static_cast<uint32_t>(step.b))));
                break;
            case Step::Kind::Progress:
                if (host_.progress == nullptr) {
                    Trace::write("  progress: no callback");
                    break;
                }
                Trace::write("  progress " + std::to_string(step.a) + " " + quote(step.text) +
                             " = " +
                             std::to_string(host_.progress(host_.progressContext,
                                                           static_cast<uint32_t>(step.a),
                                                           step.text.c_str())));
                break;
            case Step::Kind::Delay:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.a));
                break;
            case Step::Kind::Hold:
                Trace::write("  hold " + quote(step.text) + " = " + hold(step.text, line_));
                break;
            }
        }
    }

    // Traces the return with the out values and gives the result.
    uint32_t finish(uint32_t byDefault, const std::string& outs = {})
    {
        // A scenario fault overrides everything; otherwise the section's result wins over the
        // default. With result 7 and chunksize 256 the trace shows NVS_Update = 7 chunksize=256,
        // so out values are given even with a failing result.
        uint32_t result = failed_ ? uint32_t{kvNVS_ERR_FAILURE} : answer_.result.value_or(byDefault);
        Trace::write(entry_ + " = " + std::to_string(result) + (outs.empty() ? "" : " " + outs));
        return result;
    }

private:
    // entry_ must stay declared before line_: members are initialised in this order, and line_ is
    // built from entry_.
    std::string entry_;
    std::string line_;
    // A reference, so the host must outlive the call.
    Host& host_;
    Answer answer_;
    bool failed_ = false;
};

uint32_t initialize(const char* entry, Host& host, NVS_MESSAGEBOX_PROC pfnMessageBox,
                    intptr_t lMessageBoxContext, NVS_EVENTLOG_PROC pfnEventLog,
                    intptr_t lEventLogContext, uint32_t* pdwEventMask, uint32_t dwReserved,
                    uint32_t* pdwReserved, void* hwndParent, const std::string& more)
{
    std::string args = "messagebox_context=" + hex(lMessageBoxContext) +
                       " eventlog_context=" + hex(lEventLogContext) +
                       " reserved=" + std::to_string(dwReserved) + " hwnd=" + ptr(hwndParent) + more;
    // Stored before the Call runs, so that the steps of an initialize section already reach the
    // new callbacks. They replace those of an earlier initialize on the same host and stay even if
    // the answer is a failure.
    host.messageBox = pfnMessageBox;
    host.messageBoxContext = lMessageBoxContext;
    host.eventLog = pfnEventLog;
    host.eventLogContext = lEventLogContext;
    Call call(entry, args, host);
    call.runSteps();
    uint32_t mask = call.answer().eventMask.value_or(0);
    if (pdwEventMask != nullptr)
        *pdwEventMask = mask;
    if (pdwReserved != nullptr)
        *pdwReserved = 0;
    return call.finish(kvNVS_SUCCESS, "eventmask=" + std::to_string(mask));
}

uint32_t address(const char* entry, Host& host, char** list, int32_t* count, uint8_t* manual,
                 const std::string& more)
{
    // The host's count and buffers go into args before the answer overwrites them. A list that is
    // not null must hold NVS_ADDRESS_PATHS buffers, because runs reads them all.
    int32_t in = count == nullptr ? 0 : *count;
    std::string args = "count=" + std::to_string(in) + more +
                       " paths=" + runs(list, NVS_ADDRESS_PATHS, NVS_ADDRESS_PATH_SIZE);
    Call call(entry, args, host);
    call.runSteps();
    const Answer& a = call.answer();
    if (list != nullptr)
        for (const auto& [index, route] : a.addresses)
            put(list[index], NVS_ADDRESS_PATH_SIZE, route);
    // The count changes only if the section gives one. It is not derived from the number of
    // routes, unlike the counts in identify.
    if (count != nullptr && a.addressCount)
        *count = *a.addressCount;
    uint8_t flag = a.showManualPaths.value_or(0);
    if (manual != nullptr)
        *manual = flag;
    return call.finish(kvNVS_SUCCESS, "count=" + std::to_string(count ? *count : 0) +
                                          " manual=" + std::to_string(flag));
}

uint32_t identify(const char* entry, Host& host, HandleTypeStruct2* h, uint8_t** deviceInfo,
                  int32_t* deviceInfoLen, char** moreInfo, int32_t* moreInfoLen,
                  uint32_t* statusReg, const std::string& more)
{
    // The handle is turned into text here, so the call line shows pad8 and pad9 as they came in,
    // while the return line shows them after the answer.
    std::string args = handle(h) +
                       " deviceinfocount=" + std::to_string(deviceInfoLen ? *deviceInfoLen : 0) +
                       " moreinfocount=" + std::to_string(moreInfoLen ? *moreInfoLen : 0) +
                       " moreinfo=" + runs(moreInfo, NVS_MORE_INFO_LINES, NVS_MORE_INFO_LINE_SIZE) +
                       more;
    Call call(entry, args, host);
    call.runSteps();
    const Answer& a = call.answer();
    // Only the given bytes at the start of a slot are overwritten; the rest keeps what the host
    // put there. apply has already limited both the slot number and the byte count.
    if (deviceInfo != nullptr)
        for (const auto& [slot, value] : a.deviceInfo)
            std::memcpy(deviceInfo[slot], value.data(), value.size());
    if (moreInfo != nullptr)
        for (const auto& [line, value] : a.moreInfo)
            put(moreInfo[line], NVS_MORE_INFO_LINE_SIZE, value);
    // Without an explicit count the number of named entries is reported, not the highest index:
    // deviceinfo lines for slots 0 and 3 give 2.
    int32_t devCount = a.deviceInfoCount.value_or(static_cast<int32_t>(a.deviceInfo.size()));
    int32_t moreCount = a.moreInfoCount.value_or(static_cast<int32_t>(a.moreInfo.size()));
    uint32_t status = a.status.value_or(0);
    if (deviceInfoLen != nullptr)
        *deviceInfoLen = devCount;
    if (moreInfoLen != nullptr)
        *moreInfoLen = moreCount;
    if (statusReg != nullptr)
        *statusReg = status;
    if (h != nullptr && a.pad8)
        h->pad8 = *a.pad8;
    if (h != nullptr && a.pad9)
        h->pad9 = *a.pad9;
    return call.finish(kvNVS_SUCCESS,
                       "deviceinfocount=" + std::to_string(devCount) + " moreinfocount=" +
                           std::to_string(moreCount) + " status=" + std::to_string(status) +
                           (h ? " pad8=" + std::to_string(h->pad8) + " pad9=" + std::to_string(h->pad9)
                              : std::string()));
}

uint32_t program(const char* entry, Host& host, NVS_PROGRESS_PROC callback, intptr_t lParam,
                 uint32_t size, const char* script, const std::string& more)
{
    // Set before the steps run, so that the progress steps of this section reach it. It stays in
    // the host afterwards, so a progress step of a later call on the same host uses it as well.
    host.progress = callback;
    host.progressContext = lParam;
    Call call(entry,
              "lparam=" + hex(lParam) + " size=" + std::to_string(size) + " script=" + text(script) + more,
              host);
    call.runSteps();
    return call.finish(kvNVS_SUCCESS);
}

std::string updateArgs(HandleTypeStruct2* h, uint16_t instance, uint8_t major, uint8_t minor,
                       const char* file, uint32_t size, uint32_t start, uint16_t timeout)
{
    return handle(h) + " instance=" + std::to_string(instance) + " major=" +
           std::to_string(major) + " minor=" + std::to_string(minor) + " file=" + text(file) +
           " size=" + std::to_string(size) + " start=" + std::to_string(start) +
           " timeout=" + std::to_string(timeout);
}

uint32_t update(const char* entry, Host& host, const std::string& args, uint16_t* chunkSize)
{
    Call call(entry, args, host);
    call.runSteps();
    uint16_t chunk = call.answer().chunkSize.value_or(512);
    if (chunkSize != nullptr)
        *chunkSize = chunk;
    return call.finish(kvNVS_SUCCESS, "chunksize=" + std::to_string(chunk));
}

// Serves the entry points without out values. byDefault is the result when the section names none:
// kvNVS_ERR_SERVICE_NOT_SUPP for the validate, connect and disconnect calls, kvNVS_SUCCESS for the
// others.
uint32_t simple(const char* entry, Host& host, const std::string& args, uint32_t byDefault)
{
    Call call(entry, args, host);
    call.runSteps();
    return call.finish(byDefault);
}

std::string update2Args(uint16_t compat, uint8_t vendor, const char* serial)
{
    return " compatibility=" + std::to_string(compat) + " vendor=" + std::to_string(vendor) +
           " serial=" + text(serial);
}

std::string transferArgs(HandleTypeStruct2* h, uint16_t instance, uint32_t offset,
                                const uint8_t* data, uint32_t len)
{
    return handle(h) + " instance=" + std::to_string(instance) + " offset=" +
           std::to_string(offset) + " length=" + std::to_string(len) + " data=" + bytes(data, len);
}

// Appends a block's bytes to the file named by KV_TESTDRIVER_RECORD, so that a test can
// compare the image that arrived with the one sent.
void record(const uint8_t* data, uint32_t len)
{
    // Blocks are stored in order of arrival, whatever their offset. Append mode keeps what an
    // earlier run left, so a test has to start with a new file. Closing after each block hands its
    // bytes to the system before the call goes on.
    const char* path = std::getenv("KV_TESTDRIVER_RECORD");
    if (path == nullptr || *path == '\0' || data == nullptr)
        return;
    if (std::FILE* f = std::fopen(path, "ab")) {
        std::fwrite(data, 1, len, f);
        std::fclose(f);
    }
}

std::string inst(const INSTANCE_DATA_STRUCT* p) { return " instance=" + ptr(p); }

// An _MT call with a null instance has no host to call back; it still answers.
Host& hostOf(INSTANCE_DATA_STRUCT* p)
{
    // One per thread, so parallel calls without an instance do not share callbacks. It is cleared
    // on each use: NVS_Program_MT stores its progress callback here for its own steps, and the
    // next call must not find it.
    static thread_local Host none;
    return p == nullptr ? (none = Host{}) : p->host;
}

}  // namespace

extern "C" {

uint32_t NVS_Initialize(NVS_MESSAGEBOX_PROC mb, intptr_t mbc, NVS_EVENTLOG_PROC ev, intptr_t evc,
                        uint32_t* mask, uint32_t r, uint32_t* pr, void* hwnd)
{
    return initialize("NVS_Initialize", plainHost, mb, mbc, ev, evc, mask, r, pr, hwnd, "");
}

uint32_t NVS_Initialize2(NVS_MESSAGEBOX_PROC mb, intptr_t mbc, NVS_EVENTLOG_PROC ev, intptr_t evc,
                         uint32_t* mask, uint32_t r, uint32_t* pr, void* hwnd, int32_t latency)
{
    return initialize("NVS_Initialize2", plainHost, mb, mbc, ev, evc, mask, r, pr, hwnd,
                      " latency=" + std::to_string(latency));
}

uint32_t NVS_Initialize3(NVS_MESSAGEBOX_PROC mb, intptr_t mbc, NVS_EVENTLOG_PROC ev, intptr_t evc,
                         uint32_t* mask, uint32_t r, uint32_t* pr, void* hwnd, int32_t latency,
                         uint32_t lcid)
{
    return initialize("NVS_Initialize3", plainHost, mb, mbc, ev, evc, mask, r, pr, hwnd,
                      " latency=" + std::to_string(latency) + " lcid=" + std::to_string(lcid));
}

uint32_t NVS_Initialize3_MT(NVS_MESSAGEBOX_PROC mb, intptr_t mbc, NVS_EVENTLOG_PROC ev,
                            intptr_t evc, uint32_t* mask, uint32_t r, uint32_t* pr, void* hwnd,
                            int32_t latency, uint32_t lcid, INSTANCE_DATA_STRUCT** ppInstance)
{
    static Host none;
    // instance_in is read before the allocation below, so the trace shows what the host passed in
    // and, as instance, what it got back.
    std::string more = " latency=" + std::to_string(latency) + " lcid=" + std::to_string(lcid) +
                       " instance_in=" + ptr(ppInstance ? *ppInstance : nullptr);
    // Without a place for the pointer no instance is made. The callbacks go into a cleared host,
    // so the steps of this call can still use them.
    if (ppInstance == nullptr)
        return initialize("NVS_Initialize3_MT", none = Host{}, mb, mbc, ev, evc, mask, r, pr,
                          hwnd, more + " ppInstance=null");
    // A pointer that is already set is used as it is, so the host must set it to null before its
    // first call. The instance is made whatever the section answers, even a failure.
    if (*ppInstance == nullptr)
        *ppInstance = new INSTANCE_DATA_STRUCT;
    return initialize("NVS_Initialize3_MT", (*ppInstance)->host, mb, mbc, ev, evc, mask, r, pr,
                      hwnd, more + inst(*ppInstance));
}

uint32_t NVS_Uninitialize(void)
{
    return simple("NVS_Uninitialize", plainHost, "", kvNVS_SUCCESS);
}

uint32_t NVS_Uninitialize_MT(INSTANCE_DATA_STRUCT** ppInstance)
{
    INSTANCE_DATA_STRUCT* p = ppInstance ? *ppInstance : nullptr;
    // substr(1) drops the leading blank of inst, since Call puts its own between name and
    // arguments.
    uint32_t result = simple("NVS_Uninitialize_MT", hostOf(p), inst(p).substr(1), kvNVS_SUCCESS);
    // Deleted only now because the steps used p->host through a reference. This happens whatever
    // the result is, and the null left in *ppInstance makes a repeated call find no instance.
    if (p != nullptr) {
        delete p;
        *ppInstance = nullptr;
    }
    return result;
}

uint32_t NVS_Validate(void)
{
    return simple("NVS_Validate", plainHost, "", kvNVS_ERR_SERVICE_NOT_SUPP);
}

uint32_t NVS_Address(char** list, int32_t* count, uint8_t* manual)
{
    return address("NVS_Address", plainHost, list, count, manual, "");
}

uint32_t NVS_Address2(char** list, int32_t* count, uint8_t* manual, const char* catalog)
{
    return address("NVS_Address2", plainHost, list, count, manual, " catalog=" + text(catalog));
}

uint32_t NVS_Address2_MT(char** list, int32_t* count, uint8_t* manual, const char* catalog,
                         INSTANCE_DATA_STRUCT* p)
{
    return address("NVS_Address2_MT", hostOf(p), list, count, manual,
                   " catalog=" + text(catalog) + inst(p));
}

uint32_t NVS_Identify(HandleTypeStruct2* h, uint8_t** di, int32_t* dil, char** mi, int32_t* mil,
                      uint32_t* status)
{
    return identify("NVS_Identify", plainHost, h, di, dil, mi, mil, status, "");
}

uint32_t NVS_Identify_MT(HandleTypeStruct2* h, uint8_t** di, int32_t* dil, char** mi,
                         int32_t* mil, uint32_t* status, INSTANCE_DATA_STRUCT* p)
{
    return identify("NVS_Identify_MT", hostOf(p), h, di, dil, mi, mil, status, inst(p));
}

uint32_t NVS_Connect(const char* route, intptr_t caller)
{
    // The default is a refusal, so a scenario that wants a connection must give a result.
    return simple("NVS_Connect", plainHost, "route=" + text(route) + " caller=" + hex(caller),
                  kvNVS_ERR_SERVICE_NOT_SUPP);
}

uint32_t NVS_Connect_MT(const char* route, intptr_t caller, INSTANCE_DATA_STRUCT* p)
{
    return simple("NVS_Connect_MT", hostOf(p),
                  "route=" + text(route) + " caller=" + hex(caller) + inst(p),
                  kvNVS_ERR_SERVICE_NOT_SUPP);
}

uint32_t NVS_Disconnect(HandleTypeStruct2* h)
{
    return simple("NVS_Disconnect", plainHost, handle(h), kvNVS_ERR_SERVICE_NOT_SUPP);
}

uint32_t NVS_Disconnect_MT(HandleTypeStruct2* h, INSTANCE_DATA_STRUCT* p)
{
    return simple("NVS_Disconnect_MT", hostOf(p), handle(h) + inst(p), kvNVS_ERR_SERVICE_NOT_SUPP);
}

uint32_t NVS_Program(NVS_PROGRESS_PROC cb, intptr_t lParam, uint32_t size, const char* script)
{
    return program("NVS_Program", plainHost, cb, lParam, size, script, "");
}

uint32_t NVS_Program_MT(NVS_PROGRESS_PROC cb, intptr_t lParam, uint32_t size, const char* script,
                        INSTANCE_DATA_STRUCT* p)
{
    return program("NVS_Program_MT", hostOf(p), cb, lParam, size, script, inst(p));
}

uint32_t NVS_Update(HandleTypeStruct2* h, uint16_t instance, uint8_t major, uint8_t minor,
                    const char* file, uint32_t size, uint32_t start, uint16_t timeout,
                    uint16_t* chunk)
{
    return update("NVS_Update", plainHost,
                  updateArgs(h, instance, major, minor, file, size, start, timeout), chunk);
}

uint32_t NVS_Update_MT(HandleTypeStruct2* h, uint16_t instance, uint8_t major, uint8_t minor,
                       const char* file, uint32_t size, uint32_t start, uint16_t timeout,
                       uint16_t* chunk, INSTANCE_DATA_STRUCT* p)
{
    // The trace line carries two instance fields: the number from updateArgs first, the pointer
    // from inst last.
    return update("NVS_Update_MT", hostOf(p),
                  updateArgs(h, instance, major, minor, file, size, start, timeout) + inst(p),
                  chunk);
}

uint32_t NVS_Update2(HandleTypeStruct2* h, uint16_t instance, uint8_t major, uint8_t minor,
                     const char* file, uint32_t size, uint32_t start, uint16_t timeout,
                     uint16_t compat, uint8_t vendor, const char* serial, uint16_t* chunk)
{
    return update("NVS_Update2", plainHost,
                  updateArgs(h, instance, major, minor, file, size, start, timeout) +
                      update2Args(compat, vendor, serial),
                  chunk);
}

uint32_t NVS_Update2_MT(HandleTypeStruct2* h, uint16_t instance, uint8_t major, uint8_t minor,
                        const char* file, uint32_t size, uint32_t start, uint16_t timeout,
                        uint16_t compat, uint8_t vendor, const char* serial, uint16_t* chunk,
                        INSTANCE_DATA_STRUCT* p)
{
    return update("NVS_Update2_MT", hostOf(p),
                  updateArgs(h, instance, major, minor, file, size, start, timeout) +
                      update2Args(compat, vendor, serial) + inst(p),
                  chunk);
}

uint32_t NVS_Transfer(HandleTypeStruct2* h, uint16_t instance, uint32_t offset,
                      const uint8_t* data, uint32_t len)
{
    // Recorded before the answer is looked up, so a block whose transfer fails is in the file too,
    // and a block sent twice is there twice. While a hold step waits, the block has already been
    // written.
    record(data, len);
    return simple("NVS_Transfer", plainHost, transferArgs(h, instance, offset, data, len),
                  kvNVS_SUCCESS);
}

uint32_t NVS_Transfer_MT(HandleTypeStruct2* h, uint16_t instance, uint32_t offset,
                         const uint8_t* data, uint32_t len, INSTANCE_DATA_STRUCT* p)
{
    record(data, len);
    return simple("NVS_Transfer_MT", hostOf(p),
                  transferArgs(h, instance, offset, data, len) + inst(p), kvNVS_SUCCESS);
}

uint32_t NVS_Reset(HandleTypeStruct2* h)
{
    // The handle is traced but left unchanged; identify is the one helper that writes to it.
    return simple("NVS_Reset", plainHost, handle(h), kvNVS_SUCCESS);
}

uint32_t NVS_Reset_MT(HandleTypeStruct2* h, INSTANCE_DATA_STRUCT* p)
{
    return simple("NVS_Reset_MT", hostOf(p), handle(h) + inst(p), kvNVS_SUCCESS);
}

}  // extern "C"
