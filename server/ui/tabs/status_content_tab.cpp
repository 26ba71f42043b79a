#include "server/ui/tabs/status_content_tab.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "server/app/value_rules.h"
#include "server/ui/console_theme.h"
#include "server/ui/flow_layout.h"

namespace tarnwick::monitor {

Json status_content_params(const StatusContentForm& form, const QString& target_mode)
{
    Json request = Json::object();
    request["target_mode"] = target_mode.toStdString();
    request["mode"] = form.mode.toStdString();
    const QString title = form.title.trimmed();
    const QString message = form.message.trimmed();
    if (!title.isEmpty())
        request["title"] = title.toStdString();
    if (!message.isEmpty())
        request["message"] = message.toStdString();
    if (form.mode == QLatin1String("message")) {
        request["level"] = form.level.toStdString();
        request["duration_seconds"] = form.duration_seconds;
    } else if (form.mode == QLatin1String("timer")) {
        request["seconds"] = form.seconds;
    } else if (form.mode == QLatin1String("minimal")) {
        request["duration_seconds"] = form.duration_seconds;
    }
    return request;
}

QString status_content_problem(const Json& request)
{
    const QString mode = text_of(request, "mode");
    if (mode == QLatin1String("message") && !request.contains("title") && !request.contains("message"))
        return QStringLiteral("Add a title or message.");
    if (mode == QLatin1String("timer") && whole_number_or(request, "seconds", 0) <= 0)
        return QStringLiteral("Set the timer length above 0 seconds.");
    if (mode == QLatin1String("message") || mode == QLatin1String("timer") || mode == QLatin1String("summary") ||
        mode == QLatin1String("minimal"))
        return QString();
    return QStringLiteral("Add a title or message.");
}

StatusContentTab::StatusContentTab(QWidget* parent) : QWidget(parent)
{
    auto* page = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("AGENT STATUS WINDOW CONTENT"), this);
    form_ = new QFormLayout(group);

    mode_input = new QComboBox(group);
    mode_input->addItem(QStringLiteral("Message"), QStringLiteral("message"));
    mode_input->addItem(QStringLiteral("Timer"), QStringLiteral("timer"));
    mode_input->addItem(QStringLiteral("Summary"), QStringLiteral("summary"));
    mode_input->addItem(QStringLiteral("Minimal"), QStringLiteral("minimal"));
    level_input = new QComboBox(group);
    level_input->addItem(QStringLiteral("Info"), QStringLiteral("info"));
    level_input->addItem(QStringLiteral("Warning"), QStringLiteral("warning"));
    level_input->addItem(QStringLiteral("Critical"), QStringLiteral("critical"));
    level_input->addItem(QStringLiteral("Success"), QStringLiteral("success"));
    title_input = new QLineEdit(group);
    message_input = new QPlainTextEdit(group);
    message_input->setFixedHeight(90);
    seconds_input = new QSpinBox(group);
    seconds_input->setRange(0, 86400);
    seconds_input->setValue(600);
    seconds_input->setSuffix(QStringLiteral(" sec"));
    duration_input = new QSpinBox(group);
    duration_input->setRange(0, 3600);
    duration_input->setValue(30);
    duration_input->setSuffix(QStringLiteral(" sec"));
    duration_hint = new QLabel(QStringLiteral("Use 0 to keep the content visible until replaced."), group);
    set_readable_style_sheet(duration_hint, QStringLiteral("color: #65758B;"));

    form_->addRow(QStringLiteral("Display Mode:"), mode_input);
    form_->addRow(QStringLiteral("Message Level:"), level_input);
    form_->addRow(QStringLiteral("Title:"), title_input);
    form_->addRow(QStringLiteral("Message:"), message_input);
    form_->addRow(QStringLiteral("Timer Length:"), seconds_input);
    form_->addRow(QStringLiteral("Show For:"), duration_input);
    form_->addRow(duration_hint);
    page->addWidget(group);

    auto* buttons = new FlowLayout();
    send_selected_btn = new QPushButton(this);
    send_all_btn = new QPushButton(this);
    buttons->addWidget(send_selected_btn);
    buttons->addWidget(send_all_btn);
    page->addLayout(buttons);

    status_label = new QLabel(this);
    status_label->setWordWrap(true);
    page->addWidget(status_label);
    page->addStretch(1);

    connect(mode_input, &QComboBox::currentIndexChanged, this, [this] { apply_mode_rules(); });
    connect(send_selected_btn, &QPushButton::clicked, this, [this] { send(QStringLiteral("selected")); });
    connect(send_all_btn, &QPushButton::clicked, this, [this] { send(QStringLiteral("all")); });

    apply_mode_rules();
}

Json StatusContentTab::params(const QString& target_mode) const
{
    StatusContentForm form;
    form.mode = mode_input->currentData().toString();
    form.level = level_input->currentData().toString();
    form.title = title_input->text();
    form.message = message_input->toPlainText();
    form.seconds = seconds_input->value();
    form.duration_seconds = duration_input->value();
    return status_content_params(form, target_mode);
}

void StatusContentTab::apply_mode_rules()
{
    const QString mode = mode_input->currentData().toString();
    const bool message = mode == QLatin1String("message");
    const bool timer = mode == QLatin1String("timer");
    const bool minimal = mode == QLatin1String("minimal");

    form_->setRowVisible(level_input, message);
    form_->setRowVisible(title_input, message || timer || minimal);
    form_->setRowVisible(message_input, message || minimal);
    form_->setRowVisible(seconds_input, timer);
    form_->setRowVisible(duration_input, message || minimal);
    form_->setRowVisible(duration_hint, message || minimal);

    if (message) {
        title_input->setPlaceholderText(QStringLiteral("Lab Notice"));
        message_input->setPlaceholderText(QStringLiteral("Message to show on the agent status window."));
    } else if (timer) {
        title_input->setPlaceholderText(QStringLiteral("Remaining Lab Time"));
        message_input->setPlaceholderText(QString());
    } else if (minimal) {
        title_input->setPlaceholderText(QStringLiteral("Short label"));
        message_input->setPlaceholderText(QStringLiteral("Optional short detail."));
    } else {
        title_input->setPlaceholderText(QString());
        message_input->setPlaceholderText(QString());
    }
    const bool reset = mode == QLatin1String("summary");
    send_selected_btn->setText(reset ? QStringLiteral("Reset Selected") : QStringLiteral("Show On Selected"));
    send_all_btn->setText(reset ? QStringLiteral("Reset All") : QStringLiteral("Show On All"));

    status_label->clear();
    set_readable_style_sheet(status_label, QString());
}

void StatusContentTab::send(const QString& target_mode)
{
    const Json request = params(target_mode);
    const QString problem = status_content_problem(request);
    if (!problem.isEmpty()) {
        set_readable_style_sheet(status_label, QStringLiteral("font-weight: bold; color: #B42318;"));
        status_label->setText(problem);
        return;
    }
    emit content_requested(request);
    set_readable_style_sheet(status_label, QStringLiteral("font-weight: bold; color: #067647;"));
    status_label->setText(QStringLiteral("Status content sent to %1.")
                              .arg(target_mode == QLatin1String("all") ? QStringLiteral("all connected agents")
                                                                       : QStringLiteral("selected agents")));
}

} // namespace tarnwick::monitor
