#pragma once

// The console's two looks. Each has a style sheet (the files under "styles") and a palette of the
// same colours: the sheet styles the widgets it names, the palette everything else (message
// boxes, input and file dialogs, wizard pages, item views and their alternate rows), so no window
// keeps the platform's colours under the other look's text. GUI thread only.

#include <QPalette>
#include <QString>

class QApplication;
class QColor;
class QWidget;

namespace tarnwick::monitor {

enum class ThemeLook { light, dark };

// "dark" is dark; "system" follows `platform` (dark when its window is darker than its text);
// every other name, the empty one included, is light.
ThemeLook resolve_theme_look(const QString& theme, const QPalette& platform);

// The palette the platform gave the application before the console set its own one. Taken on the
// first call, which the console's application object makes at start-up.
QPalette platform_palette();

// The palette of a look, disabled colours included.
QPalette theme_palette(ThemeLook look);

// The look whose style sheet a start-up style file is ("styles/styles.qss" is the dark one).
ThemeLook look_of_style_file(const QString& relative_path);

// Makes the console's style, the look's palette and `style_sheet` those of the whole application,
// and re-applies the widgets' own readable sheets (below) for the look.
void apply_console_look(QApplication& app, ThemeLook look, const QString& style_sheet);

// The look of the application's palette now (light until the console sets one).
ThemeLook application_look();

// Text in `wanted` with at least 4.5:1 contrast on every surface of the look: `wanted` itself
// when it has, else the same hue darkened (light look) or lightened (dark look) until it has.
QColor readable_text_colour(const QColor& wanted, ThemeLook look);

// `sheet` with each text colour ("color: #RRGGBB") made readable for the application's look.
QString readable_style_sheet(const QString& sheet);

// The widget's own style sheet, its text colours kept readable: applied now and again whenever
// the console changes its look. Colours are written for the light look.
void set_readable_style_sheet(QWidget* widget, const QString& sheet);

} // namespace tarnwick::monitor
