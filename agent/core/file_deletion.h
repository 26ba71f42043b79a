#pragma once

// Remote deletion once its confirmation and PIN have passed: builds the targets (paths, folder
// aliases, drives, name searches, the Recycle Bin), refuses protected folders, removes what is
// left within the item budget without following links, and closes the programs that hold a
// file when asked to.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "agent/core/file_services.h"
#include "protocol/json.h"

namespace tarnwick::agent {

class FileDeletion {
public:
    struct Target {
        QString text;             // as received (for roots: the root's text)
        bool recycle_bin = false; // the Recycle Bin marker
        bool resolved = false;    // text is already an absolute path
    };

    FileDeletion(const Json& params, const FileServices& services);

    // The deletion result; raises CommandError when a folder cannot be listed or the Recycle Bin
    // cannot be emptied (whatever was removed before stays removed).
    Json run();

    std::vector<Target> build_targets() const;

    // The folder of an alias (desktop, downloads, ...), or nullopt; `recycle_bin` is set for the
    // Recycle Bin aliases.
    static std::optional<QString> alias_folder(const QString& text, bool* recycle_bin = nullptr);
    // A target text made into an absolute path (aliases, "~", relative to the working folder);
    // nullopt with `recycle_bin` set for the Recycle Bin.
    static std::optional<QString> resolve_target(const QString& text, bool* recycle_bin);
    // Whether deleting `path` is refused outright.
    bool is_protected(const QString& path) const;

    bool dry_run() const { return dry_run_; }
    // max_items as the deletion reads it: a lenient number, default 5000, clamped to 1..50000.
    std::int64_t max_items() const { return max_items_; }

private:
    struct Outcome {
        bool deleted = false;
        Json item;
        std::int64_t items = 1;
    };

    void delete_path(const QString& path, std::int64_t budget);
    Outcome delete_single(const QString& path, std::int64_t budget, bool force_close);
    void remove_tree(const QString& path);
    void remove_entry(const QString& path, bool allow_retry);
    std::int64_t count_entries(const QString& path, std::int64_t budget) const;
    Json close_holders(const QString& path);
    void empty_bin();
    bool on_system_drive(const QString& path) const;
    // A folder entry that is a junction: walks do not enter it.
    bool is_junction_folder(const std::filesystem::directory_entry& entry) const;
    void add(const Outcome& outcome);

    Json params_;
    const FileServices& services_;
    bool dry_run_;
    std::int64_t max_items_;
    bool recursive_;
    bool delete_contents_;
    bool force_close_;

    std::int64_t deleted_count_ = 0;
    std::int64_t skipped_count_ = 0;
    Json deleted_items_ = Json::array();
    Json skipped_items_ = Json::array();
    bool recycle_bin_ = false;
    std::int64_t last_target_items_ = 0; // budget used by the target being deleted
};

} // namespace tarnwick::agent
