/*
 * Paints the window's lightweight controls with QPainter and passes container resizes on to a
 * callback. The image, shape, line and status bar code looks up its control through Model() on
 * every call, so a repaint shows the control's current values, and it draws or returns nothing
 * when the cast fails. The frame works from its own caption instead. Sizes held in twips go
 * through TwipsToPixels with the widget as context. For the status bar, PanelRects sets the
 * geometry that paintEvent then fills, panel by panel.
 */
#include "widgets.h"
#include <QFrame>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOption>
#include "drawing.h"
#include "image.h"
#include "imagelist.h"
#include "line.h"
#include "shape.h"
#include "statusbar.h"
#include "uiview.h"

namespace plat::uiview {

void ContainerWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (onResized) onResized(event->size());
}

void FrameWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    // With a caption, the top edge drops by half the text height so that the border runs through
    // the middle of the caption.
    const int top = caption.isEmpty() ? 0 : metrics.height() / 2;
    const QRect box = rect().adjusted(0, top, -1, -1);
    // Etched: a shadow line with a light line inside it.
    painter.setPen(palette().color(QPalette::Mid));
    // A one-pixel pen makes drawRect cover one pixel more than the given width. In a 100-pixel
    // widget the dark line spans columns 0 to 98 and the light one 1 to 99, so both stay inside.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(box.adjusted(1, 1, 0, 0));
    if (caption.isEmpty()) return;
    const int left = TwipsToPixels(120, this) / 2 + 2;
    const QString text = metrics.elidedText(caption, Qt::ElideRight, std::max(0, width() - 2 * left));
    const QRect textBox(left, 0, metrics.horizontalAdvance(text) + 4, metrics.height());
    // Must follow the border: it wipes out the stretch of line behind the caption. The box is 4
    // pixels wider than the text, and the text starts 2 pixels in.
    painter.fillRect(textBox, palette().color(QPalette::Window));
    painter.setPen(palette().color(isEnabled() ? QPalette::WindowText : QPalette::PlaceholderText));
    painter.drawText(textBox.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, text);
}

void ImageWidget::paintEvent(QPaintEvent*)
{
    auto* image = dynamic_cast<plat::ui::Image*>(Model());
    if (image == nullptr || image->Picture().empty()) return;
    const QPixmap picture = FindPicture(ToQString(image->Picture()));
    if (picture.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (image->Stretch()) {
        painter.drawPixmap(rect(), picture);
        return;
    }
    // A picture's pixels are 96-dpi pixels (15 twips each), scaled with the screen like the layout.
    const QSize size(TwipsToPixels(picture.width() * 15, this), TwipsToPixels(picture.height() * 15, this));
    // Unstretched, the picture keeps its own size at the top left, and the widget's edges clip
    // what doesn't fit.
    painter.drawPixmap(QRect(QPoint(0, 0), size), picture);
}

void ShapeWidget::paintEvent(QPaintEvent*)
{
    auto* shape = dynamic_cast<plat::ui::Shape*>(Model());
    if (shape == nullptr) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ToQColor(shape->BorderColor()), 1));
    painter.setBrush(shape->FillStyle() == plat::ui::vbFSSolid ? QBrush(ToQColor(shape->FillColor())) : Qt::NoBrush);
    // The half-pixel inset centres the pen on pixel rows and columns, which keeps straight edges
    // sharp under antialiasing.
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const int kind = shape->Kind();
    // Squares and circles take the shorter side, centred in the box.
    if (kind == plat::ui::vbShapeSquare || kind == plat::ui::vbShapeCircle || kind == 5) {
        // A 100 by 40 widget gives a 99 by 39 box, so the side is 39 and the left edge 30.5.
        const qreal side = std::min(box.width(), box.height());
        box = QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    }
    switch (kind) {
    case plat::ui::vbShapeOval:
    case plat::ui::vbShapeCircle: painter.drawEllipse(box); break;
    case 4:
    case 5: {
        // Kind 5 was already made square above, so it shares the rounded drawing with kind 4.
        const qreal radius = std::min(box.width(), box.height()) / 6;
        painter.drawRoundedRect(box, radius, radius);
        break;
    }
    default: painter.drawRect(box); break;
    }
}

void LineWidget::paintEvent(QPaintEvent*)
{
    auto* line = dynamic_cast<plat::ui::Line*>(Model());
    if (line == nullptr) return;
    QPainter painter(this);
    painter.setPen(QPen(ToQColor(line->BorderColor()), 1));
    painter.drawLine(from, to);
}

QList<QRect> StatusBarWidget::PanelRects() const
{
    QList<QRect> rects;
    const auto* bar = dynamic_cast<const plat::ui::StatusBar*>(Model());
    if (bar == nullptr) return rects;
    int left = 0;
    for (int number = 1; number <= bar->PanelCount(); ++number) {
        // The last panel runs to the right edge.
        const int right = number == bar->PanelCount()
                              ? width()
                              : std::min(left + TwipsToPixels(bar->Panel(number).width, this), width());
        rects.append(QRect(left, 0, std::max(0, right - left), height()));
        left = right + 2;
    }
    return rects;
}

QStringList StatusBarWidget::PanelTexts() const
{
    QStringList texts;
    if (const auto* bar = dynamic_cast<const plat::ui::StatusBar*>(Model()))
        for (int number = 1; number <= bar->PanelCount(); ++number) texts.append(ToQString(bar->Panel(number).text));
    return texts;
}

namespace {

// The image list the bar shows its pictures from: the first one beside it.
const plat::ui::ImageList* ImageListBeside(const plat::ui::Control& control)
{
    if (control.Container() == nullptr) return nullptr;
    for (const plat::ui::Control* sibling : control.Container()->Children())
        if (auto* list = dynamic_cast<const plat::ui::ImageList*>(sibling)) return list;
    return nullptr;
}

} // namespace

void StatusBarWidget::paintEvent(QPaintEvent*)
{
    const auto* bar = dynamic_cast<const plat::ui::StatusBar*>(Model());
    if (bar == nullptr) return;
    QPainter painter(this);
    const plat::ui::ImageList* images = ImageListBeside(*bar);
    const QList<QRect> rects = PanelRects();
    for (int i = 0; i < rects.size(); ++i) {
        const plat::ui::StatusPanel& panel = bar->Panel(i + 1);
        const QRect box = rects[i];
        QStyleOptionFrame frame;
        // initFrom sets the rectangle to the whole widget, so the panel's own box has to be
        // assigned after it.
        frame.initFrom(this);
        frame.rect = box;
        frame.state |= QStyle::State_Sunken;
        frame.lineWidth = 1;
        frame.frameShape = QFrame::Panel;
        style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
        QRect inner = box.adjusted(3, 1, -3, -1);
        // Picture numbers start at 1; 0 or a number past the list's end means text only.
        if (images != nullptr && panel.picture >= 1 && panel.picture <= images->Count()) {
            const QPixmap picture = FindPicture(ToQString(images->Image(panel.picture).picture));
            const QSize size(TwipsToPixels(images->ImageWidth() * 15, this), TwipsToPixels(images->ImageHeight() * 15, this));
            const QRect place(inner.left(), inner.top() + (inner.height() - size.height()) / 2, size.width(), size.height());
            if (!picture.isNull()) painter.drawPixmap(place, picture);
            // The text moves right even if the picture wasn't found. A 16-pixel picture at 3 ends
            // at 18, so text starts at 22.
            inner.setLeft(place.right() + 4);
        }
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(ToQString(panel.text), Qt::ElideRight, inner.width()));
    }
}

} // namespace plat::uiview
