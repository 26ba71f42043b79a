#pragma once

// One PC's screen: the latest stream frame or saved screenshot, fitted to the window, with the
// time of the picture and a Snapshot button. Sends and stores nothing; the main window feeds it.

#include <QByteArray>
#include <QString>
#include <QWidget>

class QCloseEvent;
class QLabel;
class QPushButton;
class QResizeEvent;

namespace tarnwick::monitor {

class ScreenViewerWindow : public QWidget {
    Q_OBJECT

public:
    explicit ScreenViewerWindow(const QString& pc_name, QWidget* parent = nullptr);

    QString pc_name() const { return pc_name_; }

    // A saved screenshot; an empty timestamp reads "-".
    void set_preview(const QString& path, const QString& timestamp = QStringLiteral("-"));
    // One encoded frame (JPEG from the agents); an empty timestamp reads "-".
    void set_frame(const QByteArray& data, const QString& timestamp = QStringLiteral("-"));

    QLabel* name_label;
    QLabel* time_label;
    QPushButton* snapshot_btn;
    QLabel* preview_label;

signals:
    void snapshot_requested(const QString& pc_name);
    void stream_stopped(const QString& pc_name);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void show_current();

    QString pc_name_;
    QString preview_path_;
    QByteArray frame_;
    QString time_text_ = QStringLiteral("-");
    bool stop_sent_ = false;
};

} // namespace tarnwick::monitor
