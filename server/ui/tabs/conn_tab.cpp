#include "server/ui/tabs/conn_tab.h"

#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <limits>

#include "server/app/value_rules.h"
#include "server/config/tcp_settings.h"
#include "server/ui/console_theme.h"
#include "server/ui/log_category.h"
#include "server/ui/style_refresh.h"

namespace tarnwick::monitor {

QString connection_state_text(const QString& state, const QString& detail)
{
    QString text;
    if (state == QLatin1String("connecting"))
        text = QStringLiteral("Connecting...");
    else if (state == QLatin1String("connected"))
        text = QStringLiteral("Connected");
    else if (state == QLatin1String("offline"))
        text = QStringLiteral("Offline");
    else
        text = title_case_words(state);
    if (!detail.isEmpty())
        text += QStringLiteral(" - ") + detail;
    return text;
}

int port_from_text(const QString& text, int fallback)
{
    const QString t = text.trimmed();
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok, 10);
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(v);
}

ConnTab::ConnTab(QWidget* parent) : QWidget(parent)
{
    auto* page = new QVBoxLayout(this);
    auto* form = new QFormLayout();

    host_input = new QLineEdit(this);
    host_input->setPlaceholderText(QStringLiteral("0.0.0.0"));
    port_input = new QLineEdit(this);
    port_input->setPlaceholderText(QStringLiteral("9001"));
    discovery_port_input = new QLineEdit(this);
    discovery_port_input->setPlaceholderText(QStringLiteral("9002"));
    auth_token_input = new QLineEdit(this);
    auth_token_input->setEchoMode(QLineEdit::Password);
    auth_token_input->setPlaceholderText(QStringLiteral("Shared agent token"));
    status_label = new QLabel(QStringLiteral("Offline"), this);
    status_label->setObjectName(QStringLiteral("connectionStatus"));
    progress = new QProgressBar(this);
    progress->setTextVisible(false);
    progress->hide();
    btn_save_settings = new QPushButton(QStringLiteral("SAVE SETTINGS"), this);
    btn_connect = new QPushButton(QStringLiteral("CONNECT"), this);
    btn_connect->setObjectName(QStringLiteral("connectBtn"));

    form->addRow(QStringLiteral("Bind Host:"), host_input);
    form->addRow(QStringLiteral("TCP Port:"), port_input);
    form->addRow(QStringLiteral("Discovery UDP Port:"), discovery_port_input);
    form->addRow(QStringLiteral("Auth Token:"), auth_token_input);
    form->addRow(QStringLiteral("Status:"), status_label);
    form->addRow(progress);
    form->addRow(btn_save_settings);
    form->addRow(btn_connect);
    page->addLayout(form);

    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    page->addWidget(rule);
    auto* hint = new QLabel(QStringLiteral("Agents use the same auth token and discover this server over UDP."), this);
    hint->setWordWrap(true);
    set_readable_style_sheet(hint, QStringLiteral("color: #65758B;"));
    page->addWidget(hint);
    page->addStretch(1);

    connect(btn_save_settings, &QPushButton::clicked, this, [this] { save_settings(); });

    set_connection_state(QStringLiteral("offline"));
    load_settings();
}

void ConnTab::set_connection_state(const QString& state, const QString& detail)
{
    status_label->setText(connection_state_text(state, detail));
    set_style_property(status_label, "state", state);
    if (state == QLatin1String("connecting")) {
        progress->setRange(0, 0);
        progress->show();
        return;
    }
    progress->setRange(0, 1);
    progress->setValue(state == QLatin1String("connected") ? 1 : 0);
    progress->hide();
}

Json ConnTab::settings_dict() const
{
    const QString host = host_input->text().trimmed();
    Json settings = Json::object();
    settings["host"] = host.isEmpty() ? std::string(DEFAULT_MONITOR_HOST) : host.toStdString();
    settings["port"] = port_from_text(port_input->text(), 9001);
    settings["discovery_port"] = port_from_text(discovery_port_input->text(), 9002);
    settings["auth_token"] = auth_token_input->text().toStdString();
    return settings;
}

void ConnTab::apply_settings(const Json& settings)
{
    auto field = [&settings](const char* key, const QString& fallback) {
        if (!settings.is_object() || !settings.contains(key))
            return fallback;
        return text_of(settings, key);
    };
    host_input->setText(field("host", QString::fromLatin1(DEFAULT_MONITOR_HOST)));
    port_input->setText(field("port", QStringLiteral("9001")));
    discovery_port_input->setText(field("discovery_port", QStringLiteral("9002")));
    auth_token_input->setText(field("auth_token", QString()));
}

void ConnTab::save_settings()
{
    emit settings_changed(settings_dict());
}

void ConnTab::load_settings()
{
    try {
        apply_settings(load_tcp_settings());
    } catch (const std::exception& e) {
        // The message names the bad key; the record itself (with the token) is never logged.
        qCWarning(lc_monitor_ui, "Connection settings could not be loaded, showing defaults: %s", e.what());
        apply_settings(Json::object());
    }
}

} // namespace tarnwick::monitor
