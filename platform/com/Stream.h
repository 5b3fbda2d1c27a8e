// Streams of bytes: ISequentialStream and IStream, with a stream over memory (as
// CreateStreamOnHGlobal gives) and one over a file (as SHCreateStreamOnFile gives).
#pragma once

#include "platform/com/ComTypes.h"

#include <cstdint>
#include <filesystem>
#include <vector>

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

inline constexpr DWORD STGTY_STORAGE = 1;
inline constexpr DWORD STGTY_STREAM = 2;

inline constexpr DWORD STATFLAG_DEFAULT = 0;
inline constexpr DWORD STATFLAG_NONAME = 1;

inline constexpr DWORD STGC_DEFAULT = 0;

inline constexpr DWORD LOCK_WRITE = 1;
inline constexpr DWORD LOCK_EXCLUSIVE = 2;
inline constexpr DWORD LOCK_ONLYONCE = 4;

inline constexpr DWORD STGM_READ = 0x00000000;
inline constexpr DWORD STGM_WRITE = 0x00000001;
inline constexpr DWORD STGM_READWRITE = 0x00000002;
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
inline constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
inline constexpr DWORD STGM_CREATE = 0x00001000;

struct STATSTG {
    LPOLESTR pwcsName;  // CoTaskMemAlloc'ed; null with STATFLAG_NONAME or for a memory stream
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct ISequentialStream : IUnknown {
    KV_INTERFACE_IID("0C733A30-2A1C-11CE-ADE5-00AA0044773D");
    // S_FALSE when fewer than cb bytes were left; *pcbRead (may be null) says how many.
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

protected:
    ~ISequentialStream() = default;
};
inline constexpr const IID& IID_ISequentialStream = ISequentialStream::kIid;

struct IStream : ISequentialStream {
    KV_INTERFACE_IID("0000000C-0000-0000-C000-000000000046");
    // A position beyond the end is allowed (reads there give nothing, a write fills the
    // gap with zeros); one before the start is STG_E_INVALIDFUNCTION.
    virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
    virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    virtual HRESULT Clone(IStream** ppstm) = 0;

protected:
    ~IStream() = default;
};
inline constexpr const IID& IID_IStream = IStream::kIid;

namespace kv::com {

// A stream over a growable block of memory, holding `bytes` at first, positioned at 0.
// Clones share the bytes and have their own position. Regions cannot be locked.
HRESULT createMemoryStream(std::vector<std::uint8_t> bytes, IStream** out);
// A copy of the bytes of a stream made by createMemoryStream; E_INVALIDARG for any other
// stream.
HRESULT memoryStreamBytes(IStream* stream, std::vector<std::uint8_t>& out);

// A stream over a file. grfMode: STGM_READ, STGM_WRITE or STGM_READWRITE, with
// STGM_CREATE to create or empty the file (otherwise it must exist:
// STG_E_FILENOTFOUND). Writing to a read-only stream gives STG_E_ACCESSDENIED. Clone is
// not supported (E_NOTIMPL); Commit flushes to the disk.
HRESULT createFileStream(const std::filesystem::path& file, DWORD grfMode, IStream** out);

}  // namespace kv::com
