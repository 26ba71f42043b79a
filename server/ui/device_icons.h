#pragma once

// The device map's item icons: a computer or warning sign with the presence badge, painted from
// the badge rules of the device icon spec, and the focused application's icon through the
// bounded lookup. GUI thread only.

#include <QIcon>
#include <QPixmap>

#include <optional>

#include "protocol/json.h"
#include "server/app/app_icons.h"
#include "server/app/lru_cache.h"

class QStyle;

namespace tarnwick::monitor {

// An embedded image (Base64 from the agent) as an icon, decoded under the size limits; none when
// it is undecodable or too large.
std::optional<QIcon> icon_from_base64(const QString& base64);
std::optional<QIcon> icon_from_image_bytes(const QByteArray& bytes);

class DeviceIconBuilder {
public:
    // `style` gives the standard computer and warning icons; the application's style when null.
    explicit DeviceIconBuilder(QStyle* style = nullptr, std::size_t app_icon_capacity = default_app_icon_cache_size);

    // The map item's icon; `incident` only while the PC is online (null for none).
    QIcon build_device_icon(const Json& state, const Json* incident);
    std::optional<QIcon> find_app_icon(const Json& state) { return app_icons_.find_app_icon(state); }

private:
    QPixmap base_pixmap(bool warning);

    QStyle* style_;
    AppIconLookup<QIcon> app_icons_;
    QPixmap computer_;
    QPixmap warning_;
    // Painted icons by what they show; a lab has few distinct ones.
    LruCache<QIcon> painted_;
};

} // namespace tarnwick::monitor
