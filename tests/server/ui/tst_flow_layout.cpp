#include <QTest>
#include <QWidget>

#include <vector>

#include "server/ui/flow_layout.h"
#include "tests/support/widget_test.h"

using tarnwick::monitor::FlowLayout;

namespace {

using Sizes = QList<QSize>;
using Points = QList<QPoint>;

// A widget of a fixed size hint, as a button with its text would be.
class Block : public QWidget {
public:
    Block(QSize hint, QWidget* parent) : QWidget(parent), hint_(hint) {}
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

} // namespace

class TestFlowLayout : public QObject {
    Q_OBJECT

private slots:
    void itemsWrapOntoNewLinesInsteadOfShrinking_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<QList<bool>>("shown");
        QTest::addColumn<Points>("positions");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("least");
        const Sizes three{{100, 30}, {120, 30}, {80, 30}};
        const QList<bool> all{true, true, true};
        // Spacing 10 both ways, no margins.
        QTest::newRow("one-line") << 400 << three << all << Points{{0, 0}, {110, 0}, {240, 0}} << 30 << 120;
        QTest::newRow("exact-width") << 320 << three << all << Points{{0, 0}, {110, 0}, {240, 0}} << 30 << 120;
        QTest::newRow("one-pixel-short") << 319 << three << all << Points{{0, 0}, {110, 0}, {0, 40}} << 70 << 120;
        QTest::newRow("one-a-line") << 120 << three << all << Points{{0, 0}, {0, 40}, {0, 80}} << 110 << 120;
        QTest::newRow("hidden-takes-no-place")
            << 400 << three << QList<bool>{true, false, true} << Points{{0, 0}, {}, {110, 0}} << 30 << 100;
        // A check box beside taller buttons sits centred on their line.
        QTest::newRow("centred-on-the-line")
            << 400 << Sizes{{100, 30}, {90, 20}, {80, 30}} << all << Points{{0, 0}, {110, 5}, {210, 0}} << 30 << 100;
    }
    void itemsWrapOntoNewLinesInsteadOfShrinking()
    {
        QFETCH(int, width);
        QFETCH(Sizes, sizes);
        QFETCH(QList<bool>, shown);
        QFETCH(Points, positions);
        QFETCH(int, height);
        QFETCH(int, least);
        QWidget row;
        auto* flow = new FlowLayout(&row);
        flow->setContentsMargins(0, 0, 0, 0);
        flow->setSpacing(10);
        std::vector<Block*> blocks;
        for (int i = 0; i < sizes.size(); ++i) {
            blocks.push_back(new Block(sizes[i], &row));
            blocks.back()->setVisible(shown[i]);
            flow->addWidget(blocks.back());
        }
        QCOMPARE(flow->heightForWidth(width), height);
        flow->setGeometry(QRect(0, 0, width, height));
        for (int i = 0; i < sizes.size(); ++i) {
            if (!shown[i])
                continue;
            QCOMPARE(blocks[static_cast<std::size_t>(i)]->geometry(), QRect(positions[i], sizes[i]));
        }
        // The row asks for no more width than its widest item on show.
        QCOMPARE(flow->minimumSize().width(), least);
        QVERIFY(flow->hasHeightForWidth());
    }

    void aRowInAWindowWrapsWhenTheWindowNarrows()
    {
        QWidget window;
        auto* flow = new FlowLayout(&window);
        flow->setContentsMargins(8, 8, 8, 8);
        flow->setSpacing(6);
        for (int i = 0; i < 5; ++i)
            flow->addWidget(new Block(QSize(150, 32), &window));
        QVERIFY(tarnwick::test::show_at(&window, 900, 200));
        QCOMPARE(window.findChildren<Block*>().last()->y(), 8);
        window.resize(400, 200);
        tarnwick::test::settle();
        const QList<Block*> blocks = window.findChildren<Block*>();
        QCOMPARE(blocks.last()->y(), 8 + 2 * (32 + 6));
        for (Block* b : blocks) {
            QCOMPARE(b->width(), 150);
            QVERIFY(window.rect().contains(b->geometry()));
        }
    }
};

TARNWICK_WIDGET_TEST_MAIN(TestFlowLayout)
#include "tst_flow_layout.moc"
