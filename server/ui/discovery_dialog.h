#pragma once

// The three-page wizard that names a lab, searches its network for agents and hands the chosen PCs
// to the console as one lab scan record.

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QTableWidget>
#include <QVariantList>
#include <QWizard>
#include <QWizardPage>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::monitor {

class ScanThread;
class DiscoveryDialog;

class LabPage : public QWizardPage {
    Q_OBJECT
public:
    explicit LabPage(DiscoveryDialog* wizard);
    bool isComplete() const override;
    bool validatePage() override;

    QLineEdit* lab_input;
    QLineEdit* range_input;
    QLabel* range_hint;
    QSpinBox* port_input;
    QSpinBox* timeout_input;

private:
    DiscoveryDialog* wizard_;
};

class ScanPage : public QWizardPage {
    Q_OBJECT
public:
    explicit ScanPage(QWidget* parent = nullptr);
    bool isComplete() const override { return scan_complete; }
    void reevaluate() { emit completeChanged(); }

    QPushButton* search_btn;
    QPushButton* cancel_btn;
    QProgressBar* progress;
    QTableWidget* table;
    // Says which answers use a PC name that another device holds; hidden while none does.
    QLabel* conflict_label;
    bool scan_complete = false;
};

class ReviewPage : public QWizardPage {
    Q_OBJECT
public:
    explicit ReviewPage(QWidget* parent = nullptr);
    QLabel* summary;
};

class DiscoveryDialog : public QWizard {
    Q_OBJECT
public:
    enum PageId { LabPageId = 0, ScanPageId = 1, ReviewPageId = 2 };

    DiscoveryDialog(const Json& settings, QWidget* parent = nullptr, const std::optional<Json>& preset_lab = {});
    ~DiscoveryDialog() override;

    void page_changed(int id);
    void start_scan(bool force = false);
    void cancel_scan();
    void scan_finished();
    void add_result(const Json& device);
    std::vector<Json> selected_devices() const;
    void accept() override;
    void done(int result) override;

    // The lab scan record as Finish would emit it now.
    Json lab_scan_record() const;
    // The search in progress, or null.
    ScanThread* current_thread() const { return current_thread_; }

    // PC names the saved labs hold, each with the key of its device. An answer under one of them
    // from another device, or under a name an earlier answer of this search took, is a conflict:
    // shown, not preselected and not counted as a PC to add.
    void set_claimed_names(std::map<std::string, std::string> names) { claimed_names_ = std::move(names); }
    // The conflicting answers of this search, in order of arrival.
    const std::vector<Json>& conflicts() const { return conflicts_; }

    // Shows warnings; a message box unless replaced (tests record them instead).
    std::function<void(const QString& title, const QString& text)> warn;

    LabPage* lab_page;
    ScanPage* scan_page;
    ReviewPage* review_page;

signals:
    void lab_scan_completed(const tarnwick::Json& record);
    void devices_selected(const QVariantList& devices);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static std::string device_key(const Json& device);
    // The key that holds the device's name when it is another device's, else "".
    std::string conflicting_holder(const std::string& key, const Json& device) const;
    void show_conflicts();

    Json settings_;
    // Results in first-arrival order; a repeated key replaces its device in place.
    std::vector<std::pair<std::string, Json>> results_;
    std::optional<std::pair<std::string, int>> last_scan_key_;
    ScanThread* current_thread_ = nullptr;
    std::map<std::string, std::string> claimed_names_;
    std::vector<Json> conflicts_; // each with `holder_key`
    std::set<std::string> conflict_keys_;
};

} // namespace tarnwick::monitor
