/*
 * The base of the controls: each one creates a message window, enters itself in a global table by
 * handle, and is linked with its container by plain pointers in both directions. Setters store the
 * new state first and then call NotifyChanged, and some go on to hooks or events. Whether a
 * control is shown or accepts input is found by walking up the container chain, and the focus is
 * stored at the top of that chain. FindControl and the window-long functions use the table to get
 * from a handle back to its control.
 */
#include "control.h"
#include <mutex>
#include <utility>
#include <vector>
#include <unordered_map>
#include "hresult.h"
#include "winthread.h"

namespace plat::ui {
namespace {

// Guards the table only; a pointer found in it stays valid just as long as its control lives.
std::mutex g_controlsMutex;
std::unordered_map<HWND, Control*> g_controls;

} // namespace

Control::Control(Control* container, std::u16string_view name, int index, DWORD style)
    : m_style(style), m_name(name), m_index(index), m_container(container)
{
    // The window procedure captures this, so the control must stay at one address while its window
    // exists.
    m_hwnd = CreateMessageWindow([this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        // Creation messages arrive before m_hwnd is known and before a derived class exists.
        if (m_hwnd == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
        return WindowProc(message, wParam, lParam);
    });
    {
        std::lock_guard lock(g_controlsMutex);
        g_controls[m_hwnd] = this;
    }
    if (m_container != nullptr) {
        m_container->m_children.push_back(this);
        m_container->NotifyChanged(kChangeChildren);
    }
}

Control::~Control()
{
    // The observer hears first, while the handle, the container and the children are still in
    // place.
    if (m_observer != nullptr) m_observer->ControlDestroyed(*this);
    {
        std::lock_guard lock(g_controlsMutex);
        g_controls.erase(m_hwnd);
    }
    Control* top = TopLevel();
    // The top level holds a plain pointer to the focused control, which would dangle if it were
    // kept.
    if (top->m_focus == this) top->m_focus = nullptr;
    // Children are detached, not deleted; each becomes the top of its own chain.
    for (Control* child : m_children) child->m_container = nullptr;
    if (m_container != nullptr) {
        std::erase(m_container->m_children, this);
        m_container->NotifyChanged(kChangeChildren);
    }
    // With m_hwnd cleared first, messages sent during DestroyWindow take the constructor's
    // DefWindowProcW branch and do not reach WindowProc on an object that is being destroyed.
    const HWND hwnd = std::exchange(m_hwnd, nullptr);
    DestroyWindow(hwnd);
}

void Control::Move(int left, int top, int width, int height)
{
    if (width < 0 || height < 0) throw UiError::Runtime(UiError::kInvalidPropertyValue, m_name);
    const bool resized = width != m_width || height != m_height;
    const bool moved = left != m_left || top != m_top;
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
    // A pure move notifies of geometry but does not call OnResized.
    if (resized || moved) NotifyChanged(kChangeGeometry);
    if (resized) OnResized();
}

bool Control::IsShown() const noexcept
{
    for (const Control* c = this; c != nullptr; c = c->m_container)
        if (!c->m_visible) return false;
    return true;
}

namespace {
// The control that counts as accepting input on this thread even when it is hidden or disabled.
// InputAsShown scopes nest: each saves the previous control and puts it back, so they must end in
// reverse order.
thread_local const Control* t_inputAsShown = nullptr;
} // namespace

InputAsShown::InputAsShown(const Control& control) noexcept : m_previous(std::exchange(t_inputAsShown, &control)) {}

InputAsShown::~InputAsShown() { t_inputAsShown = m_previous; }

bool InputAsShown::Covers(const Control& control) noexcept { return &control == t_inputAsShown; }

bool Control::AcceptsInput() const noexcept
{
    if (InputAsShown::Covers(*this)) return true;
    // One hidden or disabled container is enough to block everything inside it.
    for (const Control* c = this; c != nullptr; c = c->m_container)
        if (!c->m_visible || !c->m_enabled) return false;
    return true;
}

void Control::SetVisible(bool visible)
{
    if (visible == m_visible) return;
    // Inside a hidden container the control's own flag does not alter whether it is shown, so the
    // OnShownChanged hooks are left alone.
    const bool containerShown = m_container == nullptr || m_container->IsShown();
    m_visible = visible;
    NotifyChanged(kChangeVisible);
    if (containerShown) NotifyShown(visible);
}

// Parents hear of being shown before their children and of being hidden after them, so that a
// host is shown before the bodies it holds and hides after them.
void Control::NotifyShown(bool shown)
{
    if (shown) OnShownChanged(true);
    // A copy, because a hook may add or remove children during the loop. Children with their own
    // flag off are skipped with all they hold, since they stay hidden either way.
    const auto children = m_children;
    for (Control* child : children)
        if (child->m_visible) child->NotifyShown(shown);
    if (!shown) OnShownChanged(false);
}

void Control::SetEnabled(bool enabled)
{
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    NotifyChanged(kChangeEnabled);
    OnEnabledChanged();
}

// Position 0 moves the control to the end of the sibling list, where new controls also go; other
// values move it to the start.
void Control::ZOrder(int position)
{
    if (m_container == nullptr) return;
    auto& siblings = m_container->m_children;
    std::erase(siblings, this);
    if (position == 0)
        siblings.push_back(this);
    else
        siblings.insert(siblings.begin(), this);
    m_container->NotifyChanged(kChangeChildren);
}

void Control::Refresh()
{
    // A stored fault is thrown once: it is taken out and reset first, so the next Refresh counts a
    // repaint again.
    if (m_refreshFault) {
        UiError fault = std::move(*m_refreshFault);
        m_refreshFault.reset();
        throw fault;
    }
    ++m_repaints;
    NotifyChanged(kChangeContent);
}

Control* Control::TopLevel() noexcept
{
    Control* c = this;
    while (c->m_container != nullptr) c = c->m_container;
    return c;
}

void Control::SetFocus()
{
    Control* top = TopLevel();
    Control* previous = top->m_focus;
    if (previous == this) return;
    // The focus moves before any notice or event, so a LostFocus handler already finds HasFocus
    // false on its own control.
    top->m_focus = this;
    if (previous != nullptr) previous->NotifyChanged(kChangeFocus);
    NotifyChanged(kChangeFocus);
    if (previous != nullptr) previous->LostFocus.Raise();
    GotFocus.Raise();
}

bool Control::HasFocus() const noexcept
{
    const Control* c = this;
    while (c->m_container != nullptr) c = c->m_container;
    return c->m_focus == this;
}

LRESULT Control::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

Control* FindControl(HWND hwnd)
{
    std::lock_guard lock(g_controlsMutex);
    const auto it = g_controls.find(hwnd);
    return it == g_controls.end() ? nullptr : it->second;
}

std::vector<Control*> StandAloneControls()
{
    std::vector<Control*> found;
    std::lock_guard lock(g_controlsMutex);
    // Only windows of the calling thread are listed, so callers do not get controls that belong to
    // another thread.
    for (const auto& [hwnd, control] : g_controls)
        if (control->Container() == nullptr && GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId())
            found.push_back(control);
    return found;
}

LONG ChangeControlStyle(HWND hwnd, LONG value)
{
    Control* control = FindControl(hwnd);
    if (control == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    STYLESTRUCT change{control->m_style, static_cast<DWORD>(value)};
    // The new style is stored before WM_STYLECHANGED goes out, so its receiver reads the new value
    // from the control and both values from the structure. An unchanged style sends nothing.
    control->m_style = change.styleNew;
    if (change.styleOld != change.styleNew) control->NotifyChanged(kChangeContent);
    if (change.styleOld != change.styleNew)
        SendMessageW(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(static_cast<LONG_PTR>(GWL_STYLE)),
                     reinterpret_cast<LPARAM>(&change));
    return static_cast<LONG>(change.styleOld);
}

} // namespace plat::ui

LONG GetWindowLongW(HWND hwnd, int index)
{
    if (index != GWL_STYLE) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    const plat::ui::Control* control = plat::ui::FindControl(hwnd);
    if (control == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<LONG>(control->Style());
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value)
{
    if (index != GWL_STYLE) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return plat::ui::ChangeControlStyle(hwnd, value);
}

LONG GetWindowLong(HWND hwnd, int index) { return GetWindowLongW(hwnd, index); }
LONG SetWindowLong(HWND hwnd, int index, LONG value) { return SetWindowLongW(hwnd, index, value); }
