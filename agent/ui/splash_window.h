#pragma once

// The agent's splash window: a small frameless card with the name, a loading animation and a
// tray icon whose "Quit" asks for the admin password. The start-up does not build it.

#include <QLabel>
#include <QMovie>
#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>

#include "agent/config/sqlite_config_manager.h"
#include "agent/ui/agent_program.h"
#include "agent/ui/ui_assets.h"
#include "agent/ui/window_utils.h"
#include "protocol/json.h"

class QApplication;

namespace tarnwick::agent {

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Shows itself at once. `database` (may be null) is where the admin password is read at
    // every quit attempt; `prompt` asks for it (the "Password Required" dialog when empty).
    MainWindow(const UiAssetBundle& assets, QApplication* application, const Json& app_settings,
               SQLiteConMan* database = nullptr, PasswordPrompt prompt = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    QLabel* caption_label() const { return caption_; }
    QLabel* animation_label() const { return animation_; }
    QLabel* loading_label() const { return loading_; }
    QMovie* animation() const { return loading_movie_.movie.get(); }
    // Null when the system has no tray.
    QSystemTrayIcon* tray_icon() const { return tray_; }

    // The tray's "Quit": asks for the admin password and emits quit_app("quit") on a match.
    // True on a match.
    bool request_quit();

signals:
    void quit_app(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // 20 % of the screen's width and 30 % of its height, centred; once.
    void place();

    Json app_settings_;
    SQLiteConMan* database_ = nullptr;
    PasswordPrompt prompt_;
    MovieBlob loading_movie_;
    QLabel* caption_ = nullptr;
    QLabel* animation_ = nullptr;
    QLabel* loading_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    bool placed_ = false;
};

} // namespace tarnwick::agent
