#pragma once

// The console's widget style: Fusion, which draws from the palette on every platform (native
// styles ignore it, so a dark palette would meet light native controls), with check boxes whose
// frame shows on both looks. Fusion outlines them in a shade of the window colour, which all but
// vanishes on the dark look's cards.

#include <QProxyStyle>

namespace tarnwick::monitor {

class ConsoleStyle : public QProxyStyle {
    Q_OBJECT
public:
    ConsoleStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

// Makes ConsoleStyle the application's style unless it already is.
void use_console_style();

} // namespace tarnwick::monitor
