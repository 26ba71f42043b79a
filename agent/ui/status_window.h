#pragma once

// The agent's small floating panel: PC number, a blinking alive sign, four status lights and one
// piece of content at a time (summary, minimal, message, timer or the running session).

#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "agent/ui/ui_assets.h"
#include "protocol/clock.h"
#include "protocol/json.h"

namespace tarnwick::agent {

class USTATUSWINDOW : public QWidget {
    Q_OBJECT

public:
    // `hostname` empty: the machine's host name. `clock` null: the system clock.
    USTATUSWINDOW(const UiAssetBundle& assets, const Json& app_settings = nullptr, QWidget* parent = nullptr,
                  const QString& hostname = QString(), std::shared_ptr<const protocol::Clock> clock = nullptr);

    const QString& pc_name() const { return pc_name_; }
    const QString& pc_number() const { return pc_number_; }
    const Json& active_session() const { return active_session_; }
    std::int64_t remaining_seconds() const { return remaining_seconds_; }
    std::uint64_t content_generation() const { return content_generation_; }
    // The mode shown now.
    const QString& mode() const { return mode_; }

    QLabel* pc_number_label() const { return pc_number_label_; }
    QLabel* alive_indicator() const { return alive_indicator_; }
    QLabel* title_label() const { return title_label_; }
    QLabel* body_label() const { return body_label_; }
    QLabel* light(int index) const { return lights_.at(std::size_t(index)); }
    QPushButton* submit_button() const { return submit_button_; }
    QTimer* countdown_timer() { return &countdown_timer_; }
    QTimer* alive_timer() { return &alive_timer_; }
    // The pending return to the resting view, and the generation it belongs to.
    QTimer* return_timer() { return &return_timer_; }
    std::uint64_t return_generation() const { return return_generation_; }

public slots:
    void set_content(const tarnwick::Json& payload);
    void set_session(const tarnwick::Json& session);
    void set_usb_state(const tarnwick::Json& state = -1);
    void set_browser_state(const tarnwick::Json& state = -1);
    void set_app_state(const tarnwick::Json& state = -1);
    void set_connection_state(const tarnwick::Json& state = -1);
    void set_connection_state_int(int state) { set_connection_state(Json(state)); }
    void set_mqtt_state(const tarnwick::Json& state) { set_connection_state(state); }
    void usb_active(bool active = true) { set_usb_state(Json(active ? 1 : 0)); }
    void browser_active(bool active = true) { set_browser_state(Json(active ? 1 : 0)); }
    // One second of the timer or session countdown.
    void tick_countdown();
    // The delayed return of the content set as `generation`; nothing when newer content came.
    void return_to_resting_view(std::uint64_t generation);
    // Blinks the alive sign once.
    void toggle_alive();

signals:
    void session_submit_requested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Json active_session_payload() const;
    bool session_active() const { return !active_session_.empty(); }
    void place_for(const QString& mode);
    void show_summary();
    void show_message(const Json& payload);
    void show_timer(const Json& payload);
    void show_minimal(const Json& payload);
    void show_session(const Json& payload);
    void render_time();
    void set_light(int index, const Json& state);

    std::shared_ptr<const protocol::Clock> clock_;
    QString pc_name_;
    QString pc_number_;
    QString version_;
    Json active_session_ = Json::object();
    std::optional<double> session_deadline_; // steady seconds
    std::int64_t remaining_seconds_ = 0;
    std::uint64_t content_generation_ = 0;
    std::uint64_t return_generation_ = 0;
    QString mode_;
    bool alive_bright_ = false;

    QLabel* pc_number_label_;
    QLabel* alive_indicator_;
    QLabel* title_label_;
    QLabel* body_label_;
    std::array<QLabel*, 4> lights_{};
    QPushButton* submit_button_;
    QTimer alive_timer_;
    QTimer countdown_timer_;
    QTimer return_timer_;
    std::optional<QPoint> drag_offset_;
};

} // namespace tarnwick::agent
