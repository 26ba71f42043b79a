// A lab of 500 PCs through the console's device records into the device map (offscreen): the time
// of one upsert_device, of one full map refresh (records to map view, the view into DeviceMapTab
// with its icons), and the share of one core the console spends on records, map and incidents
// over a simulated minute in which every PC answers each 15-second poll (status, reply and
// command_applied: three merges) and a few security events arrive.
// Aims: a refresh within one frame (16 ms); under 5 % of one core over the minute.

#include <QApplication>
#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "server/app/device_records.h"
#include "server/app/incidents.h"
#include "server/ui/device_icons.h"
#include "server/ui/device_map_filler.h"
#include "server/ui/tabs/device_map_tab.h"
#include "tests/support/console_fakes.h"
#include "tests/support/manual_clock.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

namespace {

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double cpu_seconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

std::string icon_base64(int variant)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv((variant * 37) % 360, 200, 220));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return platform::base64_encode(std::string_view(png.constData(), png.size()));
}

std::string pc_name(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "LAB%d-PC%03d", i / 50 + 1, i % 50 + 1);
    return name;
}

// An agent state document of the usual size; `tick` moves the idle time and the window title.
Json agent_state(int i, int tick, const std::vector<std::string>& icons)
{
    static const char* apps[] = {"chrome.exe", "word.exe", "code.exe", "excel.exe", "explorer.exe"};
    const char* app = apps[(i + tick) % 5];
    Json s = Json::object();
    s["pc_name"] = pc_name(i);
    s["hostname"] = pc_name(i);
    s["version"] = "1.4.2";
    s["tarnwick"] = i % 3 != 0;
    s["app_monitor"] = i % 2 == 0;
    s["app_monitor_enabled"] = i % 2 == 0;
    s["browser_monitor"] = i % 4 == 0;
    s["browser_monitor_enabled"] = i % 4 == 0;
    s["blockscreen_visible"] = i % 17 == 0;
    s["start_with_windows"] = true;
    s["focused_app"] = app;
    s["focused_window"] = std::string("Document ") + std::to_string((i * 7 + tick) % 40);
    s["focused_app_path"] = std::string("C:\\Program Files\\Apps\\") + app;
    s["focused_app_icon"] = icons[(i + tick) % icons.size()];
    s["focused_app_signature"] = std::string(app) + "|" + s["focused_window"].get<std::string>();
    s["presence"] = {
        {"likely_present", i % 5 != 0}, {"session_locked", i % 23 == 0}, {"idle_seconds", (tick * 15 + i) % 900}};
    if (i % 10 < 4)
        s["session"] = {{"active", true}, {"session_name", "Exam"}, {"remaining_seconds", 1800 - tick * 15}};
    s["config_status"] = {{"status", i % 11 == 0 ? "different" : "implemented"},
                          {"detail", "Agent matches desired config"}};
    s["config_revision"] = "r42";
    s["usb_drives"] = Json::array({"E:\\"});
    s["blocked_apps"] = Json::array({"steam.exe", "games.exe", "discord.exe"});
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int pcs = argc > 1 ? std::atoi(argv[1]) : 500;

    std::vector<std::string> icons;
    for (int v = 0; v < 5; ++v)
        icons.push_back(icon_base64(v));

    test::ManualClock clock;
    test::RecordingLog log;
    test::ScriptedPrompter prompter;
    DeviceRecords records(clock);
    Incidents incidents(records, log, prompter, clock);
    records.set_transport_running(true);

    // States prepared up front, so that only the console's work is timed.
    std::vector<std::vector<Json>> states(4);
    for (int tick = 0; tick < 4; ++tick)
        for (int i = 0; i < pcs; ++i)
            states[tick].push_back(agent_state(i, tick, icons));

    for (int i = 0; i < pcs; ++i)
        records.upsert_device(pc_name(i), states[0][i]);

    // One upsert_device, averaged over several rounds of the whole lab.
    const int rounds = 10;
    auto start = Steady::now();
    for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < pcs; ++i)
            records.upsert_device(pc_name(i), states[r % 4][i]);
    const double upsert_us = ms_since(start) * 1000.0 / (rounds * pcs);

    DeviceMapTab tab;
    tab.resize(1280, 800);
    tab.show();
    QCoreApplication::processEvents();
    DeviceIconBuilder icon_builder;

    start = Steady::now();
    fill_device_map(tab, records.device_map_view({}), icon_builder);
    QCoreApplication::processEvents();
    const double first_refresh_ms = ms_since(start);

    const int refreshes = argc > 2 ? std::atoi(argv[2]) : 20;
    double view_ms = 0, fill_ms = 0, best_ms = 1e9;
    for (int r = 0; r < refreshes; ++r) {
        // Every PC has reported since the last refresh, as after each poll.
        for (int i = 0; i < pcs; ++i)
            records.upsert_device(pc_name(i), states[(r + 1) % 4][i]);
        auto t = Steady::now();
        const DeviceMapView view =
            records.device_map_view({tab.selected_lab(), tab.selected_status(), tab.search_text()});
        const double one_view = ms_since(t);
        view_ms += one_view;
        t = Steady::now();
        fill_device_map(tab, view, icon_builder);
        QCoreApplication::processEvents(); // the list lays out and paints
        const double one_fill = ms_since(t);
        fill_ms += one_fill;
        best_ms = std::min(best_ms, one_view + one_fill);
    }
    view_ms /= refreshes;
    fill_ms /= refreshes;

    // The minute: four polls, each answered three times by every PC, arriving in a burst that the
    // 250 ms debounce turns into one refresh; the health check per poll; a few incidents, each
    // refreshing at once; the incident count and the selection details every second.
    const double cpu_start = cpu_seconds();
    const auto wall_start = Steady::now();
    int map_refreshes = 0;
    auto refresh = [&] {
        fill_device_map(tab, records.device_map_view({tab.selected_lab(), tab.selected_status(), tab.search_text()}),
                        icon_builder);
        QCoreApplication::processEvents();
        ++map_refreshes;
    };
    for (int poll = 0; poll < 4; ++poll) {
        records.update_device_health();
        for (int copy = 0; copy < 3; ++copy)
            for (int i = 0; i < pcs; ++i)
                records.upsert_device(pc_name(i), states[poll][i]);
        refresh();
        for (int e = 0; e < 3; ++e) {
            const int pc = (poll * 37 + e * 101) % pcs;
            const Json data{{"pc_name", pc_name(pc)}, {"name", "steam.exe"}, {"pid", 4242}};
            incidents.handle_security_event(e == 0 ? "tarnwick/events/usb_inserted" : "tarnwick/events/blocked_app",
                                            data.dump(), data);
            refresh();
        }
        for (int second = 0; second < 15; ++second) {
            clock.advance(1);
            (void)records.active_incident_count();
            (void)records.selection_detail({pc_name(second % pcs)});
            incidents.hide_expired_incident_alert();
        }
    }
    incidents.acknowledge_all_incidents();
    refresh();
    const double minute_cpu = cpu_seconds() - cpu_start;
    const double minute_wall = ms_since(wall_start) / 1000.0;

    std::printf("device map bench: %d PCs\n", pcs);
    std::printf("  upsert_device:               %8.1f us each\n", upsert_us);
    std::printf("  first map refresh (cold):    %8.2f ms\n", first_refresh_ms);
    std::printf("  map refresh, every PC changed: %6.2f ms mean, %.2f ms best (records to view %.2f ms, view into "
                "DeviceMapTab %.2f ms)   aim: within 16 ms\n",
                view_ms + fill_ms, best_ms, view_ms, fill_ms);
    std::printf("  simulated minute:            %8.3f s of CPU (%.3f s wall), %d map refreshes, %d merges\n",
                minute_cpu, minute_wall, map_refreshes, 4 * 3 * pcs);
    std::printf("  share of one core:           %8.2f %%   aim: under 5 %%\n", minute_cpu / 60.0 * 100.0);
    return 0;
}
