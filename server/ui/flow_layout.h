#pragma once

// A row of widgets (mostly buttons) that wraps onto further lines when the row is narrower than
// its widgets, so a narrow window shows every button whole instead of squeezing their texts.
// Items keep their size hints, left to right, lines top to bottom; hidden widgets take no place.

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

namespace tarnwick::monitor {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;
    FlowLayout(const FlowLayout&) = delete;
    FlowLayout& operator=(const FlowLayout&) = delete;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    // The space between items on a line and between lines; the style's when none is set.
    int horizontal_spacing() const;
    int vertical_spacing() const;

private:
    // Places the items in `rect` (or only measures them) and returns the height the lines take.
    int arrange(const QRect& rect, bool place) const;
    int style_spacing(bool horizontal) const;

    QList<QLayoutItem*> items_;
};

} // namespace tarnwick::monitor
