// Streams, persistence and the global interface table.
#pragma once
#include "oaidl.h"

// The origin to which Seek adds its signed offset: in a stream of 100 bytes, -10 from
// STREAM_SEEK_END leads to position 90.
enum STREAM_SEEK : DWORD {
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2,
};

enum STGTY : DWORD {
    STGTY_STORAGE = 1,
    STGTY_STREAM = 2,
    STGTY_LOCKBYTES = 3,
    STGTY_PROPERTY = 4,
};

inline constexpr DWORD STATFLAG_DEFAULT = 0;
// Leaves pwcsName out of the answer, which spares the caller from freeing it.
inline constexpr DWORD STATFLAG_NONAME = 1;
inline constexpr DWORD STGC_DEFAULT = 0;

// Under STATFLAG_DEFAULT a name in pwcsName is allocated with CoTaskMemAlloc and becomes the
// caller's to free with CoTaskMemFree.
struct STATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct ISequentialStream : IUnknown {
    static constexpr IID iid = plat::MakeGuid("0C733A30-2A1C-11CE-ADE5-00AA0044773D");
    // Fewer bytes than asked for may arrive without a failure code, so callers compare *pcbRead
    // with cb instead of relying on the HRESULT.
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    static constexpr IID iid = plat::MakeGuid("0000000C-0000-0000-C000-000000000046");
    // A move of 0 from STREAM_SEEK_CUR reports the position without changing it.
    virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
    // Copies from this stream's current position to the current position of pstm, and moves both
    // on.
    virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    // The clone shares the bytes but has its own position: a write through one shows in the other,
    // a seek does not.
    virtual HRESULT Clone(IStream** ppstm) = 0;

protected:
    ~IStream() = default;
};
using LPSTREAM = IStream*;
inline constexpr const IID& IID_IStream = IStream::iid;
inline constexpr const IID& IID_ISequentialStream = ISequentialStream::iid;

struct IPersist : IUnknown {
    static constexpr IID iid = plat::MakeGuid("0000010C-0000-0000-C000-000000000046");
    virtual HRESULT GetClassID(CLSID* pClassID) = 0;

protected:
    ~IPersist() = default;
};

// IsDirty answers S_OK for changed and S_FALSE for unchanged, so SUCCEEDED can't tell them apart.
// Save does not write the class id; whoever saves the object records GetClassID first if the
// stream must later tell which class to create.
struct IPersistStream : IPersist {
    static constexpr IID iid = plat::MakeGuid("00000109-0000-0000-C000-000000000046");
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* pStm) = 0;
    virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;

protected:
    ~IPersistStream() = default;
};

// Derives from IPersist and not from IPersistStream, so a pointer to one can't stand in for the
// other and callers query for each. A new object gets either InitNew or Load, not both.
struct IPersistStreamInit : IPersist {
    static constexpr IID iid = plat::MakeGuid("7FD52380-4E07-101B-AE2D-08002B2EC713");
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* pStm) = 0;
    virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) = 0;
    virtual HRESULT InitNew() = 0;

protected:
    ~IPersistStreamInit() = default;
};
inline constexpr const IID& IID_IPersist = IPersist::iid;
inline constexpr const IID& IID_IPersistStream = IPersistStream::iid;
inline constexpr const IID& IID_IPersistStreamInit = IPersistStreamInit::iid;

// Lends interfaces between threads by cookie. The table holds its own reference from registration
// until RevokeInterfaceFromGlobal, so a forgotten cookie keeps the object alive; each successful
// GetInterfaceFromGlobal hands out a further reference that the caller releases.
struct IGlobalInterfaceTable : IUnknown {
    static constexpr IID iid = plat::MakeGuid("00000146-0000-0000-C000-000000000046");
    virtual HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) = 0;
    virtual HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) = 0;
    virtual HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) = 0;

protected:
    ~IGlobalInterfaceTable() = default;
};
inline constexpr const IID& IID_IGlobalInterfaceTable = IGlobalInterfaceTable::iid;
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = plat::MakeGuid("00000323-0000-0000-C000-000000000046");
