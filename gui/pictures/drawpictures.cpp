// Draws the pictures the main control shows by name, as PNG files <name>.png in the folder given:
// the left-hand product logos "logo_left_0".."logo_left_7" (0: a master outside the product
// line), the right-hand line logos "logo_right_1".."logo_right_7", the ground behind the left-hand
// logos "logo_background", and the status pictures of the status bar. Everything is drawn here from
// the product line's names and colours; the sizes are the places the control gives them.
#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <cstdio>
#include "tessivo_products.h"

namespace {

namespace products = tessivo::products;

QColor Colour(std::uint32_t rgb) { return QColor::fromRgb(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF); }

const QColor kBlue = Colour(products::kLineBlue);
const QColor kOrange = Colour(products::kLineOrange);
const QColor kInk = Colour(products::kLineInk);
const QColor kMist = Colour(products::kLineMist);
const QColor kGrey = QColor(0x8A, 0x96, 0xA0);

// The place of a picture in twips, as the control gives it, in pixels at 96 dpi.
QSize Pixels(int widthTwips, int heightTwips) { return {widthTwips / 15, heightTwips / 15}; }

QFont Font(int pixels, bool bold)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The largest font up to `pixels` in which `text` fits `width`.
QFont Fitting(const QString& text, int pixels, bool bold, int width)
{
    QFont font = Font(pixels, bold);
    while (pixels > 7 && QFontMetrics(font).horizontalAdvance(text) > width) font = Font(--pixels, bold);
    return font;
}

class Canvas {
public:
    explicit Canvas(QSize size) : m_image(size, QImage::Format_ARGB32_Premultiplied)
    {
        m_image.fill(Qt::transparent);
        m_painter.begin(&m_image);
        m_painter.setRenderHint(QPainter::Antialiasing);
        m_painter.setRenderHint(QPainter::TextAntialiasing);
    }
    QPainter& Painter() { return m_painter; }
    QRectF Rect() const { return QRectF(m_image.rect()); }
    bool Save(const QDir& folder, const QString& name)
    {
        m_painter.end();
        const QString path = folder.filePath(name + QStringLiteral(".png"));
        if (m_image.save(path, "PNG")) return true;
        std::fprintf(stderr, "drawpictures: cannot write %s\n", path.toLocal8Bit().constData());
        return false;
    }

private:
    QImage m_image;
    QPainter m_painter;
};

// The line's mark: an orange disc with a ring cut by a tail, a "Q" drawn as a sign.
void DrawMark(QPainter& painter, const QRectF& box)
{
    const qreal size = std::min(box.width(), box.height());
    const QRectF disc(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kOrange);
    painter.drawEllipse(disc);
    QPen ring(Qt::white, size * 0.12, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    const QRectF inner = disc.adjusted(size * 0.24, size * 0.24, -size * 0.24, -size * 0.24);
    painter.drawArc(inner, 0, 360 * 16);
    painter.drawLine(inner.center() + QPointF(size * 0.08, size * 0.08), disc.bottomRight() - QPointF(size * 0.2, size * 0.2));
}

// The product's own name behind the line's: "Quarnel Master 2.0 USB Pro" gives "USB Pro".
QString Variant(const products::MasterProduct& product)
{
    QString name = QString::fromLatin1(product.displayName);
    const QString line = QString::fromLatin1(products::kLineDisplayName);
    if (name.startsWith(line)) name = name.mid(line.size()).trimmed();
    return name.isEmpty() ? QString::fromLatin1(product.modelNumber) : name;
}

// A left-hand logo: a blue band with the maker's name over the product's name and part number.
bool DrawLeftLogo(const QDir& folder, int index, const products::MasterProduct* product)
{
    Canvas canvas(Pixels(1935, 975));
    QPainter& p = canvas.Painter();
    const QRectF all = canvas.Rect().adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor band = product != nullptr ? kBlue : kGrey;
    QPainterPath outline;
    outline.addRoundedRect(all, 6, 6);
    p.fillPath(outline, Qt::white);
    p.save();
    p.setClipPath(outline);
    p.fillRect(QRectF(all.left(), all.top(), all.width(), 24), band);
    p.restore();
    p.setPen(QPen(band, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);

    DrawMark(p, QRectF(all.left() + 5, all.top() + 4, 16, 16));
    p.setPen(Qt::white);
    p.setFont(Font(12, true));
    p.drawText(QRectF(all.left() + 26, all.top(), all.width() - 30, 24), Qt::AlignVCenter | Qt::AlignLeft,
               product != nullptr ? QStringLiteral("QUARNEL") : QStringLiteral("IO-LINK"));

    const QString name = product != nullptr ? Variant(*product) : QStringLiteral("USB master");
    const QString part = product != nullptr ? QString::fromLatin1(product->partNumber) : QStringLiteral("not in the line");
    const QRectF nameBox(all.left() + 7, all.top() + 25, all.width() - 14, 22);
    p.setFont(Fitting(name, 16, true, int(nameBox.width())));
    p.setPen(product != nullptr ? kInk : kGrey);
    p.drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft, name);
    p.fillRect(QRectF(all.left() + 7, all.top() + 47, 22, 3), product != nullptr ? kOrange : kGrey);
    p.setFont(Fitting(part, 10, false, int(all.width() - 40)));
    p.setPen(kGrey);
    p.drawText(QRectF(all.left() + 34, all.top() + 42, all.width() - 40, 14), Qt::AlignVCenter | Qt::AlignLeft, part);
    return canvas.Save(folder, QStringLiteral("logo_left_%1").arg(index));
}

// A right-hand logo: the mark and the maker's name, with the products it stands for below.
bool DrawRightLogo(const QDir& folder, int index)
{
    QStringList family;
    for (const products::MasterProduct& product : products::kProducts)
        if (product.logoRight == index) family << Variant(product);
    const QString line = QString::fromLatin1(products::kLineDisplayName);
    const QString below = family.isEmpty() ? QStringLiteral("IO-Link masters") : family.join(QStringLiteral(" \u00B7 "));

    Canvas canvas(Pixels(3360, 1260));
    QPainter& p = canvas.Painter();
    const QRectF all = canvas.Rect();
    DrawMark(p, QRectF(all.left() + 6, all.top() + 14, 46, 46));
    const qreal left = all.left() + 62;
    const qreal width = all.width() - left - 4;
    p.setPen(kBlue);
    p.setFont(Fitting(QStringLiteral("Quarnel Feldbus"), 22, true, int(width)));
    p.drawText(QRectF(left, all.top() + 8, width, 28), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Quarnel Feldbus"));
    p.setPen(kInk);
    p.setFont(Fitting(line, 13, false, int(width)));
    p.drawText(QRectF(left, all.top() + 36, width, 18), Qt::AlignVCenter | Qt::AlignLeft, line);
    p.setPen(kOrange.darker(115));
    p.setFont(Fitting(below, 11, true, int(width)));
    p.drawText(QRectF(left, all.top() + 55, width, 16), Qt::AlignVCenter | Qt::AlignLeft, below);
    return canvas.Save(folder, QStringLiteral("logo_right_%1").arg(index));
}

bool DrawBackground(const QDir& folder)
{
    Canvas canvas(Pixels(2055, 1095));
    QPainter& p = canvas.Painter();
    QPainterPath outline;
    outline.addRoundedRect(canvas.Rect().adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(outline, kMist);
    p.setPen(QPen(kMist.darker(112), 1));
    p.drawPath(outline);
    return canvas.Save(folder, QStringLiteral("logo_background"));
}

// A status light: a disc in the state's colour with a soft highlight.
bool DrawLight(const QDir& folder, const QString& name, const QColor& colour)
{
    Canvas canvas(QSize(16, 16));
    QPainter& p = canvas.Painter();
    const QRectF disc(1.5, 1.5, 13, 13);
    QRadialGradient shade(QPointF(6, 5.5), 9);
    shade.setColorAt(0, colour.lighter(150));
    shade.setColorAt(1, colour);
    p.setBrush(shade);
    p.setPen(QPen(colour.darker(150), 1));
    p.drawEllipse(disc);
    return canvas.Save(folder, name);
}

// The two phases of the activity picture: two arrows, one lit in each phase.
bool DrawActivity(const QDir& folder, int phase)
{
    Canvas canvas(QSize(16, 16));
    QPainter& p = canvas.Painter();
    auto arrow = [&](qreal y, bool right, const QColor& colour) {
        QPainterPath path;
        const qreal tip = right ? 15 : 1;
        const qreal base = right ? 10 : 6;
        path.moveTo(tip, y);
        path.lineTo(base, y - 3.5);
        path.lineTo(base, y + 3.5);
        path.closeSubpath();
        p.fillPath(path, colour);
        p.fillRect(right ? QRectF(2, y - 1, 8, 2) : QRectF(6, y - 1, 8, 2), colour);
    };
    arrow(4.5, true, phase == 1 ? kOrange : kGrey);
    arrow(11.5, false, phase == 2 ? kBlue : kGrey);
    return canvas.Save(folder, QStringLiteral("activity_%1").arg(phase));
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: drawpictures <folder>\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "drawpictures: cannot make the folder %s\n", argv[1]);
        return 1;
    }
    bool drawn = DrawLeftLogo(folder, 0, nullptr) && DrawBackground(folder);
    for (int index = 1; index <= 7; ++index) {
        const products::MasterProduct* product = nullptr;
        for (const products::MasterProduct& candidate : products::kProducts)
            if (candidate.logoLeft == index) product = &candidate;
        drawn = drawn && DrawLeftLogo(folder, index, product) && DrawRightLogo(folder, index);
    }
    drawn = drawn && DrawLight(folder, QStringLiteral("status_off"), QColor(0xC6, 0x28, 0x28)) &&
            DrawLight(folder, QStringLiteral("status_connecting"), QColor(0xF3, 0xB2, 0x00)) &&
            DrawLight(folder, QStringLiteral("status_connected"), QColor(0x2E, 0x9D, 0x3A)) && DrawActivity(folder, 1) &&
            DrawActivity(folder, 2);
    return drawn ? 0 : 1;
}
