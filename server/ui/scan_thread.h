#pragma once

// Runs one lab search on a Qt thread of its own, so the wizard stays responsive while the scanner
// waits for its probes.

#include <QString>
#include <QThread>

#include <memory>
#include <string>

#include "protocol/json.h"
#include "server/core/ip_range_scanner.h"

namespace tarnwick::monitor {

class ScanThread : public QThread {
    Q_OBJECT
public:
    ScanThread(std::string specification, std::unique_ptr<IPRangeScanner> scanner, QObject* parent = nullptr);
    ~ScanThread() override;

    // Asks the search to stop; any thread. The thread then ends by itself.
    void cancel();

signals:
    void result_found(const tarnwick::Json& device);
    void progress_changed(qint64 finished, qint64 total);
    void scan_failed(const QString& text);

protected:
    void run() override;

private:
    std::string specification_;
    std::unique_ptr<IPRangeScanner> scanner_;
};

} // namespace tarnwick::monitor
