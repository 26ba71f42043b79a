#pragma once

// One clickable count on the dashboard. It activates on a left-button release inside the card or
// on Return, Enter or Space while focused.

#include <QFrame>
#include <QString>

class QLabel;

namespace tarnwick::monitor {

class DashboardMetricCard : public QFrame {
    Q_OBJECT

public:
    DashboardMetricCard(const QString& key, const QString& title, const QString& description,
                        QWidget* parent = nullptr);

    QString key() const { return key_; }

    QLabel* value;

signals:
    void activated(const QString& key);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString key_;
};

} // namespace tarnwick::monitor
