#include "agent/ui/agent_program.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "agent/core/agent_utils.h"
#include "agent/core/local_agent_controller.h"
#include "agent/ui/attendance_window.h"
#include "agent/ui/drop_point_window.h"
#include "agent/ui/status_window.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

Json signal_data(const Json& report)
{
    if (!report.is_object())
        return Json{{"message", report}};
    const Json value = report.contains("data") ? report["data"] : report;
    if (value.is_object())
        return value;
    return Json{{"message", value}};
}

QString extract_qss(const UiAsset& asset, const QString& program_dir)
{
    if (asset.data && !asset.data->empty())
        return QString::fromUtf8(asset.data->data(), qsizetype(asset.data->size()));
    QFile file(program_dir + QStringLiteral("/styles/default.qss"));
    if (file.open(QIODevice::ReadOnly))
        return QString::fromUtf8(file.readAll());
    return {};
}

UiAssetBundle build_ui_assets(SQLiteConMan* database, const QString& qss)
{
    UiAssetBundle bundle;
    bundle.qss = qss;
    if (!database)
        return bundle;
    bundle.loading = database->get_ui_asset_image("loading");
    bundle.shield = database->get_ui_asset_image("shield");
    bundle.eyes_icon = database->get_ui_asset_image("eyes_icon");
    bundle.lock_screen = database->get_ui_asset_image("lock");
    bundle.blockscreen = database->get_blockscreen_config();
    return bundle;
}

QString load_project_version(const QString& root_dir, const QString& stored, const QString& fallback)
{
    QFile file(root_dir + QStringLiteral("/VERSION"));
    if (file.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(file.readAll()).trimmed();
        if (!text.isEmpty())
            return text;
    }
    if (!stored.isEmpty())
        return stored;
    return fallback;
}

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Enter Password"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Password:"), this));
    input_ = new QLineEdit(this);
    input_->setEchoMode(QLineEdit::Password);
    layout->addWidget(input_);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok);
}

QString PasswordDialog::get_password() const
{
    return input_->text();
}

std::optional<QString> ask_admin_password()
{
    bool accepted = false;
    const QString text =
        QInputDialog::getText(nullptr, QStringLiteral("Password Required"), QStringLiteral("Enter admin password:"),
                              QLineEdit::Password, QString(), &accepted);
    if (!accepted)
        return std::nullopt;
    return text;
}

bool admin_password_matches(const Json& app_settings, SQLiteConMan* database, const PasswordPrompt& prompt)
{
    const std::optional<QString> entry = prompt ? prompt() : ask_admin_password();
    if (!entry)
        return false;
    // Read at every attempt, so a password a monitor set applies without a restart.
    const Json settings = database ? database->get_app_config() : app_settings;
    const Json stored =
        settings.is_object() && settings.contains("admin_password") ? settings["admin_password"] : Json(nullptr);
    return verify_password(Json(entry->toStdString()), stored);
}

bool quit_with_password(const Json& app_settings, SQLiteConMan* database, const PasswordPrompt& prompt)
{
    if (!admin_password_matches(app_settings, database, prompt))
        return false;
    // exit(), not quit(): quit() is cancelled by any shown window that refuses to close, and the
    // lock screen, the status window and the attendance form always refuse.
    QCoreApplication::exit(0);
    return true;
}

QString tray_tool_tip(const QString& version)
{
    QString text = QStringLiteral("Tarnwick Agent ") + version;
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

void TrayIconOwner::reset(QSystemTrayIcon* tray)
{
    if (tray_ == tray)
        return;
    if (tray_) {
        // The menu goes now too: after a failed start-up no event loop runs its later deletion.
        QMenu* menu = tray_->contextMenu();
        tray_->hide();
        delete tray_;
        delete menu;
    }
    tray_ = tray;
}

QSystemTrayIcon* create_tray_icon(QApplication* application, USTATUSWINDOW* status_window, const Json& app_settings,
                                  const QString& icon_path, const std::function<void()>& quit)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    const QIcon icon = QFileInfo::exists(icon_path) ? QIcon(icon_path) : application->windowIcon();
    auto* tray = new QSystemTrayIcon(icon, application);
    tray->setToolTip(tray_tool_tip(QString::fromStdString(protocol::string_or(app_settings, "version"))));
    auto* menu = new QMenu();
    QObject::connect(tray, &QObject::destroyed, menu, &QObject::deleteLater);
    QObject::connect(menu->addAction(QStringLiteral("Show Status")), &QAction::triggered, status_window,
                     &QWidget::show);
    QObject::connect(menu->addAction(QStringLiteral("Hide Status")), &QAction::triggered, status_window,
                     &QWidget::hide);
    menu->addSeparator();
    QObject::connect(menu->addAction(QStringLiteral("Quit Agent")), &QAction::triggered, tray, [quit] { quit(); });
    tray->setContextMenu(menu);
    tray->show();
    return tray;
}

void show_drop_point(DropPointWindow* drop_point, LocalAgentController* controller, const Json& params)
{
    QObject::disconnect(drop_point, &DropPointWindow::paths_dropped, nullptr, nullptr);
    drop_point->configure(params);
    QObject::connect(drop_point, &DropPointWindow::paths_dropped, drop_point,
                     [drop_point, controller, params](const QStringList& paths) {
                         handle_drop_point_paths(drop_point, controller, paths, params);
                     });
    drop_point->show();
    drop_point->raise();
    drop_point->activateWindow();
}

void handle_drop_point_paths(DropPointWindow* drop_point, LocalAgentController* controller, const QStringList& paths,
                             const Json& params)
{
    Json list = Json::array();
    for (const QString& path : paths)
        list.push_back(path.toStdString());
    drop_point->show_result(controller->collect_dropped_paths(list, params));
}

void show_attendance_window(UATTENDANCEWINDOW* window, const Json& prompt)
{
    window->configure_context(prompt);
    if (window->isVisible()) {
        window->reset_form();
        window->timer()->start(1000);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace tarnwick::agent
