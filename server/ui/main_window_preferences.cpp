#include "server/ui/main_window.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include "protocol/json_text.h"
#include "server/app/monitor_preferences.h"
#include "server/app/time_texts.h"
#include "server/app/value_rules.h"
#include "server/config/monitor_store.h"
#include "server/config/project_version.h"
#include "server/config/tcp_settings.h"
#include "server/core/tcp_client_thread.h"
#include "server/ui/console_theme.h"
#include "server/ui/tabs/device_map_tab.h"
#include "server/ui/tabs/settings_tab.h"

namespace tarnwick::monitor {
namespace {

QString now_text(const Clock& clock)
{
    const auto ms = static_cast<qint64>(clock.wall_seconds() * 1000.0);
    return utc_iso_text(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
}

std::string s(const QString& text)
{
    return text.toStdString();
}

// Reads a style sheet as UTF-8; throws with the reason when it cannot be read.
QString read_style_sheet(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(s(path + QStringLiteral(": ") + file.errorString()));
    return QString::fromUtf8(file.readAll());
}

} // namespace

void MainWindow::load_monitor_preferences()
{
    const Json defaults = default_monitor_preferences(tcp_settings);
    std::optional<std::string> stored;
    const QVariant value = settings->value(QString::fromLatin1(PREFERENCES_KEY));
    if (value.isValid())
        stored = value.toString().toStdString();
    const Json preferences = overlay_monitor_preferences(defaults, stored);
    tab_settings->apply_values(preferences);
    apply_monitor_preferences(preferences, false);
    update_settings_summary();
}

void MainWindow::save_monitor_preferences(const Json& preferences)
{
    apply_monitor_preferences(preferences, true);
    show_operation(QStringLiteral("Settings saved"), QStringLiteral("Monitor preferences were updated."),
                   QStringLiteral("success"), 1800);
}

void MainWindow::apply_monitor_preferences(const Json& preferences, bool persist)
{
    const PreferenceEffects effects = preference_effects(preferences, tcp_settings);
    offline_timeout_ms = effects.offline_timeout_ms;
    network_scan_interval_seconds = effects.network_scan_interval_seconds;
    tcp_settings = effects.tcp_settings;
    if (persist) {
        try {
            settings->setValue(QString::fromLatin1(PREFERENCES_KEY),
                               QString::fromStdString(preferences_store_text(preferences)));
            tcp_settings = save_tcp_settings(tcp_settings, *settings);
        } catch (const std::exception& e) {
            append_log(QStringLiteral("Settings save failed: ") + QString::fromStdString(e.what()));
        }
    }
    apply_theme(text_of(preferences, "theme"));
    apply_density(text_of(preferences, "density"));
    if (prefers_device_list(preferences))
        tab_map->set_list_mode();
    else
        tab_map->set_icon_mode();
    tab_settings->apply_values(preferences);
    configure_routine_scans();
    update_settings_summary();
}

void MainWindow::apply_theme(const QString& theme)
{
    try {
        const ThemeLook look = resolve_theme_look(theme, platform_palette());
        const QString file =
            theme_style_file(look == ThemeLook::dark ? QStringLiteral("dark") : QStringLiteral("light"));
        const QString sheet = read_style_sheet(program_dir_ + QLatin1Char('/') + file);
        const ThemeLook before = application_look();
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
            apply_console_look(*app, look, sheet);
        // The map's item colours are chosen for the look when the map is filled.
        if (look != before)
            refresh_device_map();
    } catch (const std::exception& e) {
        append_log(QStringLiteral("Theme could not be loaded: ") + QString::fromStdString(e.what()));
    }
}

void MainWindow::apply_density(const QString& density)
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        const QString sheet = style_with_density(app->styleSheet(), density);
        if (sheet != app->styleSheet())
            app->setStyleSheet(sheet);
    }
}

void MainWindow::update_settings_summary()
{
    if (!tab_settings)
        return;
    const BackupSummary summary = backup_summary(saved_labs, get_current_config_dict());
    tab_settings->set_backup_summary(summary.labs, summary.devices, summary.policies);
}

Json MainWindow::pc_connections_bundle() const
{
    const Json page = tab_settings->values();
    return monitor::pc_connections_bundle(saved_labs, whole_number_or(page, "default_port", 9001),
                                          whole_number_or(page, "scan_timeout_ms", 800), now_text(*clock_));
}

Json MainWindow::policy_rules_bundle() const
{
    return monitor::policy_rules_bundle(get_current_config_dict(), now_text(*clock_));
}

Json MainWindow::settings_bundle() const
{
    return monitor::settings_bundle(tab_settings->values(), tcp_settings, saved_labs, get_current_config_dict(),
                                    now_text(*clock_));
}

Json MainWindow::diagnostics_report() const
{
    return monitor::diagnostics_report(now_text(*clock_),
                                       load_project_version(QStringLiteral("dev"), std::nullopt, options_.version_root),
                                       transport_running(), static_cast<long long>(saved_labs.size()),
                                       static_cast<long long>(devices().size()), tcp_settings);
}

bool MainWindow::_write_json_export(const QString& path, const Json& payload, const QString& label)
{
    QSaveFile file(path);
    const std::string text = bundle_file_text(payload);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit()) {
        prompter().critical("Export Failed", s(file.errorString()));
        return false;
    }
    append_log(label + QStringLiteral(" exported to ") + path);
    return true;
}

std::optional<Json> MainWindow::_read_json_import(const QString& title)
{
    const std::optional<std::string> path = bundle_prompter().open_file(s(title));
    if (!path)
        return std::nullopt;
    QFile file(QString::fromStdString(*path));
    if (!file.open(QIODevice::ReadOnly)) {
        prompter().critical("Import Failed", s(file.errorString()));
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    try {
        return protocol::parse_json_text(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const std::exception& e) {
        prompter().critical("Import Failed", e.what());
        return std::nullopt;
    }
}

void MainWindow::export_pc_connections()
{
    const auto path = bundle_prompter().save_file("Export PC Connections", "tarnwick-pc-connections.json");
    if (!path)
        return;
    if (_write_json_export(QString::fromStdString(*path), pc_connections_bundle(), QStringLiteral("PC connections")))
        prompter().information("Connections Exported",
                               "Saved labs and PC connections were exported. Authentication tokens were not included.");
}

void MainWindow::import_pc_connections()
{
    const std::optional<Json> document = _read_json_import(QStringLiteral("Import PC Connections"));
    if (!document)
        return;
    // Every check comes before the first change, so a refused file changes nothing.
    const ConnectionsImport import = check_pc_connections_import(*document);
    if (import.problem == ImportProblem::unsupported) {
        prompter().warning("Unsupported Connections", "Select a Tarnwick PC connections export file.");
        return;
    }
    if (import.problem == ImportProblem::invalid) {
        prompter().warning("Invalid Connections", "The connections file does not contain valid lab definitions.");
        return;
    }
    const MergeChoice choice =
        bundle_prompter().merge_or_replace("Import PC Connections", "Merge imported labs with existing labs?\n\n"
                                                                    "Choose No to replace existing saved connections.");
    if (choice == MergeChoice::cancel)
        return;
    saved_labs = merged_labs(saved_labs, import.labs, choice == MergeChoice::merge);
    apply_monitor_preferences(preferences_with_connectivity(tab_settings->values(), import), true);
    save_lab_definitions();
    load_lab_definitions();
    update_settings_summary();
    prompter().information("Connections Imported",
                           "Imported " + std::to_string(import.labs.size()) + " lab connection definition(s).");
}

void MainWindow::export_policy_rules()
{
    const auto path = bundle_prompter().save_file("Export Policies & Rules", "tarnwick-policy-rules.json");
    if (!path)
        return;
    if (_write_json_export(QString::fromStdString(*path), policy_rules_bundle(), QStringLiteral("Policies and rules")))
        prompter().information("Rules Exported", "Policies and rules were exported without PC connection data.");
}

void MainWindow::import_policy_rules()
{
    const std::optional<Json> document = _read_json_import(QStringLiteral("Import Policies & Rules"));
    if (!document)
        return;
    const RulesImport import = check_policy_rules_import(*document);
    if (import.problem == ImportProblem::unsupported) {
        prompter().warning("Unsupported Rules", "Select a Tarnwick policies and rules export file.");
        return;
    }
    if (import.problem == ImportProblem::invalid) {
        prompter().warning("Invalid Rules", "The rules file does not contain a valid policy object.");
        return;
    }
    apply_imported_policy(import.policies);
    update_settings_summary();
    prompter().information("Rules Imported", "Policies and rules were imported successfully.");
}

void MainWindow::export_monitor_settings()
{
    const auto path = bundle_prompter().save_file("Export Monitor Settings", "tarnwick-monitor-settings.json");
    if (!path)
        return;
    _write_json_export(QString::fromStdString(*path), settings_bundle(), QStringLiteral("Monitor settings"));
}

void MainWindow::import_monitor_settings()
{
    const std::optional<Json> document = _read_json_import(QStringLiteral("Import Monitor Settings"));
    if (!document)
        return;
    const SettingsImport import = check_settings_import(*document);
    if (import.problem != ImportProblem::none) {
        prompter().warning("Unsupported Settings",
                           "The selected file is not a supported Tarnwick monitor settings bundle.");
        return;
    }
    const MergeChoice choice = bundle_prompter().merge_or_replace(
        "Import Monitor Settings",
        "Merge imported labs with the current configuration?\n\nChoose No to replace saved labs.");
    if (choice == MergeChoice::cancel)
        return;
    saved_labs = merged_labs(saved_labs, import.labs, choice == MergeChoice::merge);
    Json connection = tcp_settings;
    for (auto it = import.connectivity.begin(); it != import.connectivity.end(); ++it)
        connection[it.key()] = it.value();
    apply_tcp_settings(connection, true);
    if (!import.monitor.empty())
        apply_monitor_preferences(import.monitor, true);
    if (import.policies.is_object())
        apply_imported_policy(import.policies);
    save_lab_definitions();
    load_lab_definitions();
    update_settings_summary();
    prompter().information("Settings Imported", "Monitor settings were imported successfully.");
}

void MainWindow::export_monitor_diagnostics()
{
    const auto path = bundle_prompter().save_file("Export Diagnostics", "tarnwick-diagnostics.json");
    if (!path)
        return;
    QSaveFile file(QString::fromStdString(*path));
    const std::string text = bundle_file_text(diagnostics_report());
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
        !file.commit())
        prompter().critical("Diagnostics Export Failed", s(file.errorString()));
}

void MainWindow::reset_monitor_layout()
{
    settings->remove(QString::fromLatin1(WINDOW_GEOMETRY_KEY));
    settings->remove(QString::fromLatin1(WINDOW_TAB_INDEX_KEY));
    maximise_on_available_area();
    show();
    prompter().information("Layout Reset", "The saved window layout has been reset.");
}

} // namespace tarnwick::monitor
