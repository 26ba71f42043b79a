#include "agent/ui/splash_window.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tarnwick::agent {

namespace {

QByteArray asset_bytes(const UiAsset& asset)
{
    return asset.data ? QByteArray::fromStdString(*asset.data) : QByteArray();
}

} // namespace

MainWindow::MainWindow(const UiAssetBundle& assets, QApplication* application, const Json& app_settings,
                       SQLiteConMan* database, PasswordPrompt prompt, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), app_settings_(app_settings), database_(database),
      prompt_(std::move(prompt))
{
    setObjectName(QStringLiteral("splashWindow"));
    setWindowTitle(QStringLiteral("Tarnwick"));

    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);

    caption_ = new QLabel(QStringLiteral("TARNWICK"), this);
    caption_->setObjectName(QStringLiteral("splashCaption"));
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setStyleSheet(QStringLiteral("color: red; font-size: 50px;"));
    layout->addWidget(caption_);

    animation_ = new QLabel(this);
    animation_->setObjectName(QStringLiteral("splashAnimation"));
    animation_->setAlignment(Qt::AlignCenter);
    animation_->setFixedHeight(100);
    loading_movie_ = binary_to_movie(asset_bytes(assets.loading));
    if (QMovie* movie = loading_movie_.movie.get()) {
        // Keep the frames' proportions at the label's height.
        movie->jumpToFrame(0);
        const QSize frame = movie->currentImage().size();
        if (frame.height() > 0)
            movie->setScaledSize(QSize(frame.width() * 100 / frame.height(), 100));
        animation_->setMovie(movie);
        movie->start();
    } else {
        animation_->setText(QStringLiteral("Loading..."));
    }
    layout->addWidget(animation_);

    loading_ = new QLabel(QStringLiteral("Loading..."), this);
    loading_->setObjectName(QStringLiteral("splashLoading"));
    loading_->setAlignment(Qt::AlignCenter);
    loading_->setStyleSheet(QStringLiteral("color: green; font-size: 16px;"));
    layout->addWidget(loading_);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        QPixmap shield = binary_to_pixmap(asset_bytes(assets.shield));
        tray_ = new QSystemTrayIcon(shield.isNull() ? application->windowIcon() : QIcon(shield), this);
        tray_->setToolTip(QStringLiteral("TARNWICK ACTIVE"));
        auto* menu = new QMenu(this);
        connect(menu->addAction(QStringLiteral("Quit")), &QAction::triggered, this, [this] { request_quit(); });
        tray_->setContextMenu(menu);
        tray_->show();
    }

    place();
    show();
}

MainWindow::~MainWindow()
{
    if (tray_)
        tray_->hide();
}

bool MainWindow::request_quit()
{
    if (!admin_password_matches(app_settings_, database_, prompt_))
        return false;
    emit quit_app(QStringLiteral("quit"));
    return true;
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    place();
}

void MainWindow::place()
{
    if (placed_)
        return;
    placed_ = true;
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // Never smaller than what the texts need on a small screen.
    const QSize size = QSize(available.width() * 20 / 100, available.height() * 30 / 100).expandedTo(minimumSizeHint());
    resize(size);
    move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

} // namespace tarnwick::agent
