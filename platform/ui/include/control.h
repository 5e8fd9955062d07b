// The base of the layer's controls. A control is a window of the thread that creates it (a
// message-only window of the threads layer), so it can own dialogs, receive messages and run
// timers, and it has a window style (GWL_STYLE, see commctrl.h). Create, use and destroy a control
// on one thread.
//
// The model keeps what drawing a control needs and draws nothing: its name (and index within a
// control array), its container, its place and size in twips relative to the container, whether
// it is visible and enabled, its colours, font and tool tip, and its z-order (the container's
// children, back to front).
//
// A view that mirrors the model in real widgets observes each control it shows (ControlObserver):
// every change of what drawing needs is reported through NotifyChanged, and a control reports its
// destruction, so that no view keeps a pointer to a control that is gone.
#pragma once
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>
#include "commctrl.h"
#include "systemcolors.h"
#include "uierror.h"
#include "uievent.h"
#include "winmsg.h"

namespace plat::ui {

struct Font {
    std::u16string name = u"MS Sans Serif";
    double size = 8.25;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const Font&) const = default;
};

class Control;

// What changed in a control; a view redraws what the bits name.
enum ControlChange : unsigned {
    kChangeGeometry = 1u << 0,
    kChangeVisible = 1u << 1,
    kChangeEnabled = 1u << 2,
    kChangeColors = 1u << 3,
    kChangeFont = 1u << 4,
    kChangeToolTip = 1u << 5,
    // The control got or lost the focus.
    kChangeFocus = 1u << 6,
    // What the kind shows: caption, text, value, list entries, selection, picture, style ...
    kChangeContent = 1u << 7,
    // Controls were added to or removed from the container, or their z-order changed.
    kChangeChildren = 1u << 8,
    kChangeAll = (1u << 9) - 1,
};

// Told on the control's thread while the change happens, possibly while the changed object is
// still being built or torn down: an observer only takes note and reads the control later.
class ControlObserver {
public:
    virtual void ControlChanged(Control& control, unsigned changes) noexcept = 0;
    // The first thing the control's destructor does; its children are still listed.
    virtual void ControlDestroyed(Control& control) noexcept = 0;

protected:
    ~ControlObserver() = default;
};

class Control {
public:
    // A control with no container stands alone (a top-level user control, or a test's control).
    explicit Control(Control* container = nullptr, std::u16string_view name = {}, int index = -1, DWORD style = 0);
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    HWND hWnd() const noexcept { return m_hwnd; }
    DWORD Style() const noexcept { return m_style; }

    const std::u16string& Name() const noexcept { return m_name; }
    // The index within a control array; -1 for a control outside one.
    int Index() const noexcept { return m_index; }
    Control* Container() const noexcept { return m_container; }
    // The controls inside this one, back to front.
    const std::vector<Control*>& Children() const noexcept { return m_children; }

    // Place and size in twips. A negative width or height raises the invalid-property error.
    int Left() const noexcept { return m_left; }
    int Top() const noexcept { return m_top; }
    int Width() const noexcept { return m_width; }
    int Height() const noexcept { return m_height; }
    void SetLeft(int left) { Move(left, m_top, m_width, m_height); }
    void SetTop(int top) { Move(m_left, top, m_width, m_height); }
    void SetWidth(int width) { Move(m_left, m_top, width, m_height); }
    void SetHeight(int height) { Move(m_left, m_top, m_width, height); }
    void Move(int left, int top, int width, int height);

    bool Visible() const noexcept { return m_visible; }
    void SetVisible(bool visible);
    // Visible, and so is every container up to the top.
    bool IsShown() const noexcept;
    bool Enabled() const noexcept { return m_enabled; }
    void SetEnabled(bool enabled);
    // Shown and enabled up to the top: what a user can click or type into (or input taken as
    // shown, below).
    bool AcceptsInput() const noexcept;

    OLE_COLOR ForeColor() const noexcept { return m_foreColor; }
    void SetForeColor(OLE_COLOR color) noexcept { Assign(m_foreColor, color, kChangeColors); }
    OLE_COLOR BackColor() const noexcept { return m_backColor; }
    void SetBackColor(OLE_COLOR color) noexcept { Assign(m_backColor, color, kChangeColors); }
    const Font& GetFont() const noexcept { return m_font; }
    void SetFont(Font font) { Assign(m_font, std::move(font), kChangeFont); }
    const std::u16string& ToolTipText() const noexcept { return m_toolTip; }
    void SetToolTipText(std::u16string_view text) { Assign(m_toolTip, std::u16string(text), kChangeToolTip); }

    // 0 brings the control to the front of its container's children, 1 sends it to the back.
    void ZOrder(int position = 0);

    // Repaints the control. A test can make the next repaint fail with an error of its choice.
    void Refresh();
    int RepaintCount() const noexcept { return m_repaints; }
    void FailNextRefresh(UiError error) { m_refreshFault = std::move(error); }

    // Gives the control the focus within its top-level control: the control that had it loses it.
    void SetFocus();
    bool HasFocus() const noexcept;
    Event<> GotFocus;
    Event<> LostFocus;

    // One observer per control (a view); null removes it.
    void SetObserver(ControlObserver* observer) noexcept { m_observer = observer; }
    ControlObserver* Observer() const noexcept { return m_observer; }
    // Tells the observer that what `changes` names changed. The setters do so themselves; parts
    // of a control that are changed through a reference (list rows, panels, nodes) call it.
    void NotifyChanged(unsigned changes) noexcept
    {
        if (m_observer != nullptr) m_observer->ControlChanged(*this, changes);
    }

protected:
    explicit Control(DWORD style) : Control(nullptr, {}, -1, style) {}
    // The control's messages; what it does not handle goes to DefWindowProcW.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // After the size changed.
    virtual void OnResized() {}
    // After the control became shown or hidden because its own or a container's Visible changed.
    virtual void OnShownChanged(bool /*shown*/) {}
    virtual void OnEnabledChanged() {}
    // The repaints that a window's own paint requests count with Refresh.
    void CountRepaint() noexcept { ++m_repaints; }
    // Starts invisible (a top-level user control waits for its host to show it).
    void SetInitiallyHidden() noexcept { m_visible = false; }

    // Sets `field` and notifies when the value differs.
    template <class T, class U>
    void Assign(T& field, U&& value, unsigned changes)
    {
        if (field == value) return;
        field = std::forward<U>(value);
        NotifyChanged(changes);
    }

private:
    friend LONG ChangeControlStyle(HWND hwnd, LONG value);
    Control* TopLevel() noexcept;
    void NotifyShown(bool shown);

    DWORD m_style;
    HWND m_hwnd = nullptr;
    std::u16string m_name;
    int m_index;
    Control* m_container;
    std::vector<Control*> m_children;
    int m_left = 0;
    int m_top = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_visible = true;
    bool m_enabled = true;
    OLE_COLOR m_foreColor = kSystemButtonText;
    OLE_COLOR m_backColor = kSystemButtonFace;
    Font m_font;
    std::u16string m_toolTip;
    int m_repaints = 0;
    std::optional<UiError> m_refreshFault;
    Control* m_focus = nullptr; // on the top-level control: the control that has the focus
    ControlObserver* m_observer = nullptr;
};

// The control whose window this is, or null.
Control* FindControl(HWND hwnd);
// The calling thread's controls that have no container: what a host sees of the controls it
// created through a class registry, whose classes it does not know.
std::vector<Control*> StandAloneControls();

// Input the user made on a control that the screen showed taking it, which reaches the model
// after the model greyed or hid the control (the input was held while the thread waited, and the
// screen had not caught up yet): for as long as this lives, that control takes input as it was
// meant, on the calling thread.
class InputAsShown {
public:
    explicit InputAsShown(const Control& control) noexcept;
    ~InputAsShown();
    InputAsShown(const InputAsShown&) = delete;
    InputAsShown& operator=(const InputAsShown&) = delete;

    // The control takes input as shown now: a lock it was given meanwhile does not refuse it either.
    static bool Covers(const Control& control) noexcept;

private:
    const Control* m_previous;
};

} // namespace plat::ui
