// The list of IO-Link events below three of the page hosts: a view of the device model's event
// store that takes new events in on every tick of its host, clears the store and saves it to a
// text file.
#pragma once
#include "PageLayout/PageLayout.h"
#include <cstdint>
#include <memory>
#include <string>
#include "ClsGUI/ClsGUI.h"
#include "commandbutton.h"
#include "frame.h"
#include "listview.h"
#include "usercontrol.h"

namespace orvandi {

class ClsDevice;
class ClsEvent;

class UCEventData : public plat::ui::UserControl {
public:
    static constexpr CLSID ClassId = plat::MakeGuid("965386B5-5674-43A5-AF5C-ECDF6444AD9B");
    // Registered under the library's name and the class's, as the other controls are.
    static constexpr std::u16string_view kProgId = u"Orvandi.UCEventData";
    static constexpr IID DispatchId = plat::MakeGuid("415490C2-8B69-4EAC-9B6F-DFE8B33225DE");
    // Rows that the list keeps while it is being filled.
    static constexpr int kMaxRows = 100;

    explicit UCEventData(plat::ui::Control* container = nullptr, std::u16string_view name = u"UCEventData1");

    void RefreshContents(std::shared_ptr<ClsGUI> c);
    // Takes up to NumberOfEvents new events from the DTM; true when at least one came. The DTM
    // object is the host's and is not used.
    bool ActualizeEvents(IDtm* dtm, std::int16_t NumberOfEvents);
    void SetLanguage();

    plat::ui::Event<bool /*run*/> ChangeTimer;

    std::shared_ptr<ClsGUI> m_Gui;

    plat::ui::Frame Frame2;
    plat::ui::ListView ListView1;
    plat::ui::CommandButton Command1;
    plat::ui::CommandButton Command2;

protected:
    void UserControl_Resize() override;
    void UserControl_Initialize() override;
    void UserControl_Terminate() override;

private:
    PageLayout m_Layout;
    void Command1_Click();
    void Command2_Click();
    plat::ui::ListItem& AddRow(const ClsEvent& e);
    // Appends a row for every stored event the list does not show yet, oldest first, and brings
    // the newest into view: the store also takes events that others fetched from the DTM (the
    // mode panel's fallback does) and may have been cleared by another list, and the list shows
    // what the store holds.
    void ShowStoredEvents(ClsDevice& device);
    // Writes the header and every stored event to `path`, replacing the file.
    void SaveEvents(const std::u16string& path);

    // The device model's StoredEvents() for the newest event the list has taken in: rows are
    // told apart by it, not by their numbers, which start again after a clear.
    std::int64_t m_ShownEvents = 0;
};

} // namespace orvandi
