#include "server/ui/tabs/dashboard_metric_card.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "server/ui/style_refresh.h"
#include "server/ui/tabs/dashboard_rules.h"

namespace tarnwick::monitor {

DashboardMetricCard::DashboardMetricCard(const QString& key, const QString& title, const QString& description,
                                         QWidget* parent)
    : QFrame(parent), key_(key)
{
    setObjectName(QStringLiteral("dashboardMetric"));
    setFrameShape(QFrame::StyledPanel);
    set_style_property(this, "interactive", true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(132);
    setToolTip(metric_card_tooltip(title));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(4);
    value = new QLabel(QStringLiteral("0"), this);
    value->setObjectName(QStringLiteral("dashboardMetricValue"));
    auto* title_lbl = new QLabel(title, this);
    title_lbl->setObjectName(QStringLiteral("dashboardMetricLabel"));
    auto* description_lbl = new QLabel(description, this);
    description_lbl->setObjectName(QStringLiteral("dashboardMetricDescription"));
    description_lbl->setWordWrap(true);
    // Clicks on the texts belong to the card.
    for (QLabel* label : {value, title_lbl, description_lbl})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(value);
    layout->addWidget(title_lbl);
    layout->addStretch(1);
    layout->addWidget(description_lbl);
}

void DashboardMetricCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit activated(key_);
    QFrame::mouseReleaseEvent(event);
}

void DashboardMetricCard::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        emit activated(key_);
        event->accept();
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

} // namespace tarnwick::monitor
