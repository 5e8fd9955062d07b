// The main control over a scripted DTM, with the modal services and the port probe scripted and a
// scratch library directory holding a translation file. Pages are recording stand-ins unless a
// test asks for the library's own.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "DTMGUI/DTMGUI.h"
#include "messagebox.h"
#include "portprobe.h"
#include "tests/support/FakeDtm.h"
#include "tests/support/ScratchLibrary.h"

namespace orvandi::testing {

// Records what the main control asks of a page and what the page was shown.
class RecordingPage : public PageControl {
public:
    using PageControl::PageControl;
    void RefreshContents(std::shared_ptr<ClsGUI> gui) override { refreshes.push_back(gui != nullptr); }
    // true: started with the binding object; false: stopped.
    std::vector<bool> refreshes;
    int shows = 0;
    int hides = 0;

protected:
    void UserControl_Show() override { ++shows; }
    void UserControl_Hide() override { ++hides; }
};

inline plat::ui::UserControlPtr<PageControl> RecordingPages(std::u16string_view name, plat::ui::Control* container)
{
    return plat::ui::CreateUserControl<RecordingPage>(container, name);
}

// A function call document of the frame with the functionId attribute written as given.
inline std::u16string FunctionCall(std::u16string_view functionIdAttribute)
{
    return u"<?xml version=\"1.0\"?><FDT xmlns=\"x-schema:DTMFunctionCallSchema.xml\"><FunctionCall " +
           std::u16string(functionIdAttribute) + u"/></FDT>";
}

class MainControlTest : public ::testing::Test {
protected:
    explicit MainControlTest(DTMGUI::PageFactory pages = &RecordingPages)
    {
        lib.Write("DTMTranslation.xml",
                  ScratchLibrary::File(ScratchLibrary::kLanguages, u"<Translation id=\"FRMCmdClose\">"
                                                                   u"<Entry lang=\"de\" translation=\"Schlie\u00DFen\"/>"
                                                                   u"<Entry lang=\"en\" translation=\"Close\"/></Translation>"
                                                                   u"<Translation id=\"FRMGeneral\">"
                                                                   u"<Entry lang=\"de\" translation=\"Allgemein\"/></Translation>"
                                                                   u"<Translation id=\"STATConnected\">"
                                                                   u"<Entry lang=\"de\" translation=\"Verbunden\"/>"
                                                                   u"<Entry lang=\"en\" translation=\"Connected\"/></Translation>"
                                                                   u"<Translation id=\"FRMInterNotFound\">"
                                                                   u"<Entry lang=\"en\" translation=\"not found\"/></Translation>"
                                                                   u"<Translation id=\"FRMInterNoName\">"
                                                                   u"<Entry lang=\"en\" translation=\"not supported\"/></Translation>"));
        dtm->Answer(u"DTMDate", u"2024-05-17");
        dtm->Answer(u"DTMVersion", u"2.01.0020");
        dtm->Answer(u"USBDevice", u"USB200A1BCOM3");
        dtm->Answer(u"Language", u"1033");
        dtm->Answer(u"IOL::Connect", u"TRUE");
        dtm->Answer(u"IOL::Disconnect", u"TRUE");
        dtm->Answer(u"GetProduct", u"");
        dtm->Answer(u"GetComPorts", u"0");
        control = plat::ui::CreateUserControl<DTMGUI>(pages);
        control->SetVisible(true);
    }

    RecordingPage& Page(std::u16string_view name) { return dynamic_cast<RecordingPage&>(*control->Page(name)); }
    // The keys of the tree's nodes, in order, joined by blanks.
    std::u16string Nodes()
    {
        std::u16string keys;
        for (auto& node : control->TreeMenu.Nodes()) keys += (keys.empty() ? u"" : u" ") + node.Key();
        return keys;
    }
    bool InitFunction(std::u16string_view id) { return control->Init(u"invoke-7", FunctionCall(id), dtm.Dtm()); }
    std::vector<std::u16string> Boxes() const
    {
        std::vector<std::u16string> texts;
        for (const auto& request : boxes->Requests()) texts.push_back(request.text);
        return texts;
    }

    ScratchLibrary lib;
    ScriptedDtm dtm;
    std::shared_ptr<plat::ui::ScriptedMessageBoxes> boxes = std::make_shared<plat::ui::ScriptedMessageBoxes>();
    plat::ui::ScopedMessageBoxProvider boxScope{boxes};
    std::shared_ptr<plat::ui::ScriptedPortProbe> probe = std::make_shared<plat::ui::ScriptedPortProbe>();
    plat::ui::ScopedPortProbe probeScope{probe};
    plat::ui::UserControlPtr<DTMGUI> control;
};

} // namespace orvandi::testing
