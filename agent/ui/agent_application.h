#pragma once

#include <QApplication>

namespace tarnwick::agent {

// The agent's Qt application. An error that escapes a slot, an event handler or a timer callback is
// logged as unhandled and reported on the error stream, and the event loop goes on.
class AgentApplication : public QApplication {
    Q_OBJECT
public:
    AgentApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace tarnwick::agent
