// The Files page's transfers list (offscreen) under a flood of transfer progress records: the time
// of one record while the list is full, of showing the Transfers sub-tab and of one repaint with
// the list scrolled to its end, and the rows it then keeps. The flood is what one agent can send:
// many transfers that start and fail, among a lab's worth that progress and are saved.
// Aims: a record in well under 0.1 ms; showing and repainting within one frame (16 ms).

#include <QApplication>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/ui/tabs/collect_tab.h"
#include "server/ui/tabs/transfer_list_model.h"

using namespace tarnwick;
using namespace tarnwick::monitor;

namespace {

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

Json record(const std::string& source, int id, const char* state, std::int64_t size, std::int64_t received)
{
    return Json{{"source", source},
                {"id", "collect-" + std::to_string(id)},
                {"pc_name", "LAB1-PC" + std::to_string(id % 40 + 1)},
                {"filename", "report " + std::to_string(id) + ".pdf"},
                {"size", size},
                {"received", received},
                {"state", state},
                {"error", std::string(state) == "failed" ? "Connection lost" : ""}};
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int flood = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int lab_files = argc > 2 ? std::atoi(argv[2]) : 2000;

    CollectTab tab;
    tab.resize(1280, 800);
    tab.show();
    QCoreApplication::processEvents();

    // A lab's files, each in ten steps, while the Transfers sub-tab is hidden.
    auto start = Steady::now();
    int records = 0;
    for (int f = 0; f < lab_files; ++f) {
        for (int step = 0; step <= 10; ++step, ++records)
            tab.update_transfer_progress(record("lab", f, step == 10 ? "saved" : "receiving", 5000000, step * 500000));
    }
    const double lab_us = ms_since(start) * 1000.0 / records;

    // The flood: transfers that start and fail at once.
    start = Steady::now();
    for (int i = 0; i < flood; ++i) {
        tab.update_transfer_progress(record("hostile", i, "receiving", 1000, 0));
        tab.update_transfer_progress(record("hostile", i, "failed", 1000, 0));
    }
    const double flood_us = ms_since(start) * 1000.0 / (2.0 * flood);

    start = Steady::now();
    tab.file_tabs->setCurrentIndex(2);
    QCoreApplication::processEvents();
    const double show_ms = ms_since(start);

    const int repaints = 20;
    start = Steady::now();
    for (int r = 0; r < repaints; ++r) {
        QScrollBar* bar = tab.transfers_table->verticalScrollBar();
        bar->setValue(r % 2 ? bar->maximum() : bar->maximum() / 2);
        tab.transfers_table->viewport()->repaint();
    }
    const double repaint_ms = ms_since(start) / repaints;

    // Records arriving while the sub-tab is shown.
    start = Steady::now();
    for (int i = 0; i < 1000; ++i)
        tab.update_transfer_progress(record("late", i, "failed", 1000, 500));
    QCoreApplication::processEvents();
    const double shown_us = ms_since(start) * 1000.0 / 1000;

    std::printf("transfers list: %d lab records, %d flooded transfers\n", records, flood);
    std::printf("  one record, lab files:          %8.2f us\n", lab_us);
    std::printf("  one record, flood:              %8.2f us\n", flood_us);
    std::printf("  one record, list shown:         %8.2f us\n", shown_us);
    std::printf("  show the Transfers sub-tab:     %8.2f ms\n", show_ms);
    std::printf("  one repaint, scrolled:          %8.2f ms\n", repaint_ms);
    std::printf("  rows kept:                      %8d (at most %d finished, %d in all)\n",
                tab.transfers_model->rowCount(), MAX_FINISHED_TRANSFER_ROWS, MAX_TRANSFER_ROWS);
    return 0;
}
