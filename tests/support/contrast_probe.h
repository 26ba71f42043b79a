#pragma once

// Reads a window as it is drawn and checks every text in it: the text colour the palette and the
// style sheet give the widget (its foreground role after polish) against the background sampled
// from the window's own rendering, as the WCAG contrast ratio. Texts the style draws in colours of
// its own sub-controls (tabs, header sections, group box titles, menu entries) are read from the
// rendering too: the pixel that stands out most from the background is the text colour.
//
// A disabled widget is not held to the ratio, but its text must be drawn dimmer than the same
// widget's enabled text would be on the same background.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

namespace tarnwick::test {

// The relative luminance of a colour (WCAG 2.x, sRGB).
inline double relative_luminance(const QColor& colour)
{
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// (lighter + 0.05) / (darker + 0.05), from 1 to 21.
inline double contrast_ratio(const QColor& a, const QColor& b)
{
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline constexpr double minimum_text_contrast = 4.5;

struct TextCheck {
    QString where;
    QColor text;
    QColor background;
    double ratio = 0;
    bool disabled = false;
    // Disabled only: the enabled text colour and its ratio on the same background.
    QColor enabled_text;
    double enabled_ratio = 0;
    QString problem; // empty when the text passes
};

class ContrastProbe {
public:
    // Checks every visible text of `top` (a shown top-level window, or a popup menu).
    std::vector<TextCheck> check(QWidget* top)
    {
        checks_.clear();
        top_ = top;
        image_ = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QList<QWidget*> widgets = top->findChildren<QWidget*>();
        widgets.prepend(top);
        for (QWidget* w : widgets) {
            if (!w->isVisible() || w->visibleRegion().isEmpty())
                continue;
            inspect(w);
        }
        if (auto* menu = qobject_cast<QMenu*>(top))
            inspect_menu(menu);
        return checks_;
    }

    // The colour most pixels of `area` (in `top` coordinates) have.
    QColor dominant(const QRect& area) const
    {
        std::map<QRgb, int> counts;
        const QRect r = area.intersected(image_.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                ++counts[image_.pixel(x, y) | 0xFF000000u];
        if (counts.empty())
            return {};
        const auto best = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        return QColor::fromRgb(best->first);
    }

    // The pixel of `area` that stands out most from `background`.
    QColor strongest(const QRect& area, const QColor& background) const
    {
        QColor best = background;
        double best_ratio = 1;
        const QRect r = area.intersected(image_.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = QColor::fromRgb(image_.pixel(x, y));
                const double ratio = contrast_ratio(c, background);
                if (ratio > best_ratio) {
                    best_ratio = ratio;
                    best = c;
                }
            }
        return best;
    }

private:
    static QString describe(const QWidget* w, const QString& text)
    {
        QString name = QString::fromLatin1(w->metaObject()->className());
        if (!w->objectName().isEmpty())
            name += QLatin1Char('#') + w->objectName();
        QString shown = text.simplified();
        if (shown.size() > 40)
            shown = shown.left(40) + QStringLiteral("...");
        return name + QStringLiteral(" \"") + shown + QLatin1Char('"');
    }

    // The widget's part of the window, in window coordinates, clipped to what is visible.
    QRect on_top(const QWidget* w, const QRect& local) const
    {
        const QRect visible = local.intersected(w->visibleRegion().boundingRect());
        return visible.translated(w->mapTo(top_, QPoint(0, 0)));
    }

    // A text whose colour the palette gives.
    // `w` places the text; `drawn_by` (default `w`) is the widget whose palette draws it.
    void palette_text(const QWidget* w, const QRect& local, QPalette::ColorRole role, const QString& text,
                      const QColor& override_colour = {}, const QWidget* drawn_by = nullptr)
    {
        if (!drawn_by)
            drawn_by = w;
        const QRect area = on_top(w, local);
        if (area.width() < 4 || area.height() < 4)
            return;
        TextCheck c;
        c.where = describe(drawn_by, text);
        c.background = dominant(area);
        c.disabled = !drawn_by->isEnabled();
        const QPalette& p = drawn_by->palette();
        c.text = override_colour.isValid() ? override_colour
                                           : p.color(c.disabled ? QPalette::Disabled : QPalette::Active, role);
        c.ratio = contrast_ratio(c.text, c.background);
        if (c.disabled) {
            c.enabled_text = override_colour.isValid() ? override_colour : p.color(QPalette::Active, role);
            c.enabled_ratio = contrast_ratio(c.enabled_text, c.background);
            if (c.text == c.enabled_text || c.ratio >= c.enabled_ratio)
                c.problem = QStringLiteral("disabled text drawn like enabled text");
        } else if (c.ratio < minimum_text_contrast) {
            c.problem = QStringLiteral("contrast below 4.5:1");
        }
        checks_.push_back(c);
    }

    // A text drawn in a sub-control's own colour, read from the rendering.
    TextCheck rendered_text(const QWidget* w, const QRect& area_on_top, const QString& text, bool disabled)
    {
        TextCheck c;
        c.where = describe(w, text);
        c.disabled = disabled;
        c.background = dominant(area_on_top);
        c.text = strongest(area_on_top, c.background);
        c.ratio = contrast_ratio(c.text, c.background);
        if (!disabled && c.ratio < minimum_text_contrast)
            c.problem = QStringLiteral("contrast below 4.5:1");
        return c;
    }

    void inspect(QWidget* w)
    {
        const QRect inner = w->rect().adjusted(3, 3, -3, -3);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->text().trimmed().isEmpty())
                palette_text(w, label->contentsRect(), w->foregroundRole(), label->text());
        } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
            if (!box->text().isEmpty())
                palette_text(w, contents_rect(box, QStyle::SE_CheckBoxContents), w->foregroundRole(), box->text());
        } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
            if (!radio->text().isEmpty())
                palette_text(w, contents_rect(radio, QStyle::SE_RadioButtonContents), w->foregroundRole(),
                             radio->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (!button->text().isEmpty())
                palette_text(w, inner, w->foregroundRole(), button->text());
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            if (!edit->text().isEmpty())
                palette_text(w, inner, w->foregroundRole(), edit->text());
            else if (!edit->placeholderText().isEmpty())
                palette_text(w, inner, QPalette::PlaceholderText, edit->placeholderText());
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            if (!combo->isEditable() && !combo->currentText().isEmpty())
                palette_text(w, inner, w->foregroundRole(), combo->currentText());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (!group->title().isEmpty()) {
                QStyleOptionGroupBox option;
                option.initFrom(group);
                option.text = group->title();
                option.subControls = QStyle::SC_GroupBoxLabel;
                const QRect title =
                    group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
                push(rendered_text(w, on_top(w, title), group->title(), !group->isEnabled()));
            }
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                if (!tabs->tabText(i).isEmpty())
                    push(rendered_text(w, on_top(w, tabs->tabRect(i).adjusted(4, 4, -4, -4)), tabs->tabText(i),
                                       !tabs->isEnabled() || !tabs->isTabEnabled(i)));
        } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
            inspect_header(header);
        } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            for (QAction* action : bar->actions())
                if (!action->text().isEmpty() && action->isVisible())
                    push(rendered_text(w, on_top(w, bar->actionGeometry(action).adjusted(2, 2, -2, -2)), action->text(),
                                       !action->isEnabled()));
        } else if (auto* text = qobject_cast<QTextEdit*>(w)) {
            if (!text->toPlainText().trimmed().isEmpty())
                palette_text(text->viewport(), text->viewport()->rect(), QPalette::Text, text->toPlainText(), {}, text);
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            if (!plain->toPlainText().trimmed().isEmpty())
                palette_text(plain->viewport(), plain->viewport()->rect(), QPalette::Text, plain->toPlainText(), {},
                             plain);
        } else if (auto* progress = qobject_cast<QProgressBar*>(w)) {
            if (progress->isTextVisible() && !progress->text().isEmpty())
                push(rendered_text(w, on_top(w, inner), progress->text(), !progress->isEnabled()));
        }
        if (auto* view = qobject_cast<QAbstractItemView*>(w))
            inspect_items(view);
    }

    QRect contents_rect(QAbstractButton* button, QStyle::SubElement element) const
    {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        return button->style()->subElementRect(element, &option, button);
    }

    void inspect_header(QHeaderView* header)
    {
        if (!header->model())
            return;
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i))
                continue;
            const QString text = header->model()->headerData(header->logicalIndex(i), header->orientation()).toString();
            if (text.isEmpty())
                continue;
            const int pos = header->sectionViewportPosition(header->logicalIndex(i));
            const int size = header->sectionSize(header->logicalIndex(i));
            const QRect section = header->orientation() == Qt::Horizontal
                                      ? QRect(pos, 0, size, header->viewport()->height())
                                      : QRect(0, pos, header->viewport()->width(), size);
            push(rendered_text(header->viewport(), on_top(header->viewport(), section.adjusted(4, 3, -4, -3)), text,
                               !header->isEnabled()));
        }
    }

    void inspect_items(QAbstractItemView* view)
    {
        QAbstractItemModel* model = view->model();
        if (!model)
            return;
        QWidget* port = view->viewport();
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            for (int row = 0; row < model->rowCount(parent); ++row)
                for (int column = 0; column < model->columnCount(parent); ++column) {
                    const QModelIndex index = model->index(row, column, parent);
                    const QRect rect = view->visualRect(index);
                    if (rect.isEmpty() || !rect.intersects(port->rect()))
                        continue;
                    if (view->indexWidget(index))
                        continue;
                    const QString text = index.data(Qt::DisplayRole).toString();
                    if (text.trimmed().isEmpty())
                        continue;
                    const QVariant brush = index.data(Qt::ForegroundRole);
                    const bool selected = view->selectionModel() && view->selectionModel()->isSelected(index);
                    const QColor own = brush.isValid() ? brush.value<QBrush>().color() : QColor();
                    palette_text(port, rect.adjusted(2, 2, -2, -2),
                                 selected ? QPalette::HighlightedText : QPalette::Text, text, own, view);
                }
        };
        walk(view->rootIndex());
    }

    void inspect_menu(QMenu* menu)
    {
        std::vector<TextCheck> enabled;
        std::vector<TextCheck> disabled;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || action->text().isEmpty() || !action->isVisible())
                continue;
            const QRect area = menu->actionGeometry(action).adjusted(4, 2, -4, -2);
            TextCheck c = rendered_text(menu, area, action->text(), !action->isEnabled());
            (action->isEnabled() ? enabled : disabled).push_back(c);
        }
        // A disabled entry must stand out less than every enabled one of the same menu.
        double dimmest = 21;
        for (const TextCheck& c : enabled)
            dimmest = std::min(dimmest, c.ratio);
        for (TextCheck& c : disabled) {
            c.enabled_ratio = dimmest;
            if (!enabled.empty() && c.ratio >= dimmest - 0.5)
                c.problem = QStringLiteral("disabled menu entry drawn like an enabled one");
        }
        for (const TextCheck& c : enabled)
            push(c);
        for (const TextCheck& c : disabled)
            push(c);
    }

    void push(const TextCheck& c) { checks_.push_back(c); }

    QWidget* top_ = nullptr;
    QImage image_;
    std::vector<TextCheck> checks_;
};

// One line per failed text, "" when all pass.
inline QString contrast_failures(const QString& window, const std::vector<TextCheck>& checks)
{
    QStringList lines;
    for (const TextCheck& c : checks) {
        if (c.problem.isEmpty())
            continue;
        QString line =
            window + QStringLiteral(": ") + c.where + QStringLiteral(": ") + c.problem +
            QStringLiteral(" (text %1 on %2, %3:1").arg(c.text.name(), c.background.name()).arg(c.ratio, 0, 'f', 2);
        if (c.disabled)
            line += QStringLiteral(", enabled %1:1").arg(c.enabled_ratio, 0, 'f', 2);
        lines << line + QLatin1Char(')');
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tarnwick::test
