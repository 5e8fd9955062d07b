#include "ClsGUI/ClsGUI.h"
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include "ClsDevice/ClsDevice.h"
#include "IOLinkComm/IOLinkComm.h"
#include "LibraryDirectory/LibraryDirectory.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "SimpleDOMParser/SimpleDOMParser.h"
#include "Tools/Tools.h"
#include "uierror.h"
#include "wtext.h"

namespace orvandi {
namespace {

using plat::ui::UiError;

using Tools::DecimalText;

// Decimal digits padded with zeros on the left to `width`.
std::u16string Padded(std::int32_t value, std::size_t width)
{
    std::u16string digits = DecimalText(value);
    if (value >= 0 && digits.size() < width) digits.insert(0, width - digits.size(), u'0');
    return digits;
}

// The runtime's conversion of a text to a number: the conversion error for a text that is none.
std::int32_t Number(std::u16string text) { return Tools::GetNumber(text, false, false, u""); }

std::int16_t Number16(std::u16string text)
{
    const std::int32_t value = Number(std::move(text));
    if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max())
        throw UiError::Runtime(UiError::kOverflow, u"ClsGUI");
    return static_cast<std::int16_t>(value);
}

// Characters from the 1-based position `start` on, at most `length` of them.
std::u16string Mid(std::u16string_view text, std::size_t start, std::size_t length)
{
    if (start > text.size()) return {};
    return std::u16string(text.substr(start - 1, length));
}

// The whole file as UTF-16 little-endian text (a byte-order mark stays in front of it).
std::u16string ReadUtf16File(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw RuntimeErrors::Error(RuntimeErrors::kFileNotFound, u"ClsGUI.ReadSingleTranslationFile");
    std::ifstream file(path, std::ios::binary);
    std::string bytes;
    if (file) bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (!file && !file.eof())
        throw RuntimeErrors::Error(RuntimeErrors::kFileAccess, u"ClsGUI.ReadSingleTranslationFile");
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    return text;
}

std::shared_ptr<SimpleElement> RequiredChild(const SimpleElement& parent, std::u16string_view name)
{
    std::shared_ptr<SimpleElement> child = parent.ChildElements().findElement(name);
    if (!child) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"ClsGUI.ReadSingleTranslationFile");
    return child;
}

} // namespace

std::shared_ptr<ClsGUI> ClsGUI::Create()
{
    std::shared_ptr<ClsGUI> gui(new ClsGUI());
    gui->m_Device->SetGui(gui);
    return gui;
}

ClsGUI::ClsGUI() : m_Device(std::make_shared<ClsDevice>()) {}

std::u16string ClsGUI::ProtocolID() const { return u"2C4CD8B8-D509-4ECB-94A7-019F12569C8B"; }

IPrivateActiveXCommunicationPtr ClsGUI::Communication() const
{
    return RuntimeErrors::QueryAs<IPrivateActiveXCommunication>(myDTM, u"ClsGUI");
}

void ClsGUI::SetDtm(IDtm* dtm)
{
    myDTM = dtm;
    m_Device->SetDtm(Communication());
    if (dtm == nullptr) return;

    // "yyyy-mm-dd"; a day written with one digit makes the text one shorter.
    const std::u16string date = GetItem(u"DTMDate");
    const std::int32_t year = Number(Mid(date, 1, 4));
    const std::int32_t month = Number(Mid(date, 6, 2));
    const std::int32_t day = Number(Mid(date, 9, date.size() == 10 ? 2 : 1));
    SetUILabel(u"Date", Padded(day, 2) + u"." + Padded(month, 2) + u"." + Padded(year, 4),
               DecimalText(year) + u"/" + DecimalText(month) + u"/" + DecimalText(day));

    const std::u16string version = GetItem(u"DTMVersion");
    SetUILabel(u"Version", version, version);
}

void ClsGUI::SetActualDeviceIdentifier(std::u16string_view newIdentifier)
{
    if (newIdentifier == ActualDeviceIdentifier) return;
    // Kept only once the DTM has it, so that a failed hand-over is tried again next time.
    IOLinkComm::SendItem(Communication(), u"USBDevice", newIdentifier);
    ActualDeviceIdentifier = newIdentifier;
}

std::optional<eState> ClsGUI::StateOfText(std::u16string_view stateText) const
{
    const std::u16string text = plat::ToUpperW(stateText);
    // The device answers in IO-Link mode, but a device of the wrong type shows as the master's
    // event "wrong device" being the newest one.
    const auto unlessWrongDevice = [this](eState state) {
        if (!m_Device->NewestEventIsOfThisUnit()) return state;
        return m_Device->GetEvent(m_Device->EventCount)->EventCode == kWrongSensorEvent ? WRONG : state;
    };
    // A master that does not answer reaches no device: the pages wait as for one offline.
    if (text == u"OFFLINE" || text == u"SILENT") return OFFLINE;
    if (text == u"ONLINE-") return LOST;
    if (text == u"ONLINE#") return unlessWrongDevice(PREOP);
    if (text == u"ONLINE+") return unlessWrongDevice(FOUND);
    if (text == u"SIO") return SIO;
    if (text == u"RESET") return RESETTED;
    if (text == u"PREOPERATE") return PREOP;
    if (text == u"ONLINE\u00A7") return WRONG;
    return std::nullopt;
}

void ClsGUI::CheckOnlineState()
{
    if (myDTM) {
        const eState before = IsOnline;
        std::u16string rest = GetItem(u"ConnectionState");
        const std::u16string stateText = Tools::GetToken(rest, true, u",");
        if (const std::optional<eState> state = StateOfText(stateText)) IsOnline = *state;
        MasterSilent = plat::ToUpperW(stateText) == u"SILENT";
        IsDTMConnected = rest == u"TRUE";
        // The DTM keeps the one master of all its controls: another control may have switched it
        // since this binding last looked, and what a page shows and sends follows the DTM's.
        ActualDeviceIdentifier = GetItem(u"USBDevice");
        // A port answers only once the DTM has its master open: then its name costs no open.
        if (IsOnline > OFFLINE) LearnMasterName();
        else m_UnitTold = false;
        m_Device->SetSensorState(IsOnline);
        NoteUnit(before);
        if (IsOnline == RESETTED && ConnectNextTime && IOLinkComm::Connect(Communication())) ConnectNextTime = false;
    }
    // A master that does not answer for a while still holds its data-storage content when it
    // answers again; one that went (unplugged, or another in its place) does not.
    if (!MasterSilent) m_Device->DSState(IsOnline);
}

void ClsGUI::LearnMasterName()
{
    // The master the DTM opened, as the master library names it: its master name followed by the
    // COM name it was opened under, that cut to six characters.
    constexpr std::size_t kNameLength = 9;
    constexpr std::size_t kComLength = 6;
    // Until the DTM names the unit, the identity is the one seen before under this COM name.
    m_UnitTold = m_SeenMaster.comName != ActualDeviceIdentifier || m_SeenMaster.masterName.empty();
    const std::u16string product = GetItem(u"GetProduct");
    if (product.size() <= kNameLength || !product.starts_with(u"USB2")) return;
    // A master the DTM still holds while it lets go of it for another is not the one in use.
    const std::u16string com = plat::ToUpperW(ActualDeviceIdentifier.substr(0, kComLength));
    if (com.empty() || plat::ToUpperW(product.substr(kNameLength)) != com) return;
    // The master name may come from the DTM's last answer while the master is busy; the unit is
    // always the one the DTM has open now. A unit the DTM cannot tell keeps the one seen before.
    std::u16string serialNumber = GetItem(u"USBSerialNumber");
    const bool carried = serialNumber.empty() && m_SeenMaster.comName == ActualDeviceIdentifier &&
                         !m_SeenMaster.serialNumber.empty();
    if (carried) serialNumber = m_SeenMaster.serialNumber;
    m_UnitTold = !carried;
    m_SeenMaster = {ActualDeviceIdentifier, product.substr(0, kNameLength), std::move(serialNumber)};
}

void ClsGUI::NoteUnit(eState before)
{
    if (IsOnline <= OFFLINE) return;
    const MasterIdentity now = ActualMaster();
    if (m_ModelUnit.comName.empty()) {
        // The first unit: the model holds nothing of another yet.
        m_ModelUnit = now;
        return;
    }
    if (!SameMaster(m_ModelUnit, now)) {
        m_Device->ForgetUnit(false);
        m_Device->MarkUnit(UnitInUseText(now));
        m_ModelUnit = now;
        return;
    }
    if (before <= OFFLINE) m_Device->ForgetUnit(true);
    // What the unit's identity tells only now is kept with it.
    if (m_ModelUnit.masterName.empty()) m_ModelUnit.masterName = now.masterName;
    if (m_ModelUnit.serialNumber.empty()) m_ModelUnit.serialNumber = now.serialNumber;
}

MasterIdentity ClsGUI::ActualMaster() const
{
    if (m_SeenMaster.comName != ActualDeviceIdentifier) return {ActualDeviceIdentifier, {}, {}};
    return m_SeenMaster;
}

MasterIdentity ClsGUI::ReadActualMaster()
{
    if (myDTM) {
        ActualDeviceIdentifier = GetItem(u"USBDevice");
        LearnMasterName();
    }
    return ActualMaster();
}

bool ClsGUI::SameMaster(const MasterIdentity& asked, const MasterIdentity& now)
{
    if (asked.comName != now.comName) return false;
    const auto agree = [](const std::u16string& a, const std::u16string& b) { return a.empty() || b.empty() || a == b; };
    return agree(asked.masterName, now.masterName) && agree(asked.serialNumber, now.serialNumber);
}

std::u16string ClsGUI::MasterText(const MasterIdentity& master) const
{
    std::u16string text = master.comName;
    std::u16string unit = master.masterName;
    if (!master.serialNumber.empty())
        unit += (unit.empty() ? u"" : u", ") + GetUILabel(u"PAGESerialNumber", -1) + u" " + master.serialNumber;
    if (!unit.empty()) text += u" (" + unit + u")";
    return text;
}

std::u16string ClsGUI::MasterChangedText(const MasterIdentity& asked) const
{
    if (asked.comName.empty()) return GetUILabel(u"PAGENoMasterAsked", -1);
    return GetUILabel(u"PAGEMasterChanged", -1) + u" " + MasterText(asked) + u".";
}

std::u16string ClsGUI::UnitInUseText(const MasterIdentity& now) const
{
    return GetUILabel(u"PAGEUnitInUse", -1) + u" " + MasterText(now) + u".";
}

std::u16string ClsGUI::GetItem(std::u16string_view theName)
{
    const IPrivateActiveXCommunicationPtr communication = Communication();
    if (!communication) return {};
    return IOLinkComm::SendRequest(communication, theName);
}

void ClsGUI::LogEvent(std::u16string_view s)
{
    if (const IPrivateActiveXCommunicationPtr communication = Communication())
        IOLinkComm::SendItem(communication, u"LOGGER", s);
}

void ClsGUI::TellFrame(std::u16string_view s)
{
    if (const IPrivateActiveXCommunicationPtr communication = Communication())
        IOLinkComm::SendItem(communication, u"ERRORMESSAGE", s);
}

std::int16_t ClsGUI::GetLanguage()
{
    const std::u16string reply = GetItem(u"Language");
    try {
        Language = Number16(reply);
    } catch (const UiError&) {
        // Not a language identifier: the one known stays.
    }
    return Language;
}

std::u16string ClsGUI::GetUILabel(std::u16string_view key, std::int32_t lang) const
{
    if (LookupObserver) LookupObserver(key);
    const std::int32_t language = lang == -1 ? Language : lang;
    for (const LanguageEntry& entry : m_Languages) {
        if (entry.id != language) continue;
        const std::u16string lookup = std::u16string(key) + u"_" + entry.lang;
        if (Translations.Contains(lookup)) return Translations.Item(lookup);
        break;
    }
    const std::u16string english = std::u16string(key) + u"_en";
    if (Translations.Contains(english)) return Translations.Item(english);
    return u"Unknown";
}

void ClsGUI::ReadSingleTranslationFile(std::u16string_view filename, bool bLanguages)
{
    const std::shared_ptr<SimpleElement> root = SimpleDOMParser().Parse(ReadUtf16File(plat::Utf16ToUtf8(filename)));
    if (!root) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"ClsGUI.ReadSingleTranslationFile");

    if (bLanguages) {
        const SimpleElements& entries = RequiredChild(*root, u"SupportedLanguages")->ChildElements();
        if (entries.Count() == 0)
            throw RuntimeErrors::Error(RuntimeErrors::kSubscriptOutOfRange, u"ClsGUI.ReadSingleTranslationFile");
        std::vector<LanguageEntry> languages;
        for (int i = 0; i < entries.Count(); ++i) {
            const Attributes& attributes = entries.Item(i)->Attributes();
            languages.push_back({Number16(attributes.Item(u"id")), attributes.Item(u"lang")});
        }
        m_Languages = std::move(languages);
    }

    const SimpleElements& translations = RequiredChild(*root, u"TranslationList")->ChildElements();
    for (int i = 0; i < translations.Count(); ++i) {
        const SimpleElement& translation = *translations.Item(i);
        const std::u16string id = translation.Attributes().Item(u"id");
        const SimpleElements& entries = translation.ChildElements();
        for (int j = 0; j < entries.Count(); ++j) {
            const Attributes& entry = entries.Item(j)->Attributes();
            // The first text of a key wins.
            Translations.TryAdd(id + u"_" + entry.Item(u"lang"), entry.Item(u"translation"));
        }
    }
}

void ClsGUI::InitializeTexts()
{
    const std::string directory = LibraryDirectory();
    ReadSingleTranslationFile(plat::Utf8ToUtf16(directory + "DTMTranslation.xml"), true);
    for (int n = 1;; ++n) {
        const std::string path = directory + "DTMTranslation" + std::to_string(n) + ".xml";
        std::error_code error;
        if (!std::filesystem::exists(path, error)) break;
        ReadSingleTranslationFile(plat::Utf8ToUtf16(path), false);
    }
}

void ClsGUI::SetUILabel(std::u16string_view key, std::u16string_view textGerman, std::u16string_view textEnglish)
{
    Translations.TryAdd(std::u16string(key) + u"_de", std::u16string(textGerman));
    Translations.TryAdd(std::u16string(key) + u"_en", std::u16string(textEnglish));
}

} // namespace orvandi
