/*
 * Moves the DTM's data set between its live parts, a cached byte image and the frame's streams,
 * and counts the data-set lock taken from the frame. Publishing serializes the device type, flags,
 * repository and sections into a new image; saving copies that image out; loading applies a stream
 * to the same parts and then caches its bytes. The dirty flag says that the image awaits saving,
 * while the modified flags say that live data has moved ahead of the image. Releasing the last
 * lock over a dirty image defers the unlock, which the next successful save then carries out.
 */
#include "DTMCore/CPersistenceManager.h"
#include "DTMCore/CStreamWrapper.h"
#include "DTMCore/CopyStreamBytes.h"
#include "DTMCore/IContainerServices.h"
#include "DTMCore/IDTMNotification.h"
#include "DTMCore/IDTMStatus.h"
#include "DTMCore/IInternalPersistenceAdapter.h"
#include "Documents/CDeviceType.h"
#include "Exceptions/HandlerLadder.h"
#include "Logging/CLogger.h"
#include "Threading/CAutoLock.h"
#include "Threading/CScopedLock.h"
#include "Utilities/CStringUtilities.h"
#include "Utilities/IPersistence.h"

namespace {

constexpr WORD kOperationRejected = 525;
constexpr WORD kDataSetCannotBeUnlocked = 562;
constexpr WORD kDeviceTypeNotSupported = 575;

// Versions of the stored stream from which on a field is present.
constexpr DWORD kFirstVersionWithDataSetState = 2;
// By these limits a version 3 stream has the data-set state and the modified-in-device flag but no
// repository.
constexpr DWORD kFirstVersionWithModifiedInDevice = 3;
constexpr DWORD kFirstVersionWithRepository = 4;

} // namespace

CPersistenceManager::CPersistenceManager() : m_cache(CStreamWrapper::CreateMemoryStream()) {}

CPersistenceManager::~CPersistenceManager()
{
    // No other thread may use the manager any more, so the count is read without the guard; the
    // line carries no tag because the DTM that would answer it is being torn down.
    if (m_lockCount >= 1)
        CLogger::Instance().Log(LogLevels::Error, u"", FormatSourceLocation(u"CPersistenceManager::~CPersistenceManager"),
                                u"Missing UnlockDataSet!", u"");
}

void CPersistenceManager::SetInterfaces(IDTMStatus* status, IDTMNotification* notification,
                                        IContainerServices* containerServices, IDTMBaseCallback* callback,
                                        IInternalPersistenceAdapter* adapter)
{
    m_status = status;
    m_notification = notification;
    m_containerServices = containerServices;
    m_callback = callback;
    m_adapter = adapter;
}

void CPersistenceManager::RequireInterfaces(std::u16string_view method) const
{
    if (m_status == nullptr || m_notification == nullptr || m_containerServices == nullptr || m_callback == nullptr ||
        m_adapter == nullptr)
        throw CBaseException(FormatSourceLocation(method), ErrorCode::ClassNotInitialized, u"");
}

void CPersistenceManager::AddSection(IPersistence* section)
{
    if (section == nullptr)
        throw CBaseException(FormatSourceLocation(u"CPersistenceManager::AddSection"), ErrorCode::InvalidArgument, u"");
    CAutoLock lock(m_lock);
    m_sections.push_back(section);
}

IRepository& CPersistenceManager::GetRepository() { return m_repository; }

bool CPersistenceManager::IsDirty()
{
    CAutoLock lock(m_lock);
    return m_dirty;
}

ULONG CPersistenceManager::GetSize()
{
    CAutoLock lock(m_lock);
    return m_cachedSize;
}

void CPersistenceManager::SetDirty()
{
    CAutoLock lock(m_lock);
    m_dirty = true;
}

void CPersistenceManager::ClearDirty()
{
    CAutoLock lock(m_lock);
    m_dirty = false;
}

bool CPersistenceManager::IsModified()
{
    RequireInterfaces(u"CPersistenceManager::IsModified");
    CAutoLock lock(m_lock);
    // The manager lock is already held when Publish calls this, which works because that lock is
    // re-entrant per thread.
    if (m_adapter->IsModified() || m_repository.IsModified()) return true;
    for (IPersistence* section : m_sections)
        if (section->IsModified()) return true;
    return false;
}

void CPersistenceManager::FireDataSetTransfer(DataSetTransferEvent event, std::u16string_view method)
{
    // ReadFromStream and WriteToStream send their end event even after RequireInterfaces has
    // failed, so a missing callback has to be tolerated here.
    if (m_callback == nullptr) return;
    try {
        m_callback->Callback_OnDataSetTransfer(event);
    } catch (...) {
        LogCaughtException(u"", FormatSourceLocation(method));
    }
}

void CPersistenceManager::ReadFromStream(IStream* stream)
{
    // The failure is held back so that the device gets the end event in either case, and is thrown
    // only afterwards.
    const CBaseException failure =
        GuardCatch(FormatSourceLocation(u"CPersistenceManager::ReadFromStream"), [&] { HandleReadStream(stream); });
    FireDataSetTransfer(DataSetTransfer_ImportEnded, u"CPersistenceManager::FireOnEndImportingDataSet");
    if (failure.GetFlag()) throw failure;
}

void CPersistenceManager::HandleReadStream(IStream* stream)
{
    RequireInterfaces(u"CPersistenceManager::HandleReadStream");
    CStreamWrapper reader(stream);
    reader.FindInitialReadPosition();
    // Marks where the data set begins, as the stream may hold other data before it; the size and
    // the copy at the end both count from here.
    const ULONG start = reader.StoreSeekPointer();

    // A header of its own: a concurrent rebuild writes the member's.
    CStorageHeader header;
    header.Read(stream);
    const DWORD version = header.GetVersion();

    CDeviceType loaded;
    loaded.ReadFromXML(CStringUtilities::ReadFromStream(stream));
    // Checked before anything is applied, so a rejected device type leaves the DTM, the dirty flag
    // and the image as they were.
    if (!m_callback->Callback_VerifyDeviceType(loaded))
        throw CBaseException(FormatSourceLocation(u"CPersistenceManager::HandleReadStream"), kDeviceTypeNotSupported,
                             u"");
    // An empty device type means a first load, which also initializes the device and is refused in
    // state Zombie. With a device type present, the loaded data replaces live data and counts as
    // unsaved.
    if (m_adapter->IsDeviceTypeEmpty()) {
        if (m_status->GetState() == DTMState_Zombie)
            throw CBaseException(FormatSourceLocation(u"CPersistenceManager::HandleReadStream"), kOperationRejected,
                                 u"Reload in state Zombie not allowed!");
        m_callback->Callback_Initialize(loaded);
        ClearDirty();
    } else {
        SetDirty();
    }
    FireDataSetTransfer(DataSetTransfer_ImportBegins, u"CPersistenceManager::FireOnBeginImportDataSet");

    // Taken only after the device callbacks, and held until the new image is in place, so that a
    // concurrent Publish or save cannot see half-applied data.
    CAutoLock lock(m_lock);
    m_adapter->AdoptDeviceType(loaded);
    // The reads have to follow the order in which RebuildImage writes: state, modified flag,
    // repository, sections. A field skipped for an old version leaves the current value alone.
    if (version >= kFirstVersionWithDataSetState) m_adapter->SetDataSetState(reader.ReadDWORD());
    if (version >= kFirstVersionWithModifiedInDevice) m_adapter->SetIsModifiedInDevice(reader.ReadDWORD() != 0);
    if (version >= kFirstVersionWithRepository) m_repository.Load(reader);
    m_adapter->ClearModified();
    // A stream without a header carries every registered section; one with a header carries as
    // many as it counts, of which those beyond the registered ones are dropped.
    DWORD sectionsRead = 0;
    for (IPersistence* section : m_sections) {
        // With three sections registered and a count of 2, the third is left untouched; with
        // version 0 all three are read.
        if (version != 0 && sectionsRead >= header.GetSectionCount()) break;
        section->ReadFromXML(CStringUtilities::ReadFromStream(stream));
        section->ClearModified();
        ++sectionsRead;
    }

    // If the data ends at 1000 and began at 200, the image gets 800 bytes, copied after going back
    // to the stored position.
    const ULONG size = reader.GetDataSizeInBytes() - start;
    reader.RestoreSeekPointer();
    IStreamPtr image = CStreamWrapper::CreateMemoryStream();
    const ULONG written = CopyStreamBytes(stream, image, size);
    m_cache = image;
    m_cachedSize = written;
}

void CPersistenceManager::WriteToStream(IStream* stream, bool clearDirty)
{
    // Read before the copy clears the flag; otherwise the parameter-changed signal below would
    // never be sent.
    const bool wasDirty = IsDirty();
    const CBaseException failure = GuardCatch(FormatSourceLocation(u"CPersistenceManager::WriteToStream"), [&] {
        RequireInterfaces(u"CPersistenceManager::WriteToStream");
        FireDataSetTransfer(DataSetTransfer_ExportBegins, u"CPersistenceManager::FireOnBeginExportingDataSet");
        {
            CAutoLock lock(m_lock);
            CStreamWrapper(m_cache).ResetSeekPointer();
            // A copy that throws skips the rest: the image stays dirty and a deferred unlock stays
            // pending for the next save.
            CopyStreamBytes(m_cache, stream, m_cachedSize);
            if (clearDirty) m_dirty = false;
        }
        if (wasDirty && clearDirty) m_notification->SignalParameterChanged();
        // The manager lock has been released by now, because the data-set guard must not be
        // requested while it is held.
        Threading::CScopedLock guard(&m_dataSetLock);
        if (m_unlockDeferred) ExecuteUnlock();
    });
    FireDataSetTransfer(DataSetTransfer_ExportEnded, u"CPersistenceManager::FireOnEndExportingDataSet");
    if (failure.GetFlag()) throw failure;
}

void CPersistenceManager::Publish(bool requireLock, bool force)
{
    RequireInterfaces(u"CPersistenceManager::Publish");
    if (requireLock && !HasLock()) {
        CLogger::Instance().Log(LogLevels::Error, m_status->GetTag(), FormatSourceLocation(u"CPersistenceManager::Publish()"),
                                u"Publish was called without having a lock!", u"");
        return;
    }
    bool unsaved = false;
    {
        CAutoLock lock(m_lock);
        if (IsModified() || force) RebuildImage();
        // The flag may also stem from an earlier image that was never saved, so a call that
        // rebuilds nothing can still ask for a save.
        unsaved = m_dirty;
    }
    // Sent outside the manager lock, since a save made from within this call needs the data-set
    // guard first.
    if (unsaved && requireLock) m_notification->SignalSaveRequest();
}

void CPersistenceManager::RebuildImage()
{
    IStreamPtr image = CStreamWrapper::CreateMemoryStream();
    CStreamWrapper writer(image);
    // Tells HandleReadStream how many sections to read back. The header is a shared member, one
    // reason why the manager lock is needed here.
    m_header.SetSectionCount(static_cast<DWORD>(m_sections.size()));
    m_header.Write(image);
    writer.WriteString(m_adapter->GetDeviceTypeXML());
    writer.WriteDWORD(m_adapter->GetDataSetState());
    writer.WriteDWORD(m_adapter->IsModifiedInDevice() ? 1 : 0);
    m_repository.Save(writer);
    for (IPersistence* section : m_sections) writer.WriteString(section->WriteToXML());
    const ULONG size = writer.GetDataSizeInBytes();

    // Only a complete image counts the changes as published; after a failure above they are
    // still pending and the previous image stays the one the frame saves.
    m_cache = image;
    m_cachedSize = size;
    m_dirty = true;
    m_adapter->ClearModified();
    m_repository.ClearModified();
    for (IPersistence* section : m_sections) section->ClearModified();
}

bool CPersistenceManager::AcquireLock()
{
    RequireInterfaces(u"CPersistenceManager::AcquireLock");
    Threading::CScopedLock guard(&m_dataSetLock);
    if (m_unlockDeferred) {
        // The frame's lock is still held for the save it was asked for: take it over.
        m_unlockDeferred = false;
        // The count is still 1 from the deferred release, so it is not raised; one ReleaseLock
        // matches this call.
        return true;
    }
    if (m_lockCount >= 1) {
        ++m_lockCount;
        return true;
    }
    return ExecuteLock();
}

void CPersistenceManager::ReleaseLock()
{
    RequireInterfaces(u"CPersistenceManager::ReleaseLock");
    Threading::CScopedLock guard(&m_dataSetLock);
    // After two acquires the count is 2: the first release lowers it to 1 and the second goes on
    // to the frame. A release without a lock is ignored.
    if (m_lockCount == 0) return;
    if (m_lockCount > 1) {
        --m_lockCount;
        return;
    }
    if (IsDirty()) {
        // The frame keeps its lock until it has saved; its Save gives the lock back.
        m_unlockDeferred = true;
        // The flag has to be set before this call, as the frame may save from inside it and
        // WriteToStream then unlocks at once.
        m_notification->SignalSaveRequest();
        return;
    }
    ExecuteUnlock();
}

bool CPersistenceManager::ExecuteLock()
{
    const bool locked = m_containerServices->LockDataSet();
    // A refused lock is not counted and needs no release.
    if (locked) ++m_lockCount;
    return locked;
}

void CPersistenceManager::ExecuteUnlock()
{
    const bool unlocked = m_containerServices->UnlockDataSet();
    // A refused unlock still counts as given back: holding on would block every later lock.
    if (m_lockCount > 0) --m_lockCount;
    m_unlockDeferred = false;
    if (!unlocked) {
        const CBaseException error(FormatSourceLocation(u"CPersistenceManager::ExecuteUnlock()"),
                                   kDataSetCannotBeUnlocked, u"");
        m_notification->SignalError(error.GetMessage());
    }
}

bool CPersistenceManager::HasLock()
{
    Threading::CScopedLock guard(&m_dataSetLock);
    // While the frame announces a lock of its own this is false even with a count of 1, and
    // Publish with requireLock does nothing.
    return m_lockCount >= 1 && !m_lockedElsewhere;
}

void CPersistenceManager::SetLockedElsewhere(bool locked)
{
    Threading::CScopedLock guard(&m_dataSetLock);
    m_lockedElsewhere = locked;
}
