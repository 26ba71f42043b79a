#include "agent/ui/drop_point_window.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

#include "agent/ui/drop_point_rules.h"
#include "protocol/json_access.h"

namespace tarnwick::agent {

namespace {

const char* const DEFAULT_HEADING = "Drop files or folders here";
const char* const DEFAULT_MESSAGE = "Drop files or folders here to send them to the Tarnwick TCP server.";

QString text_or(const Json& settings, const char* key, const char* fallback)
{
    const QString text = QString::fromStdString(protocol::string_or(settings, key));
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

QStringList local_paths(const QMimeData* mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(QDir::toNativeSeparators(url.toLocalFile()));
    return paths;
}

} // namespace

DropPointWindow::DropPointWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    setWindowTitle(QStringLiteral("Tarnwick File Collection"));
    setObjectName(QStringLiteral("dropPoint"));
    setMinimumSize(420, 240);
    setAcceptDrops(true);

    auto* layout = new QVBoxLayout(this);
    heading_ = new QLabel(QString::fromUtf8(DEFAULT_HEADING), this);
    heading_->setObjectName(QStringLiteral("dropPointHeading"));
    heading_->setAlignment(Qt::AlignCenter);
    heading_->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(heading_, 1);

    detail_ = new QLabel(QStringLiteral("The selected files will be sent to the Tarnwick TCP server."), this);
    detail_->setObjectName(QStringLiteral("dropPointDetail"));
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setWordWrap(true);
    layout->addWidget(detail_);

    filter_ = new QLabel(this);
    filter_->setObjectName(QStringLiteral("dropPointFilter"));
    filter_->setAlignment(Qt::AlignCenter);
    filter_->setWordWrap(true);
    filter_->setStyleSheet(QStringLiteral("color: #64748B;"));
    layout->addWidget(filter_);

    auto* buttons = new QHBoxLayout();
    submit_ = new QPushButton(QStringLiteral("Submit selected files"), this);
    submit_->setObjectName(QStringLiteral("dropPointSubmit"));
    submit_->setEnabled(false);
    clear_ = new QPushButton(QStringLiteral("Clear selection"), this);
    clear_->setObjectName(QStringLiteral("dropPointClear"));
    clear_->setEnabled(false);
    more_ = new QPushButton(QStringLiteral("Submit more"), this);
    more_->setObjectName(QStringLiteral("dropPointMore"));
    more_->hide();
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("dropPointClose"));
    for (QPushButton* button : {submit_, clear_, more_, close_})
        buttons->addWidget(button);
    layout->addLayout(buttons);

    connect(submit_, &QPushButton::clicked, this, &DropPointWindow::submit_selection);
    connect(clear_, &QPushButton::clicked, this, &DropPointWindow::clear_selection);
    connect(more_, &QPushButton::clicked, this, &DropPointWindow::prepare_for_more);
    connect(close_, &QPushButton::clicked, this, &QWidget::hide);
}

void DropPointWindow::set_detail(const QString& text, Tone tone)
{
    detail_->setText(text);
    switch (tone) {
    case Tone::None:
        detail_->setStyleSheet(QString());
        break;
    case Tone::Running:
        detail_->setStyleSheet(QStringLiteral("color: #0F4C81; font-weight: bold;"));
        break;
    case Tone::Success:
        detail_->setStyleSheet(QStringLiteral("color: #067647; font-weight: bold;"));
        break;
    case Tone::Failure:
        detail_->setStyleSheet(QStringLiteral("color: #B42318; font-weight: bold;"));
        break;
    }
}

void DropPointWindow::reset_selection_buttons()
{
    submit_->setVisible(deferred_submission_);
    clear_->setVisible(deferred_submission_);
    submit_->setEnabled(false);
    clear_->setEnabled(false);
    more_->hide();
}

void DropPointWindow::configure(const Json& settings)
{
    const Json* defer = protocol::find_member(settings, "defer_submission");
    deferred_submission_ = defer && (defer->is_boolean() ? defer->get<bool>() : protocol::truthy(*defer));
    accepting_paths_ = true;
    pending_paths_.clear();
    heading_->setText(text_or(settings, "title", DEFAULT_HEADING));
    const Json* extensions = protocol::find_member(settings, "extensions");
    filter_->setText(allowed_types_text(normalise_extensions(extensions ? *extensions : Json())));
    set_detail(text_or(settings, "message", DEFAULT_MESSAGE), Tone::None);
    reset_selection_buttons();
}

void DropPointWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasUrls() && (!deferred_submission_ || accepting_paths_))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropPointWindow::dropEvent(QDropEvent* event)
{
    const QStringList paths = local_paths(event->mimeData());
    if (paths.isEmpty() || (deferred_submission_ && !accepting_paths_)) {
        event->ignore();
        return;
    }
    if (deferred_submission_) {
        for (const QString& path : paths)
            if (!pending_paths_.contains(path))
                pending_paths_.append(path);
        heading_->setText(QStringLiteral("Files Ready to Submit"));
        set_detail(QStringLiteral("Selected ") + QString::number(pending_paths_.size()) +
                       QStringLiteral(" item(s). Drop more or submit when ready."),
                   Tone::Running);
        submit_->setEnabled(true);
        clear_->setEnabled(true);
        more_->hide();
    } else {
        heading_->setText(QStringLiteral("Submitting Files"));
        set_detail(QStringLiteral("Queued ") + QString::number(paths.size()) + QStringLiteral(" dropped item(s)."),
                   Tone::Running);
        emit paths_dropped(paths);
    }
    event->acceptProposedAction();
}

void DropPointWindow::submit_selection()
{
    if (pending_paths_.isEmpty())
        return;
    submit_->setEnabled(false);
    clear_->setEnabled(false);
    heading_->setText(QStringLiteral("Submitting Files"));
    set_detail(QStringLiteral("Sending ") + QString::number(pending_paths_.size()) +
                   QStringLiteral(" selected item(s)."),
               Tone::Running);
    emit submit_requested(QStringList(pending_paths_));
}

void DropPointWindow::clear_selection()
{
    accepting_paths_ = true;
    pending_paths_.clear();
    heading_->setText(QString::fromUtf8(DEFAULT_HEADING));
    set_detail(QStringLiteral("No files selected. You can drop several items before submitting."), Tone::None);
    reset_selection_buttons();
}

void DropPointWindow::prepare_for_more()
{
    clear_selection();
    heading_->setText(QStringLiteral("Submit More Files"));
    detail_->setText(QStringLiteral("Drop one or more additional files or folders here."));
}

void DropPointWindow::show_result(const Json& result, bool allow_more)
{
    const DropResult described = describe_drop_result(result);
    heading_->setText(described.heading);
    if (described.success) {
        pending_paths_.clear();
        accepting_paths_ = allow_more || !deferred_submission_;
        set_detail(described.detail, Tone::Success);
        for (QPushButton* button : {submit_, clear_}) {
            button->setEnabled(false);
            button->hide();
        }
        more_->setVisible(allow_more && deferred_submission_);
        return;
    }
    set_detail(described.detail, Tone::Failure);
    submit_->setEnabled(!pending_paths_.isEmpty());
    clear_->setEnabled(!pending_paths_.isEmpty());
}

} // namespace tarnwick::agent
