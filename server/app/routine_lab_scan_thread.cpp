#include "server/app/routine_lab_scan_thread.h"

#include <QDateTime>

#include "platform/thread_entry.h"
#include "server/app/lab_network_rules.h"
#include "server/app/time_texts.h"

namespace tarnwick::monitor {

RoutineLabScanThread::RoutineLabScanThread(std::vector<Json> labs, Json settings, QObject* parent,
                                           ScannerFactory factory)
    : QThread(parent), labs_(std::move(labs)), settings_(std::move(settings)), factory_(std::move(factory))
{
    setObjectName(QStringLiteral("routine-scan"));
    if (!factory_) {
        factory_ = [](const RoutineScanPlan& plan) {
            return std::make_unique<IPRangeScanner>(plan.port, plan.timeout_seconds, 64, plan.token, plan.monitor_id,
                                                    plan.monitor_name);
        };
    }
}

RoutineLabScanThread::~RoutineLabScanThread()
{
    // The owner cancels and waits; this is the last guard against destroying a running thread.
    cancel();
    wait();
}

void RoutineLabScanThread::cancel()
{
    requestInterruption();
    std::lock_guard lock(scanner_mutex_);
    if (current_scanner_)
        current_scanner_->cancel();
}

void RoutineLabScanThread::run()
{
    platform::run_guarded("routine-scan", [this] {
        for (const auto& lab : labs_) {
            if (isInterruptionRequested())
                return;
            scan_lab(lab);
        }
    });
}

void RoutineLabScanThread::scan_lab(const Json& lab)
{
    const auto plan = routine_scan_plan(lab, settings_);
    if (!plan)
        return;
    try {
        auto scanner = factory_(*plan);
        {
            std::lock_guard lock(scanner_mutex_);
            current_scanner_ = scanner.get();
        }
        // A cancel that came before the scanner was visible still stops this lab.
        if (isInterruptionRequested())
            scanner->cancel();
        std::vector<Json> devices;
        try {
            devices = scanner->scan(friendly_ip_spec(plan->network));
        } catch (...) {
            std::lock_guard lock(scanner_mutex_);
            current_scanner_ = nullptr;
            throw;
        }
        {
            std::lock_guard lock(scanner_mutex_);
            current_scanner_ = nullptr;
        }
        if (isInterruptionRequested())
            return;
        const auto scanned_at = local_iso_text(QDateTime::currentDateTime()).toStdString();
        emit lab_scanned(routine_scan_record(*plan, std::move(devices), scanned_at));
    } catch (const std::exception& e) {
        emit scan_error(QString::fromStdString(plan->name) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

} // namespace tarnwick::monitor
