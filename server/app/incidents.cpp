#include "server/app/incidents.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

#include "protocol/errors.h"
#include "protocol/json_access.h"
#include "protocol/json_text.h"
#include "server/app/time_texts.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

QString text_or(const Json& obj, std::string_view key, const QString& fallback)
{
    const QString text = text_of(obj, key);
    return text.isEmpty() ? fallback : text;
}

int level_rank(const QString& level)
{
    const QString l = level.toLower();
    if (l == QLatin1String("critical"))
        return 0;
    if (l == QLatin1String("warning"))
        return 1;
    if (l == QLatin1String("info"))
        return 2;
    return 3;
}

std::string join_names(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty())
            out += ", ";
        out += name;
    }
    return out;
}

} // namespace

IncidentKind incident_kind(const QString& event)
{
    if (event == QLatin1String("usb_inserted"))
        return {QStringLiteral("critical"), QStringLiteral("USB inserted - screen locked")};
    if (event == QLatin1String("blocked_app"))
        return {QStringLiteral("warning"), QStringLiteral("Blocked app accessed")};
    if (event == QLatin1String("blocked_tab"))
        return {QStringLiteral("warning"), QStringLiteral("Blocked browser tab accessed")};
    return {QStringLiteral("info"), QStringLiteral("Security event")};
}

std::pair<QString, QString> parse_event_payload(const std::string& payload, const Json& data)
{
    Json parsed;
    const Json* object = data.is_object() ? &data : nullptr;
    if (!object) {
        try {
            parsed = protocol::parse_json_text(payload);
        } catch (const std::exception&) {
            parsed = nullptr; // plain text from an older sender
        }
        if (parsed.is_object())
            object = &parsed;
    }
    if (object) {
        const QString pc = first_non_empty(*object, {"pc_name", "hostname"});
        const QString detail = first_non_empty(
            *object, {"app", "app_name", "process", "process_name", "name", "title", "data", "message"});
        return {pc, detail};
    }
    const QString text = qs(payload);
    if (text.startsWith(QLatin1String("host:"), Qt::CaseInsensitive))
        return {text.mid(5).trimmed(), QString()};
    const auto colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        return {text.left(colon).trimmed(), text.mid(colon + 1).trimmed()};
    return {QString(), text.trimmed()};
}

Json make_incident(const QString& event, const QString& detail, double wall_seconds)
{
    const IncidentKind kind = incident_kind(event);
    const QDateTime when =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(wall_seconds * 1000.0)), QTimeZone::utc());
    const QString text = detail.isEmpty() ? kind.label : kind.label + QStringLiteral(": ") + detail;
    Json incident = Json::object();
    incident["event"] = event.toStdString();
    incident["level"] = kind.level.toStdString();
    incident["label"] = kind.label.toStdString();
    incident["detail"] = detail.toStdString();
    incident["text"] = text.toStdString();
    incident["time"] = local_clock_text(when).toStdString();
    incident["timestamp"] = utc_iso_text(when).toStdString();
    return incident;
}

QString incident_detail_text(const Json& incident)
{
    if (!incident.is_object() || incident.empty())
        return QStringLiteral("No recent incidents");
    const QString label = first_non_empty({text_of(incident, "label"), text_of(incident, "text")});
    QStringList lines;
    lines << QStringLiteral("Incident: ") + (label.isEmpty() ? QStringLiteral("Security incident") : label);
    lines << QStringLiteral("Severity: ") + text_or(incident, "level", QStringLiteral("info")).toUpper();
    for (const auto& [key, caption] : {std::pair{"time", "Time: "}, {"detail", "Detail: "}, {"event", "Event: "}}) {
        const QString value = text_of(incident, key);
        if (!value.isEmpty())
            lines << QLatin1String(caption) + value;
    }
    return lines.join(QLatin1Char('\n'));
}

Json active_incident_rows(const DeviceRecordMap& devices)
{
    struct Row {
        int rank;
        std::string timestamp;
        Json row;
    };
    std::vector<Row> rows;
    for (const auto& [name, record] : devices) {
        if (!record_has_incident(record))
            continue;
        const Json& incident = record_incident(record);
        const QString level = text_or(incident, "level", QStringLiteral("info"));
        Json row = Json::object();
        row["device"] = name;
        row["level"] = level.toStdString();
        row["text"] = text_or(incident, "text", QStringLiteral("Incident detected")).toStdString();
        row["detail"] = incident_detail_text(incident).toStdString();
        row["time"] = text_of(incident, "time").toStdString();
        row["timestamp"] = text_of(incident, "timestamp").toStdString();
        std::string timestamp = row["timestamp"].get<std::string>();
        rows.push_back({level_rank(level), std::move(timestamp), std::move(row)});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.timestamp > b.timestamp;
    });
    Json out = Json::array();
    for (Row& r : rows)
        out.push_back(std::move(r.row));
    return out;
}

BannerColors banner_colors(const QString& level)
{
    if (level == QLatin1String("critical"))
        return {QStringLiteral("#FEF3F2"), QStringLiteral("#FDA29B"), QStringLiteral("#B42318")};
    if (level == QLatin1String("warning"))
        return {QStringLiteral("#FFF4E5"), QStringLiteral("#FDB022"), QStringLiteral("#B54708")};
    return {QStringLiteral("#E8F2FF"), QStringLiteral("#9EC5FE"), QStringLiteral("#0F4C81")};
}

Incidents::Incidents(DeviceRecords& records, ActivityLog& log, Prompter& prompter, const Clock& clock,
                     IncidentListener* listener)
    : records_(records), log_(log), prompter_(prompter), clock_(clock), listener_(listener)
{
}

void Incidents::handle_security_event(const std::string& topic, const std::string& payload, const Json& data)
{
    const auto slash = topic.rfind('/');
    const QString event = qs(slash == std::string::npos ? topic : topic.substr(slash + 1));
    auto [pc, detail] = parse_event_payload(payload, data);
    if (event == QLatin1String("blocked_app"))
        detail = detail.trimmed();
    const Json incident = make_incident(event, detail, clock_.wall_seconds());
    const std::string text = incident["text"].get<std::string>();
    if (!pc.isEmpty()) {
        mark_device_incident(pc.toStdString(), incident);
        log_.append_log("ALERT [" + pc.toStdString() + "] " + text);
    } else {
        log_.append_log("ALERT " + text + " [" + qs(payload).left(120).toStdString() + "]");
    }
}

void Incidents::mark_device_incident(const std::string& name, const Json& incident)
{
    if (name.empty())
        return;
    records_.ensure_device(name);
    records_.set_incident(name, incident);
    if (text_of(incident, "text").startsWith(QLatin1String("USB inserted")))
        records_.set_state_key(name, "blockscreen_visible", true);
    show_incident_alert(name, incident);
    records_.schedule_device_map_refresh(0);
}

std::vector<std::string> Incidents::clear_incident(const Json& target)
{
    std::vector<std::string> names;
    if (target.is_string() && target.get<std::string>() == "ALL") {
        for (const auto& [name, record] : records_.devices())
            names.push_back(name);
    } else if (target.is_array()) {
        for (const Json& item : target)
            if (item.is_string())
                names.push_back(item.get<std::string>());
    } else if (target.is_string()) {
        names.push_back(target.get<std::string>());
    }
    std::vector<std::string> cleared;
    for (const std::string& name : names) {
        const Json* record = records_.find(name);
        if (!record || !record_has_incident(*record))
            continue;
        records_.set_incident(name, nullptr);
        records_.set_state_key(name, "blockscreen_visible", false);
        cleared.push_back(name);
    }
    records_.update_device_health();
    if (listener_)
        listener_->refresh_dashboard();
    if (!cleared.empty()) {
        // The map would otherwise show the acknowledged incident until the next report.
        records_.schedule_device_map_refresh();
        refresh_incident_alert();
    }
    return cleared;
}

void Incidents::log_ack(const std::vector<std::string>& cleared, const std::string& none_target, const char* none_text)
{
    if (!cleared.empty())
        log_.append_log("ACK [" + join_names(cleared) + "] incident cleared");
    else
        log_.append_log("ACK [" + none_target + "] " + none_text);
}

void Incidents::acknowledge_selected_incident(const std::vector<std::string>& selected)
{
    if (selected.empty()) {
        prompter_.information("No Device Selected", "Select a device first.");
        return;
    }
    Json names = Json::array();
    for (const std::string& name : selected)
        names.push_back(name);
    log_ack(clear_incident(names), join_names(selected), "no active incident");
}

void Incidents::acknowledge_all_incidents()
{
    log_ack(clear_incident("ALL"), "ALL", "no active incidents");
}

void Incidents::acknowledge_map_incidents(const std::vector<std::string>& selected)
{
    if (selected.empty())
        acknowledge_all_incidents();
    else
        acknowledge_selected_incident(selected);
}

void Incidents::acknowledge_device_incident(const std::string& name)
{
    log_ack(clear_incident(name), name, "no active incident");
}

void Incidents::acknowledge_current_incident()
{
    if (banner_.target.empty())
        return;
    const std::string name = banner_.target;
    acknowledge_device_incident(name);
}

void Incidents::show_incident_alert(const std::string& name, const Json& incident)
{
    if (!incident.is_object() || incident.empty())
        return;
    IncidentBanner b;
    b.level = text_or(incident, "level", QStringLiteral("info")).toLower();
    const BannerColors colors = banner_colors(b.level);
    b.background = colors.background;
    b.border = colors.border;
    b.text_color = colors.text;
    b.style_sheet = QStringLiteral("#incidentBanner { background: %1; border: 1px solid %2; border-radius: 6px; }")
                        .arg(colors.background, colors.border);
    b.target = name;
    b.title = b.level.toUpper() + QStringLiteral(" INCIDENT");
    QString detail = first_non_empty({text_of(incident, "text"), text_of(incident, "label")});
    if (detail.isEmpty())
        detail = QStringLiteral("Security incident");
    if (!name.empty())
        detail = qs(name) + QStringLiteral(": ") + detail;
    const int count = active_incident_count();
    if (count > 1)
        detail += QStringLiteral(" | %1 active incidents").arg(count);
    b.detail = detail;
    b.acknowledge_enabled = !name.empty();
    b.visible = true;
    if (b.level != QLatin1String("critical")) {
        b.hide_after_ms = incident_banner_hide_ms;
        hide_due_ = clock_.steady_seconds() + incident_banner_hide_ms / 1000.0;
    } else {
        hide_due_.reset();
    }
    banner_ = std::move(b);
    banner_changed();
}

void Incidents::hide_incident_alert()
{
    hide_due_.reset();
    if (!banner_.visible)
        return;
    banner_.visible = false;
    banner_.hide_after_ms = 0;
    banner_changed();
}

void Incidents::refresh_incident_alert()
{
    const std::string* newest = nullptr;
    const Json* newest_incident = nullptr;
    std::string newest_time;
    for (const auto& [name, record] : records_.devices()) {
        if (!record_has_incident(record))
            continue;
        const Json& incident = record_incident(record);
        const std::string timestamp = text_of(incident, "timestamp").toStdString();
        if (!newest || timestamp > newest_time) {
            newest = &name;
            newest_incident = &incident;
            newest_time = timestamp;
        }
    }
    if (!newest) {
        hide_incident_alert();
        return;
    }
    const std::string name = *newest;
    const Json incident = *newest_incident;
    show_incident_alert(name, incident);
}

bool Incidents::hide_expired_incident_alert()
{
    if (!banner_.visible || !hide_due_ || clock_.steady_seconds() < *hide_due_)
        return false;
    hide_incident_alert();
    return true;
}

std::optional<int> Incidents::incident_alert_remaining_ms() const
{
    if (!banner_.visible || !hide_due_)
        return std::nullopt;
    const double left = (*hide_due_ - clock_.steady_seconds()) * 1000.0;
    return std::max(0, static_cast<int>(std::lround(left)));
}

IncidentViewRequest Incidents::view_current_incident() const
{
    if (banner_.target.empty())
        return {QStringLiteral("incident"), {}};
    return {QStringLiteral("all"), banner_.target};
}

void Incidents::banner_changed()
{
    if (listener_)
        listener_->incident_banner_changed(banner_);
}

} // namespace tarnwick::monitor
