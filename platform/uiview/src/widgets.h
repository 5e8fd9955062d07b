// The widgets that draw the model's windowless kinds (images, shapes, lines, the status bar) and
// the plain container. They read the model when they paint, through a getter that answers null
// once the control is gone.
#pragma once
#include <functional>
#include <QStringList>
#include <QWidget>

namespace plat::ui {
class Control;
}

namespace plat::uiview {

// A widget that paints from its control; `control` answers null once the control is gone.
class PaintedWidget : public QWidget {
public:
    using ControlGetter = std::function<plat::ui::Control*()>;
    PaintedWidget(QWidget* parent, ControlGetter control) : QWidget(parent), m_control(std::move(control)) {}

protected:
    plat::ui::Control* Model() const { return m_control(); }

private:
    ControlGetter m_control;
};

// A user control, a picture box, or any control kind without a drawing of its own: its
// background. The view's root tells of a resize by its host.
class ContainerWidget : public PaintedWidget {
public:
    using PaintedWidget::PaintedWidget;
    std::function<void(QSize)> onResized;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// A frame: an etched border with the caption set into its top line, as the original draws it.
class FrameWidget : public PaintedWidget {
public:
    using PaintedWidget::PaintedWidget;
    QString caption;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ImageWidget : public PaintedWidget {
public:
    using PaintedWidget::PaintedWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ShapeWidget : public PaintedWidget {
public:
    using PaintedWidget::PaintedWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Draws from (from) to (to), in its own coordinates.
class LineWidget : public PaintedWidget {
public:
    using PaintedWidget::PaintedWidget;
    QPoint from;
    QPoint to;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class StatusBarWidget : public PaintedWidget {
public:
    using PaintedWidget::PaintedWidget;
    // The panel rectangles, left to right (tests look at what each shows).
    QList<QRect> PanelRects() const;
    QStringList PanelTexts() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace plat::uiview
