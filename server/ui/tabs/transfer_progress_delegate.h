#pragma once

// Draws the progress column of the transfers list as a progress bar, without a widget per row.
// Two hidden bars, one with the dynamic property `state` "failed", carry the style sheet's and
// the palette's look, so a painted bar looks like a real one and a failed one is drawn as failed.

#include <QStyledItemDelegate>

class QProgressBar;

namespace tarnwick::monitor {

class TransferProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // `view` is the list's view; the two model bars become its hidden children.
    explicit TransferProgressDelegate(QWidget* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QProgressBar* bar_for(const QString& state) const;

private:
    QProgressBar* bar_ = nullptr;
    QProgressBar* failed_bar_ = nullptr;
};

} // namespace tarnwick::monitor
