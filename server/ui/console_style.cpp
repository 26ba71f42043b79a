#include "server/ui/console_style.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace tarnwick::monitor {

ConsoleStyle::ConsoleStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void ConsoleStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorItemViewItemCheck) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const bool enabled = option->state & State_Enabled;
    const bool on = option->state & State_On;
    const bool partly = option->state & State_NoChange;
    const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
    const QPalette& palette = option->palette;
    // The placeholder grey: visible against the fields and cards of either look, dimmer when
    // disabled.
    const QColor frame = palette.color(group, QPalette::PlaceholderText);
    const QColor fill = on || partly ? palette.color(group, QPalette::Highlight) : palette.color(group, QPalette::Base);
    const QColor mark = palette.color(group, QPalette::HighlightedText);

    const int side = qMin(option->rect.width(), option->rect.height()) - 1;
    const QRectF box(option->rect.x() + (option->rect.width() - side) / 2.0 + 0.5,
                     option->rect.y() + (option->rect.height() - side) / 2.0 + 0.5, side - 1, side - 1);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(on || partly ? fill : frame, 1));
    painter->setBrush(fill);
    painter->drawRoundedRect(box, 2, 2);
    if (on) {
        QPainterPath tick;
        tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
        tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
        painter->setPen(QPen(mark, qMax(1.5, side / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(tick);
    } else if (partly) {
        painter->setPen(QPen(mark, qMax(1.5, side / 7.0), Qt::SolidLine, Qt::RoundCap));
        painter->drawLine(QPointF(box.left() + box.width() * 0.25, box.center().y()),
                          QPointF(box.right() - box.width() * 0.25, box.center().y()));
    }
    painter->restore();
}

void use_console_style()
{
    // With a style sheet in force the application's style wraps the one that was set.
    QStyle* style = QApplication::style();
    if (qobject_cast<ConsoleStyle*>(style) || style->findChild<ConsoleStyle*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    QApplication::setStyle(new ConsoleStyle);
}

} // namespace tarnwick::monitor
