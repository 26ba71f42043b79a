#include "server/ui/screen_viewer_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "server/ui/bounded_image.h"
#include "server/ui/console_theme.h"

namespace tarnwick::monitor {

ScreenViewerWindow::ScreenViewerWindow(const QString& pc_name, QWidget* parent)
    : QWidget(parent, Qt::Window), pc_name_(pc_name)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Screen Viewer - ") + pc_name_);
    resize(900, 600);

    auto* page = new QVBoxLayout(this);
    auto* header = new QHBoxLayout();
    name_label = new QLabel(pc_name_, this);
    name_label->setTextFormat(Qt::PlainText);
    set_readable_style_sheet(name_label, QStringLiteral("font-weight: bold; color: #0F4C81;"));
    header->addWidget(name_label);
    header->addStretch(1);
    time_label = new QLabel(QStringLiteral("-"), this);
    time_label->setTextFormat(Qt::PlainText);
    time_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(time_label);
    snapshot_btn = new QPushButton(QStringLiteral("Snapshot"), this);
    header->addWidget(snapshot_btn);
    page->addLayout(header);

    preview_label = new QLabel(QStringLiteral("No screenshot yet"), this);
    preview_label->setAlignment(Qt::AlignCenter);
    preview_label->setMinimumSize(480, 300);
    // The picture follows the window; its own size must never hold the window open.
    preview_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The frame and surface follow the look; the hint's colour is kept readable on it.
    set_readable_style_sheet(
        preview_label,
        QStringLiteral("QLabel { border: 1px solid palette(mid); background: palette(base); color: #65758B; }"));
    page->addWidget(preview_label, 1);

    connect(snapshot_btn, &QPushButton::clicked, this, [this] { emit snapshot_requested(pc_name_); });
}

void ScreenViewerWindow::set_preview(const QString& path, const QString& timestamp)
{
    preview_path_ = path;
    frame_.clear();
    time_text_ = timestamp.isEmpty() ? QStringLiteral("-") : timestamp;
    show_current();
}

void ScreenViewerWindow::set_frame(const QByteArray& data, const QString& timestamp)
{
    frame_ = data;
    preview_path_.clear();
    time_text_ = timestamp.isEmpty() ? QStringLiteral("-") : timestamp;
    show_current();
}

void ScreenViewerWindow::show_current()
{
    // Always from the full source, never from the picture already on screen.
    const QSize area = preview_label->contentsRect().size();
    const QImage image =
        !frame_.isEmpty() ? read_bounded_image(frame_, area) : read_bounded_image_file(preview_path_, area);
    if (image.isNull()) {
        preview_label->setPixmap(QPixmap());
        preview_label->setText(QStringLiteral("Preview unavailable"));
    } else {
        preview_label->setText(QString());
        preview_label->setPixmap(QPixmap::fromImage(image));
    }
    time_label->setText(time_text_);
}

void ScreenViewerWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (frame_.isEmpty() && preview_path_.isEmpty())
        return;
    // The layout places the picture area after this event; show once it has its new size.
    if (layout())
        layout()->activate();
    show_current();
}

void ScreenViewerWindow::closeEvent(QCloseEvent* event)
{
    if (!stop_sent_) {
        stop_sent_ = true;
        emit stream_stopped(pc_name_);
    }
    event->accept();
}

} // namespace tarnwick::monitor
