#pragma once

// The export and import file choices of the main window as the system's file dialogs, and the
// merge question as a Yes/No/Cancel box, each run modally over a parent window.

#include "server/app/export_bundles.h"

class QWidget;

namespace tarnwick::monitor {

class DialogBundlePrompter : public BundlePrompter {
public:
    explicit DialogBundlePrompter(QWidget* parent) : parent_(parent) {}
    std::optional<std::string> open_file(const std::string& title) override;
    std::optional<std::string> save_file(const std::string& title, const std::string& suggested_name) override;
    MergeChoice merge_or_replace(const std::string& title, const std::string& text) override;

private:
    QWidget* parent_;
};

} // namespace tarnwick::monitor
