#pragma once

// The files page's questions to the user: folder and file pickers and the delete files wizard.
// The page asks through this, so tests answer from a script instead of a modal loop.

#include <QString>
#include <QStringList>

#include <optional>

#include "protocol/json.h"

class QWidget;

namespace tarnwick::monitor {

class FilesPagePrompter {
public:
    virtual ~FilesPagePrompter() = default;
    // The chosen folder, or "" when cancelled.
    virtual QString choose_folder(QWidget* parent, const QString& title, const QString& start) = 0;
    // The chosen files; empty when cancelled.
    virtual QStringList choose_files(QWidget* parent, const QString& title) = 0;
    // Runs the delete files wizard modally; its request when accepted.
    virtual std::optional<Json> prepare_delete(QWidget* parent, const QString& target_mode) = 0;
};

// The real pickers and the wizard, each run modally over `parent`.
class DialogFilesPagePrompter : public FilesPagePrompter {
public:
    QString choose_folder(QWidget* parent, const QString& title, const QString& start) override;
    QStringList choose_files(QWidget* parent, const QString& title) override;
    std::optional<Json> prepare_delete(QWidget* parent, const QString& target_mode) override;
};

} // namespace tarnwick::monitor
