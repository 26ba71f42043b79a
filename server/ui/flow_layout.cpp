#include "server/ui/flow_layout.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace tarnwick::monitor {

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
}

int FlowLayout::count() const
{
    return static_cast<int>(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::sizeHint() const
{
    // Everything on one line.
    const QMargins m = contentsMargins();
    int width = 0;
    int height = 0;
    int shown = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (shown > 0 ? horizontal_spacing() : 0);
        height = std::max(height, hint.height());
        ++shown;
    }
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const
{
    // One item a line: as wide as the widest item.
    const QMargins m = contentsMargins();
    QSize size;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize().expandedTo(item->sizeHint()));
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::horizontal_spacing() const
{
    const int own = spacing();
    return own >= 0 ? own : style_spacing(true);
}

int FlowLayout::vertical_spacing() const
{
    const int own = spacing();
    return own >= 0 ? own : style_spacing(false);
}

int FlowLayout::style_spacing(bool horizontal) const
{
    const QWidget* parent = parentWidget();
    if (!parent)
        return 6;
    const int value = parent->style()->pixelMetric(
        horizontal ? QStyle::PM_LayoutHorizontalSpacing : QStyle::PM_LayoutVerticalSpacing, nullptr, parent);
    return value >= 0 ? value : 6;
}

int FlowLayout::arrange(const QRect& rect, bool place) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int gap_x = horizontal_spacing();
    const int gap_y = vertical_spacing();
    struct Placed {
        QLayoutItem* item;
        QSize size;
        int x;
    };
    QList<Placed> line;
    int x = area.x();
    int y = area.y();
    int line_height = 0;
    // Items of a line are centred on it, so a check box sits level with the buttons beside it.
    auto finish_line = [&] {
        if (place)
            for (const Placed& p : line)
                p.item->setGeometry(QRect(QPoint(p.x, y + (line_height - p.size.height()) / 2), p.size));
        line.clear();
    };
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        QSize size = item->sizeHint().expandedTo(item->minimumSize());
        // A new line when this item would pass the right edge, unless it is the first of its line.
        if (!line.isEmpty() && x + size.width() > area.right() + 1) {
            finish_line();
            x = area.x();
            y += line_height + gap_y;
            line_height = 0;
        }
        size.setWidth(std::min(size.width(), std::max(area.width(), 0)));
        line.append({item, size, x});
        x += size.width() + gap_x;
        line_height = std::max(line_height, size.height());
    }
    finish_line();
    return y + line_height - rect.y() + m.bottom();
}

} // namespace tarnwick::monitor
