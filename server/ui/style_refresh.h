#pragma once

// Style sheets select on dynamic properties (`state`, `status`, `interactive`, `ruleBehavior`),
// and Qt does not re-read them by itself when such a property changes.

#include <QVariant>

class QWidget;

namespace tarnwick::monitor {

// Makes the style re-read the widget's properties (un-polish, polish) and repaints it.
void repolish(QWidget* widget);

// Sets a dynamic property and, when its value changed, re-polishes the widget.
void set_style_property(QWidget* widget, const char* name, const QVariant& value);

} // namespace tarnwick::monitor
