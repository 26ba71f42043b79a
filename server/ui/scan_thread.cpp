#include "server/ui/scan_thread.h"

#include "platform/thread_entry.h"

namespace tarnwick::monitor {

ScanThread::ScanThread(std::string specification, std::unique_ptr<IPRangeScanner> scanner, QObject* parent)
    : QThread(parent), specification_(std::move(specification)), scanner_(std::move(scanner))
{
    setObjectName(QStringLiteral("lab-scan"));
}

ScanThread::~ScanThread()
{
    // Never destroyed while running: the owner cancels and waits, this is the last guard.
    cancel();
    wait();
}

void ScanThread::cancel()
{
    scanner_->cancel();
}

void ScanThread::run()
{
    platform::run_guarded("lab-scan", [this] {
        try {
            scanner_->scan(
                specification_, [this](const Json& device) { emit result_found(device); },
                [this](std::int64_t finished, std::int64_t total) { emit progress_changed(finished, total); });
        } catch (const std::exception& e) {
            emit scan_failed(QString::fromUtf8(e.what()));
        }
    });
}

} // namespace tarnwick::monitor
