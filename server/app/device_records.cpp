#include "server/app/device_records.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <set>

#include "protocol/json_access.h"
#include "server/app/incidents.h"
#include "server/app/state_rules.h"
#include "server/app/time_texts.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

const Json& null_json()
{
    static const Json null_value;
    return null_value;
}

const Json& empty_object()
{
    static const Json empty = Json::object();
    return empty;
}

const Json& member(const Json& obj, std::string_view key)
{
    const Json* v = protocol::find_member(obj, key);
    return v ? *v : null_json();
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// `presence` object when the state has one, else the flat state.
const Json& presence_source(const Json& state)
{
    const Json& presence = member(state, "presence");
    return presence.is_object() ? presence : state;
}

std::optional<double> seen_seconds(const Json& record)
{
    const Json& seen = member(record, "last_seen");
    if (!seen.is_string())
        return std::nullopt;
    const auto when = parse_iso_time(qs(seen.get<std::string>()), UnzonedAs::utc);
    if (!when)
        return std::nullopt;
    return static_cast<double>(when->toMSecsSinceEpoch()) / 1000.0;
}

bool is_implemented(const QString& status)
{
    return status == QLatin1String("implemented");
}

} // namespace

QString device_item_text(const std::string& name, const Json& state)
{
    const QString pc = first_non_empty(state, {"pc_name"});
    return pc.isEmpty() ? qs(name) : pc;
}

QString focused_app_text(const Json& state)
{
    const QString app = first_non_empty(state, {"focused_app", "active_app", "foreground_app", "focus_app"});
    const QString title = first_non_empty(state, {"focused_window", "active_window", "window_title"});
    if (!app.isEmpty() && !title.isEmpty())
        return app + QStringLiteral(" - ") + title;
    return app.isEmpty() ? title : app;
}

bool agent_is_active_or_in_session(const Json& state)
{
    return truthy(state, "tarnwick") || truthy(app_monitor_value(state)) || truthy(browser_monitor_value(state)) ||
           session_active(state);
}

bool device_is_active(const Json& state)
{
    return truthy(state, "agent_active") || agent_is_active_or_in_session(state);
}

QString active_text(const Json& state)
{
    QStringList parts;
    if (truthy(state, "tarnwick"))
        parts << QStringLiteral("USB");
    if (truthy(app_monitor_value(state)))
        parts << QStringLiteral("Apps");
    if (truthy(browser_monitor_value(state)))
        parts << QStringLiteral("Browser");
    if (session_active(state))
        parts << QStringLiteral("Session");
    if (parts.isEmpty())
        return QStringLiteral("Idle");
    return QStringLiteral("Active: ") + parts.join(QStringLiteral(", "));
}

QString device_presence_status(const Json& state)
{
    const Json& source = presence_source(state);
    if (exactly_true(source, "session_locked"))
        return QStringLiteral("locked");
    if (exactly_true(source, "likely_present"))
        return QStringLiteral("present");
    if (exactly_false(source, "likely_present"))
        return QStringLiteral("away");
    return QStringLiteral("unknown");
}

QString idle_time_text(long long seconds)
{
    if (seconds < 0)
        seconds = 0;
    if (seconds < 60)
        return QStringLiteral("%1s").arg(seconds);
    return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString presence_text(const Json& state)
{
    const QString status = device_presence_status(state);
    QString label;
    if (status == QLatin1String("present"))
        label = QStringLiteral("Present");
    else if (status == QLatin1String("away"))
        label = QStringLiteral("Away");
    else if (status == QLatin1String("locked"))
        label = QStringLiteral("Locked session");
    const Json* presence = protocol::find_member(state, "presence");
    const Json* idle = presence && presence->is_object() ? protocol::find_member(*presence, "idle_seconds") : nullptr;
    if (!idle)
        idle = protocol::find_member(state, "idle_seconds");
    const auto seconds = idle ? whole_number(*idle) : std::nullopt;
    if (!seconds)
        return label;
    const QString suffix = QStringLiteral("(%1 idle)").arg(idle_time_text(*seconds));
    return label.isEmpty() ? suffix : label + QLatin1Char(' ') + suffix;
}

QString device_config_status_key(const Json& state)
{
    const Json& record = member(state, "config_status");
    const QString status = record.is_object() ? text_of(record, "status") : QString();
    return status.isEmpty() ? QStringLiteral("unknown") : status;
}

QString config_status_text(const Json& state)
{
    const QString status = device_config_status_key(state);
    static const std::pair<const char*, const char*> known[] = {
        {"implemented", "Implemented"}, {"applied", "Applied"}, {"different", "Different"},
        {"failed", "Failed"},           {"pending", "Pending"}, {"revision_only", "Snapshot Needed"},
        {"unknown", "Unknown"},         {"none", "None"},
    };
    for (const auto& [key, text] : known)
        if (status == QLatin1String(key))
            return QStringLiteral("Config: ") + QLatin1String(text);
    return QStringLiteral("Config: ") + title_case_words(status);
}

bool config_status_is_different(const QString& status)
{
    return status == QLatin1String("different") || status == QLatin1String("failed");
}

bool config_status_is_unknown(const QString& status)
{
    return status == QLatin1String("unknown") || status == QLatin1String("revision_only") ||
           status == QLatin1String("pending") || status == QLatin1String("applied") || status == QLatin1String("none");
}

QString tooltip_session_text(const Json& state)
{
    if (!session_active(state))
        return {};
    const Json& session = member(state, "session");
    return session_display_name(session) + QStringLiteral(" (") +
           minutes_seconds_text(whole_number_or(session, "remaining_seconds", 0)) + QLatin1Char(')');
}

QString device_tooltip(const Json& state, const Json& incident)
{
    QStringList blocks;
    const QString pc = first_non_empty(state, {"pc_name"});
    if (!pc.isEmpty())
        blocks << QStringLiteral("Device: ") + pc;
    const QString presence = presence_text(state);
    blocks << QStringList{
        QStringLiteral("Tarnwick: ") + on_off_word(member(state, "tarnwick")),
        QStringLiteral("App Monitor: ") + on_off_word(app_monitor_value(state)),
        QStringLiteral("Browser Monitor: ") + on_off_word(browser_monitor_value(state)),
        QStringLiteral("Block Screen: ") + on_off_word(member(state, "blockscreen_visible")),
        QStringLiteral("Agent Active: ") + active_text(state),
        config_status_text(state),
        QStringLiteral("Presence: ") + (presence.isEmpty() ? QStringLiteral("-") : presence),
    }.join(QLatin1Char('\n'));
    const QString focused = focused_app_text(state);
    if (!focused.isEmpty())
        blocks << QStringLiteral("Window:\n") + focused;
    const QString session = tooltip_session_text(state);
    if (!session.isEmpty())
        blocks << QStringLiteral("Session: ") + session;
    if (incident.is_object() && !incident.empty())
        blocks << incident_detail_text(incident);
    return blocks.join(QStringLiteral("\n\n"));
}

QString device_lab(const std::string& name, const Json& state)
{
    for (std::string_view key : {"lab", "Lab", "room", "Room", "classroom", "site", "location"}) {
        const Json* v = protocol::find_member(state, key);
        if (!v || !protocol::truthy(*v))
            continue;
        const QString lab = text_of(*v).trimmed();
        if (!lab.isEmpty())
            return lab;
    }
    const QString pc = qs(name);
    for (QChar separator : {QLatin1Char('-'), QLatin1Char('_')}) {
        const auto at = pc.indexOf(separator);
        if (at < 0)
            continue;
        const QString prefix = pc.left(at).trimmed();
        return prefix.isEmpty() ? QStringLiteral("Unassigned") : prefix;
    }
    return QStringLiteral("Unassigned");
}

const Json& record_state(const Json& record)
{
    const Json& state = member(record, "state");
    return state.is_object() ? state : empty_object();
}

const Json& record_incident(const Json& record)
{
    return member(record, "incident");
}

bool record_has_incident(const Json& record)
{
    const Json& incident = record_incident(record);
    return incident.is_object() && !incident.empty();
}

bool record_online(const Json& record)
{
    return exactly_true(record, "online");
}

namespace {

// What the map's rules read from one record, read once per refresh.
struct DeviceFacts {
    QString lab;
    QString presence;
    QString config;
    bool online;
    bool incident;
    bool active;
};

DeviceFacts device_facts(const std::string& name, const Json& record)
{
    const Json& state = record_state(record);
    return {device_lab(name, state), device_presence_status(state), device_config_status_key(state),
            record_online(record),   record_has_incident(record),   device_is_active(state)};
}

bool matches_filters(const std::string& name, const Json& record, const DeviceFacts& f, const DeviceMapFilters& filters,
                     const QString& search)
{
    const Json& state = record_state(record);
    if (!filters.lab.isEmpty() && f.lab != filters.lab)
        return false;

    const bool online = f.online;
    const QString& key = filters.status;
    bool pass = true;
    if (key == QLatin1String("online"))
        pass = online;
    else if (key == QLatin1String("offline"))
        pass = !online;
    else if (key == QLatin1String("incident"))
        pass = f.incident;
    else if (key == QLatin1String("locked"))
        pass = truthy(state, "blockscreen_visible");
    else if (key == QLatin1String("session"))
        pass = session_active(state);
    else if (key == QLatin1String("active"))
        pass = online && f.active;
    else if (key == QLatin1String("config_ok"))
        pass = online && is_implemented(f.config);
    else if (key == QLatin1String("config_different"))
        pass = online && config_status_is_different(f.config);
    else if (key == QLatin1String("config_unknown"))
        pass = online && config_status_is_unknown(f.config);
    else if (key == QLatin1String("present"))
        pass = online && f.presence == QLatin1String("present");
    else if (key == QLatin1String("away"))
        pass = online && (f.presence == QLatin1String("away") || f.presence == QLatin1String("locked"));
    if (!pass)
        return false;

    if (search.isEmpty())
        return true;
    const QString haystack = QStringList{qs(name),
                                         f.lab,
                                         focused_app_text(state),
                                         presence_text(state),
                                         active_text(state),
                                         config_status_text(state),
                                         text_of(state, "pc_name"),
                                         text_of(record_incident(record), "text")}
                                 .join(QLatin1Char(' '))
                                 .toLower();
    return haystack.contains(search);
}

DeviceSortKey sort_key(const std::string& name, const DeviceFacts& f)
{
    return {!f.incident,       !config_status_is_different(f.config), !f.active, !f.online, f.lab.toLower(),
            qs(name).toLower()};
}

QString text_color(const Json& record, const DeviceFacts& f)
{
    if (!f.online)
        return QStringLiteral("#B00020");
    if (f.incident) {
        const bool critical = text_of(record_incident(record), "level").toLower() == QLatin1String("critical");
        return critical ? QStringLiteral("#B00020") : QStringLiteral("#B26A00");
    }
    if (config_status_is_different(f.config))
        return QStringLiteral("#B26A00");
    if (f.active)
        return QStringLiteral("#0F4C81");
    return QStringLiteral("#018786");
}

} // namespace

bool device_matches_filters(const std::string& name, const Json& record, const DeviceMapFilters& filters)
{
    return matches_filters(name, record, device_facts(name, record), filters, filters.search.trimmed().toLower());
}

bool DeviceSortKey::operator<(const DeviceSortKey& o) const
{
    return std::tie(no_incident, config_ok, inactive, offline, lab, name) <
           std::tie(o.no_incident, o.config_ok, o.inactive, o.offline, o.lab, o.name);
}

DeviceSortKey device_sort_key(const std::string& name, const Json& record)
{
    return sort_key(name, device_facts(name, record));
}

QString device_text_color(const Json& record)
{
    return text_color(record, device_facts("", record));
}

std::vector<DeviceMenuEntry> device_context_menu(const QString& name, bool has_incident)
{
    std::vector<DeviceMenuEntry> entries{{DeviceMenuAction::refresh_status, QStringLiteral("Refresh Status")},
                                         {DeviceMenuAction::lock_screen, QStringLiteral("Lock Screen")},
                                         {DeviceMenuAction::unlock_screen, QStringLiteral("Unlock Screen")}};
    if (has_incident)
        entries.push_back({DeviceMenuAction::acknowledge_incident, QStringLiteral("Acknowledge Incident")});
    entries.push_back({DeviceMenuAction::separator, QString()});
    entries.push_back({DeviceMenuAction::push_config, QStringLiteral("\U0001F680 Push Config to ") + name});
    entries.push_back({DeviceMenuAction::separator, QString()});
    entries.push_back({DeviceMenuAction::shut_down, QStringLiteral("Shut Down PC")});
    return entries;
}

QString device_item_name(const QString& user_data, const QString& text)
{
    return user_data.isEmpty() ? text : user_data;
}

DeviceRecords::DeviceRecords(const Clock& clock, DeviceRecordListener* listener) : clock_(clock), listener_(listener) {}

QString DeviceRecords::now_text() const
{
    const auto ms = static_cast<qint64>(std::llround(clock_.wall_seconds() * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("+00:00");
}

void DeviceRecords::upsert_device(const std::string& name, Json state)
{
    if (name.empty())
        return;
    auto it = devices_.find(name);
    if (it == devices_.end())
        it = devices_
                 .emplace(name,
                          Json{{"state", Json::object()}, {"last_seen", ""}, {"online", true}, {"incident", nullptr}})
                 .first;
    Json& record = it->second;
    // Merged in place: a state document is large and arrives three times per poll.
    Json& merged = record["state"];
    if (!merged.is_object())
        merged = Json::object();
    if (state.is_object())
        for (auto i = state.begin(); i != state.end(); ++i)
            merged[i.key()] = std::move(i.value());
    merged["agent_active"] = agent_is_active_or_in_session(merged);
    if (listener_)
        if (auto status = listener_->resolve_device_config_status(name, merged))
            merged["config_status"] = std::move(*status);
    record["last_seen"] = now_text().toStdString();
    record["online"] = true;
    if (!record.contains("incident"))
        record["incident"] = nullptr;

    schedule_device_map_refresh(merge_refresh_delay_ms);
    if (listener_) {
        listener_->sync_desired_config_to_device(name);
        listener_->sync_desired_blockscreen_to_device(name);
    }
}

bool DeviceRecords::note_heartbeat(const std::string& name, const Json& heartbeat_state)
{
    auto it = devices_.find(name);
    if (it == devices_.end())
        return false;
    Json& record = it->second;
    record["last_seen"] = now_text().toStdString();
    record["online"] = true;
    if (heartbeat_state.is_object()) {
        Json& state = record["state"];
        if (!state.is_object())
            state = Json::object();
        for (const auto& [key, value] : heartbeat_state.items())
            state[key] = value;
        schedule_device_map_refresh(merge_refresh_delay_ms);
    }
    return true;
}

bool DeviceRecords::set_online(const std::string& name, bool online)
{
    auto it = devices_.find(name);
    if (it == devices_.end())
        return false;
    it->second["online"] = online;
    return true;
}

Json& DeviceRecords::ensure_device(const std::string& name)
{
    auto it = devices_.find(name);
    if (it != devices_.end())
        return it->second;
    Json record = Json::object();
    record["state"] = Json::object();
    record["last_seen"] = now_text().toStdString();
    record["online"] = true;
    record["incident"] = nullptr;
    return devices_.emplace(name, std::move(record)).first->second;
}

void DeviceRecords::remove_device(const std::string& name)
{
    devices_.erase(name);
}

bool DeviceRecords::set_incident(const std::string& name, const Json& incident)
{
    auto it = devices_.find(name);
    if (it == devices_.end())
        return false;
    it->second["incident"] = incident;
    return true;
}

bool DeviceRecords::set_state_key(const std::string& name, const std::string& key, const Json& value)
{
    auto it = devices_.find(name);
    if (it == devices_.end())
        return false;
    Json& state = it->second["state"];
    if (!state.is_object())
        state = Json::object();
    state[key] = value;
    return true;
}

void DeviceRecords::update_device_health()
{
    const double now = clock_.wall_seconds();
    const double limit = offline_timeout_ms_ / 1000.0;
    for (auto& [name, record] : devices_) {
        if (!record_online(record))
            continue;
        const auto seen = seen_seconds(record);
        const bool online = transport_running_ && seen && now - *seen <= limit;
        if (!online)
            record["online"] = false;
    }
}

void DeviceRecords::set_offline_timeout_ms(int ms)
{
    if (ms > 0)
        offline_timeout_ms_ = ms;
}

void DeviceRecords::schedule_device_map_refresh(int delay_ms)
{
    if (listener_)
        listener_->schedule_device_map_refresh(delay_ms);
}

const Json* DeviceRecords::find(const std::string& name) const
{
    auto it = devices_.find(name);
    return it == devices_.end() ? nullptr : &it->second;
}

int DeviceRecords::active_incident_count() const
{
    int count = 0;
    for (const auto& [name, record] : devices_)
        if (record_has_incident(record))
            ++count;
    return count;
}

DeviceMapView DeviceRecords::device_map_view(const DeviceMapFilters& filters, const QStringList& saved_labs) const
{
    DeviceMapView view;
    std::set<QString> labs;
    for (const QString& lab : saved_labs)
        if (!lab.isEmpty())
            labs.insert(lab);

    struct Entry {
        DeviceSortKey key;
        DeviceFacts facts;
        const std::string* name;
        const Json* record;
    };
    std::vector<Entry> entries;
    entries.reserve(devices_.size());
    DeviceMapCounts& c = view.counts;
    for (const auto& [name, record] : devices_) {
        const Json& state = record_state(record);
        DeviceFacts f = device_facts(name, record);
        labs.insert(f.lab);
        const bool online = f.online;
        c.online += online;
        c.incidents += f.incident;
        c.locked += truthy(state, "blockscreen_visible");
        c.sessions += session_active(state);
        c.present += online && f.presence == QLatin1String("present");
        c.away += online && (f.presence == QLatin1String("away") || f.presence == QLatin1String("locked"));
        c.active += online && f.active;
        c.config_ok += online && is_implemented(f.config);
        c.config_different += online && config_status_is_different(f.config);
        c.config_unknown += online && config_status_is_unknown(f.config);
        DeviceSortKey key = sort_key(name, f);
        entries.push_back({std::move(key), std::move(f), &name, &record});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

    const QString search = filters.search.trimmed().toLower();
    for (const Entry& e : entries) {
        if (!matches_filters(*e.name, *e.record, e.facts, filters, search))
            continue;
        const Json& state = record_state(*e.record);
        DeviceMapItem item;
        item.name = *e.name;
        item.text = device_item_text(*e.name, state);
        item.tooltip = device_tooltip(state, e.facts.incident ? record_incident(*e.record) : null_json());
        item.color = text_color(*e.record, e.facts);
        item.state = &state;
        item.icon_incident = e.facts.incident && e.facts.online ? &record_incident(*e.record) : nullptr;
        view.items.push_back(std::move(item));
    }

    for (const QString& lab : labs)
        view.labs << lab;
    c.total = static_cast<long long>(devices_.size());
    c.visible = static_cast<long long>(view.items.size());
    c.labs = static_cast<long long>(labs.size());
    view.incident_rows = active_incident_rows(devices_);
    return view;
}

DeviceDetail DeviceRecords::selection_detail(const std::vector<std::string>& selected) const
{
    DeviceDetail detail;
    const long long n = static_cast<long long>(selected.size());
    if (n > 1) {
        long long online = 0, active = 0, ok = 0, different = 0, incidents = 0;
        for (const std::string& name : selected) {
            const Json* record = find(name);
            const Json& state = record ? record_state(*record) : empty_object();
            const bool is_online = record && record_online(*record);
            const QString status = device_config_status_key(state);
            online += is_online;
            active += is_online && device_is_active(state);
            ok += is_implemented(status);
            different += config_status_is_different(status);
            incidents += record && record_has_incident(*record);
        }
        const char* status = ok == n ? "implemented" : different > 0 ? "different" : "unknown";
        detail.name = QStringLiteral("%1 devices selected").arg(n);
        detail.state = Json::object();
        detail.state["agent_active"] = active > 0;
        detail.state["config_status"] = {
            {"status", status},
            {"detail", QStringLiteral("%1/%2 implemented, %3 different").arg(ok).arg(n).arg(different).toStdString()}};
        detail.online = online > 0;
        detail.last_seen = QStringLiteral("%1/%2 online, %3 active").arg(online).arg(n).arg(active);
        if (incidents > 0)
            detail.incident = {
                {"level", "warning"},
                {"text", QStringLiteral("%1 selected devices have active incidents").arg(incidents).toStdString()}};
        return detail;
    }
    if (n == 1) {
        if (const Json* record = find(selected.front())) {
            detail.name = qs(selected.front());
            detail.state = record_state(*record);
            detail.online = record_online(*record);
            const Json& seen = member(*record, "last_seen");
            const auto when =
                seen.is_string() ? parse_iso_time(qs(seen.get<std::string>()), UnzonedAs::utc) : std::nullopt;
            detail.last_seen = when ? local_date_time_text(*when) : QStringLiteral("-");
            if (record_has_incident(*record))
                detail.incident = record_incident(*record);
        }
    }
    return detail;
}

} // namespace tarnwick::monitor
