#include "server/ui/console_theme.h"

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "server/ui/console_style.h"

namespace tarnwick::monitor {
namespace {

struct RoleColours {
    const char* window;
    const char* window_text;
    const char* base;
    const char* alternate_base;
    const char* text;
    const char* button;
    const char* button_text;
    const char* placeholder;
    const char* highlight;
    const char* highlighted_text;
    const char* light;
    const char* midlight;
    const char* mid;
    const char* dark;
    const char* shadow;
};

struct LookColours {
    RoleColours normal;
    RoleColours disabled;
    const char* tooltip_base;
    const char* tooltip_text;
    const char* link;
    const char* link_visited;
};

// The same colours as the look's style sheet: page, text, field and button surfaces.
constexpr LookColours light_colours{
    {"#F4F6FA", "#1E293B", "#FFFFFF", "#F1F5F9", "#1E293B", "#FFFFFF", "#1E293B", "#64748B", "#2F6FB3", "#FFFFFF",
     "#FFFFFF", "#E2E8F0", "#CBD5E1", "#94A3B8", "#475569"},
    {"#F4F6FA", "#94A3B8", "#F1F5F9", "#F1F5F9", "#94A3B8", "#F1F5F9", "#94A3B8", "#CBD5E1", "#CBD5E1", "#FFFFFF",
     "#FFFFFF", "#E2E8F0", "#CBD5E1", "#94A3B8", "#475569"},
    "#FFFFFF",
    "#1E293B",
    "#1D5FA8",
    "#6941C6",
};

constexpr LookColours dark_colours{
    {"#0F172A", "#E2E8F0", "#111C30", "#16223A", "#E2E8F0", "#1B2740", "#E2E8F0", "#94A3B8", "#2F6FB3", "#FFFFFF",
     "#334155", "#23324F", "#1E2B44", "#0A1424", "#020617"},
    {"#0F172A", "#5B6B82", "#0D1626", "#0D1626", "#5B6B82", "#141E31", "#5B6B82", "#475569", "#334155", "#CBD5E1",
     "#334155", "#23324F", "#1E2B44", "#0A1424", "#020617"},
    "#1B2740",
    "#E2E8F0",
    "#93C5FD",
    "#C4B5FD",
};

void set_group(QPalette& palette, QPalette::ColorGroup group, const RoleColours& c)
{
    const auto set = [&](QPalette::ColorRole role, const char* colour) {
        palette.setColor(group, role, QColor(QLatin1String(colour)));
    };
    set(QPalette::Window, c.window);
    set(QPalette::WindowText, c.window_text);
    set(QPalette::Base, c.base);
    set(QPalette::AlternateBase, c.alternate_base);
    set(QPalette::Text, c.text);
    set(QPalette::Button, c.button);
    set(QPalette::ButtonText, c.button_text);
    set(QPalette::PlaceholderText, c.placeholder);
    set(QPalette::Highlight, c.highlight);
    set(QPalette::HighlightedText, c.highlighted_text);
    set(QPalette::Light, c.light);
    set(QPalette::Midlight, c.midlight);
    set(QPalette::Mid, c.mid);
    set(QPalette::Dark, c.dark);
    set(QPalette::Shadow, c.shadow);
    set(QPalette::BrightText, "#FFFFFF");
}

// The sheet a widget asked for, before its colours were made readable.
constexpr const char* readable_sheet_property = "tarnwickReadableSheet";

// The surfaces text lies on: pages, cards and fields, and alternate rows.
constexpr const char* light_surfaces[] = {"#FFFFFF", "#F8FAFC", "#F4F6FA", "#F1F5F9"};
constexpr const char* dark_surfaces[] = {"#0F172A", "#111C30", "#16223A"};

double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double worst_contrast(const QColor& text, ThemeLook look)
{
    double worst = 21;
    const auto visit = [&](const auto& surfaces) {
        for (const char* surface : surfaces)
            worst = std::min(worst, contrast(text, QColor(QLatin1String(surface))));
    };
    if (look == ThemeLook::dark)
        visit(dark_surfaces);
    else
        visit(light_surfaces);
    return worst;
}

} // namespace

ThemeLook resolve_theme_look(const QString& theme, const QPalette& platform)
{
    const QString name = theme.trimmed().toLower();
    if (name == QLatin1String("dark"))
        return ThemeLook::dark;
    if (name == QLatin1String("system")) {
        const int window = platform.color(QPalette::Active, QPalette::Window).lightness();
        const int text = platform.color(QPalette::Active, QPalette::WindowText).lightness();
        return window < text ? ThemeLook::dark : ThemeLook::light;
    }
    return ThemeLook::light;
}

QPalette platform_palette()
{
    static const QPalette platform = QGuiApplication::palette();
    return platform;
}

QPalette theme_palette(ThemeLook look)
{
    const LookColours& colours = look == ThemeLook::dark ? dark_colours : light_colours;
    QPalette palette;
    set_group(palette, QPalette::Active, colours.normal);
    set_group(palette, QPalette::Inactive, colours.normal);
    set_group(palette, QPalette::Disabled, colours.disabled);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::ToolTipBase, QColor(QLatin1String(colours.tooltip_base)));
        palette.setColor(group, QPalette::ToolTipText, QColor(QLatin1String(colours.tooltip_text)));
        palette.setColor(group, QPalette::Link, QColor(QLatin1String(colours.link)));
        palette.setColor(group, QPalette::LinkVisited, QColor(QLatin1String(colours.link_visited)));
    }
    return palette;
}

ThemeLook look_of_style_file(const QString& relative_path)
{
    return relative_path.endsWith(QLatin1String("styles/styles.qss")) ? ThemeLook::dark : ThemeLook::light;
}

void apply_console_look(QApplication& app, ThemeLook look, const QString& style_sheet)
{
    // Taken before the first palette of ours replaces it.
    platform_palette();
    use_console_style();
    // The palette first: setting the sheet re-polishes every widget against it.
    QApplication::setPalette(theme_palette(look));
    app.setStyleSheet(style_sheet);
    for (QWidget* widget : QApplication::allWidgets()) {
        const QVariant own = widget->property(readable_sheet_property);
        if (own.isValid())
            widget->setStyleSheet(readable_style_sheet(own.toString()));
    }
}

ThemeLook application_look()
{
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Active, QPalette::Window).lightness() <
                   palette.color(QPalette::Active, QPalette::WindowText).lightness()
               ? ThemeLook::dark
               : ThemeLook::light;
}

QColor readable_text_colour(const QColor& wanted, ThemeLook look)
{
    // A little above 4.5 so that rounding to 8-bit channels never lands below it.
    constexpr double target = 4.6;
    if (!wanted.isValid() || worst_contrast(wanted, look) >= 4.5)
        return wanted;
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    wanted.getHslF(&hue, &saturation, &lightness);
    const float step = look == ThemeLook::dark ? 0.01f : -0.01f;
    QColor colour = wanted;
    while (worst_contrast(colour, look) < target && lightness > 0.0f && lightness < 1.0f) {
        lightness = std::clamp(lightness + step, 0.0f, 1.0f);
        colour = QColor::fromHslF(hue, saturation, lightness);
    }
    return colour.toRgb();
}

QString readable_style_sheet(const QString& sheet)
{
    static const QRegularExpression text_colour(QStringLiteral("(^|[^-\\w])(color\\s*:\\s*)(#[0-9A-Fa-f]{6})"));
    const ThemeLook look = application_look();
    QString out;
    qsizetype last = 0;
    for (auto it = text_colour.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(sheet).mid(last, m.capturedStart(3) - last);
        const QColor wanted(m.captured(3));
        const QColor readable = readable_text_colour(wanted, look);
        out += readable == wanted ? m.captured(3) : readable.name(QColor::HexRgb).toUpper();
        last = m.capturedEnd(3);
    }
    out += QStringView(sheet).mid(last);
    return out;
}

void set_readable_style_sheet(QWidget* widget, const QString& sheet)
{
    widget->setProperty(readable_sheet_property, sheet);
    widget->setStyleSheet(readable_style_sheet(sheet));
}

} // namespace tarnwick::monitor
