#pragma once

// The drop point: files and folders dragged onto it are handed on at once (immediate mode) or
// collected into a selection that the user submits (deferred mode).

#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include "protocol/json.h"

namespace tarnwick::agent {

class DropPointWindow : public QWidget {
    Q_OBJECT

public:
    explicit DropPointWindow(QWidget* parent = nullptr);

    void configure(const tarnwick::Json& settings);
    void show_result(const tarnwick::Json& result, bool allow_more = false);
    void clear_selection();
    void prepare_for_more();
    // The "Submit selected files" button.
    void submit_selection();

    bool deferred_submission() const { return deferred_submission_; }
    bool accepting_paths() const { return accepting_paths_; }
    const QStringList& pending_paths() const { return pending_paths_; }

    QLabel* heading_label() const { return heading_; }
    QLabel* detail_label() const { return detail_; }
    QLabel* filter_label() const { return filter_; }
    QPushButton* submit_button() const { return submit_; }
    QPushButton* clear_button() const { return clear_; }
    QPushButton* more_button() const { return more_; }
    QPushButton* close_button() const { return close_; }

signals:
    void paths_dropped(const QStringList& paths);
    void submit_requested(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    enum class Tone { None, Running, Success, Failure };
    void set_detail(const QString& text, Tone tone);
    void reset_selection_buttons();

    bool deferred_submission_ = false;
    bool accepting_paths_ = true;
    QStringList pending_paths_;

    QLabel* heading_;
    QLabel* detail_;
    QLabel* filter_;
    QPushButton* submit_;
    QPushButton* clear_;
    QPushButton* more_;
    QPushButton* close_;
};

} // namespace tarnwick::agent
