// The binding object of the user interface: the main control binds it to the DTM object that the
// frame hands over and passes it to every page. Through it the pages reach the DTM (item requests
// over the DTM's private interface), the device model and the translated texts; it keeps the
// interface's view of the connection, renewed on every page tick.
//
// Create it with Create(): the device model that it owns holds it without keeping it alive.
// Failing DTM calls raise plat::ui::UiError with the call's HRESULT as the number.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "TextCollection/TextCollection.h"
#include "fdt.h"
#include "guid.h"
#include "privateinterfaces.h"

namespace orvandi {

class ClsDevice;

// The interface's connection states.
enum eState : std::int32_t {
    UNKNOWN = 0,
    OFFLINE = 1,
    LOST = 2,
    FOUND = 3,
    SIO = 4,
    RESETTED = 5,
    WRONG = 6,
    PREOP = 7,
};

// The DTM functions that the main control shows.
enum eFUNCID : std::int32_t {
    FUNCID_CONFIGURE = 1,
    FUNCID_EXPERT = 2,
    FUNCID_ABOUT = 3,
};

// A master as the work asked for on it knows it: the COM name the DTM stores for it ("USBDevice"),
// the master name that discovery derives from its USB identity ("USB2" and five digits) and the
// serial number of that unit ("USBSerialNumber"). Two masters of one model share their master
// name (a master of the line is named by its product id); the serial number tells the units
// apart. An empty master name or serial number is not known.
struct MasterIdentity {
    std::u16string comName;
    std::u16string masterName;
    std::u16string serialNumber;
};

class ClsGUI : public std::enable_shared_from_this<ClsGUI> {
public:
    static constexpr CLSID ClassId = plat::MakeGuid("C8F45500-8F4A-4A25-B5C7-4B67352F5487");
    static constexpr IID DispatchId = plat::MakeGuid("DF55328F-886D-4DCE-9700-4FF3C705E6EA");
    // The event code of the master's "wrong device" event.
    static constexpr std::int32_t kWrongSensorEvent = 26;

    static std::shared_ptr<ClsGUI> Create();
    ClsGUI(const ClsGUI&) = delete;
    ClsGUI& operator=(const ClsGUI&) = delete;

    eFUNCID ActualFunctionID{};
    // The chosen USB master as the DTM stores it under "USBDevice".
    std::u16string ActualDeviceIdentifier;
    IDtmPtr myDTM;
    eState IsOnline = OFFLINE;
    // A device DTM holds a connection through the DTM's channel.
    bool IsDTMConnected = false;
    // The DTM's master does not answer (IsOnline is OFFLINE then): the status bar and the
    // general page say so in place of "disconnected".
    bool MasterSilent = false;
    // Shows, while a page's request waits for the master, that the master sent nothing for the
    // DTM's patience (true) or sends again (false): the main control's status bar. Empty without one.
    std::function<void(bool silent)> ShowMasterSilenceInWait;
    // The language identifier last read from the DTM.
    std::int16_t Language = 0;
    // A connect is still owed to the DTM after a first one failed.
    bool ConnectNextTime = false;
    std::shared_ptr<ClsDevice> m_Device;
    std::u16string ProductConnected;
    // Every translated text, under text key + "_" + language code.
    TextCollection Translations;
    // Told every key that GetUILabel looks up, so that a check can see which texts the pages ask for.
    std::function<void(std::u16string_view key)> LookupObserver;

    // The IO-Link bus category.
    std::u16string ProtocolID() const;
    // Binds the DTM (none unbinds) and takes its build date and version as the texts "Date" and
    // "Version". A DTM without the private interface raises the type-mismatch error, a date that
    // does not read as numbers the conversion error.
    void SetDtm(IDtm* dtm);
    // Hands a different identifier to the DTM ("USBDevice") and keeps it; an equal one sends nothing.
    void SetActualDeviceIdentifier(std::u16string_view newIdentifier);
    // Asks the DTM for its connection state and its master and updates IsOnline, IsDTMConnected,
    // ActualDeviceIdentifier and the device model; retries an owed connect while the port is reset.
    // While a port answers it also learns the master name of the master in use.
    void CheckOnlineState();
    // The master in use as this binding last saw it: the DTM's COM name, and the master name last
    // seen answering under it (kept while the master is away, so that work asked for then is still
    // known to be for it).
    MasterIdentity ActualMaster() const;
    // The last state poll learned the unit from the DTM itself: false while the DTM holds no unit
    // open (the identity is then the one seen before, and the state may be one the DTM only
    // waits for: work must not run on it).
    bool UnitTold() const { return m_UnitTold; }
    // The DTM's master now, asked afresh: for work that waited outside the ticks (a file dialog).
    MasterIdentity ReadActualMaster();
    // Work asked for on `asked` may run on `now`: the same COM name, and the same master name and
    // serial number where both are known.
    static bool SameMaster(const MasterIdentity& asked, const MasterIdentity& now);
    // The whole sentence that tells the user why work asked for on `asked` was not carried out,
    // in the current language.
    std::u16string MasterChangedText(const MasterIdentity& asked) const;
    // The sentence that marks the unit now in use where the pages show a record of the earlier
    // one (the event list, the data-storage log), in the current language.
    std::u16string UnitInUseText(const MasterIdentity& now) const;
    // The DTM's reply as text; "" when no DTM is bound.
    std::u16string GetItem(std::u16string_view theName);
    // A line in the DTM's log; nothing when no DTM is bound.
    void LogEvent(std::u16string_view s);
    // What the frame is to show in its log, through the DTM (for what a closing control could not
    // do: nobody is there to read a box); nothing when no DTM is bound.
    void TellFrame(std::u16string_view s);
    // Reads the DTM's language into Language and answers it. A reply that is no 16-bit decimal
    // number (as when no DTM is bound) keeps the language known before.
    std::int16_t GetLanguage();
    // The text of `key` in language `lang` (-1: Language); the English text when that language or
    // its text is missing, "Unknown" when there is none either. Never fails.
    std::u16string GetUILabel(std::u16string_view key, std::int32_t lang = -1) const;
    // Adds the texts of one translation file (UTF-16); with bLanguages also takes its languages.
    // Texts already held stay. Errors before the file's first text was taken are raised.
    void ReadSingleTranslationFile(std::u16string_view filename, bool bLanguages);
    // Reads "DTMTranslation.xml" and then "DTMTranslation1.xml", "DTMTranslation2.xml", ... from
    // the library directory, up to the first number without a file.
    void InitializeTexts();
    // Adds the German and English text of `key` where that key has no text yet.
    void SetUILabel(std::u16string_view key, std::u16string_view textGerman, std::u16string_view textEnglish);

private:
    struct LanguageEntry {
        std::int16_t id = 0;
        std::u16string lang;
    };

    ClsGUI();
    // The bound DTM's private interface; null when no DTM is bound.
    IPrivateActiveXCommunicationPtr Communication() const;
    std::optional<eState> StateOfText(std::u16string_view stateText) const;
    // Learns from "GetProduct" the master name of the master the DTM has under its COM name, and
    // from "USBSerialNumber" which unit it is.
    void LearnMasterName();
    // Tells the device model when the unit in use is another than the one it holds state of, or
    // came back after `before`, a state without a master.
    void NoteUnit(eState before);

    std::vector<LanguageEntry> m_Languages;
    // The master last seen answering, by its COM name and master name.
    MasterIdentity m_SeenMaster;
    // "COM5 (USB200201, serial number 00012345)", as much of it as is known.
    std::u16string MasterText(const MasterIdentity& master) const;
    bool m_UnitTold = false;
    // The unit the device model holds state of.
    MasterIdentity m_ModelUnit;
};

} // namespace orvandi
