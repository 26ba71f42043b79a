#include "server/ui/discovery_dialog.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>

#include <memory>
#include <set>

#include "server/app/lab_network_rules.h"
#include "server/app/time_texts.h"
#include "server/app/value_rules.h"
#include "server/core/ip_range_scanner.h"
#include "server/ui/console_theme.h"
#include "server/ui/scan_thread.h"

namespace tarnwick::monitor {

namespace {

std::string trimmed_text(const QLineEdit* edit)
{
    return edit->text().trimmed().toStdString();
}

// A setting's port or number when present and not zero.
std::optional<std::int64_t> set_number(const Json& obj, const char* key)
{
    if (!obj.is_object() || !obj.contains(key))
        return std::nullopt;
    const auto value = whole_number(obj.at(key));
    if (!value || *value == 0)
        return std::nullopt;
    return value;
}

std::string setting_text(const Json& settings, const char* key)
{
    return text_of(settings, key).toStdString();
}

} // namespace

LabPage::LabPage(DiscoveryDialog* wizard) : QWizardPage(wizard), wizard_(wizard)
{
    setTitle(QStringLiteral("Choose a lab and subnet"));
    setSubTitle(QStringLiteral("The lab name is used to group discovered PCs in the Labs view."));
    lab_input = new QLineEdit(this);
    lab_input->setObjectName(QStringLiteral("lab_input"));
    lab_input->setPlaceholderText(QStringLiteral("Example: Engineering Lab A"));
    range_input = new QLineEdit(this);
    range_input->setObjectName(QStringLiteral("range_input"));
    range_input->setPlaceholderText(QStringLiteral("Example: 192.168.10"));
    range_hint = new QLabel(QStringLiteral("Enter 192.168.10 or 192.168.10.0 to search the whole network. Enter a full "
                                           "PC address, such as 192.168.10.25, to search only that PC."),
                            this);
    range_hint->setObjectName(QStringLiteral("range_hint"));
    range_hint->setWordWrap(true);
    set_readable_style_sheet(range_hint, QStringLiteral("color: #65758B;"));
    port_input = new QSpinBox(this);
    port_input->setObjectName(QStringLiteral("port_input"));
    port_input->setRange(1, 65535);
    timeout_input = new QSpinBox(this);
    timeout_input->setObjectName(QStringLiteral("timeout_input"));
    timeout_input->setRange(100, 10000);
    timeout_input->setSingleStep(100);
    timeout_input->setSuffix(QStringLiteral(" ms"));

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Lab/group name:"), lab_input);
    form->addRow(QStringLiteral("Subnet or IP range:"), range_input);
    form->addRow(QString(), range_hint);
    form->addRow(QStringLiteral("TCP port:"), port_input);
    form->addRow(QStringLiteral("Timeout:"), timeout_input);

    connect(lab_input, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    connect(range_input, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
}

bool LabPage::isComplete() const
{
    return !lab_input->text().trimmed().isEmpty() && !range_input->text().trimmed().isEmpty();
}

bool LabPage::validatePage()
{
    try {
        const std::string range_text = friendly_ip_spec(range_input->text().toStdString());
        expand_ip_spec(range_text);
        subnet_label(range_input->text().toStdString());
    } catch (const std::exception& e) {
        wizard_->warn(QStringLiteral("Invalid subnet or range"), QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

ScanPage::ScanPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(QStringLiteral("Search for the lab's protected PCs"));
    setSubTitle(QStringLiteral("Only authenticated Tarnwick listeners are shown."));
    search_btn = new QPushButton(QStringLiteral("Search again"), this);
    search_btn->setObjectName(QStringLiteral("search_btn"));
    cancel_btn = new QPushButton(QStringLiteral("Cancel search"), this);
    cancel_btn->setObjectName(QStringLiteral("cancel_btn"));
    cancel_btn->setEnabled(false);
    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("progress"));
    table = new QTableWidget(0, 7, this);
    table->setObjectName(QStringLiteral("table"));
    table->setHorizontalHeaderLabels({QStringLiteral("PC name"), QStringLiteral("IP address"), QStringLiteral("Subnet"),
                                      QStringLiteral("Version"), QStringLiteral("Response"),
                                      QStringLiteral("Device ID"), QStringLiteral("Last seen")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);

    conflict_label = new QLabel(this);
    conflict_label->setObjectName(QStringLiteral("conflict_label"));
    conflict_label->setWordWrap(true);
    conflict_label->setProperty("state", QStringLiteral("error"));
    conflict_label->hide();

    auto* row = new QHBoxLayout;
    row->addWidget(search_btn);
    row->addWidget(cancel_btn);
    row->addWidget(progress, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(table);
    layout->addWidget(conflict_label);

    connect(table, &QTableWidget::itemSelectionChanged, this, &QWizardPage::completeChanged);
}

ReviewPage::ReviewPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(QStringLiteral("Review the device group"));
    summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("summary"));
    summary->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary);
    layout->addStretch(1);
}

DiscoveryDialog::DiscoveryDialog(const Json& settings, QWidget* parent, const std::optional<Json>& preset_lab)
    : QWizard(parent), settings_(settings.is_object() ? settings : Json::object())
{
    qRegisterMetaType<tarnwick::Json>("tarnwick::Json");
    warn = [this](const QString& title, const QString& text) { QMessageBox::warning(this, title, text); };
    setWindowTitle(QStringLiteral("Find and group PCs"));
    resize(900, 580);
    lab_page = new LabPage(this);
    scan_page = new ScanPage(this);
    review_page = new ReviewPage(this);
    setPage(LabPageId, lab_page);
    setPage(ScanPageId, scan_page);
    setPage(ReviewPageId, review_page);
    setStartId(LabPageId);

    lab_page->port_input->setValue(
        static_cast<int>(set_number(settings_, "agent_port").value_or(set_number(settings_, "port").value_or(9001))));
    lab_page->timeout_input->setValue(static_cast<int>(set_number(settings_, "scan_timeout_ms").value_or(800)));
    if (preset_lab && preset_lab->is_object()) {
        lab_page->lab_input->setText(text_of(*preset_lab, "name"));
        lab_page->range_input->setText(first_non_empty(*preset_lab, {"scan_input", "subnet"}));
        if (const auto port = set_number(*preset_lab, "port"))
            lab_page->port_input->setValue(static_cast<int>(*port));
    }

    connect(this, &QWizard::currentIdChanged, this, &DiscoveryDialog::page_changed);
    connect(scan_page->search_btn, &QPushButton::clicked, this, [this] { start_scan(true); });
    connect(scan_page->cancel_btn, &QPushButton::clicked, this, &DiscoveryDialog::cancel_scan);
}

DiscoveryDialog::~DiscoveryDialog()
{
    // Scan threads are children; none may be destroyed while it runs.
    for (ScanThread* thread : findChildren<ScanThread*>()) {
        thread->disconnect(this);
        thread->cancel();
        thread->wait();
    }
}

std::string DiscoveryDialog::device_key(const Json& device)
{
    const std::string id = text_of(device, "device_id").toStdString();
    if (!id.empty())
        return id;
    return text_of(device, "ip_address").toStdString() + ":" + std::to_string(whole_number_or(device, "port", 0));
}

void DiscoveryDialog::page_changed(int id)
{
    if (id == ScanPageId) {
        start_scan(false);
    } else if (id == ReviewPageId) {
        QString label;
        try {
            label = QString::fromStdString(subnet_label(lab_page->range_input->text().toStdString()));
        } catch (const std::exception&) {
        }
        std::size_t to_add = 0;
        QStringList refused;
        for (const auto& device : selected_devices()) {
            if (conflict_keys_.count(device_key(device)))
                refused << text_of(device, "pc_name");
            else
                ++to_add;
        }
        QString text = QStringLiteral("Lab: %1\nSubnet: %2\nPCs to add: %3\n")
                           .arg(lab_page->lab_input->text().trimmed(), label)
                           .arg(to_add);
        if (!refused.isEmpty())
            text += QStringLiteral("Not added, the name belongs to another device: %1\n").arg(refused.join(", "));
        review_page->summary->setText(text + QStringLiteral("\nSelect Finish to add these PCs to the Labs view."));
    }
}

void DiscoveryDialog::start_scan(bool force)
{
    std::string range_text;
    std::int64_t total = 0;
    try {
        range_text = friendly_ip_spec(lab_page->range_input->text().toStdString());
        total = static_cast<std::int64_t>(expand_ip_spec(range_text).size());
    } catch (const std::exception& e) {
        warn(QStringLiteral("Invalid subnet or range"), QString::fromUtf8(e.what()));
        return;
    }
    const std::pair<std::string, int> key{range_text, lab_page->port_input->value()};
    if (!force && last_scan_key_ == key && !results_.empty())
        return;

    // Detach the superseded search: nothing it still reports reaches this wizard.
    cancel_scan();
    if (current_thread_) {
        current_thread_->disconnect(this);
        connect(current_thread_, &QThread::finished, current_thread_, &QObject::deleteLater);
        current_thread_ = nullptr;
    }

    results_.clear();
    conflicts_.clear();
    conflict_keys_.clear();
    show_conflicts();
    scan_page->table->setRowCount(0);
    scan_page->progress->setRange(0, static_cast<int>(total));
    scan_page->progress->setValue(0);
    scan_page->scan_complete = false;
    scan_page->reevaluate();

    auto scanner = std::make_unique<IPRangeScanner>(
        key.second, lab_page->timeout_input->value() / 1000.0, 64, setting_text(settings_, "auth_token"),
        setting_text(settings_, "monitor_id"), setting_text(settings_, "monitor_name"));
    auto* thread = new ScanThread(range_text, std::move(scanner), this);
    // Each handler also checks that its thread is still the current one, since a queued report
    // may already be posted when a search is superseded.
    connect(thread, &ScanThread::result_found, this, [this, thread](const Json& device) {
        if (thread == current_thread_)
            add_result(device);
    });
    connect(thread, &ScanThread::progress_changed, this, [this, thread](qint64 finished, qint64) {
        if (thread == current_thread_)
            scan_page->progress->setValue(static_cast<int>(finished));
    });
    connect(thread, &ScanThread::scan_failed, this, [this, thread](const QString& text) {
        if (thread == current_thread_)
            warn(QStringLiteral("Search failed"), text);
    });
    connect(thread, &QThread::finished, this, [this, thread] {
        if (thread == current_thread_)
            scan_finished();
        thread->deleteLater();
    });

    scan_page->search_btn->setEnabled(false);
    scan_page->cancel_btn->setEnabled(true);
    last_scan_key_ = key;
    current_thread_ = thread;
    thread->start();
}

void DiscoveryDialog::cancel_scan()
{
    if (current_thread_)
        current_thread_->cancel();
    scan_page->cancel_btn->setEnabled(false);
}

void DiscoveryDialog::scan_finished()
{
    scan_page->search_btn->setEnabled(true);
    scan_page->cancel_btn->setEnabled(false);
    scan_page->scan_complete = true;
    QTableWidget* table = scan_page->table;
    if (table->rowCount() > 0)
        table->selectAll();
    // An answer under a name that another device holds is never chosen for the user.
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* first = table->item(row, 0);
        if (first && conflict_keys_.count(first->data(Qt::UserRole).toString().toStdString()))
            for (int column = 0; column < table->columnCount(); ++column)
                if (QTableWidgetItem* item = table->item(row, column))
                    item->setSelected(false);
    }
    scan_page->reevaluate();
    current_thread_ = nullptr;
}

void DiscoveryDialog::add_result(const Json& device)
{
    Json enriched = device.is_object() ? device : Json::object();
    enriched["lab_name"] = trimmed_text(lab_page->lab_input);
    std::string label;
    try {
        label = subnet_label(lab_page->range_input->text().toStdString());
    } catch (const std::exception&) {
    }
    enriched["subnet"] = label;
    const std::string key = device_key(enriched);
    bool replaced = false;
    for (auto& entry : results_) {
        if (entry.first == key) {
            entry.second = enriched;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        results_.emplace_back(key, enriched);
    const std::string holder = conflicting_holder(key, enriched);
    if (!holder.empty() && conflict_keys_.insert(key).second) {
        Json conflict = enriched;
        conflict["holder_key"] = holder;
        conflicts_.push_back(std::move(conflict));
        show_conflicts();
    }

    QTableWidget* table = scan_page->table;
    const int row = table->rowCount();
    table->insertRow(row);
    const QString key_text = QString::fromStdString(key);
    const QStringList cells{text_of(enriched, "pc_name"),
                            text_of(enriched, "ip_address"),
                            QString::fromStdString(label),
                            text_of(enriched, "version"),
                            QString::number(whole_number_or(enriched, "response_ms", 0)) + QStringLiteral(" ms"),
                            key_text,
                            local_date_time_text(QDateTime::currentDateTime())};
    const QString conflict_tip =
        holder.empty() ? QString()
                       : QStringLiteral("The name %1 belongs to device %2; this PC is not added under it.")
                             .arg(text_of(enriched, "pc_name"), QString::fromStdString(holder));
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        item->setData(Qt::UserRole, key_text);
        if (!conflict_tip.isEmpty())
            item->setToolTip(conflict_tip);
        table->setItem(row, column, item);
    }
}

std::string DiscoveryDialog::conflicting_holder(const std::string& key, const Json& device) const
{
    const std::string name = text_of(device, "pc_name").toStdString();
    if (name.empty())
        return {};
    if (const auto saved = claimed_names_.find(name); saved != claimed_names_.end() && saved->second != key)
        return saved->second;
    // Two devices of this search under one name: the first to answer keeps it.
    for (const auto& [other, result] : results_) {
        if (other == key)
            break;
        if (text_of(result, "pc_name").toStdString() == name && !conflict_keys_.count(other))
            return other;
    }
    return {};
}

void DiscoveryDialog::show_conflicts()
{
    QLabel* label = scan_page->conflict_label;
    if (conflicts_.empty()) {
        label->clear();
        label->hide();
        return;
    }
    // Whatever a peer wrote there, each part stays short.
    auto shown = [](const QString& text) { return text.left(120); };
    QStringList lines;
    for (const auto& c : conflicts_)
        lines << QStringLiteral("Name conflict: %1 at %2 answers as %3, which belongs to device %4. It is not added.")
                     .arg(shown(QString::fromStdString(device_key(c))), shown(text_of(c, "ip_address")),
                          shown(text_of(c, "pc_name")), shown(text_of(c, "holder_key")));
    label->setText(lines.join(QLatin1Char('\n')));
    label->show();
}

std::vector<Json> DiscoveryDialog::selected_devices() const
{
    std::vector<Json> out;
    std::set<QString> seen;
    const QTableWidget* table = scan_page->table;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* first = table->item(row, 0);
        if (!first || !first->isSelected())
            continue;
        const QString key = first->data(Qt::UserRole).toString();
        if (!seen.insert(key).second)
            continue;
        for (const auto& entry : results_)
            if (entry.first == key.toStdString())
                out.push_back(entry.second);
    }
    return out;
}

Json DiscoveryDialog::lab_scan_record() const
{
    std::string label;
    try {
        label = subnet_label(lab_page->range_input->text().toStdString());
    } catch (const std::exception&) {
    }
    Json devices = Json::array();
    for (const auto& device : selected_devices())
        devices.push_back(device);
    Json found = Json::array();
    for (const auto& entry : results_)
        found.push_back(entry.first);
    return Json{{"name", trimmed_text(lab_page->lab_input)},
                {"scan_input", trimmed_text(lab_page->range_input)},
                {"subnet", label},
                {"port", lab_page->port_input->value()},
                {"devices", devices},
                {"found_device_ids", found},
                {"scanned_at", local_iso_text(QDateTime::currentDateTime()).toStdString()}};
}

void DiscoveryDialog::accept()
{
    const Json record = lab_scan_record();
    if (!record["devices"].empty()) {
        QVariantList devices;
        for (const auto& device : record["devices"])
            devices.push_back(QVariant::fromValue(Json(device)));
        emit devices_selected(devices);
    }
    emit lab_scan_completed(record);
    QWizard::accept();
}

void DiscoveryDialog::done(int result)
{
    // Every way out of the wizard stops a search still running.
    cancel_scan();
    QWizard::done(result);
}

void DiscoveryDialog::closeEvent(QCloseEvent* event)
{
    cancel_scan();
    QWizard::closeEvent(event);
}

} // namespace tarnwick::monitor
