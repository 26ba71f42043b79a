#include "server/ui/tabs/transfer_progress_delegate.h"

#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include "server/ui/style_refresh.h"
#include "server/ui/tabs/transfer_list_model.h"

namespace tarnwick::monitor {

namespace {

QProgressBar* model_bar(QWidget* view)
{
    auto* bar = new QProgressBar(view);
    bar->setRange(0, 100);
    bar->setTextVisible(true);
    bar->hide();
    return bar;
}

} // namespace

TransferProgressDelegate::TransferProgressDelegate(QWidget* view)
    : QStyledItemDelegate(view), bar_(model_bar(view)), failed_bar_(model_bar(view))
{
    bar_->setObjectName(QStringLiteral("transferProgressBar"));
    failed_bar_->setObjectName(QStringLiteral("transferProgressBar"));
    // Without a style sheet rule the palette says it: the chunk in the error red.
    QPalette failed = failed_bar_->palette();
    failed.setColor(QPalette::Highlight, QColor(0xB4, 0x23, 0x18));
    failed.setColor(QPalette::HighlightedText, Qt::white);
    failed_bar_->setPalette(failed);
    set_style_property(failed_bar_, "state", QStringLiteral("failed"));
}

QProgressBar* TransferProgressDelegate::bar_for(const QString& state) const
{
    return state == QStringLiteral("failed") ? failed_bar_ : bar_;
}

void TransferProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    if (index.column() != TransferListModel::ProgressColumn) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell itself (selection, alternate rows) without its text.
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    cell.text.clear();
    const QWidget* view = option.widget;
    QStyle* view_style = view ? view->style() : bar_->style();
    view_style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, view);

    QProgressBar* bar = bar_for(index.data(TransferListModel::StateRole).toString());
    bar->ensurePolished();
    QStyleOptionProgressBar progress;
    progress.initFrom(bar);
    progress.rect = option.rect.adjusted(3, 3, -3, -3);
    progress.minimum = 0;
    progress.maximum = 100;
    progress.progress = index.data(TransferListModel::PercentRole).toInt();
    progress.text = index.data(Qt::DisplayRole).toString();
    progress.textVisible = true;
    progress.textAlignment = Qt::AlignCenter;
    progress.state |= QStyle::State_Horizontal;
    painter->save();
    bar->style()->drawControl(QStyle::CE_ProgressBar, &progress, painter, bar);
    painter->restore();
}

QSize TransferProgressDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (index.column() == TransferListModel::ProgressColumn)
        size.setHeight(std::max(size.height(), bar_->sizeHint().height() + 6));
    return size;
}

} // namespace tarnwick::monitor
