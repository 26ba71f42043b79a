#pragma once

// Rescans every saved lab in the background, one lab after another, and reports each lab's scan
// as the discovery wizard does.

#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "protocol/json.h"
#include "server/app/saved_labs.h"
#include "server/core/ip_range_scanner.h"

namespace tarnwick::monitor {

class RoutineLabScanThread : public QThread {
    Q_OBJECT
public:
    using ScannerFactory = std::function<std::unique_ptr<IPRangeScanner>(const RoutineScanPlan& plan)>;

    // `labs` and `settings` are copies; the thread reads nothing else.
    RoutineLabScanThread(std::vector<Json> labs, Json settings, QObject* parent = nullptr, ScannerFactory factory = {});
    ~RoutineLabScanThread() override;

    // Any thread: no further lab is started and the running scan stops at its next check.
    void cancel();

signals:
    void lab_scanned(const tarnwick::Json& record);
    void scan_error(const QString& text);

protected:
    void run() override;

private:
    void scan_lab(const Json& lab);

    std::vector<Json> labs_;
    Json settings_;
    ScannerFactory factory_;
    std::mutex scanner_mutex_;
    IPRangeScanner* current_scanner_ = nullptr;
};

} // namespace tarnwick::monitor
