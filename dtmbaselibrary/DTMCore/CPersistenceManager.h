// The DTM's data set as the frame application stores it, and the data-set lock held with the frame.
//
// The data set is kept as a ready byte image: Publish rebuilds it from the DTM's live state (device
// type, data-set state, modified-in-device flag, repository, registered sections) when something
// changed, WriteToStream (the frame's Save) only copies it out, ReadFromStream (the frame's Load)
// applies a stored data set and keeps the consumed bytes as the new image. Streams of versions 0 to
// 4 are read; the image is always rebuilt as version 4.
//
// The data-set lock is counted: the first AcquireLock takes the frame's lock, the last ReleaseLock
// gives it back, unless the image holds unsaved changes: then the frame is asked to save and keeps
// its lock until that save has happened (or the next AcquireLock takes the lock over).
//
// Locks: the data-set lock guard (re-entrant per COM logical thread) is taken before the manager
// lock (re-entrant per thread), never the other way round. The guard stays held while the frame is
// asked to save, so that the frame's nested Save on the same logical thread can give the lock back
// while a caller of another logical thread waits.
#pragma once
#include <string_view>
#include <vector>
#include "DTMCore/CRepository.h"
#include "DTMCore/CStorageHeader.h"
#include "DTMCore/IDTMBaseCallback.h"
#include "Threading/CCriticalSection.h"
#include "Threading/CLogicalThreadLock.h"
#include "comdef.h"

class IContainerServices;
class IDTMNotification;
class IDTMStatus;
class IInternalPersistenceAdapter;
class IPersistence;

class CPersistenceManager {
public:
    // The image starts empty and dirty; 534 "Failed to create a COM object" (text "IStream") when
    // its memory stream cannot be made.
    CPersistenceManager();
    // A lock still held is logged ("Missing UnlockDataSet!") and not given back to the frame.
    virtual ~CPersistenceManager();
    CPersistenceManager(const CPersistenceManager&) = delete;
    CPersistenceManager& operator=(const CPersistenceManager&) = delete;

    // None is owned. Must come before every other operation but the flag and size readers; until
    // then those operations throw 528 "Class is not initialized".
    void SetInterfaces(IDTMStatus* status, IDTMNotification* notification, IContainerServices* containerServices,
                       IDTMBaseCallback* callback, IInternalPersistenceAdapter* adapter);
    // Sections are stored in the order they are added; a section stays registered for the
    // manager's lifetime. A null section throws 551 "Invalid function argument".
    void AddSection(IPersistence* section);
    // The named values stored with the data set; used without the manager's locks.
    IRepository& GetRepository();

    // Applies a stored data set (the frame's Load). The first load into a DTM without a device type
    // initialises the device (Callback_Initialize) and leaves the data set clean; a later load
    // leaves it dirty. Every failure is thrown as a CBaseException naming this method, after the
    // end-of-import notification.
    void ReadFromStream(IStream* stream);
    // Copies the image to the stream at its position (the frame's Save); clearDirty marks it saved
    // and tells the frame the parameters changed. Executes a deferred unlock. Failures as above.
    void WriteToStream(IStream* stream, bool clearDirty);

    bool IsDirty();
    // The exact byte count of the image.
    ULONG GetSize();
    ULONG GetStreamSize() { return GetSize(); }
    void SetDirty();
    void ClearDirty();
    // Whether the device type or the status flags, the repository or any section changed since
    // the image was last built or loaded.
    bool IsModified();

    // Rebuilds the image when something was modified, or always with force. With requireLock only
    // while this manager holds the data-set lock (else logged, nothing done), and then the frame is
    // asked to save whenever the image holds unsaved changes. A rebuild that fails leaves the image
    // and the modified flags as they were.
    void Publish(bool requireLock, bool force);

    // False when the frame refuses its lock; the caller must not publish then.
    bool AcquireLock();
    void ReleaseLock();
    // A lock counted here, and the frame has not announced a lock of its own.
    bool HasLock();
    // The frame's own lock announcements (IFdtEvents::OnLockDataSet / OnUnlockDataSet).
    void SetLockedElsewhere(bool locked);
    void SetLockedByFrame(bool locked) { SetLockedElsewhere(locked); }

private:
    void HandleReadStream(IStream* stream);
    // Under the manager lock.
    void RebuildImage();
    // Under the data-set lock guard.
    bool ExecuteLock();
    void ExecuteUnlock();
    // Tells the device about a transfer; its failures are logged under `method` and go no further.
    void FireDataSetTransfer(DataSetTransferEvent event, std::u16string_view method);
    void RequireInterfaces(std::u16string_view method) const;

    CStorageHeader m_header;
    bool m_lockedElsewhere = false;
    std::vector<IPersistence*> m_sections;
    ULONG m_lockCount = 0;
    bool m_dirty = true;
    IDTMStatus* m_status = nullptr;
    IDTMNotification* m_notification = nullptr;
    IContainerServices* m_containerServices = nullptr;
    IDTMBaseCallback* m_callback = nullptr;
    IInternalPersistenceAdapter* m_adapter = nullptr;
    CRepository m_repository;
    Threading::CCriticalSection m_lock;
    bool m_unlockDeferred = false;
    Threading::CLogicalThreadLock m_dataSetLock;
    ULONG m_cachedSize = 0;
    // The image: its first m_cachedSize bytes. Replaced whole by a rebuild or a load, so that one
    // that fails half-way never leaves a mixed image to be saved.
    IStreamPtr m_cache;
};
