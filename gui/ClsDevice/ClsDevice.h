// The user interface's model of the master's port and the IO-Link device on it. Every page
// reaches the device through it: identification, cycle times, process data, the communication
// modes, ISDU parameters, data storage, process-data logging and the list of the last 100 events.
// Each operation becomes one or more text commands on the DTM object it holds; what the pages ask
// often is cached until the connection state changes.
//
// Errors raised inside an operation (a failed DTM call, a reply that does not convert, a subscript
// outside its range) end it and reach the caller as plat::ui::UiError. Operations answering a
// "code" answer 0 for success or the error number of the DTM's reply.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include "ClsEvent/ClsEvent.h"
#include "ClsGUI/ClsGUI.h"
#include "IOLinkComm/IOLinkComm.h"
#include "TSIOConfig/TSIOConfig.h"
#include "privateinterfaces.h"

namespace orvandi {

class ClsDevice {
public:
    static constexpr int kMaxEvents = 100;

    ClsDevice();
    ClsDevice(const ClsDevice&) = delete;
    ClsDevice& operator=(const ClsDevice&) = delete;

    // The state that the binding object last set.
    eState SensorState = OFFLINE;
    // Events in the list, 0 to 100.
    std::int16_t EventCount = 0;
    // The last input process data (32 zeros at first; after an exchange as long as the device
    // sent, or no value when it sent none).
    ByteList ProcessInputs;
    // The outputs to send, or the output image last read.
    ByteList ProcessOutputs;
    // The port status of the last process-data exchange.
    std::int16_t ActualStatus = 0;
    // SIO input and output bits: bit 0 channel 1, bit 1 channel 2.
    std::int16_t ProcessSIOIn = 0;
    std::int16_t ProcessSIOOut = 0;
    // The master holds data-storage content, as its data-storage events report.
    bool m_DSLoaded = false;
    // The data-storage log that the data-storage page shows, and whether it changed since the
    // page took it.
    std::u16string DataStorageLog;
    bool bDSLogChanged = false;

    // Binding and states.
    void SetDtm(IPrivateActiveXCommunication* dtm);
    void SetGui(const std::shared_ptr<ClsGUI>& g);
    // A state without a device drops the cached identification and, except SIO, zeroes the inputs.
    void SetSensorState(eState newSensorstate);
    void DSState(eState state);
    // The unit behind the master's COM name is another one: nothing known of the earlier unit
    // stays (identification, SIO channels and levels, inputs, data-storage content, its events as
    // the newest), and Unit() counts on. With `sameUnit` the master only came back after it went:
    // the SIO channels are read again, keeping what they were told here where the unit agrees.
    void ForgetUnit(bool sameUnit);
    // Marks where the events and the data-storage log of the unit now in use begin: `text` names
    // it, as a row of the event list (numbered 0, no event) and a line of the log.
    void MarkUnit(const std::u16string& text);
    // The number of the unit the model holds state of; a page that shows what a unit answered
    // keeps this number with it and drops the answer once the number changes.
    std::uint64_t Unit() const { return m_Unit; }
    // Reads from the unit the modes of the SIO channels not yet read since the unit came; true
    // when a channel's state changed. A read the unit refused is not repeated for it; one
    // that did not reach it is.
    bool ReadSIOModes();
    // The newest event in the list came from the unit in use.
    bool NewestEventIsOfThisUnit() const { return EventCount > 0 && !m_NewestEventOfEarlierUnit; }

    // Identification from the port's mode record, read once per state.
    BYTE ActualCycleTime(bool bReRead);
    double MinCycleTime();
    std::u16string MSeqCapabilities();
    std::u16string Revision();
    // Process-data lengths: true with the length in bytes, false with the length in bits.
    bool InLength(std::int16_t& Length);
    bool OutLength(std::int16_t& Length);
    bool SIOSupport();
    std::u16string VendorID(bool optHex);
    std::u16string DeviceID(bool optHex);
    std::u16string CurrentBaudrate();
    std::int16_t ByteInputLength();
    std::int16_t ByteOutputLength();

    // Identification read by ISDU, cached per state; "not supported" after a failed read.
    std::u16string VendorName();
    std::u16string DeviceName();
    std::u16string FunctionName();
    // Not cached; a failed read shows the error number and its text.
    std::u16string ProductID();

    // Parameters: the code, or -1 without a DTM or in a state without a device (data untouched).
    std::int32_t ReadParameter(std::int16_t index, std::int16_t Subindex, ByteList& data);
    std::int32_t WriteParameter(std::int16_t index, std::int16_t Subindex, const ByteList& data);

    // Process data.
    std::int32_t ExchangeProcessImage();
    std::int32_t ReadProcessImage();
    std::int32_t ReadProcessOutputs();
    // Takes the elements of `v` into ProcessOutputs where ProcessOutputs has room; nothing is sent.
    void SetOutputs(std::span<const std::int32_t> v);
    void SetOutputs(std::span<const BYTE> v);
    // Sends ProcessSIOOut and takes the input bits; the output bits the master took are then
    // SIOOutHeld, which a refused exchange leaves as they were.
    std::int32_t ExchangeProcessImageSIO();
    std::int16_t SIOOutHeld() const { return m_SIOOutHeld; }

    // Modes.
    std::int32_t SetModeIOLink(std::int16_t cycle, bool StayInPreoperate);
    std::int32_t SetOperate();
    std::int32_t SetOutputsValid(bool valid);
    std::int32_t SetFallback();
    // The target cycle time in ms; setting it hands its cycle-time code to the DTM for the next
    // connect.
    double TargetCycleTimer() const { return m_TargetCycleTime; }
    void TargetCycleTimer(double ms);

    // SIO channels 0 and 1; another channel raises the subscript error.
    TSIOConfig SIOState(std::int16_t port) const;
    void SetSIO(std::int16_t port, std::int16_t val);
    std::int16_t GetSIO(std::int16_t port) const;
    // Both answer the DTM's answer to the mode sent: 0 or its error number; 0 when nothing is sent.
    // The channel takes the mode or circuit only when the master did: a refusal, or a call that
    // fails on its way, leaves the channel as the master holds it.
    std::int32_t SetCircuitSIO(std::int16_t port, std::int16_t Mode);
    std::int32_t SetModeSIO(std::int16_t port, std::int16_t Mode);

    // Data storage and logging. File names may hold any character: they travel in the form both
    // sides read alike (TextCommandFileName.h), blanks as "#".
    std::int32_t DSConfigure(std::int16_t config);
    std::int32_t DSCommand(std::int16_t command);
    // The DTM's answer: 0 once the file is written or its content handed to the master, else the
    // DTM's or the master's error number. What the master then does with the content shows in
    // DataStorageLog through the data-storage events.
    std::int32_t DSStore(std::u16string_view fn);
    std::int32_t DSLoad(std::u16string_view fn);
    // The interval the master uses, or the failure as a number of 0 or less.
    std::int32_t StartDataLogging(std::u16string_view fn, std::int32_t ms);
    std::int32_t StopDataLogging();
    // The stop of a closing control, which never waits for the master (IOLinkComm::CloseLogging).
    std::int32_t StopDataLoggingAtClose();
    // The number of the log that runs now, 0 when none does, -1 when it cannot be told.
    std::int32_t RunningDataLog();

    // Events: takes at most one event from the DTM into the list; true when one was stored.
    bool UpdateEvents();
    // The event in slot 1 to 100 (another index raises the subscript error); an empty slot gets a
    // new event.
    std::shared_ptr<ClsEvent> GetEvent(std::int16_t index);
    void ClearEvents();
    // Events stored since the model was made. It never goes back, not even when the list is
    // cleared and its numbers start again at 1, so it tells one stored event from another: slot
    // EventCount holds event StoredEvents(), slot 1 event StoredEvents() - EventCount + 1.
    std::int64_t StoredEvents() const { return m_StoredEvents; }

    // The trace of the identification reads.
    void Traceon();
    void Traceoff();
    std::u16string ReadTrace(bool StopTrace);

private:
    bool CheckInfo(bool bReRead);
    void AddTrace(std::u16string_view text);
    BYTE PageByte(std::size_t k) const { return m_ModeRecord[IOLinkComm::kDirectParameters + k]; }
    bool ProcessDataLength(std::size_t pageByte, std::int16_t& Length);
    std::u16string CachedName(std::int16_t index, std::u16string& name, bool& read);
    std::shared_ptr<ClsGUI> Gui() const;
    void HandleDataStorageEvent(std::int32_t code);
    TSIOConfig& Channel(std::int16_t port);
    const TSIOConfig& Channel(std::int16_t port) const;

    IPrivateActiveXCommunicationPtr m_Dtm;
    std::weak_ptr<ClsGUI> m_Gui;
    ModeRecord m_ModeRecord{};
    bool m_InfoValid = false;
    std::u16string m_VendorName;
    std::u16string m_DeviceName;
    std::u16string m_FunctionName;
    bool m_VendorNameRead = false;
    bool m_DeviceNameRead = false;
    bool m_FunctionNameRead = false;
    double m_TargetCycleTime = 0;
    bool m_TraceOn = false;
    std::u16string m_TraceText;
    std::array<std::shared_ptr<ClsEvent>, kMaxEvents> m_Events; // slot n at n - 1
    std::int32_t m_NextEventNr = 1;
    std::int64_t m_StoredEvents = 0;
    std::array<TSIOConfig, 2> m_SIOConfig{};
    std::array<bool, 2> m_SIORead{};
    std::int16_t m_SIOOutHeld = 0;
    std::uint64_t m_Unit = 0;
    // Drops the oldest stored event when the store is full.
    void MakeRoomForAnEvent();
    // The next slot of the event store, room made.
    ClsEvent& NewStoredEvent();
    bool m_NewestEventOfEarlierUnit = false;
};

} // namespace orvandi
