#pragma once

// The attendance form: surname, initials and student number, written to the attendance file and
// reported; it closes itself when its time runs out.

#include <QColor>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "protocol/clock.h"
#include "protocol/json.h"

namespace tarnwick::agent {

class UATTENDANCEWINDOW : public QWidget {
    Q_OBJECT

public:
    // What the window reaches outside itself; empty members take the system's own.
    struct Services {
        std::function<Json(int idle_threshold)> presence;
        // The record's local time comes from its wall seconds.
        std::shared_ptr<const protocol::Clock> clock;
        std::function<QString()> file_path;
        // Records a failed write in the agent's log.
        std::function<void(const std::exception_ptr&)> log_error;
        QString hostname;
    };

    // `config`: attendance_window_runtime (60) and presence_idle_threshold (120).
    explicit UATTENDANCEWINDOW(const Json& config = nullptr, QWidget* parent = nullptr, Services services = {});

    void configure_context(const Json& prompt);
    const Json& context() const { return context_; }
    void reset_form();
    void send_attendance();
    // Writes the record to the attendance file; raises when it cannot.
    void save_attendance(const Json& record);
    QString attendance_file_path() const;
    // The record of the three entries, or null when one is not valid.
    Json get_details();
    // -1 white, 0 red (failure), 1 green (success); hides the window after `seconds`.
    void set_status(int mode, const QString& message, int seconds);
    void time_out();
    // The 1-second countdown.
    QTimer* timer() { return &countdown_timer_; }
    // The pending hide after a status.
    QTimer* status_timer() { return &status_timer_; }
    // One second of the countdown.
    void tick();

    int remaining_seconds() const { return remaining_; }
    const QColor& background() const { return background_; }
    QLabel* title_label() const { return title_label_; }
    QLineEdit* surname_input() const { return surname_; }
    QLineEdit* initials_input() const { return initials_; }
    QLineEdit* stunumber_input() const { return stunumber_; }
    QPushButton* submit_button() const { return submit_; }

signals:
    void attendance_captured(const tarnwick::Json& report);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void render_title();
    void set_entries_visible(bool visible);

    Services services_;
    int runtime_ = 60;
    int idle_threshold_ = 120;
    int remaining_ = 60;
    bool save_failed_ = false;
    Json context_ = Json::object();
    QString hostname_;
    QColor background_;

    QLabel* title_label_;
    QLineEdit* surname_;
    QLineEdit* initials_;
    QLineEdit* stunumber_;
    QPushButton* submit_;
    QTimer countdown_timer_;
    QTimer status_timer_;
    std::optional<QPoint> drag_offset_;
};

} // namespace tarnwick::agent
