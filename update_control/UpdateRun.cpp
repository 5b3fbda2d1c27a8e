/*
 * Runs a script against a device: one program call for the whole script, then for each update the
 * questions to the user, the update request, the block transfer and the reset. execute() drives
 * the loop, runUpdate() does one update and calls transfer() for its data, and a false return
 * leads to failureHandling() and ends the run. The steps share `result_`, which each overwrites
 * and execute() returns, and `handle_`, which must be filled before the first update. Messages and
 * log entries go through the host, and waits through the clock object.
 */
#include "update_control/UpdateRun.h"

#include "update_control/ControlMessages.h"
#include "update_control/LocalizedApp.h"

#include "platform/com/ErrorInfo.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <thread>
#include <unistd.h>

namespace kv::control {

namespace {

constexpr UINT kStyleErrorHelp = 0x4030;   // OK, exclamation, Help
constexpr UINT kStyleQuestion = 0x31;      // OK and Cancel, exclamation
constexpr UINT kStyleInstructions = 0x30;  // OK, exclamation
constexpr LONG kIdCancel = 2;
// The number of seconds left is appended directly to this text.
constexpr char kDelayText[] = "Waiting for First Transfer Delay...";

std::string narrow(std::u16string_view s) { return kv::text::utf16ToUtf8(s); }
std::u16string text(const kv::com::Bstr& b) { return std::u16string(b.view()); }

// The C library's description of a file error, at most 255 characters.
std::u16string fileErrorText(int error)
{
    std::u16string t = kv::text::utf8ToUtf16(std::strerror(error));
    return t.substr(0, 255);
}

// Hands out a data file's blocks from reads of many blocks at a time: one system call per
// read-ahead instead of one per block. A block is short only where the file ends or a
// read fails, as with reading each block by itself.
class BlockReader {
public:
    // Whole blocks of `chunkSize` per read-ahead, at least one.
    explicit BlockReader(ULONG chunkSize)
        : capacity_(std::max<ULONG>(kReadAhead / std::max<ULONG>(chunkSize, 1), 1) * std::max<ULONG>(chunkSize, 1)),
          buffer_(new (std::nothrow) BYTE[capacity_])
    {
    }
    // Must be checked before next(): the buffer is allocated without exceptions, so a lack of
    // memory shows only here.
    bool allocated() const { return buffer_ != nullptr; }
    // Only stores the descriptor and reads nothing yet. The reader does not close it; transfer()
    // does.
    void read(int fd) { fd_ = fd; }

    // The next `want` bytes, or nullptr when fewer are left (`error` then holds the
    // failed read's errno value, 0 at the end of the file).
    const BYTE* next(ULONG want, int& error)
    {
        // `want` must not exceed the capacity. This holds because the capacity is a whole number
        // of chunks and no request is larger than one chunk.
        if (end_ - at_ < want)
            fill();
        // Taken after the refill. A read may already have failed while whole blocks are still
        // buffered, so `error` has a meaning only together with nullptr.
        error = error_;
        if (end_ - at_ < want)
            return nullptr;
        // The pointer leads into the buffer and is valid only until the following next(), which
        // may move or overwrite the bytes.
        const BYTE* block = buffer_.get() + at_;
        at_ += want;
        return block;
    }

private:
    // The capacity is this rounded down to whole chunks: chunks of 500 bytes give 131 blocks,
    // 65500 bytes. A chunk size of 0 is counted as 1 so that the division is defined.
    static constexpr ULONG kReadAhead = 64 * 1024;

    void fill()
    {
        // Unread bytes move to the front so that a block split between two reads becomes
        // contiguous; the ranges may overlap, hence memmove.
        std::memmove(buffer_.get(), buffer_.get() + at_, end_ - at_);
        end_ -= at_;
        at_ = 0;
        while (end_ < capacity_ && !ended_) {
            // A read may give fewer bytes than asked for, so the loop goes on until the buffer is
            // full or the file ends.
            const ssize_t n = ::read(fd_, buffer_.get() + end_, capacity_ - end_);
            if (n > 0) {
                end_ += static_cast<ULONG>(n);
            } else if (!(n < 0 && errno == EINTR)) {
                // An interrupted read is simply repeated. The end of the file leaves 0 here, a
                // failure its errno value, and both stop further reads for good.
                error_ = n < 0 ? errno : 0;
                ended_ = true;
            }
        }
    }

    int fd_ = -1;
    ULONG capacity_;
    std::unique_ptr<BYTE[]> buffer_;
    // The unread bytes are those from `at_` up to `end_`, with at_ <= end_ <= capacity_, so the
    // unsigned differences cannot wrap.
    ULONG at_ = 0, end_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

}  // namespace

std::uint64_t SteadyRunClock::tickCount()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set. Only differences between two
    // counts have a meaning.
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyRunClock::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// What the run reads of one update.
struct UpdateRun::UpdateItem {
    LONG instance = 0, major = 0, minor = 0, size = 0, start = 0, timeout = 0, startingChunk = 0;
    LONG firstTransferDelay = 0;
    UpdateResetType reset = kvUpdateResetNone;
    AutoResetOnErrorType autoReset = kvAutoResetOnErrorDisabled;
    std::u16string dataFile, errorInstructions, preBurn, postBurn;

    // Takes a copy of the properties through IUpdate2, so the run no longer depends on the object
    // afterwards. False when the interface is lacking or a get fails; `u` may then be partly
    // filled.
    static bool read(IDispatch* item, UpdateItem& u)
    {
        kv::com::ComPtr<IUpdate2> p;
        if (item == nullptr || FAILED(item->QueryInterface(IUpdate2::kIid, p.putVoid())))
            return false;
        kv::com::Bstr file, instructions, pre, post;
        // All gets run before any result is looked at.
        const HRESULT results[] = {
            p->get_NVSInstance(&u.instance),         p->get_MajorRevision(&u.major),
            p->get_MinorRevision(&u.minor),          p->get_DataFilePathName(file.out()),
            p->get_DataFileSize(&u.size),            p->get_StartingLocation(&u.start),
            p->get_MaximumTimeout(&u.timeout),       p->get_StartingChunkNumber(&u.startingChunk),
            p->get_FirstTransferDelay(&u.firstTransferDelay), p->get_UpdateReset(&u.reset),
            p->get_AutoResetOnError(&u.autoReset),   p->get_ErrorInstructions(instructions.out()),
            p->get_PreBurnInstructions(pre.out()),   p->get_PostBurnInstructions(post.out()),
        };
        u.dataFile = text(file);
        u.errorInstructions = text(instructions);
        u.preBurn = text(pre);
        u.postBurn = text(post);
        return std::all_of(std::begin(results), std::end(results), [](HRESULT hr) { return SUCCEEDED(hr); });
    }
};

UpdateRun::UpdateRun(Device& device, INVSScript& script, RunClock& clock, RunHost& host, ProgressCallback progress,
                     ControlBuild build)
    : device_(device), script_(script), clock_(clock), host_(host), progress_(progress), build_(build)
{
}

void UpdateRun::logEvent(DWORD code, DWORD status, const std::u16string& text)
{
    host_.LogEvent(mask_, code, status, text);
}

void UpdateRun::progress(const std::string& text)
{
    // Without a callback nothing is reported. The text lives only for the duration of the call.
    if (progress_.proc != nullptr)
        progress_.proc(progress_.context, 0, text.c_str());
}

// Shows the error object the failed call left on this thread. GetErrorInfo also removes it, so
// this must follow the failure directly, and a second call would show nothing.
void UpdateRun::showErrorInfo()
{
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr)
        return;
    kv::com::Bstr description, source, helpFile;
    DWORD context = 0;
    info->GetDescription(description.out());
    info->GetSource(source.out());
    info->GetHelpFile(helpFile.out());
    info->GetHelpContext(&context);
    // The texts are already copies, so the object can be released before the message box waits for
    // the user.
    info->Release();
    host_.MsgBox(text(description), text(source), kStyleErrorHelp, text(helpFile), context);
}

ULONG UpdateRun::execute()
{
    result_ = 0;
    LONG total = 0;
    kv::com::Bstr scriptPath;
    kv::com::ComPtr<IDispatch> updatesDisp;
    kv::com::ComPtr<IUpdates> updates;
    LONG count = 0;
    // Each step runs only when the one before it succeeded, so `hr` holds the first failure and
    // one exit handles them all.
    HRESULT hr = script_.get_TotalDataFileSize(&total);
    if (SUCCEEDED(hr)) {
        script_.get_ScriptFilePathName(scriptPath.out());
        hr = script_.get_Updates(updatesDisp.put());
        // A successful get that yields no collection is turned into an error here, before the
        // pointer is used.
        if (SUCCEEDED(hr))
            hr = updatesDisp ? updatesDisp->QueryInterface(IUpdates::kIid, updates.putVoid()) : E_NOINTERFACE;
        if (SUCCEEDED(hr))
            hr = updates->get_Count(&count);
    }
    if (FAILED(hr)) {
        showErrorInfo();
        return result_ = kvNVS_ERR_FAILURE;
    }

    DriverInterface* driver = device_.driver();
    // Must come before the first logEvent, which passes this mask on.
    driver->get_EventMask(&mask_);
    logEvent(kvEventLoadScript, kvEventStatusSuccess, text(scriptPath));

    kv::com::Bstr productName, serial;
    DeviceId* id = device_.deviceId();
    id->get_ProductName(productName.out());
    id->get_SerialNumber(serial.out());
    serialNumber_ = text(serial);
    const std::u16string text906 = formatControlMessage(
        906, {text(productName), serialNumber_, static_cast<std::int32_t>(count), static_cast<std::uint32_t>(total)});

    // Starts as a failure so that a driver call that sets nothing is not taken for a success.
    ULONG result = kvNVS_ERR_FAILURE;
    driver->NVS_Program(reinterpret_cast<LONG_PTR>(progress_.proc), progress_.context, static_cast<ULONG>(total),
                        scriptPath.get(), &result);
    result_ = result;
    logEvent(kvEventProgram, result <= kvNVS_ERR_SERVICE_NOT_SUPP ? kvEventStatusSuccess : kvEventStatusFailure,
             text906);
    // Success and "service not supported" both go on to the single updates. Any other result,
    // kvNVS_COMPLETE included, ends the run with that value.
    if (result != kvNVS_SUCCESS && result != kvNVS_ERR_SERVICE_NOT_SUPP)
        return result_;

    // `handle_.route` points into this string, so it has to live as long as the handle is used; a
    // null route becomes the empty text.
    route_ = kv::com::Bstr(device_.route());
    SHORT instance = 0;
    LONG first = 0;
    id->get_DeviceInstance(&instance);
    id->get_FirstNVSInstance(&first);
    handle_.hType = kvConnectionTypeUnconnected;
    handle_.route = route_.get() ? route_.get() : u"";
    handle_.pad8 = static_cast<USHORT>(instance);
    handle_.pad9 = first;
    // The collection counts from 1. With no updates the loop is skipped and the program call's
    // result stands.
    for (updateIndex_ = 1; updateIndex_ <= static_cast<ULONG>(count); ++updateIndex_) {
        kv::com::Variant item;
        UpdateItem u;
        // The variant type is checked before its pointer is read. A bad item ends the run without
        // failureHandling(), as there are no settings to follow.
        if (FAILED(updates->get_Item(static_cast<INT>(updateIndex_), &item)) || item.vt != VT_DISPATCH ||
            !UpdateItem::read(item.pdispVal, u))
            return result_ = kvNVS_ERR_FAILURE;
        if (!runUpdate(u)) {
            failureHandling(u);
            return result_;
        }
    }
    return result_;
}

// Performs one update in a fixed order: first question, update request, transfer, second question,
// reset. False means that the run must stop, with `result_` already set.
bool UpdateRun::runUpdate(const UpdateItem& u)
{
    const std::u16string title = loadControlMessage(IDS_APP_TITLE);
    // An empty text skips the question. Cancel fails the run before the driver is asked to update
    // anything.
    if (!u.preBurn.empty() && host_.MsgBox(u.preBurn, title, kStyleQuestion, u"", 0) == kIdCancel) {
        logEvent(kvEventUpdate, kvEventStatusFailure, loadControlMessage(914));
        result_ = kvNVS_ERR_FAILURE;
        return false;
    }

    DriverInterface* driver = device_.driver();
    kv::com::ComPtr<IElectronicKey2> key;
    // Stays 0 when there is no key or it lacks IElectronicKey2, which selects the plain update
    // call below.
    VARIANT_BOOL hwIdentity = 0;
    if (IElectronicKey* k = device_.deviceId()->key();
        k != nullptr && SUCCEEDED(k->QueryInterface(IElectronicKey2::kIid, key.putVoid())))
        key->get_HWIdentityExists(&hwIdentity);
    kv::com::Bstr shortName;
    driver->get_DriverShortName(shortName.out());
    const std::string name = narrow(shortName.view());
    // These two drivers get the plain NVS_Update even when the key has a hardware identity.
    const bool plainOnly = kv::text::equalsNoCase(name, "TK_SNMP") || kv::text::equalsNoCase(name, "TK_VANTOR");

    const kv::com::Bstr file(u.dataFile);
    USHORT chunk = 0;
    ULONG result = kvNVS_ERR_FAILURE;
    // Writes `chunk` and `result` of the enclosing method. Instance and timeout are narrowed to 16
    // bits and the revisions to 8, as the driver call takes them.
    auto update = [&] {
        driver->NVS_Update(&handle_, static_cast<USHORT>(u.instance), static_cast<BYTE>(u.major),
                           static_cast<BYTE>(u.minor), file.get(), static_cast<ULONG>(u.size),
                           static_cast<ULONG>(u.start), static_cast<USHORT>(u.timeout), &chunk, &result);
    };
    if (!plainOnly && hwIdentity != 0) {
        SHORT vendor = 0;
        key->get_VendorID(&vendor);
        const kv::com::Bstr serial(serialNumber_);
        HRESULT hr = driver->NVS_Update2(&handle_, static_cast<USHORT>(u.instance), static_cast<BYTE>(u.major),
                                         static_cast<BYTE>(u.minor), file.get(), static_cast<ULONG>(u.size),
                                         static_cast<ULONG>(u.start), static_cast<USHORT>(u.timeout), 1,
                                         static_cast<BYTE>(vendor), serial.get(), &chunk, &result);
        // The plain call is the fallback when the driver lacks the extended one or reports it as
        // not supported; it then replaces the result.
        if (hr == E_NOTIMPL || result == kvNVS_ERR_SERVICE_NOT_SUPP)
            update();
    } else {
        update();
    }
    result_ = result;

    const std::int32_t instance = u.instance;
    const std::uint32_t size = static_cast<std::uint32_t>(u.size);
    // Success gives the chunk size for the transfer, and kvNVS_COMPLETE means that no transfer
    // follows. "Not supported" is not logged and still goes on to transfer(); everything else
    // fails the update.
    if (result == kvNVS_SUCCESS) {
        logEvent(kvEventUpdate, kvEventStatusSuccess,
                 formatControlMessage(907, {instance, size, static_cast<std::int32_t>(chunk)}));
    } else if (result == kvNVS_COMPLETE) {
        logEvent(kvEventUpdate, kvEventStatusSuccess, formatControlMessage(913, {instance, size}));
    } else if (result != kvNVS_ERR_SERVICE_NOT_SUPP) {
        logEvent(kvEventUpdate, kvEventStatusFailure, formatControlMessage(913, {instance, size}));
        return false;
    }
    if (result != kvNVS_COMPLETE && !transfer(u, chunk))
        return false;

    // The data has been sent by now: Cancel fails the run and skips the reset but takes nothing
    // back.
    if (!u.postBurn.empty() && host_.MsgBox(u.postBurn, title, kStyleQuestion, u"", 0) == kIdCancel) {
        logEvent(kvEventUpdate, kvEventStatusFailure, loadControlMessage(914));
        result_ = kvNVS_ERR_FAILURE;
        return false;
    }
    // The outcome of the reset is only logged; a failed one does not fail the update.
    if (u.reset != kvUpdateResetNone) {
        ULONG reset = kvNVS_ERR_FAILURE;
        driver->NVS_Reset(&handle_, &reset);
        // The single-threaded build takes only a plain success.
        const bool ok = build_ == ControlBuild::multiThreaded ? reset <= kvNVS_COMPLETE : reset == kvNVS_SUCCESS;
        logEvent(kvEventReset, ok ? kvEventStatusSuccess : kvEventStatusFailure, u"");
    }
    return true;
}

// Sends the data file in blocks of `chunkSize` bytes. Every failure is logged and sets `result_`
// to kvNVS_ERR_FAILURE, which the return value is derived from.
bool UpdateRun::transfer(const UpdateItem& u, USHORT chunkSize)
{
    const std::u16string title = loadControlMessage(IDS_APP_TITLE);
    const std::u16string helpFile = LocalizedApp::instance().helpFilePath();
    // Allocated before the delay and the opening of the file, so a lack of memory is reported at
    // once.
    BlockReader blocks(chunkSize);
    if (!blocks.allocated()) {
        logEvent(kvEventTransfer, kvEventStatusFailure,
                 formatControlMessage(1141, {static_cast<std::int32_t>(chunkSize)}));
        host_.MsgBox(loadControlMessage(301), title, kStyleErrorHelp, helpFile, 301);
        result_ = kvNVS_ERR_FAILURE;
        return false;
    }
    firstTransferDelay(u.firstTransferDelay);

    const std::string path = narrow(u.dataFile);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        logEvent(kvEventTransfer, kvEventStatusFailure, formatControlMessage(1140, {u.dataFile, fileErrorText(errno)}));
        host_.MsgBox(formatControlMessage(300, {u.dataFile}), title, kStyleErrorHelp, helpFile, 300);
        result_ = kvNVS_ERR_FAILURE;
        return false;
    }
    blocks.read(fd);
    // A negative size counts as 0, so the file is opened but no block is sent.
    const ULONG size = static_cast<ULONG>(std::max<LONG>(u.size, 0));
    ULONG offset = 0;
    chunkCounter_ = 0;
    DriverInterface* driver = device_.driver();
    // The counter holds the blocks accepted so far, so adding 1 gives the number of the refused
    // one, counted from 1.
    auto refused = [&] {
        logEvent(kvEventTransfer, kvEventStatusFailure,
                 formatControlMessage(908, {u.dataFile, static_cast<std::uint32_t>(chunkCounter_ + 1)}));
        result_ = kvNVS_ERR_FAILURE;
    };
    while (offset < size) {
        // A chunk size of 0 would never advance through a non-empty image.
        if (chunkSize == 0) {
            refused();
            break;
        }
        // Every block but the last is exactly the chunk size; a file that ends early or
        // cannot be read fails the update rather than sending the image short.
        const ULONG want = std::min<ULONG>(chunkSize, size - offset);
        int error = 0;
        const BYTE* block = blocks.next(want, error);
        if (block == nullptr) {
            // An error of 0 means that the file ended before the stated size; there is no errno
            // text for that, so another message is used.
            const std::u16string why = error != 0 ? fileErrorText(error) : GetFileExceptionText(14);
            logEvent(kvEventTransfer, kvEventStatusFailure, formatControlMessage(1142, {u.dataFile, why}));
            host_.MsgBox(formatControlMessage(302, {u.dataFile}), title, kStyleErrorHelp, helpFile, 302);
            result_ = kvNVS_ERR_FAILURE;
            break;
        }
        ULONG result = kvNVS_ERR_FAILURE;
        driver->NVS_Transfer(&handle_, static_cast<USHORT>(u.instance), static_cast<ULONG>(u.startingChunk) + offset,
                             const_cast<BYTE*>(block), want, &result);
        if (result != kvNVS_SUCCESS && result != kvNVS_COMPLETE) {
            refused();
            break;
        }
        // The result of the last accepted block becomes the result of the update.
        result_ = result;
        // The last step may pass the size: 1000 bytes in chunks of 400 end at 1200. It cannot
        // wrap, since the size fits in 31 bits and the chunk in 16.
        offset += chunkSize;
        ++chunkCounter_;
    }
    ::close(fd);
    // With an empty image the result of the update request is still in place and decides.
    return result_ != kvNVS_ERR_FAILURE;
}

// Waits before the first block and reports the seconds left as they change.
void UpdateRun::firstTransferDelay(LONG seconds)
{
    // A negative delay means no delay.
    if (seconds <= 0)
        return;
    // Widened before the multiplication, because 2147484 seconds or more would overflow 32 bits as
    // milliseconds.
    const std::int64_t total = static_cast<std::int64_t>(seconds) * 1000;
    progress(kDelayText + std::to_string(seconds));
    const std::uint64_t start = clock_.tickCount();
    // Each pass sleeps until the seconds left change (or the delay is over), then reports.
    for (;;) {
        std::int64_t left = total - static_cast<std::int64_t>(clock_.tickCount() - start);
        if (left <= 0)
            return;
        // For 5 seconds: 5000 ms left gives 6 here and a sleep of 1 ms, and 4999 ms left then
        // reports 5. The next pass sleeps 1000 ms, and 3999 ms left reports 4. At 999 ms the
        // smaller value, 999, ends the wait exactly.
        const std::int64_t shown = left / 1000 + 1;
        clock_.sleep(std::chrono::milliseconds(std::min(left, left - (shown - 1) * 1000 + 1)));
        // The clock is read again because a sleep may last longer than asked; a late wake skips a
        // number and does not lengthen the delay.
        left = total - static_cast<std::int64_t>(clock_.tickCount() - start);
        if (left <= 0)
            return;
        progress(kDelayText + std::to_string(left / 1000 + 1));
    }
}

// Resets the device when the update asks for it and then shows its instructions. `result_` is left
// alone, so execute() still returns the failure that led here.
void UpdateRun::failureHandling(const UpdateItem& u)
{
    if (u.autoReset != kvAutoResetOnErrorDisabled) {
        ULONG reset = kvNVS_ERR_FAILURE;
        device_.driver()->NVS_Reset(&handle_, &reset);
        // Only a plain success counts here, in both builds, unlike the reset after a good update.
        logEvent(kvEventReset, reset == kvNVS_SUCCESS ? kvEventStatusSuccess : kvEventStatusFailure, u"");
    }
    if (!u.errorInstructions.empty())
        host_.MsgBox(u.errorInstructions, loadControlMessage(IDS_APP_TITLE), kStyleInstructions, u"", 0);
}

void UpdateRun::doneDelay(RunClock& clock)
{
    const std::uint64_t start = clock.tickCount();
    // Sleeps for the remainder only and checks again, so a sleep that returns early does not
    // shorten the wait. The clock must advance, or the loop does not end.
    for (std::uint64_t now = start; now - start < static_cast<std::uint64_t>(kDoneDelay.count());
         now = clock.tickCount())
        clock.sleep(kDoneDelay - std::chrono::milliseconds(now - start));
}

}  // namespace kv::control
