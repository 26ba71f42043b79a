#pragma once

// Which icon a PC's map item shows: the badge rules of the device icon, and the focused
// application's icon with its bounded cache. A path or name that an agent sends is never opened
// or probed on the console's machine: agent states get the embedded icon the agent sent, else a
// lookup by bare program name. The path form of the lookup serves the console's own policy rows.
// Painting and image decoding happen in the window's layer, through the loaders given here.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "protocol/json.h"
#include "server/app/lru_cache.h"

namespace tarnwick::monitor {

// Largest embedded icon accepted, in decoded bytes (the agent sends a 32 by 32 PNG).
inline constexpr int embedded_icon_limit_bytes = 256 * 1024;
// Largest embedded icon in pixels per side, checked by the decoder.
inline constexpr int embedded_icon_limit_pixels = 512;
inline constexpr std::size_t default_app_icon_cache_size = 256;

// A program name with no folder in it: no separator, no drive or stream colon, no "..", no
// control character, not empty.
bool is_bare_program_name(const QString& name);

// The decoded bytes of the state's `focused_app_icon`; nullopt when there is none, when it is no
// strict Base64 or when it exceeds the limit.
std::optional<QByteArray> embedded_icon_bytes(const QString& base64);
std::optional<QByteArray> embedded_icon_bytes(std::string_view base64);
// "embedded:" and the SHA-1 hex digest of the bytes.
QString embedded_icon_key(const QByteArray& bytes);

// How the focused application's icon of a state is to be found.
struct AppIconRequest {
    enum class Source { none, embedded, by_name };
    Source source = Source::none;
    QString cache_key;
    QByteArray image_bytes; // embedded
    QString name;           // by_name: a bare program name, else "" (nothing is probed)
};
AppIconRequest app_icon_request(const Json& state);

// The App Paths registration of a program (Windows), else "".
QString find_registered_app_path(const QString& name);
// The first existing file among: `path`; then, with a name, its registered path, the name itself,
// and the name inside ProgramFiles, ProgramFiles(x86), LOCALAPPDATA, WINDIR and each PATH entry.
// For the console's own policy rows.
QString find_app_icon_path(const QString& path, const QString& name);
// The same search for an agent's program name: "" unless the name is bare; no path is tried.
QString find_app_icon_path_by_name(const QString& name);

// The focused application's icon for a state, with a bounded least-recently-used cache of icons
// and remembered misses. `Icon` is the window layer's icon type.
template <class Icon> class AppIconLookup {
public:
    using ImageLoader = std::function<std::optional<Icon>(const QByteArray& bytes)>;
    using FileIconLoader = std::function<std::optional<Icon>(const QString& path)>;
    using PathFinder = std::function<QString(const QString& name)>;

    AppIconLookup(ImageLoader load_image, FileIconLoader file_icon, std::size_t capacity = default_app_icon_cache_size,
                  PathFinder find_path = find_app_icon_path_by_name)
        : load_image_(std::move(load_image)), file_icon_(std::move(file_icon)), find_path_(std::move(find_path)),
          cache_(capacity)
    {
    }

    std::optional<Icon> find_app_icon(const Json& state)
    {
        AppIconRequest request = app_icon_request(state);
        if (request.source == AppIconRequest::Source::none)
            return std::nullopt;
        const std::string key = request.cache_key.toStdString();
        if (std::optional<Icon>* hit = cache_.get(key))
            return *hit;
        if (request.source == AppIconRequest::Source::embedded) {
            // Unloadable data is not remembered: the agent may send a good image next time.
            std::optional<Icon> icon = load_image_(request.image_bytes);
            if (icon)
                cache_.put(key, icon);
            return icon;
        }
        const QString path = request.name.isEmpty() ? QString() : find_path_(request.name);
        std::optional<Icon> icon = path.isEmpty() ? std::nullopt : file_icon_(path);
        cache_.put(key, icon);
        return icon;
    }

    std::size_t cache_size() const { return cache_.size(); }
    bool cached(const QString& key) const { return cache_.contains(key.toStdString()); }

private:
    ImageLoader load_image_;
    FileIconLoader file_icon_;
    PathFinder find_path_;
    LruCache<std::optional<Icon>> cache_;
};

// The device icon: a computer, or a warning sign with an incident, with a round presence badge
// holding the focused application's icon or a letter.
inline constexpr int device_icon_size = 72;
inline constexpr int device_badge_x = 33;
inline constexpr int device_badge_y = 33;
inline constexpr int device_badge_size = 38;
inline constexpr int device_badge_inset = 4;
inline constexpr int device_badge_outline_width = 2;
inline constexpr int device_badge_font_points = 15;

struct DeviceIconSpec {
    bool warning_base = false;
    // False: the plain pixmap without badge.
    bool badge = false;
    QString badge_fill;
    QString badge_outline = QStringLiteral("#0A0A0A");
    QString letter;
    QString letter_color = QStringLiteral("#0A0A0A");
    QString font_family = QStringLiteral("Segoe UI");
    // Paint the focused application's icon (when one is found) instead of the letter.
    bool wants_app_icon = false;
};
DeviceIconSpec device_icon_spec(const Json& state, bool has_incident);

} // namespace tarnwick::monitor
