#pragma once

#include <QApplication>

namespace tarnwick::monitor {

// The console's Qt application. A failure inside an event handler, a slot or a timer callback is
// written to the crash log and the console keeps running.
class MonitorApplication : public QApplication {
    Q_OBJECT
public:
    MonitorApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace tarnwick::monitor
