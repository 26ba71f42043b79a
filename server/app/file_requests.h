#pragma once

// The files page's requests (collect, distribute, delete) and the texts and checks around them.
// Pure functions, so the forms stay thin and every rule is tested without widgets.

#include <QChar>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "protocol/json.h"

namespace tarnwick::monitor {

inline constexpr std::int64_t bytes_per_megabyte = 1048576;

// "selected agents" for "selected", "all connected agents" for anything else.
QString target_text(const QString& target_mode);

// The File Types text split at commas, parts trimmed, empty ones dropped; nothing else changes.
QStringList split_extensions(const QString& text);
// A multi-line text split into lines, each trimmed, blank ones dropped.
QStringList split_lines(const QString& text);

// The Collect form's contents at one moment.
struct CollectForm {
    QString mode; // "paths", "search" or "drop_point"
    QString file_types;
    QString roots_text;
    QString paths_text;
    int max_files = 50;
    int max_file_mb = 100;
    QString save_dir;
};

Json build_collect_request(const QString& target_mode, const CollectForm& form);
bool is_valid_collect_request(const Json& request);
QString collect_validation_message(const Json& request);
QString collect_success_message(const Json& request);

// The help line and the two button texts (selected, all) of a collection method.
QString collect_method_help(const QString& mode);
struct ButtonTexts {
    QString selected;
    QString all;
};
ButtonTexts collect_button_texts(const QString& mode);

// A path in the platform's normal form: separators as `separator` (on Windows "/" counts as one
// too), repeated separators and "." parts removed, no trailing separator; ".." and case stay.
QString normal_path_form(const QString& path, QChar separator);
// The distribution list after adding: current lines then new paths, each normalised, blank and
// repeated ones dropped (the first occurrence keeps its place).
QStringList merge_distribution_paths(const QStringList& current, const QStringList& added, QChar separator);

Json build_distribution_request(const QString& target_mode, const QStringList& source_paths,
                                const QString& destination_dir, bool replace_existing);

// The delete files wizard's fields at one moment; only those of the chosen scope count.
struct DeleteForm {
    QString target_mode = QStringLiteral("selected");
    QString scope = QStringLiteral("drive"); // "drive", "user_folders" or "custom_path"
    QString drive = QStringLiteral("C:\\");
    QStringList ticked_folders; // root words, in box order
    bool recycle_bin = false;
    QString custom_path;
    QString what = QStringLiteral("everything"); // or "file_name"
    QString file_name;
    bool recursive = true;
    bool delete_contents = true;
    bool dry_run = true;
    bool force_close = false;
    int max_items = 5000;
    QString admin_pin;
};

Json build_delete_request(const DeleteForm& form);
// The wizard's live summary line, e.g. "PREVIEW: everything in C:\".
QString delete_summary(const Json& request);
// The first failing check's text, or "" when the request may be sent.
QString delete_check_message(const Json& request);
// The files page's two-line Prepared text and its confirmation after an accepted wizard.
QString delete_prepared_text(const Json& request);
QString delete_confirmation_text(const Json& request);

// How one transfer progress record shows in its row.
struct TransferView {
    int percent = 0;
    QString format;  // progress bar format ("%p" is the bar's own percentage)
    QString tooltip; // set only when `set_tooltip`
    bool set_tooltip = false;
    QString file_name; // replaces the File cell only when `set_file_name`
    bool set_file_name = false;
};
// `received` * 100 / `size` (a size below 1 counts as 1), whole, at most 99.
int transfer_percent(std::int64_t received, std::int64_t size);
TransferView transfer_view(const Json& record);

} // namespace tarnwick::monitor
