#include "server/ui/device_icons.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFont>
#include <QPainter>
#include <QStyle>

#include "server/ui/bounded_image.h"

namespace tarnwick::monitor {

namespace {

// Megabytes of 32-bit pixels of the largest embedded icon.
int embedded_icon_limit_mb()
{
    const qint64 bytes = qint64(embedded_icon_limit_pixels) * embedded_icon_limit_pixels * 4;
    return static_cast<int>((bytes + 1024 * 1024 - 1) / (1024 * 1024));
}

std::optional<QIcon> file_icon(const QString& path)
{
    static QFileIconProvider provider;
    const QIcon icon = provider.icon(QFileInfo(path));
    if (icon.isNull())
        return std::nullopt;
    return icon;
}

} // namespace

std::optional<QIcon> icon_from_image_bytes(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > embedded_icon_limit_bytes)
        return std::nullopt;
    const QImage image =
        read_bounded_image(bytes, QSize(device_badge_size * 2, device_badge_size * 2), embedded_icon_limit_mb());
    if (image.isNull())
        return std::nullopt;
    return QIcon(QPixmap::fromImage(image));
}

std::optional<QIcon> icon_from_base64(const QString& base64)
{
    const auto bytes = embedded_icon_bytes(base64);
    if (!bytes)
        return std::nullopt;
    return icon_from_image_bytes(*bytes);
}

DeviceIconBuilder::DeviceIconBuilder(QStyle* style, std::size_t app_icon_capacity)
    : style_(style), app_icons_(icon_from_image_bytes, file_icon, app_icon_capacity), painted_(64)
{
}

QPixmap DeviceIconBuilder::base_pixmap(bool warning)
{
    QPixmap& cached = warning ? warning_ : computer_;
    if (cached.isNull()) {
        QStyle* style = style_ ? style_ : QApplication::style();
        const QIcon icon =
            style->standardIcon(warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_ComputerIcon, nullptr, nullptr);
        // Styles may have no image this large: the largest one is scaled up to the full size.
        QSize largest(device_icon_size, device_icon_size);
        for (const QSize& size : icon.availableSizes())
            if (size.width() > largest.width())
                largest = size;
        cached = icon.pixmap(largest).scaled(device_icon_size, device_icon_size, Qt::KeepAspectRatio,
                                             Qt::SmoothTransformation);
        if (cached.size() != QSize(device_icon_size, device_icon_size)) {
            QPixmap canvas(device_icon_size, device_icon_size);
            canvas.fill(Qt::transparent);
            QPainter painter(&canvas);
            painter.drawPixmap((device_icon_size - cached.width()) / 2, (device_icon_size - cached.height()) / 2,
                               cached);
            painter.end();
            cached = canvas;
        }
    }
    return cached;
}

QIcon DeviceIconBuilder::build_device_icon(const Json& state, const Json* incident)
{
    const bool has_incident = incident && incident->is_object() && !incident->empty();
    const DeviceIconSpec spec = device_icon_spec(state, has_incident);
    const QPixmap base = base_pixmap(spec.warning_base);
    if (!spec.badge)
        return QIcon(base);

    const std::optional<QIcon> app_icon = spec.wants_app_icon ? find_app_icon(state) : std::nullopt;
    const std::string key = (spec.warning_base ? "w|" : "c|") + spec.badge_fill.toStdString() + "|" +
                            (app_icon ? "icon:" + std::to_string(app_icon->cacheKey()) : spec.letter.toStdString());
    if (QIcon* hit = painted_.get(key))
        return *hit;

    QPixmap pixmap = base;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect badge(device_badge_x, device_badge_y, device_badge_size, device_badge_size);
    painter.setPen(QPen(QColor(spec.badge_outline), device_badge_outline_width));
    painter.setBrush(QColor(spec.badge_fill));
    painter.drawEllipse(badge);
    if (app_icon) {
        const QRect inner =
            badge.adjusted(device_badge_inset, device_badge_inset, -device_badge_inset, -device_badge_inset);
        app_icon->paint(&painter, inner);
    } else {
        QFont font(spec.font_family, device_badge_font_points);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(spec.letter_color));
        painter.drawText(badge, Qt::AlignCenter, spec.letter);
    }
    painter.end();
    QIcon icon(pixmap);
    painted_.put(key, icon);
    return icon;
}

} // namespace tarnwick::monitor
