// The view: one mirror per control, each owning the widget that shows it. The model tells the view
// what changed (ControlObserver); the view collects the changes and shows them on the next turn of
// the event loop, so a handler that changes many controls costs one update of each. The user's
// input goes to the model's user entry points; the next update then shows what the model made of
// it (a refused click leaves the box as it was, a replaced key shows the replacement).
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QHelpEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeWidget>
#include "checkbox.h"
#include "combobox.h"
#include "commandbutton.h"
#include "drawing.h"
#include "eventdispatch.h"
#include "frame.h"
#include "heldinput.h"
#include "hostloop.h"
#include "image.h"
#include "imagelist.h"
#include "label.h"
#include "line.h"
#include "listview.h"
#include "optionbutton.h"
#include "picturebox.h"
#include "shape.h"
#include "statusbar.h"
#include "textbox.h"
#include "timer.h"
#include "treeview.h"
#include "uiview.h"
#include "usercontrol.h"
#include "widgets.h"

namespace plat::uiview {

using plat::ui::Control;

namespace {

class View;
void InstallViewFilter(View& view, QWidget& widget);

// Every mirror of every view, by control and by widget (GUI thread only).
std::unordered_map<const Control*, class Mirror*> g_byControl;
std::unordered_map<const QWidget*, class Mirror*> g_byWidget;
std::vector<View*> g_views;

// Applies a palette role pair to the active and inactive groups. A disabled control keeps its
// background, as the original's did, and only its text greys out with the style.
void SetColors(QWidget& widget, QPalette::ColorRole back, QPalette::ColorRole fore, const Control& control)
{
    QPalette palette = widget.palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, back, ToQColor(control.BackColor()));
    for (const auto group : {QPalette::Active, QPalette::Inactive}) palette.setColor(group, fore, ToQColor(control.ForeColor()));
    widget.setPalette(palette);
}

class Mirror {
public:
    Mirror(View& view, Control& control) : m_view(view), m_control(&control)
    {
        g_byControl[&control] = this;
    }
    virtual ~Mirror()
    {
        if (m_control != nullptr) g_byControl.erase(m_control);
        SetWidget(nullptr);
    }
    Mirror(const Mirror&) = delete;
    Mirror& operator=(const Mirror&) = delete;

    Control* Model() const { return m_control; }
    QWidget* Widget() const { return m_widget; }
    View& Owner() const { return m_view; }
    // Windowless kinds (labels, images, shapes, lines) lie behind the windowed ones of their container.
    virtual bool Windowless() const { return false; }

    // Makes the widget inside `parent`; a kind that draws nothing makes none.
    virtual QWidget* Create(QWidget* parent) = 0;
    void Build(QWidget* parent) { SetWidget(Create(parent)); }

    // Shows what `changes` names.
    void Sync(unsigned changes);
    // A mouse button went down or up on the widget, before the widget takes it (a disabled one
    // takes none).
    virtual void Mouse(const QMouseEvent&) {}

    // The control is gone: the mirror keeps no pointer to it.
    void Forget()
    {
        if (m_control != nullptr) g_byControl.erase(m_control);
        m_control = nullptr;
    }

protected:
    virtual QRect Geometry() const;
    virtual void SyncColors();
    virtual void SyncContent() {}
    int Px(int twips) const { return TwipsToPixels(twips, m_widget ? m_widget.data() : nullptr); }
    // Runs a model call that the user's input makes, unless the control went away meanwhile.
    // True when this mirror still stands afterwards.
    template <class Call>
    bool UserInput(Call&& call)
    {
        return UserInput(std::forward<Call>(call), ShowsTakingInput());
    }
    // The same, taken as the user saw the control (`asShown`: taking input) whatever the model says now.
    template <class Call>
    bool UserInput(Call&& call, bool asShown);
    // The widget changes that a sync makes are not the user's.
    bool Syncing() const { return m_syncing; }
    // The widget shows the control taking the user's input.
    virtual bool ShowsTakingInput() const { return m_widget && m_widget->isEnabled() && m_widget->isVisible(); }

    // The widget maps are keyed by the widget's address, which stays known after Qt deleted it.
    void SetWidget(QWidget* widget)
    {
        if (m_widgetKey != nullptr) g_byWidget.erase(m_widgetKey);
        m_widget = widget;
        m_widgetKey = widget;
        if (widget != nullptr) {
            g_byWidget[widget] = this;
            InstallViewFilter(m_view, *widget);
        }
    }

    View& m_view;
    Control* m_control;
    QPointer<QWidget> m_widget;
    const QWidget* m_widgetKey = nullptr;
    bool m_syncing = false;
};

class View final : public QObject, public plat::ui::ControlObserver {
public:
    View(Control& root, QWidget* parent);
    ~View() override;

    QWidget* RootWidget() const { return m_root ? m_root->Widget() : nullptr; }
    void Flush();
    bool Alive(const Control* control) const
    {
        const auto it = g_byControl.find(control);
        return it != g_byControl.end() && &it->second->Owner() == this;
    }

    void ControlChanged(Control& control, unsigned changes) noexcept override;
    void ControlDestroyed(Control& control) noexcept override;

    // Flushes once control returns to the event loop.
    void Schedule();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Mirror* Add(Control& control, QWidget* parent);
    void AddChildren(Control& container);
    void Stack(Control& container);
    void Drop(Control& control);

    std::map<Control*, std::unique_ptr<Mirror>> m_mirrors;
    Mirror* m_root = nullptr;
    std::unordered_map<Control*, unsigned> m_pending;
    bool m_scheduled = false;
    bool m_flushing = false;
};

void InstallViewFilter(View& view, QWidget& widget) { widget.installEventFilter(&view); }

template <class Call>
bool Mirror::UserInput(Call&& call, bool asShown)
{
    Control* control = m_control;
    if (control == nullptr || !m_view.Alive(control)) return false;
    const QPointer<View> view(&m_view);
    {
        // What the user saw decides: input on a widget that showed the control taking it counts,
        // though the model greyed or locked the control before the screen caught up (a click held
        // while the thread waited for the master, on the page the silence then greyed).
        std::optional<plat::ui::InputAsShown> shown;
        if (asShown) shown.emplace(*control);
        // An error must not cross Qt's event dispatch: it is shown as the model shows its handlers' errors.
        plat::ui::RunEventHandler(call);
    }
    // The mirror may be gone now. What the model refused changed nothing in it, so the control
    // is shown again as the model has it (a check box that Qt ticked, a cancelled key).
    if (!view || !view->Alive(control)) return false;
    view->ControlChanged(*control, plat::ui::kChangeContent);
    const auto it = g_byControl.find(control);
    return it != g_byControl.end() && it->second == this;
}

QRect Mirror::Geometry() const
{
    const Control& c = *m_control;
    return QRect(Px(c.Left()), Px(c.Top()), Px(c.Width()), Px(c.Height()));
}

void Mirror::SyncColors() { SetColors(*m_widget, QPalette::Window, QPalette::WindowText, *m_control); }

void Mirror::Sync(unsigned changes)
{
    if (m_control == nullptr || !m_widget) return;
    const Control& c = *m_control;
    QWidget& w = *m_widget;
    const bool outer = std::exchange(m_syncing, true);
    if ((changes & plat::ui::kChangeFont) != 0) w.setFont(ToQFont(c.GetFont()));
    if ((changes & plat::ui::kChangeColors) != 0) SyncColors();
    if ((changes & plat::ui::kChangeGeometry) != 0) {
        const QRect place = Geometry();
        if (w.geometry() != place) w.setGeometry(place);
    }
    if ((changes & plat::ui::kChangeToolTip) != 0) w.setToolTip(ToQString(c.ToolTipText()));
    if ((changes & plat::ui::kChangeEnabled) != 0) w.setEnabled(c.Enabled());
    if ((changes & (plat::ui::kChangeContent | plat::ui::kChangeFont | plat::ui::kChangeGeometry)) != 0) SyncContent();
    // A widget starts hidden; one added to a shown parent stays so until shown explicitly.
    if ((changes & plat::ui::kChangeVisible) != 0 && w.isHidden() == c.Visible()) w.setVisible(c.Visible());
    if ((changes & plat::ui::kChangeFocus) != 0 && c.HasFocus() && !w.hasFocus() && w.focusPolicy() != Qt::NoFocus)
        w.setFocus(Qt::OtherFocusReason);
    m_syncing = outer;
}

// ---- The kinds ----

// A kind drawn by a widget of its own that paints from the model: every change repaints it.
// Windowless kinds let the mouse through to what lies below, as the original's did.
template <class PaintingWidget, bool kWindowless>
class PaintedMirror : public Mirror {
public:
    using Mirror::Mirror;
    bool Windowless() const override { return kWindowless; }
    QWidget* Create(QWidget* parent) override
    {
        auto* widget = new PaintingWidget(parent, [this] { return Model(); });
        if constexpr (kWindowless)
            widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        else
            widget->setAutoFillBackground(true);
        return widget;
    }
    void SyncColors() override
    {
        if constexpr (!kWindowless) Mirror::SyncColors();
        Widget()->update();
    }
    void SyncContent() override { Widget()->update(); }
};

class ContainerMirror : public PaintedMirror<ContainerWidget, false> {
public:
    using PaintedMirror::PaintedMirror;
    // The root follows its host's size: the control is resized and lays itself out.
    void FollowHost()
    {
        auto* widget = static_cast<ContainerWidget*>(Widget());
        widget->onResized = [this](QSize) { Follow(); };
    }

private:
    void Follow()
    {
        if (Syncing() || Model() == nullptr) return;
        // The page waits for long work: it lays itself out once that has ended.
        if (plat::HostLoopWaiting()) {
            plat::RunOutsideHostWaits([this, widget = QPointer<QWidget>(Widget())] {
                if (widget) Follow();
            });
            return;
        }
        const QSize size = Widget()->size();
        const QRect place = Geometry();
        if (place.size() == size) return;
        UserInput([&] {
            Control& c = *Model();
            c.Move(c.Left(), c.Top(), PixelsToTwips(size.width(), Widget()), PixelsToTwips(size.height(), Widget()));
        });
    }
};

class FrameMirror : public PaintedMirror<FrameWidget, false> {
public:
    using PaintedMirror::PaintedMirror;
    void SyncContent() override
    {
        auto* frame = static_cast<FrameWidget*>(Widget());
        frame->caption = ToQString(static_cast<plat::ui::Frame*>(Model())->Caption());
        frame->update();
    }
};

class LabelMirror : public Mirror {
public:
    using Mirror::Mirror;
    bool Windowless() const override { return true; }
    QWidget* Create(QWidget* parent) override
    {
        auto* label = new QLabel(parent);
        label->setAutoFillBackground(true);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextFormat(Qt::PlainText);
        label->setMargin(0);
        label->setIndent(0);
        return label;
    }
    void SyncContent() override
    {
        auto& model = *static_cast<plat::ui::Label*>(Model());
        auto& label = *static_cast<QLabel*>(Widget());
        label.setText(PlainCaption(model.Caption()));
        const Qt::Alignment across = model.Alignment() == plat::ui::vbRightJustify ? Qt::AlignRight
                                     : model.Alignment() == plat::ui::vbCenter     ? Qt::AlignHCenter
                                                                                   : Qt::AlignLeft;
        label.setAlignment(across | Qt::AlignTop);
    }
    void Mouse(const QMouseEvent& event) override
    {
        if (event.type() == QEvent::MouseButtonRelease && event.button() == Qt::LeftButton &&
            Widget()->rect().contains(event.position().toPoint()))
            UserInput([this] { static_cast<plat::ui::Label*>(Model())->ClickByUser(); });
    }
};

// The kinds a user clicks, shown by a Qt button: a click is the model's ClickByUser.
template <class ModelKind, class ButtonKind>
class ClickableMirror : public Mirror {
public:
    using Mirror::Mirror;
    QWidget* Create(QWidget* parent) override
    {
        auto* button = new ButtonKind(parent);
        Prepare(*button);
        QObject::connect(button, &QAbstractButton::clicked, button, [this] {
            m_pressedAsShown = false;
            UserInput([this] { Kind().ClickByUser(); });
        });
        QObject::connect(button, &QAbstractButton::pressed, button, [this] { m_pressedAsShown = true; });
        // Qt lets go of a press when its button is disabled; a press let go otherwise ends it.
        QObject::connect(button, &QAbstractButton::released, button, [this, button] {
            if (button->isEnabled()) m_pressedAsShown = false;
        });
        return button;
    }

    // A press the button took, let go by Qt as the model greyed the button (a press held while
    // the thread waited, delivered as the user saw the page, which the silence then greyed), is
    // completed by its release on the button: the click was meant. Nothing else on a greyed
    // button counts.
    void Mouse(const QMouseEvent& event) override
    {
        if (event.button() != Qt::LeftButton) return;
        if (event.type() == QEvent::MouseButtonPress) {
            if (!ShowsTakingInput()) m_pressedAsShown = false;
            return;
        }
        if (event.type() != QEvent::MouseButtonRelease || !std::exchange(m_pressedAsShown, false)) return;
        if (Button().isDown() || !Button().rect().contains(event.position().toPoint())) return;
        UserInput([this] { Kind().ClickByUser(); }, true);
    }

protected:
    virtual void Prepare(ButtonKind&) {}
    ModelKind& Kind() const { return *static_cast<ModelKind*>(Model()); }
    ButtonKind& Button() const { return *static_cast<ButtonKind*>(Widget()); }

private:
    bool m_pressedAsShown = false;
};

// A click anywhere on a check box or an option button counts, not only on its mark and text,
// and the box shows its container's background.
template <class Button>
class WholeButton : public Button {
public:
    explicit WholeButton(QWidget* parent) : Button(parent)
    {
        this->setAutoFillBackground(true);
        this->setBackgroundRole(QPalette::Window);
    }

protected:
    bool hitButton(const QPoint& pos) const override { return this->rect().contains(pos); }
};

class ButtonMirror : public ClickableMirror<plat::ui::CommandButton, QPushButton> {
public:
    using ClickableMirror::ClickableMirror;
    void Prepare(QPushButton& button) override { button.setAutoDefault(false); }
    void SyncColors() override { SetColors(*Widget(), QPalette::Button, QPalette::ButtonText, *Model()); }
    void SyncContent() override { Button().setText(ToQString(Kind().Caption())); }
};

class CheckMirror : public ClickableMirror<plat::ui::CheckBox, WholeButton<QCheckBox>> {
public:
    using ClickableMirror::ClickableMirror;
    void SyncContent() override
    {
        const int value = Kind().Value();
        Button().setText(ToQString(Kind().Caption()));
        Button().setTristate(value == plat::ui::vbGrayed);
        Button().setCheckState(value == plat::ui::vbChecked  ? Qt::Checked
                               : value == plat::ui::vbGrayed ? Qt::PartiallyChecked
                                                             : Qt::Unchecked);
    }
};

class OptionMirror : public ClickableMirror<plat::ui::OptionButton, WholeButton<QRadioButton>> {
public:
    using ClickableMirror::ClickableMirror;
    // The model keeps the groups: the buttons of one container.
    void Prepare(WholeButton<QRadioButton>& button) override { button.setAutoExclusive(false); }
    void SyncContent() override
    {
        Button().setText(ToQString(Kind().Caption()));
        Button().setChecked(Kind().Value());
    }
};

// Positions in a multi-line box: the model ends its lines with CR LF, the widget with LF alone.
int ShownPosition(const std::u16string& text, int position)
{
    int shown = 0;
    for (int i = 0; i < position && i < static_cast<int>(text.size()); ++i)
        if (!(text[i] == u'\r' && i + 1 < static_cast<int>(text.size()) && text[i + 1] == u'\n')) ++shown;
    return shown;
}

int ModelPosition(const std::u16string& text, int shown)
{
    int i = 0;
    for (int seen = 0; seen < shown && i < static_cast<int>(text.size()); ++i)
        if (!(text[i] == u'\r' && i + 1 < static_cast<int>(text.size()) && text[i + 1] == u'\n')) ++seen;
    return i;
}

// The application's style draws a scroll bar's thumb lighter than the groove it slides in, so a
// person takes the shaded rest of the groove for the thumb: with the newest rows shown it seems to
// sit at the top, and at the bottom once scrolled up. The views' scroll bars draw their thumb
// darker than the groove, framed, as the system the pages were designed on does.
class ThumbStyle final : public QProxyStyle {
public:
    explicit ThumbStyle(QStyle* base) : QProxyStyle(base) {}

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || bar == nullptr || (bar->subControls & SC_ScrollBarSlider) == 0) return;
        const QRect thumb = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
        if (thumb.width() < 3 || thumb.height() < 3) return;
        const bool pressed = (bar->activeSubControls & SC_ScrollBarSlider) != 0 && (bar->state & State_Sunken) != 0;
        const QPalette& palette = bar->palette;
        painter->save();
        painter->setPen(palette.color(QPalette::Dark));
        painter->setBrush(palette.color(pressed ? QPalette::Dark : QPalette::Mid));
        painter->drawRect(thumb.adjusted(1, 1, -2, -2));
        painter->restore();
    }
};

// The scroll bars of a list, a tree or a text area show where the shown part stands.
void ShowThumbs(QAbstractScrollArea& area)
{
    // One style serves every view of the application; made on first use, over the style the
    // application draws with then.
    static QPointer<ThumbStyle> style;
    if (!style) {
        style = new ThumbStyle(QStyleFactory::create(QApplication::style()->name()));
        style->setParent(qApp);
    }
    area.verticalScrollBar()->setStyle(style);
    area.horizontalScrollBar()->setStyle(style);
}

// A text box: a line edit, or a plain-text edit for a multi-line box. Each key goes to the model
// (TypeByUser, DeleteByUser) with the widget's selection, so KeyPress sees, replaces or cancels
// it and the model makes the edit; the widget then shows the model's text and caret.
class TextMirror : public Mirror {
public:
    using Mirror::Mirror;
    QWidget* Create(QWidget* parent) override
    {
        auto& model = *static_cast<plat::ui::TextBox*>(Model());
        m_multiLine = model.MultiLine();
        QWidget* edit = nullptr;
        if (m_multiLine) {
            auto* text = new QPlainTextEdit(parent);
            text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            ShowThumbs(*text);
            // Tab moves on to the next control, as in a single-line box: the model takes no tabs.
            text->setTabChangesFocus(true);
            text->viewport()->installEventFilter(&m_filter);
            edit = text;
        } else {
            edit = new QLineEdit(parent);
        }
        // What the model cannot hear of (editing by menu, dropping, composing through an input
        // method, pasting the X selection with the middle button) is not offered: text arrives
        // as keys.
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        edit->setAcceptDrops(false);
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
        edit->installEventFilter(&m_filter);
        m_filter.mirror = this;
        m_shownSelection = {-1, -1};
        return edit;
    }
    void SyncColors() override { SetColors(*Widget(), QPalette::Base, QPalette::Text, *Model()); }
    bool ShowsTakingInput() const override
    {
        const auto* line = qobject_cast<const QLineEdit*>(Widget());
        const auto* edit = qobject_cast<const QPlainTextEdit*>(Widget());
        return Mirror::ShowsTakingInput() && !(line != nullptr && line->isReadOnly()) && !(edit != nullptr && edit->isReadOnly());
    }
    void SyncContent() override
    {
        auto& model = *static_cast<plat::ui::TextBox*>(Model());
        if (model.MultiLine() != m_multiLine) {
            Rebuild();
            return;
        }
        // The caret moves only when the text or the model's selection changed, so that a redraw
        // leaves alone where the user clicked meanwhile.
        const std::pair<int, int> selection{model.SelStart(), model.SelLength()};
        const QString text = ToQString(model.Text());
        // Held input is delivered to the box as the user saw it: a lock the model took meanwhile
        // shows once that input has reached it.
        const bool showLock = !HoldsInput();
        if (auto* line = qobject_cast<QLineEdit*>(Widget())) {
            if (showLock) line->setReadOnly(model.Locked());
            if (line->text() == text && selection == m_shownSelection) return;
            if (line->text() != text) line->setText(text);
            line->setSelection(selection.first + selection.second, -selection.second);
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(Widget())) {
            if (showLock) edit->setReadOnly(model.Locked());
            QString shown = text;
            shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            if (edit->toPlainText() == shown && selection == m_shownSelection) return;
            if (edit->toPlainText() != shown) edit->setPlainText(shown);
            QTextCursor cursor = edit->textCursor();
            cursor.setPosition(ShownPosition(model.Text(), selection.first));
            cursor.setPosition(ShownPosition(model.Text(), selection.first + selection.second), QTextCursor::KeepAnchor);
            edit->setTextCursor(cursor);
            // A caret at the text's end shows the end whole, so that the bar stands at its bottom
            // as the lines shown do: scrolled to the caret alone, the box leaves the last line's
            // margin below it and its bar one step short.
            if (selection.first + selection.second >= static_cast<int>(model.Text().size())) ShowEnd(*edit);
        }
        m_shownSelection = selection;
    }

private:
    // Scrolls a multi-line box to its last line. Only a shown box knows how many lines it has
    // room for; a hidden one does so once it is shown.
    void ShowEnd(QPlainTextEdit& edit)
    {
        m_endWhenShown = !edit.isVisible();
        if (!m_endWhenShown) edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
    }

    struct KeyFilter : QObject {
        TextMirror* mirror = nullptr;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            switch (event->type()) {
            case QEvent::Show:
                // After the box's own showing, which lays its lines out.
                if (auto* edit = qobject_cast<QPlainTextEdit*>(watched); edit != nullptr && mirror->m_endWhenShown)
                    QMetaObject::invokeMethod(edit, [edit, filter = QPointer<KeyFilter>(this)] {
                        if (filter && filter->mirror->m_endWhenShown && edit->isVisible()) filter->mirror->ShowEnd(*edit);
                    }, Qt::QueuedConnection);
                return false;
            case QEvent::KeyPress: return mirror->Key(*static_cast<QKeyEvent*>(event));
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
                return static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton;
            default: return false;
            }
        }
    };

    // Tells the model where the user's selection stands in the widget.
    void TakeSelection(plat::ui::TextBox& model) const
    {
        if (auto* line = qobject_cast<QLineEdit*>(Widget())) {
            if (line->hasSelectedText())
                model.SetSelection(line->selectionStart(), line->selectionLength());
            else
                model.SetSelection(line->cursorPosition(), 0);
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(Widget())) {
            const QTextCursor cursor = edit->textCursor();
            const int start = ModelPosition(model.Text(), cursor.selectionStart());
            model.SetSelection(start, ModelPosition(model.Text(), cursor.selectionEnd()) - start);
        }
    }

    // True when the key went to the model.
    bool Key(const QKeyEvent& key)
    {
        auto* model = static_cast<plat::ui::TextBox*>(Model());
        if (model == nullptr) return true;
        // The box shows the edit before the next key reads where the caret stands.
        const auto edit = [&](auto&& change) {
            if (UserInput([&] {
                    TakeSelection(*model);
                    change();
                })) {
                m_shownSelection = {-1, -1}; // the widget's own selection is the user's, not the model's
                Sync(plat::ui::kChangeContent);
            }
        };
        if (key.matches(QKeySequence::Paste)) {
            const std::u16string text = FromQString(QApplication::clipboard()->text());
            edit([&] {
                for (const char16_t c : text)
                    if (c != u'\r' && (c != u'\n' || m_multiLine)) model->TypeByUser(c == u'\n' ? plat::ui::vbKeyReturn : c);
            });
            return true;
        }
        if (key.matches(QKeySequence::Cut)) {
            edit([&] {
                const std::u16string& text = model->Text();
                const auto start = static_cast<std::size_t>(model->SelStart());
                QApplication::clipboard()->setText(ToQString(text.substr(start, static_cast<std::size_t>(model->SelLength()))));
                if (model->SelLength() > 0) model->DeleteByUser();
            });
            return true;
        }
        // Edits the model could not hear of are not made.
        for (const auto sequence : {QKeySequence::Undo, QKeySequence::Redo, QKeySequence::DeleteStartOfWord,
                                    QKeySequence::DeleteEndOfWord, QKeySequence::DeleteEndOfLine,
                                    QKeySequence::DeleteCompleteLine})
            if (key.matches(sequence)) return true;
        const auto modifiers = key.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        if (modifiers != Qt::NoModifier) return false;
        switch (key.key()) {
        case Qt::Key_Backspace: edit([&] { model->TypeByUser(plat::ui::vbKeyBack); }); return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: edit([&] { model->TypeByUser(plat::ui::vbKeyReturn); }); return true;
        case Qt::Key_Delete: edit([&] { model->DeleteByUser(); }); return true;
        default: break;
        }
        const QString text = key.text();
        if (text.isEmpty() || !text.at(0).isPrint()) return false;
        const std::u16string typed = FromQString(text);
        edit([&] { model->TypeByUser(typed); });
        return true;
    }

    void Rebuild()
    {
        QWidget* old = Widget();
        QWidget* parent = old->parentWidget();
        Build(parent);
        old->hide();
        old->deleteLater();
        Sync(plat::ui::kChangeAll);
        Widget()->stackUnder(old);
    }

    KeyFilter m_filter;
    bool m_multiLine = false;
    bool m_endWhenShown = false; // the caret stands at the end of a box not shown yet
    std::pair<int, int> m_shownSelection{-1, -1};
};

class ComboMirror : public Mirror {
public:
    using Mirror::Mirror;
    QWidget* Create(QWidget* parent) override
    {
        auto* combo = new QComboBox(parent);
        combo->setEditable(false);
        QObject::connect(combo, &QComboBox::activated, combo, [this](int index) {
            UserInput([&] { static_cast<plat::ui::ComboBox*>(Model())->ChooseByUser(index); });
        });
        return combo;
    }
    void SyncColors() override { SetColors(*Widget(), QPalette::Base, QPalette::Text, *Model()); }
    void SyncContent() override
    {
        auto& model = *static_cast<plat::ui::ComboBox*>(Model());
        auto& combo = *static_cast<QComboBox*>(Widget());
        const QSignalBlocker block(combo);
        QStringList items;
        for (int i = 0; i < model.ListCount(); ++i) items.append(ToQString(model.List(i)));
        QStringList shown;
        for (int i = 0; i < combo.count(); ++i) shown.append(combo.itemText(i));
        if (shown != items) {
            combo.clear();
            combo.addItems(items);
        }
        combo.setCurrentIndex(model.ListIndex());
    }
};

// The list view and the tree view: flat lists of rows, kept row by row.
QTreeWidget* NewFlatTree(QWidget* parent)
{
    auto* tree = new QTreeWidget(parent);
    ShowThumbs(*tree);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    return tree;
}

// Leaves the first `count` rows.
void KeepRows(QTreeWidget& tree, int count)
{
    while (tree.topLevelItemCount() > count) delete tree.takeTopLevelItem(tree.topLevelItemCount() - 1);
}

// Row `row` (from 0), made when the rows end before it.
QTreeWidgetItem* Row(QTreeWidget& tree, int row)
{
    QTreeWidgetItem* item = tree.topLevelItem(row);
    return item != nullptr ? item : new QTreeWidgetItem(&tree);
}

// A cell narrower than its text shows it cut at its end; resting the pointer on it shows the whole
// text. Other cells show no tip of their own.
class WholeTextTipDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty() || sizeHint(option, index).width() <= option.rect.width()) {
            QToolTip::hideText();
            event->ignore();
            return false;
        }
        QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
        return true;
    }
};

// Keeps a list at its newest rows, at the bottom, until the user scrolls away from them, and again
// once the user is back at the bottom: whatever changes its rows or its room (a list built anew, a
// page shown, a window resized) leaves it there. It belongs to the scroll bar, which may outlive
// the list's mirror for a moment.
class BottomFollower : public QObject {
public:
    explicit BottomFollower(QScrollBar& bar) : QObject(&bar)
    {
        QObject::connect(&bar, &QAbstractSlider::rangeChanged, this, [this, &bar] {
            if (following) bar.setValue(bar.maximum());
        });
        QObject::connect(&bar, &QAbstractSlider::valueChanged, this, [this, &bar](int value) { following = value >= bar.maximum(); });
    }
    bool following = true;
};

class ListMirror : public Mirror {
public:
    using Mirror::Mirror;
    QWidget* Create(QWidget* parent) override
    {
        auto* list = NewFlatTree(parent);
        list->setItemDelegate(new WholeTextTipDelegate(list));
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->header()->setStretchLastSection(false);
        list->header()->setSectionsMovable(false);
        m_follower = new BottomFollower(*list->verticalScrollBar());
        return list;
    }
    void SyncColors() override { SetColors(*Widget(), QPalette::Base, QPalette::Text, *Model()); }
    void SyncContent() override
    {
        const auto& model = *static_cast<const plat::ui::ListView*>(Model());
        auto& list = *static_cast<QTreeWidget*>(Widget());
        const int columns = std::max(1, model.ColumnCount());
        list.setColumnCount(columns);
        QStringList headers;
        for (int c = 1; c <= model.ColumnCount(); ++c) headers.append(ToQString(model.Column(c).text));
        list.setHeaderLabels(headers);
        // Widths the user dragged stay until the model sets others.
        std::vector<int> widths;
        for (int c = 1; c <= model.ColumnCount(); ++c) widths.push_back(model.Column(c).width);
        if (widths != m_widths)
            for (int c = 1; c <= model.ColumnCount(); ++c) list.setColumnWidth(c - 1, Px(model.Column(c).width));
        m_widths = std::move(widths);
        KeepRows(list, model.ItemCount());
        for (int row = 1; row <= model.ItemCount(); ++row) {
            const plat::ui::ListItem& item = model.Item(row);
            QTreeWidgetItem* shown = Row(list, row - 1);
            for (int c = 0; c < columns; ++c) {
                const QString text = ToQString(c == 0 ? item.Text() : item.SubItem(c));
                if (shown->text(c) != text) shown->setText(c, text);
            }
        }
        const plat::ui::ListItem* ensured = model.LastEnsuredVisible();
        QTreeWidgetItem* shown = ensured != nullptr ? list.topLevelItem(ensured->Index() - 1) : nullptr;
        if (shown != nullptr && model.EnsureCount() != m_ensureCount)
            list.scrollToItem(shown);
        else if (m_follower && m_follower->following)
            list.scrollToBottom();
        m_ensureCount = model.EnsureCount();
    }

private:
    std::uint64_t m_ensureCount = 0;
    QPointer<BottomFollower> m_follower;
    std::vector<int> m_widths;
};

// Nodes show the colours the model gives them, the selected node too: the model paints the node it
// marks (the toolkit's selection colour would hide its colours).
class OwnColoursDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    }
};

// A tree of root-level nodes. A mouse click on a node, or the keyboard moving the selection,
// is the user's click on that node.
class TreeMirror : public Mirror {
public:
    using Mirror::Mirror;
    QWidget* Create(QWidget* parent) override
    {
        auto* tree = NewFlatTree(parent);
        tree->setHeaderHidden(true);
        tree->setColumnCount(1);
        // A node wider than the tree scrolls sideways, as a tree view does, instead of losing its end.
        tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        tree->header()->setStretchLastSection(false);
        tree->setTextElideMode(Qt::ElideNone);
        tree->setItemDelegate(new OwnColoursDelegate(tree));
        tree->viewport()->installEventFilter(&m_mouse);
        QObject::connect(tree, &QTreeWidget::itemClicked, tree, [this](QTreeWidgetItem* item) { Clicked(item); });
        QObject::connect(tree, &QTreeWidget::currentItemChanged, tree, [this](QTreeWidgetItem* item) {
            if (!Syncing() && !m_mouse.pressed && item != nullptr) Clicked(item);
        });
        return tree;
    }
    void SyncColors() override
    {
        SetColors(*Widget(), QPalette::Base, QPalette::Text, *Model());
        const auto& model = *static_cast<const plat::ui::TreeView*>(Model());
        QPalette palette = Widget()->palette();
        const QColor background = model.BackgroundColor() == -1
                                      ? ToQColor(plat::ui::kSystemWindowBackground)
                                      : ToQColor(static_cast<plat::ui::OLE_COLOR>(model.BackgroundColor()) & 0xFFFFFFu);
        // Whatever the style paints as the selection behind a row is the selected node's own colour.
        const plat::ui::TreeNode* selected = model.SelectedItem();
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Base, background);
            if (selected != nullptr) {
                palette.setColor(group, QPalette::Highlight, ToQColor(selected->BackColor()));
                palette.setColor(group, QPalette::HighlightedText, ToQColor(selected->ForeColor()));
            }
        }
        Widget()->setPalette(palette);
    }
    void SyncContent() override
    {
        auto& model = *static_cast<plat::ui::TreeView*>(Model());
        auto& tree = *static_cast<QTreeWidget*>(Widget());
        SyncColors();
        KeepRows(tree, static_cast<int>(model.Nodes().Count()));
        QTreeWidgetItem* selected = nullptr;
        int row = 0;
        for (plat::ui::TreeNode& node : model.Nodes()) {
            QTreeWidgetItem* shown = Row(tree, row);
            shown->setText(0, ToQString(node.Text()));
            shown->setForeground(0, ToQColor(node.ForeColor()));
            shown->setBackground(0, ToQColor(node.BackColor()));
            if (&node == model.SelectedItem()) selected = shown;
            ++row;
        }
        tree.setCurrentItem(selected);
        if (selected == nullptr) tree.clearSelection();
    }

private:
    struct MouseWatch : QObject {
        bool pressed = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MouseButtonPress) pressed = true;
            if (event->type() == QEvent::MouseButtonRelease) pressed = false;
            return false;
        }
    };

    void Clicked(QTreeWidgetItem* item)
    {
        auto& tree = *static_cast<QTreeWidget*>(Widget());
        const int row = tree.indexOfTopLevelItem(item);
        UserInput([&] {
            auto& model = *static_cast<plat::ui::TreeView*>(Model());
            if (row >= 0 && static_cast<std::size_t>(row) < model.Nodes().Count())
                model.ClickNodeByUser(model.Nodes().Item(static_cast<std::size_t>(row)));
        });
    }

    MouseWatch m_mouse;
};

using StatusBarMirror = PaintedMirror<StatusBarWidget, false>;
using ImageMirror = PaintedMirror<ImageWidget, true>;
using ShapeMirror = PaintedMirror<ShapeWidget, true>;

class LineMirror : public PaintedMirror<LineWidget, true> {
public:
    using PaintedMirror::PaintedMirror;
    void SyncContent() override
    {
        const QRect place = Geometry();
        if (Widget()->geometry() != place) Widget()->setGeometry(place);
        Widget()->update();
    }

protected:
    // The box around both ends (both inside it), with the ends in the widget's coordinates.
    QRect Geometry() const override
    {
        const auto& line = *static_cast<const plat::ui::Line*>(Model());
        int x1 = line.X1(), y1 = line.Y1(), x2 = line.X2(), y2 = line.Y2();
        if (x1 == 0 && y1 == 0 && x2 == 0 && y2 == 0) {
            if (line.Width() >= line.Height()) {
                x1 = line.Left();
                x2 = line.Left() + line.Width();
                y1 = y2 = line.Top() + line.Height() / 2;
            } else {
                y1 = line.Top();
                y2 = line.Top() + line.Height();
                x1 = x2 = line.Left() + line.Width() / 2;
            }
        }
        const QPoint a(Px(x1), Px(y1));
        const QPoint b(Px(x2), Px(y2));
        const QRect box = QRect(a, b).normalized();
        auto* widget = static_cast<LineWidget*>(Widget());
        widget->from = a - box.topLeft();
        widget->to = b - box.topLeft();
        return box;
    }
};

// Timers and image lists draw nothing.
class InvisibleMirror : public Mirror {
public:
    using Mirror::Mirror;
    QWidget* Create(QWidget*) override { return nullptr; }
};

std::unique_ptr<Mirror> MakeMirror(View& view, Control& control)
{
    namespace ui = plat::ui;
    if (dynamic_cast<ui::Frame*>(&control)) return std::make_unique<FrameMirror>(view, control);
    if (dynamic_cast<ui::Label*>(&control)) return std::make_unique<LabelMirror>(view, control);
    if (dynamic_cast<ui::CommandButton*>(&control)) return std::make_unique<ButtonMirror>(view, control);
    if (dynamic_cast<ui::CheckBox*>(&control)) return std::make_unique<CheckMirror>(view, control);
    if (dynamic_cast<ui::OptionButton*>(&control)) return std::make_unique<OptionMirror>(view, control);
    if (dynamic_cast<ui::TextBox*>(&control)) return std::make_unique<TextMirror>(view, control);
    if (dynamic_cast<ui::ComboBox*>(&control)) return std::make_unique<ComboMirror>(view, control);
    if (dynamic_cast<ui::ListView*>(&control)) return std::make_unique<ListMirror>(view, control);
    if (dynamic_cast<ui::TreeView*>(&control)) return std::make_unique<TreeMirror>(view, control);
    if (dynamic_cast<ui::StatusBar*>(&control)) return std::make_unique<StatusBarMirror>(view, control);
    if (dynamic_cast<ui::Image*>(&control)) return std::make_unique<ImageMirror>(view, control);
    if (dynamic_cast<ui::Shape*>(&control)) return std::make_unique<ShapeMirror>(view, control);
    if (dynamic_cast<ui::Line*>(&control)) return std::make_unique<LineMirror>(view, control);
    if (dynamic_cast<ui::Timer*>(&control) || dynamic_cast<ui::ImageList*>(&control))
        return std::make_unique<InvisibleMirror>(view, control);
    return std::make_unique<ContainerMirror>(view, control);
}

// ---- The view ----

View::View(Control& root, QWidget* parent)
{
    g_views.push_back(this);
    m_root = Add(root, parent);
    if (auto* container = dynamic_cast<ContainerMirror*>(m_root)) container->FollowHost();
    // The view lives as long as its widget.
    setParent(RootWidget());
}

View::~View()
{
    std::erase(g_views, this);
    for (auto& [control, mirror] : m_mirrors)
        if (mirror->Model() != nullptr) control->SetObserver(nullptr);
    m_mirrors.clear();
}

Mirror* View::Add(Control& control, QWidget* parent)
{
    auto owned = MakeMirror(*this, control);
    Mirror* mirror = owned.get();
    m_mirrors[&control] = std::move(owned);
    mirror->Build(parent);
    control.SetObserver(this);
    mirror->Sync(plat::ui::kChangeAll);
    AddChildren(control);
    return mirror;
}

void View::AddChildren(Control& container)
{
    const auto found = m_mirrors.find(&container);
    if (found == m_mirrors.end() || found->second->Widget() == nullptr) return;
    QWidget* parent = found->second->Widget();
    for (Control* child : container.Children())
        if (!m_mirrors.contains(child)) Add(*child, parent);
    Stack(container);
}

// The container's widgets in the model's z-order, windowless ones behind the others.
void View::Stack(Control& container)
{
    for (const bool windowless : {true, false})
        for (Control* child : container.Children()) {
            const auto it = m_mirrors.find(child);
            if (it == m_mirrors.end() || it->second->Widget() == nullptr || it->second->Windowless() != windowless) continue;
            it->second->Widget()->raise();
        }
}

void View::ControlChanged(Control& control, unsigned changes) noexcept
{
    m_pending[&control] |= changes;
    Schedule();
}

void View::Schedule()
{
    if (m_scheduled) return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, [this] { Flush(); }, Qt::QueuedConnection);
}

void View::ControlDestroyed(Control& control) noexcept
{
    m_pending.erase(&control);
    const auto it = m_mirrors.find(&control);
    if (it == m_mirrors.end()) return;
    // Controls still inside it go with its widget.
    for (Control* child : control.Children()) Drop(*child);
    Mirror* mirror = it->second.get();
    mirror->Forget();
    if (mirror == m_root) return; // the host's widget stays, empty
    Drop(control);
}

void View::Drop(Control& control)
{
    const auto it = m_mirrors.find(&control);
    if (it == m_mirrors.end()) return;
    for (Control* child : control.Children()) Drop(*child);
    m_pending.erase(&control);
    if (it->second->Model() != nullptr) control.SetObserver(nullptr);
    if (QWidget* widget = it->second->Widget()) {
        widget->hide();
        widget->deleteLater();
    }
    m_mirrors.erase(it);
}

void View::Flush()
{
    m_scheduled = false;
    if (m_flushing) return;
    // Input held while the thread waited reaches the widgets as the user saw them first; then
    // ShowHeldChanges schedules this again. A status bar takes no input: what it says of the wait
    // (a master that does not answer) shows at once.
    if (HoldsInput()) {
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            const auto mirror = m_mirrors.find(it->first);
            if (dynamic_cast<plat::ui::StatusBar*>(it->first) == nullptr || mirror == m_mirrors.end() ||
                mirror->second->Model() == nullptr) {
                ++it;
                continue;
            }
            mirror->second->Sync(it->second);
            it = m_pending.erase(it);
        }
        return;
    }
    m_flushing = true;
    // A sync may change the model (a root that follows its host); what that changes waits for
    // the next round.
    for (int round = 0; round < 4 && !m_pending.empty(); ++round) {
        auto pending = std::move(m_pending);
        m_pending.clear();
        for (const auto& [control, changes] : pending) {
            const auto it = m_mirrors.find(control);
            if (it == m_mirrors.end() || it->second->Model() == nullptr) continue;
            it->second->Sync(changes);
            if ((changes & plat::ui::kChangeChildren) != 0) AddChildren(*control);
            // Status bars show the pictures of the image list beside them.
            if (dynamic_cast<plat::ui::ImageList*>(control) != nullptr && control->Container() != nullptr)
                for (Control* sibling : control->Container()->Children())
                    if (dynamic_cast<plat::ui::StatusBar*>(sibling) != nullptr) m_pending[sibling] |= plat::ui::kChangeContent;
        }
    }
    m_flushing = false;
    if (!m_pending.empty()) Schedule();
}

bool View::eventFilter(QObject* watched, QEvent* event)
{
    const auto it = g_byWidget.find(static_cast<QWidget*>(watched));
    if (it == g_byWidget.end() || &it->second->Owner() != this) return false;
    Mirror* mirror = it->second;
    Control* control = mirror->Model();
    if (control == nullptr) return false;
    switch (event->type()) {
    case QEvent::FocusIn:
        if (!control->HasFocus()) {
            control->SetFocus();
            Schedule();
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: mirror->Mouse(*static_cast<QMouseEvent*>(event)); break;
    default: break;
    }
    return false;
}

} // namespace

QWidget* CreateView(Control& control, QWidget* parent)
{
    if (g_byControl.contains(&control)) return nullptr;
    auto* view = new View(control, parent);
    QWidget* widget = view->RootWidget();
    if (widget == nullptr) delete view;
    return widget;
}

void ShowHeldChanges()
{
    for (View* view : g_views) view->Schedule();
}

void FlushViews()
{
    DeliverHeldInput();
    const auto views = g_views;
    for (View* view : views)
        if (std::find(g_views.begin(), g_views.end(), view) != g_views.end()) view->Flush();
}

QWidget* WidgetOf(const Control& control)
{
    const auto it = g_byControl.find(&control);
    return it == g_byControl.end() ? nullptr : it->second->Widget();
}

QString ShownText(const QWidget* widget)
{
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (auto* line = qobject_cast<const QLineEdit*>(widget)) return line->text();
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) return edit->toPlainText();
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
    if (auto* frame = dynamic_cast<const FrameWidget*>(widget)) return frame->caption;
    if (auto* bar = dynamic_cast<const StatusBarWidget*>(widget)) return bar->PanelTexts().join(QLatin1Char('\t'));
    return {};
}

Control* ControlOf(const QWidget* widget)
{
    const auto it = g_byWidget.find(widget);
    return it == g_byWidget.end() ? nullptr : it->second->Model();
}

} // namespace plat::uiview
