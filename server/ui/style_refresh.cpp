#include "server/ui/style_refresh.h"

#include <QStyle>
#include <QWidget>

namespace tarnwick::monitor {

void repolish(QWidget* widget)
{
    if (!widget)
        return;
    QStyle* style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    widget->update();
}

void set_style_property(QWidget* widget, const char* name, const QVariant& value)
{
    if (!widget)
        return;
    if (widget->property(name) == value)
        return;
    widget->setProperty(name, value);
    repolish(widget);
}

} // namespace tarnwick::monitor
