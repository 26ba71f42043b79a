#pragma once

// The prompter and file picker as the user sees them: message boxes, input boxes and the system's
// file dialogs, each run modally over a parent window.

#include <QMessageBox>

#include <memory>

#include "server/app/console_services.h"
#include "server/app/file_picker.h"

class QInputDialog;
class QWidget;

namespace tarnwick::monitor {

// The boxes the prompter runs, built but not run (tests look at them offscreen).
std::unique_ptr<QMessageBox> make_confirmation_box(QWidget* parent, const Confirmation& question);
std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, QMessageBox::Icon icon, const std::string& title,
                                              const std::string& text);
std::unique_ptr<QInputDialog> make_text_input_dialog(QWidget* parent, const std::string& title,
                                                     const std::string& label, const std::string& initial, bool secret);

class MessageBoxPrompter : public Prompter {
public:
    explicit MessageBoxPrompter(QWidget* parent) : parent_(parent) {}
    using Prompter::confirm;
    bool confirm(const Confirmation& question) override;
    std::optional<std::string> ask_text(const std::string& title, const std::string& label,
                                        const std::string& initial = {}, bool secret = false) override;
    void information(const std::string& title, const std::string& text) override;
    void warning(const std::string& title, const std::string& text) override;
    void critical(const std::string& title, const std::string& text) override;

private:
    QWidget* parent_;
};

class DialogFilePicker : public FilePicker {
public:
    explicit DialogFilePicker(QWidget* parent) : parent_(parent) {}
    std::optional<std::string> choose_folder(const std::string& title, const std::string& start) override;
    std::optional<std::string> choose_open_file(const std::string& title, const std::string& filter) override;

private:
    QWidget* parent_;
};

} // namespace tarnwick::monitor
