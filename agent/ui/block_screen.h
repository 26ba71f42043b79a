#pragma once

// The agent's full-screen lock: shows one lock entry at a time over the primary screen, covers
// every other screen, and reports an unlock made by countdown or password.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/core/lock_screen_interface.h"
#include "agent/ui/ui_assets.h"
#include "protocol/json.h"

namespace tarnwick::agent {

// What a shown lock offers the user.
enum class LockOffer {
    Nothing,        // stays until the controller hides it or shows another lock
    PasswordPrompt, // the password input at once
    StartButton,    // "<<Start>>", then a countdown or the password prompt
};
LockOffer lock_offer(bool password_required, int countdown_value);

// "Unlocking in <n> seconds...".
QString countdown_text(int seconds);

// The lock's password in force: the entry's own when not empty, else the configured one.
std::string password_in_force(const Json& entry_password, const std::string& configured);

// True when the typed text equals a non-empty password in force; compared in constant time.
bool password_unlocks(const std::string& typed, const std::string& in_force);

// A plain window over one screen that is not the primary, so no other monitor stays usable.
class LockCover : public QWidget {
    Q_OBJECT

public:
    explicit LockCover(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

class UBLOCKSCREEN : public QWidget, public LockScreenInterface {
    Q_OBJECT

public:
    explicit UBLOCKSCREEN(const UiAssetBundle& assets, QWidget* parent = nullptr);
    ~UBLOCKSCREEN() override;

    // The configured lock-screen password; read from command threads.
    std::string password() const override;

    bool password_required() const { return password_required_; }
    const std::string& current_message() const { return current_message_; }
    const std::string& current_lock_source() const { return current_lock_source_; }
    int countdown_value() const { return countdown_value_; }
    bool force_close() const { return force_close_; }

    QLabel* title_label() const { return title_label_; }
    QLabel* message_label() const { return message_label_; }
    QLabel* reason_label() const { return reason_label_; }
    QLineEdit* password_input() const { return password_input_; }
    QPushButton* start_button() const { return start_button_; }
    QTimer* countdown_timer() { return &countdown_timer_; }
    // The windows over the other screens while a lock is shown.
    std::vector<LockCover*> covers() const;

public slots:
    // Shows one lock entry (title, message, reason, password_required, password, countdown,
    // lock_source; a missing key takes its default).
    void show_lock_screen(const tarnwick::Json& entry);
    void start_countdown();
    void update_countdown();
    void check_password();
    // Stops the countdown, hides the input and the start button, then the window.
    void hide();
    void clear_password();

signals:
    void unlock_completed(const tarnwick::Json& report);
    void clear_password_signal();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void open_password_prompt();
    void finish(const char* method);
    void cover_other_screens();
    void remove_covers();

    // Configured once; guarded because command threads read it while the GUI thread runs.
    mutable std::mutex password_mutex_;
    std::string password_;

    bool password_required_ = false;
    std::string password_in_force_;
    std::string current_message_;
    std::string current_lock_source_ = "manual";
    int countdown_value_ = 0;
    bool force_close_ = false;

    QLabel* title_label_;
    QLabel* message_label_;
    QLabel* reason_label_;
    QLineEdit* password_input_;
    QPushButton* start_button_;
    QTimer countdown_timer_;
    QMetaObject::Connection password_check_;
    std::vector<std::unique_ptr<LockCover>> covers_;
};

} // namespace tarnwick::agent
