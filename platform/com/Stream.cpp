/*
 * Implements byte streams over two backings, a block of memory and a POSIX file descriptor. Both
 * take seek arithmetic and CopyTo from one base class, and CopyTo works through the virtual Read,
 * so it fits either. A memory stream pairs a shared, mutex-guarded block with a position of its
 * own; a clone copies the position and shares the block. A file stream owns its descriptor and
 * hands its own position to pread and pwrite. The factory functions at the end turn failed
 * allocations and errno values into HRESULTs.
 */
#include "platform/com/Stream.h"

#include "platform/com/ComObject.h"
#include "platform/com/Memory.h"
#include "platform/text/Utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace kv::com {

namespace {

// A memory stream never grows beyond this, so that a position from a damaged stream
// cannot make it allocate without bound.
constexpr ULONGLONG kMaxMemoryStreamSize = 0x7FFFFFFF;
constexpr std::size_t kCopyChunk = 64 * 1024;

// What every stream here shares: seeking arithmetic, copying, and no region locks.
class StreamBase : public IStream {
public:
    // Copies from this stream's position to the target's, moving both, until cb bytes are read or
    // the source runs dry. A cb far above the remaining length therefore copies the rest. Once the
    // loop has started, the counts are reported even if a read or write fails.
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        if (!pstm)
            return STG_E_INVALIDPOINTER;
        ULONGLONG read = 0;
        ULONGLONG written = 0;
        HRESULT hr = S_OK;
        std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kCopyChunk]);
        if (!buffer)
            return E_OUTOFMEMORY;
        while (read < cb.QuadPart) {
            ULONG got = 0;
            // The minimum is taken in 64 bits before narrowing, so a cb above 4 GiB isn't cut
            // down. For cb = 100000 the reads ask for 65536 and then 34464 bytes.
            hr = Read(buffer.get(), static_cast<ULONG>(std::min<ULONGLONG>(kCopyChunk, cb.QuadPart - read)), &got);
            // A short read doesn't end the copy; a read that delivers nothing does.
            if (FAILED(hr) || got == 0)
                break;
            read += got;
            ULONG put = 0;
            hr = pstm->Write(buffer.get(), got, &put);
            written += put;
            if (FAILED(hr))
                break;
            // The source has already moved past the bytes the target didn't take, so going on
            // would leave a hole in the copy.
            if (put < got) {
                hr = STG_E_MEDIUMFULL;
                break;
            }
        }
        if (pcbRead)
            pcbRead->QuadPart = read;
        if (pcbWritten)
            pcbWritten->QuadPart = written;
        // Read returns S_FALSE when it meets the end of the data, which is a normal end for a
        // copy.
        return FAILED(hr) ? hr : S_OK;
    }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

protected:
    ~StreamBase() = default;

    // The position after a seek, or STG_E_INVALIDFUNCTION for a bad origin or a position
    // before the start (or beyond 2^63).
    static HRESULT seekTarget(ULONGLONG position, ULONGLONG size, LARGE_INTEGER move, DWORD origin, ULONGLONG& out)
    {
        ULONGLONG base;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = position; break;
        case STREAM_SEEK_END: base = size; break;
        default: return STG_E_INVALIDFUNCTION;
        }
        const LONGLONG delta = move.QuadPart;
        // Adding 1 before negating keeps the smallest LONGLONG from overflowing. From base 10, a
        // move of -11 gives 10 + 1 = 11, more than the base, and is refused; -10 passes and lands
        // on 0.
        if (delta < 0 && static_cast<ULONGLONG>(-(delta + 1)) + 1 > base)
            return STG_E_INVALIDFUNCTION;
        // A negative delta becomes a huge unsigned number, and the sum wraps round to base minus
        // its magnitude, which the check above has shown to be in range.
        const ULONGLONG target = base + static_cast<ULONGLONG>(delta);
        if (delta >= 0 && (target < base || target > static_cast<ULONGLONG>(INT64_MAX)))
            return STG_E_INVALIDFUNCTION;
        out = target;
        return S_OK;
    }

    static void fillStat(STATSTG& stat, ULONGLONG size, DWORD mode)
    {
        stat = STATSTG{};
        stat.type = STGTY_STREAM;
        stat.cbSize.QuadPart = size;
        stat.grfMode = mode;
    }
};

// Reaches the bytes behind a memory stream; answered only by MemoryStream.
struct IMemoryStreamBytes : IUnknown {
    KV_INTERFACE_IID("5E0A5C2B-8F0E-4C59-9D27-3B6E1F4A7C10");
    // Returns a copy, which later writes to the stream don't touch.
    virtual std::vector<std::uint8_t> bytes() = 0;

protected:
    ~IMemoryStreamBytes() = default;
};

// The block that a stream and its clones have in common. Its mutex also guards the position_ of
// each of those streams, so one lock covers a whole read or write.
struct SharedBytes {
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
};

class MemoryStream : public ComObject<MemoryStream, Entry<IStream, StreamBase>, Entry<ISequentialStream, StreamBase>,
                                      Entry<IMemoryStreamBytes>>,
                     public StreamBase,
                     public IMemoryStreamBytes {
public:
    // shared must not be null: the methods lock its mutex without checking.
    MemoryStream(std::shared_ptr<SharedBytes> shared, ULONGLONG position)
        : shared_(std::move(shared)), position_(position)
    {
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        std::lock_guard lock(shared_->mutex);
        const auto& bytes = shared_->bytes;
        // The position may lie past the end, after a seek or after a clone shrank the block;
        // testing that first keeps the subtraction from wrapping. With 10 bytes and position 8, a
        // request for 5 yields 2 and S_FALSE.
        const ULONG n = position_ >= bytes.size()
                            ? 0
                            : static_cast<ULONG>(std::min<ULONGLONG>(cb, bytes.size() - position_));
        if (n)
            std::memcpy(pv, bytes.data() + position_, n);
        position_ += n;
        if (pcbRead)
            *pcbRead = n;
        return n == cb ? S_OK : S_FALSE;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten)
            *pcbWritten = 0;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        std::lock_guard lock(shared_->mutex);
        auto& bytes = shared_->bytes;
        // Seek keeps position_ at or below INT64_MAX, so adding a 32-bit count can't wrap.
        if (position_ + cb > kMaxMemoryStreamSize)
            return STG_E_MEDIUMFULL;
        // A write inside the data keeps the length; one past the end grows it, and the vector
        // fills the gap with zeros. Two bytes written at position 10 of a 4-byte stream give a
        // size of 12 with zeros at 4 to 9. If growing fails, the position stays where it was.
        if (HRESULT hr = resize(std::max<ULONGLONG>(bytes.size(), position_ + cb)); FAILED(hr))
            return hr;
        if (cb)
            std::memcpy(bytes.data() + position_, pv, cb);
        position_ += cb;
        if (pcbWritten)
            *pcbWritten = cb;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        std::lock_guard lock(shared_->mutex);
        ULONGLONG target = 0;
        if (HRESULT hr = seekTarget(position_, shared_->bytes.size(), dlibMove, dwOrigin, target); FAILED(hr))
            return hr;
        position_ = target;
        if (plibNewPosition)
            plibNewPosition->QuadPart = position_;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER libNewSize) override
    {
        if (libNewSize.QuadPart > kMaxMemoryStreamSize)
            return STG_E_MEDIUMFULL;
        std::lock_guard lock(shared_->mutex);
        // Leaves position_ alone, even when the new end falls below it.
        return resize(libNewSize.QuadPart);
    }

    HRESULT Commit(DWORD) override { return S_OK; }

    HRESULT Stat(STATSTG* pstatstg, DWORD) override
    {
        if (!pstatstg)
            return STG_E_INVALIDPOINTER;
        std::lock_guard lock(shared_->mutex);
        fillStat(*pstatstg, shared_->bytes.size(), STGM_READWRITE);
        return S_OK;
    }

    HRESULT Clone(IStream** ppstm) override
    {
        if (!ppstm)
            return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        // Just the position needs the lock. The clone shares the block itself, so a write through
        // either stream shows in the other while seeks stay separate.
        ULONGLONG position;
        {
            std::lock_guard lock(shared_->mutex);
            position = position_;
        }
        ComPtr<MemoryStream> clone;
        const HRESULT hr = tryMake(clone, shared_, position);
        *ppstm = clone.detach();
        return hr;
    }

    std::vector<std::uint8_t> bytes() override
    {
        std::lock_guard lock(shared_->mutex);
        // The copy is complete before the guard unlocks, so it can't mix in a concurrent write. It
        // may throw std::bad_alloc, which memoryStreamBytes catches.
        return shared_->bytes;
    }

private:
    // Called with the mutex held.
    HRESULT resize(ULONGLONG size)
    {
        // Allocation failure has to leave as an HRESULT, since COM callers don't expect C++
        // exceptions.
        try {
            shared_->bytes.resize(static_cast<std::size_t>(size));
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    std::shared_ptr<SharedBytes> shared_;
    ULONGLONG position_;
};

// Translates the errors that have a clear storage code; for others the caller's fallback says what
// was being attempted. Callers pass errno straight after the failing call, before another call can
// change it.
HRESULT fromErrno(int error, HRESULT otherwise)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return STG_E_FILENOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS: return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return STG_E_MEDIUMFULL;
    default: return otherwise;
    }
}

FILETIME fileTime(const timespec& t)
{
    // 100-nanosecond intervals since 1601-01-01.
    constexpr ULONGLONG kEpochDifference = 11644473600ull;
    // Shifts the Unix epoch to 1601 in seconds, then scales to ticks. Time 0 gives
    // 116444736000000000. A time shortly before 1970 works as well, because the unsigned sum wraps
    // back into range.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(t.tv_sec) + kEpochDifference) * 10000000ull +
                            static_cast<ULONGLONG>(t.tv_nsec) / 100;
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

class FileStream : public ComObject<FileStream, Entry<IStream, StreamBase>, Entry<ISequentialStream, StreamBase>>,
                   public StreamBase {
public:
    // Takes ownership of fd, which the destructor closes.
    FileStream(int fd, DWORD mode, std::u16string name) : fd_(fd), mode_(mode), name_(std::move(name)) {}
    ~FileStream() { ::close(fd_); }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead)
            *pcbRead = 0;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        if (access() == STGM_WRITE)
            return STG_E_ACCESSDENIED;
        std::lock_guard lock(mutex_);
        ULONG done = 0;
        // pread may return less than asked, so the loop goes on until the request is filled or the
        // file ends. A call interrupted by a signal is repeated.
        while (done < cb) {
            const ssize_t n = ::pread(fd_, static_cast<std::uint8_t*>(pv) + done, cb - done,
                                      static_cast<off_t>(position_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            // An error gives up the whole read: the position doesn't move and the count stays 0,
            // even if earlier rounds had filled part of the buffer.
            if (n < 0)
                return fromErrno(errno, STG_E_READFAULT);
            if (n == 0)
                break;
            done += static_cast<ULONG>(n);
        }
        position_ += done;
        if (pcbRead)
            *pcbRead = done;
        return done == cb ? S_OK : S_FALSE;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten)
            *pcbWritten = 0;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        if (access() == STGM_READ)
            return STG_E_ACCESSDENIED;
        std::lock_guard lock(mutex_);
        ULONG done = 0;
        while (done < cb) {
            const ssize_t n = ::pwrite(fd_, static_cast<const std::uint8_t*>(pv) + done, cb - done,
                                       static_cast<off_t>(position_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            // Unlike Read, a failing write keeps what it achieved: position and count include the
            // bytes already in the file, so the caller can tell how far it got.
            if (n <= 0) {
                position_ += done;
                if (pcbWritten)
                    *pcbWritten = done;
                return n < 0 ? fromErrno(errno, STG_E_WRITEFAULT) : STG_E_WRITEFAULT;
            }
            done += static_cast<ULONG>(n);
        }
        position_ += done;
        if (pcbWritten)
            *pcbWritten = done;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        std::lock_guard lock(mutex_);
        ULONGLONG size = 0;
        // The size matters for this origin alone, so other seeks skip the system call.
        if (dwOrigin == STREAM_SEEK_END)
            if (HRESULT hr = fileSize(size); FAILED(hr))
                return hr;
        ULONGLONG target = 0;
        if (HRESULT hr = seekTarget(position_, size, dlibMove, dwOrigin, target); FAILED(hr))
            return hr;
        position_ = target;
        if (plibNewPosition)
            plibNewPosition->QuadPart = position_;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER libNewSize) override
    {
        if (access() == STGM_READ)
            return STG_E_ACCESSDENIED;
        if (libNewSize.QuadPart > static_cast<ULONGLONG>(INT64_MAX))
            return STG_E_INVALIDFUNCTION;
        // The stream's position isn't touched. Growing the file this way fills the new part with
        // zeros.
        if (::ftruncate(fd_, static_cast<off_t>(libNewSize.QuadPart)) != 0)
            return fromErrno(errno, STG_E_WRITEFAULT);
        return S_OK;
    }

    HRESULT Commit(DWORD) override
    {
        // Writes go straight to the descriptor; committing asks the system to push them to the
        // device. A read-only stream has nothing to flush.
        if (access() != STGM_READ && ::fsync(fd_) != 0)
            return fromErrno(errno, STG_E_WRITEFAULT);
        return S_OK;
    }

    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        if (!pstatstg)
            return STG_E_INVALIDPOINTER;
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            return fromErrno(errno, STG_E_ACCESSDENIED);
        // Clears the whole structure, so it must come before the times and name are filled in.
        fillStat(*pstatstg, static_cast<ULONGLONG>(st.st_size), mode_);
        pstatstg->mtime = fileTime(st.st_mtim);
        pstatstg->ctime = fileTime(st.st_ctim);
        pstatstg->atime = fileTime(st.st_atim);
        // The name is allocated for the caller, who frees it with CoTaskMemFree; STATFLAG_NONAME
        // avoids that.
        if (grfStatFlag != STATFLAG_NONAME) {
            pstatstg->pwcsName = kv::com::taskMemString(name_);
            if (!pstatstg->pwcsName)
                return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT Clone(IStream** ppstm) override
    {
        // The output is cleared even though cloning isn't supported, so callers don't release a
        // stale pointer.
        if (ppstm)
            *ppstm = nullptr;
        return E_NOTIMPL;
    }

private:
    // The low two bits hold the access mode: read, write or both. createFileStream has already
    // refused the fourth value.
    DWORD access() const { return mode_ & 3; }

    HRESULT fileSize(ULONGLONG& size) const
    {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            return fromErrno(errno, STG_E_ACCESSDENIED);
        size = static_cast<ULONGLONG>(st.st_size);
        return S_OK;
    }

    int fd_;
    DWORD mode_;
    std::u16string name_;
    std::mutex mutex_;
    // The descriptor's own offset isn't used, since pread and pwrite take this position as an
    // argument.
    ULONGLONG position_ = 0;
};

}  // namespace

HRESULT createMemoryStream(std::vector<std::uint8_t> bytes, IStream** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The limit that Write and SetSize enforce holds for the initial contents too.
    if (bytes.size() > kMaxMemoryStreamSize)
        return STG_E_MEDIUMFULL;
    try {
        auto shared = std::make_shared<SharedBytes>();
        shared->bytes = std::move(bytes);
        *out = make<MemoryStream>(std::move(shared), 0).detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT memoryStreamBytes(IStream* stream, std::vector<std::uint8_t>& out)
{
    if (!stream)
        return E_INVALIDARG;
    ComPtr<IMemoryStreamBytes> memory;
    // The private interface serves as the type test: a stream that isn't a MemoryStream doesn't
    // answer it and is refused with E_INVALIDARG.
    if (FAILED(stream->QueryInterface(IMemoryStreamBytes::kIid, memory.putVoid())))
        return E_INVALIDARG;
    try {
        out = memory->bytes();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT createFileStream(const std::filesystem::path& file, DWORD grfMode, IStream** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
    int flags = O_CLOEXEC;
    switch (grfMode & 3) {
    case STGM_READ: flags |= O_RDONLY; break;
    case STGM_WRITE: flags |= O_WRONLY; break;
    case STGM_READWRITE: flags |= O_RDWR; break;
    default: return STG_E_INVALIDFUNCTION;
    }
    if (grfMode & STGM_CREATE) {
        if ((grfMode & 3) == STGM_READ)
            return STG_E_INVALIDFUNCTION;  // creating needs write access
        // An existing file is emptied, a missing one created. Without STGM_CREATE a missing file
        // ends in STG_E_FILENOTFOUND.
        flags |= O_CREAT | O_TRUNC;
    }
    const int fd = ::open(file.c_str(), flags, 0666);
    if (fd < 0)
        return fromErrno(errno, STG_E_FILENOTFOUND);
    // Converting the name and building the object can both run out of memory while the descriptor
    // still has no owner, so the handler has to close it.
    try {
        *out = make<FileStream>(fd, grfMode, kv::text::utf8ToUtf16(file.filename().string())).detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
}

}  // namespace kv::com
