#pragma once

// The UI asset bundle that the start-up builds once and hands to the lock screen and the status
// window.

#include <QString>

#include "agent/config/sqlite_config_manager.h"
#include "protocol/json.h"

namespace tarnwick::agent {

struct UiAssetBundle {
    UiAsset loading;
    UiAsset shield;
    UiAsset eyes_icon;
    UiAsset lock_screen;
    // The style sheet text in force.
    QString qss;
    // The lock screen settings (password_required, lock_screen_password, title, message, action).
    Json blockscreen = Json::object();
};

} // namespace tarnwick::agent
