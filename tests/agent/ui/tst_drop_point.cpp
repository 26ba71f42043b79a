#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <memory>

#include "agent/ui/drop_point_rules.h"
#include "agent/ui/drop_point_window.h"

using tarnwick::Json;
using namespace tarnwick::agent;

namespace {

std::unique_ptr<QMimeData> mime_of(const QList<QUrl>& urls)
{
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(urls);
    return mime;
}

QList<QUrl> files(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

// Offers a drag to the window; true when it accepts it.
bool drag_enter(DropPointWindow& window, const QMimeData* mime)
{
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    QApplication::sendEvent(&window, &event);
    return event.isAccepted();
}

// A drag over the window, then the drop, as a real drag delivers them.
bool drop(DropPointWindow& window, const QMimeData* mime)
{
    drag_enter(window, mime);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    QApplication::sendEvent(&window, &event);
    return event.isAccepted();
}

const Json SESSION_SETTINGS = {{"title", "Drop session work here"},
                               {"message", "Drop files or folders to submit them for this session."},
                               {"extensions", Json::array({"pdf", ".DOCX"})},
                               {"defer_submission", true}};

} // namespace

class DropPointTest : public QObject {
    Q_OBJECT

private slots:
    // ---- Pure rules.

    void extensions_data()
    {
        QTest::addColumn<QString>("extensions");
        QTest::addColumn<QString>("line");
        QTest::newRow("one-text") << R"(" PDF, .docx, , ")"
                                  << "Allowed file types: .pdf, .docx";
        QTest::newRow("list") << R"(["Py", ".ZIP", ""])"
                              << "Allowed file types: .py, .zip";
        QTest::newRow("list-items-with-commas") << R"(["pdf,txt"])"
                                                << "Allowed file types: .pdf, .txt";
        QTest::newRow("order-kept") << R"("zip,pdf")"
                                    << "Allowed file types: .zip, .pdf";
        QTest::newRow("none") << "null"
                              << "Allowed file types: all";
        QTest::newRow("empty-text") << R"(" , ")"
                                    << "Allowed file types: all";
        QTest::newRow("not-a-list") << "7"
                                    << "Allowed file types: all";
    }
    void extensions()
    {
        QFETCH(QString, extensions);
        QFETCH(QString, line);
        QCOMPARE(allowed_types_text(normalise_extensions(Json::parse(extensions.toStdString()))), line);
    }

    void resultTexts_data()
    {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("detail");
        QTest::newRow("collected") << R"({"collected":3,"skipped":0})"
                                   << "Files Submitted"
                                   << "Sent 3 file(s) successfully.";
        QTest::newRow("files-sent-and-skipped") << R"({"files_sent":2,"skipped":1})"
                                                << "Files Submitted"
                                                << "Sent 2 file(s) successfully. 1 skipped.";
        QTest::newRow("nothing-no-message") << R"({"collected":0,"skipped":2})"
                                            << "Submission Needs Files"
                                            << "No files were sent. 2 skipped.";
        QTest::newRow("nothing-with-message")
            << R"({"collected":0,"skipped":0,"message":"No files matched collection request"})"
            << "Submission Needs Files"
            << "No files matched collection request.";
        QTest::newRow("empty") << R"({})"
                               << "Submission Needs Files"
                               << "No files were sent.";
    }
    void resultTexts()
    {
        QFETCH(QString, result);
        QFETCH(QString, heading);
        QFETCH(QString, detail);
        const DropResult described = describe_drop_result(Json::parse(result.toStdString()));
        QCOMPARE(described.heading, heading);
        QCOMPARE(described.detail, detail);
    }

    // ---- The window.

    void startsReady()
    {
        DropPointWindow window;
        QCOMPARE(window.windowTitle(), QString("Tarnwick File Collection"));
        QVERIFY(window.minimumWidth() >= 420 && window.minimumHeight() >= 240);
        QVERIFY(window.acceptDrops());
        QVERIFY(window.windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(window.heading_label()->text(), QString("Drop files or folders here"));
        QCOMPARE(window.detail_label()->text(), QString("The selected files will be sent to the Tarnwick TCP server."));
        QVERIFY(!window.submit_button()->isEnabled());
        QVERIFY(!window.clear_button()->isEnabled());
        QVERIFY(window.more_button()->isHidden());
        window.show();
        QTest::mouseClick(window.close_button(), Qt::LeftButton);
        QVERIFY(!window.isVisible());
        window.show();
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
    }

    void immediateDropsGoOutAtOnce()
    {
        DropPointWindow window;
        QSignalSpy dropped(&window, &DropPointWindow::paths_dropped);
        window.configure(Json{{"extensions", "pdf"}, {"message", "Hand in your report."}});
        QVERIFY(!window.deferred_submission());
        QCOMPARE(window.heading_label()->text(), QString("Drop files or folders here"));
        QCOMPARE(window.detail_label()->text(), QString("Hand in your report."));
        QCOMPARE(window.filter_label()->text(), QString("Allowed file types: .pdf"));
        QVERIFY(window.submit_button()->isHidden());
        QVERIFY(window.clear_button()->isHidden());

        const auto mime = mime_of(files({"/tmp/a.pdf", "/tmp/work"}));
        QVERIFY(drag_enter(window, mime.get()));
        QVERIFY(drop(window, mime.get()));
        QCOMPARE(dropped.count(), 1);
        QCOMPARE(dropped.at(0).at(0).toStringList(), (QStringList{"/tmp/a.pdf", "/tmp/work"}));
        QCOMPARE(window.heading_label()->text(), QString("Submitting Files"));
        QCOMPARE(window.detail_label()->text(), QString("Queued 2 dropped item(s)."));
        QVERIFY(window.detail_label()->styleSheet().contains("#0F4C81"));

        window.show_result(Json{{"collected", 2}, {"skipped", 0}});
        QCOMPARE(window.heading_label()->text(), QString("Files Submitted"));
        QVERIFY(window.detail_label()->styleSheet().contains("#067647"));
        // Ready for the next drop.
        QVERIFY(drag_enter(window, mime.get()));
        QVERIFY(drop(window, mime.get()));
        QCOMPARE(dropped.count(), 2);
    }

    void webOnlyDropsAreRefused_data()
    {
        QTest::addColumn<bool>("deferred");
        QTest::newRow("immediate") << false;
        QTest::newRow("deferred") << true;
    }
    void webOnlyDropsAreRefused()
    {
        QFETCH(bool, deferred);
        DropPointWindow window;
        QSignalSpy dropped(&window, &DropPointWindow::paths_dropped);
        window.configure(Json{{"defer_submission", deferred}});
        const auto web = mime_of({QUrl("https://example.org/report.pdf")});
        QVERIFY(!drop(window, web.get()));
        QCOMPARE(dropped.count(), 0);
        QVERIFY(window.pending_paths().isEmpty());
        QCOMPARE(window.heading_label()->text(), QString("Drop files or folders here"));
        auto text_only = std::make_unique<QMimeData>();
        text_only->setText("/tmp/a.pdf");
        QVERIFY(!drag_enter(window, text_only.get()));
        // A mixed drop keeps only its local files.
        const auto mixed = mime_of({QUrl("https://example.org/x"), QUrl::fromLocalFile("/tmp/b.pdf")});
        QVERIFY(drop(window, mixed.get()));
        if (deferred)
            QCOMPARE(window.pending_paths(), QStringList{"/tmp/b.pdf"});
        else
            QCOMPARE(dropped.at(0).at(0).toStringList(), QStringList{"/tmp/b.pdf"});
    }

    void deferredSelectionKeepsOneEntryPerPath()
    {
        DropPointWindow window;
        QSignalSpy submitted(&window, &DropPointWindow::submit_requested);
        QSignalSpy dropped(&window, &DropPointWindow::paths_dropped);
        window.configure(SESSION_SETTINGS);
        QVERIFY(window.deferred_submission());
        QCOMPARE(window.heading_label()->text(), QString("Drop session work here"));
        QCOMPARE(window.filter_label()->text(), QString("Allowed file types: .pdf, .docx"));
        QVERIFY(window.submit_button()->isVisibleTo(&window));
        QVERIFY(!window.submit_button()->isEnabled());

        QVERIFY(drop(window, mime_of(files({"/tmp/a.pdf", "/tmp/b.docx"})).get()));
        QVERIFY(drop(window, mime_of(files({"/tmp/a.pdf"})).get()));
        QCOMPARE(window.pending_paths(), (QStringList{"/tmp/a.pdf", "/tmp/b.docx"}));
        QCOMPARE(window.heading_label()->text(), QString("Files Ready to Submit"));
        QCOMPARE(window.detail_label()->text(), QString("Selected 2 item(s). Drop more or submit when ready."));
        QVERIFY(window.submit_button()->isEnabled());
        QVERIFY(window.clear_button()->isEnabled());
        QCOMPARE(dropped.count(), 0);

        QTest::mouseClick(window.submit_button(), Qt::LeftButton);
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(submitted.at(0).at(0).toStringList(), (QStringList{"/tmp/a.pdf", "/tmp/b.docx"}));
        QCOMPARE(window.heading_label()->text(), QString("Submitting Files"));
        QCOMPARE(window.detail_label()->text(), QString("Sending 2 selected item(s)."));
        QVERIFY(!window.submit_button()->isEnabled());
    }

    void failedSubmissionKeepsTheSelection()
    {
        DropPointWindow window;
        window.configure(SESSION_SETTINGS);
        drop(window, mime_of(files({"/tmp/a.txt"})).get());
        window.submit_selection();
        window.show_result(Json{{"collected", 0}, {"skipped", 1}, {"message", "No matching files were submitted"}});
        QCOMPARE(window.heading_label()->text(), QString("Submission Needs Files"));
        QCOMPARE(window.detail_label()->text(), QString("No matching files were submitted. 1 skipped."));
        QVERIFY(window.detail_label()->styleSheet().contains("#B42318"));
        QCOMPARE(window.pending_paths(), QStringList{"/tmp/a.txt"});
        QVERIFY(window.submit_button()->isEnabled());
        QVERIFY(window.clear_button()->isEnabled());
        QTest::mouseClick(window.clear_button(), Qt::LeftButton);
        QVERIFY(window.pending_paths().isEmpty());
        QCOMPARE(window.heading_label()->text(), QString("Drop files or folders here"));
        QCOMPARE(window.detail_label()->text(),
                 QString("No files selected. You can drop several items before submitting."));
        QCOMPARE(window.detail_label()->styleSheet(), QString());
        QVERIFY(!window.submit_button()->isEnabled());
    }

    void successClosesOrOffersMore_data()
    {
        QTest::addColumn<bool>("allow_more");
        QTest::newRow("closed") << false;
        QTest::newRow("more") << true;
    }
    void successClosesOrOffersMore()
    {
        QFETCH(bool, allow_more);
        DropPointWindow window;
        window.configure(SESSION_SETTINGS);
        drop(window, mime_of(files({"/tmp/a.pdf"})).get());
        window.submit_selection();
        window.show_result(Json{{"collected", 1}, {"skipped", 0}}, allow_more);
        QCOMPARE(window.heading_label()->text(), QString("Files Submitted"));
        QCOMPARE(window.detail_label()->text(), QString("Sent 1 file(s) successfully."));
        QVERIFY(window.pending_paths().isEmpty());
        QVERIFY(window.submit_button()->isHidden());
        QVERIFY(window.clear_button()->isHidden());
        QCOMPARE(window.more_button()->isVisibleTo(&window), allow_more);
        const auto next = mime_of(files({"/tmp/c.pdf"}));
        QCOMPARE(drag_enter(window, next.get()), allow_more);
        if (!allow_more) {
            QVERIFY(!drop(window, next.get()));
            QVERIFY(window.pending_paths().isEmpty());
            return;
        }
        QTest::mouseClick(window.more_button(), Qt::LeftButton);
        QCOMPARE(window.heading_label()->text(), QString("Submit More Files"));
        QCOMPARE(window.detail_label()->text(), QString("Drop one or more additional files or folders here."));
        QVERIFY(window.more_button()->isHidden());
        QVERIFY(drop(window, next.get()));
        QCOMPARE(window.pending_paths(), QStringList{"/tmp/c.pdf"});
    }

    void reconfigureStartsAfresh()
    {
        DropPointWindow window;
        window.configure(SESSION_SETTINGS);
        drop(window, mime_of(files({"/tmp/a.pdf"})).get());
        window.configure(Json{{"title", ""}});
        QVERIFY(!window.deferred_submission());
        QVERIFY(window.pending_paths().isEmpty());
        QCOMPARE(window.heading_label()->text(), QString("Drop files or folders here"));
        QCOMPARE(window.detail_label()->text(),
                 QString("Drop files or folders here to send them to the Tarnwick TCP server."));
        QCOMPARE(window.filter_label()->text(), QString("Allowed file types: all"));
        window.configure(nullptr);
        QCOMPARE(window.filter_label()->text(), QString("Allowed file types: all"));
    }
};

QTEST_MAIN(DropPointTest)
#include "tst_drop_point.moc"
