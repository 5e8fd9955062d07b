// The view's answer to how much room a text takes: the fonts the view draws with (stand-ins
// included) and the room its widgets take around a text, measured on throw-away widgets of the
// same kinds and style. Needs the QApplication.
#include <algorithm>
#include <cmath>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTreeWidget>
#include "checkbox.h"
#include "combobox.h"
#include "commandbutton.h"
#include "drawing.h"
#include "frame.h"
#include "listview.h"
#include "optionbutton.h"
#include "statusbar.h"
#include "textbox.h"
#include "textmetrics.h"
#include "treeview.h"
#include "uiview.h"

namespace plat::uiview {
namespace {

using plat::ui::TextRoom;

// Whole pixels at 96 dots per inch, as twips; a part of a pixel takes a whole one.
int Twips(double pixels) { return static_cast<int>(std::ceil(pixels - 0.01)) * 15; }

QStringList Lines(std::u16string_view text)
{
    QString plain = PlainCaption(text);
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return plain.split(QLatin1Char('\n'));
}

// A text long enough that no widget's smallest size hides the room around it.
const QString kProbe = QStringLiteral("Measured text of some length for the room around it");

template <class Widget>
TextRoom AroundText(const QFont& font)
{
    Widget widget;
    widget.setFont(font);
    widget.setText(kProbe);
    const QFontMetricsF metrics(font);
    const QSize hint = widget.sizeHint();
    return {Twips(hint.width() - metrics.horizontalAdvance(kProbe)), Twips(hint.height() - metrics.height())};
}

class ViewTextMetrics final : public plat::ui::TextMetrics {
public:
    TextRoom Measure(const plat::ui::Font& font, std::u16string_view text) const override
    {
        const QFontMetricsF metrics(ToQFont(font));
        const QStringList lines = Lines(text);
        double width = 0;
        for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
        return {Twips(width), Twips(metrics.height() * static_cast<double>(lines.size()))};
    }

    TextRoom MeasureWrapped(const plat::ui::Font& font, std::u16string_view text, int width) const override
    {
        const QFontMetricsF metrics(ToQFont(font));
        const QRectF box = metrics.boundingRect(QRectF(0, 0, width / 15.0, 1e6), Qt::AlignLeft | Qt::TextWordWrap,
                                                Lines(text).join(QLatin1Char('\n')));
        return {Twips(box.width()), Twips(box.height())};
    }

    TextRoom Chrome(const plat::ui::Control& control, bool header) const override
    {
        namespace ui = plat::ui;
        const QFont font = ToQFont(control.GetFont());
        const QFontMetricsF metrics(font);
        QStyle* style = QApplication::style();
        if (dynamic_cast<const ui::CommandButton*>(&control)) return AroundText<QPushButton>(font);
        // A check box or an option button draws its text beside its mark, each centred in the
        // height: the taller of the two is what it needs.
        if (dynamic_cast<const ui::CheckBox*>(&control)) {
            const int mark = style->pixelMetric(QStyle::PM_IndicatorHeight);
            return {AroundText<QCheckBox>(font).width, Twips(std::max(0.0, mark - metrics.height()))};
        }
        if (dynamic_cast<const ui::OptionButton*>(&control)) {
            const int mark = style->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight);
            return {AroundText<QRadioButton>(font).width, Twips(std::max(0.0, mark - metrics.height()))};
        }
        if (dynamic_cast<const ui::Frame*>(&control)) {
            // The caption is set into the top line, a margin and a gap in from either end.
            return {2 * ((TwipsToPixels(120, nullptr) / 2 + 2) * 15), 0};
        }
        if (dynamic_cast<const ui::TextBox*>(&control)) {
            QLineEdit edit;
            edit.setFont(font);
            return {Twips(2 * (style->pixelMetric(QStyle::PM_DefaultFrameWidth) + 2)),
                    Twips(2 * (style->pixelMetric(QStyle::PM_DefaultFrameWidth) + 1))};
        }
        if (dynamic_cast<const ui::ComboBox*>(&control)) {
            QComboBox combo;
            combo.setFont(font);
            combo.addItem(kProbe);
            const QSize hint = combo.sizeHint();
            return {Twips(hint.width() - metrics.horizontalAdvance(kProbe)), 0};
        }
        if (dynamic_cast<const ui::TreeView*>(&control) || dynamic_cast<const ui::ListView*>(&control)) {
            QTreeWidget tree;
            tree.setFont(font);
            if (header) {
                tree.setHeaderLabels({kProbe});
                return {Twips(tree.header()->sectionSizeHint(0) - metrics.horizontalAdvance(kProbe)), 0};
            }
            const int cell = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &tree) + 1);
            // A tree's one column has the frame on either side as well.
            const int frame = dynamic_cast<const ui::TreeView*>(&control) ? 2 * tree.frameWidth() : 0;
            return {Twips(cell + frame), 0};
        }
        if (dynamic_cast<const ui::StatusBar*>(&control)) {
            // The panel's border and inset, and the picture with its gap before the text.
            return {Twips(3 + 3 + 16 + 4), Twips(2)};
        }
        return {};
    }
};

} // namespace

void InstallTextMetrics() { plat::ui::SetTextMetrics(std::make_shared<ViewTextMetrics>()); }

} // namespace plat::uiview
