#include "server/ui/delete_files_wizard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "server/app/file_requests.h"
#include "server/ui/console_theme.h"

namespace tarnwick::monitor {

DeleteFilesWizard::DeleteFilesWizard(const QString& target_mode, QWidget* parent)
    : QDialog(parent), target_mode_(target_mode)
{
    setWindowTitle(QStringLiteral("File Deletion Wizard"));
    setMinimumWidth(520);

    auto* page = new QVBoxLayout(this);
    form_ = new QFormLayout();
    page->addLayout(form_);

    where_input = new QComboBox(this);
    where_input->addItem(QStringLiteral("Drive root"), QStringLiteral("drive"));
    where_input->addItem(QStringLiteral("User folders / Recycle Bin"), QStringLiteral("user_folders"));
    where_input->addItem(QStringLiteral("Custom path"), QStringLiteral("custom_path"));
    form_->addRow(QStringLiteral("Where:"), where_input);

    drive_input = new QComboBox(this);
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const QString root = QString(QLatin1Char(letter)) + QStringLiteral(":\\");
        drive_input->addItem(root, root);
    }
    form_->addRow(QStringLiteral("Drive:"), drive_input);

    folders_field_ = new QWidget(this);
    auto* grid = new QGridLayout(folders_field_);
    grid->setContentsMargins(0, 0, 0, 0);
    const QList<QPair<QString, QString>> folders{{QStringLiteral("Desktop"), QStringLiteral("desktop")},
                                                 {QStringLiteral("Downloads"), QStringLiteral("downloads")},
                                                 {QStringLiteral("Documents"), QStringLiteral("documents")},
                                                 {QStringLiteral("Music"), QStringLiteral("music")},
                                                 {QStringLiteral("Pictures"), QStringLiteral("pictures")},
                                                 {QStringLiteral("Videos"), QStringLiteral("videos")}};
    for (int i = 0; i < folders.size(); ++i) {
        auto* box = new QCheckBox(folders[i].first, folders_field_);
        box->setProperty("delete_root", folders[i].second);
        grid->addWidget(box, i / 2, i % 2);
        folder_boxes.push_back(box);
    }
    recycle_bin_box = new QCheckBox(QStringLiteral("Recycle Bin"), folders_field_);
    recycle_bin_box->setProperty("delete_root", QStringLiteral("recycle_bin"));
    grid->addWidget(recycle_bin_box, 3, 0, 1, 2);
    form_->addRow(QStringLiteral("User folders:"), folders_field_);

    custom_path_input = new QLineEdit(this);
    custom_path_input->setPlaceholderText(QStringLiteral("Example: E:\\Temp or D:\\Reports"));
    form_->addRow(QStringLiteral("Custom path:"), custom_path_input);

    what_input = new QComboBox(this);
    what_input->addItem(QStringLiteral("Delete everything in selected location"), QStringLiteral("everything"));
    what_input->addItem(QStringLiteral("Delete files with this name or pattern"), QStringLiteral("file_name"));
    form_->addRow(QStringLiteral("What:"), what_input);

    file_name_input = new QLineEdit(this);
    file_name_input->setPlaceholderText(QStringLiteral("Example: test.docx or *.tmp"));
    form_->addRow(QStringLiteral("File name:"), file_name_input);

    auto* options = new QHBoxLayout();
    recursive_box = new QCheckBox(QStringLiteral("Recursive"), this);
    delete_contents_box = new QCheckBox(QStringLiteral("Delete folder contents"), this);
    dry_run_box = new QCheckBox(QStringLiteral("Dry run"), this);
    force_close_box = new QCheckBox(QStringLiteral("Force close locking apps"), this);
    recursive_box->setChecked(true);
    delete_contents_box->setChecked(true);
    dry_run_box->setChecked(true);
    for (QCheckBox* box : {recursive_box, delete_contents_box, dry_run_box, force_close_box})
        options->addWidget(box);
    options->addStretch(1);
    form_->addRow(QStringLiteral("Options:"), options);

    max_items_input = new QSpinBox(this);
    max_items_input->setRange(1, 50000);
    max_items_input->setValue(5000);
    form_->addRow(QStringLiteral("Max items:"), max_items_input);

    admin_pin_input = new QLineEdit(this);
    admin_pin_input->setEchoMode(QLineEdit::Password);
    admin_pin_input->setPlaceholderText(QStringLiteral("Required when Dry run is off"));
    form_->addRow(QStringLiteral("Admin PIN:"), admin_pin_input);

    summary_label = new QLabel(this);
    summary_label->setWordWrap(true);
    summary_label->setTextFormat(Qt::PlainText);
    set_readable_style_sheet(summary_label, QStringLiteral("font-weight: bold; color: #334155;"));
    page->addWidget(summary_label);
    page->addStretch(1);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    page->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &DeleteFilesWizard::try_accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(where_input, &QComboBox::currentIndexChanged, this, &DeleteFilesWizard::scope_changed);
    connect(what_input, &QComboBox::currentIndexChanged, this, [this] {
        file_name_input->setEnabled(what_input->currentData().toString() == QStringLiteral("file_name"));
        update_summary();
    });
    connect(drive_input, &QComboBox::currentIndexChanged, this, &DeleteFilesWizard::update_summary);
    for (QCheckBox* box : folder_boxes)
        connect(box, &QCheckBox::toggled, this, &DeleteFilesWizard::update_summary);
    for (QCheckBox* box : {recycle_bin_box, recursive_box, delete_contents_box, dry_run_box, force_close_box})
        connect(box, &QCheckBox::toggled, this, &DeleteFilesWizard::update_summary);
    for (QLineEdit* edit : {custom_path_input, file_name_input, admin_pin_input})
        connect(edit, &QLineEdit::textChanged, this, &DeleteFilesWizard::update_summary);
    connect(max_items_input, &QSpinBox::valueChanged, this, &DeleteFilesWizard::update_summary);

    scope_changed();
}

Json DeleteFilesWizard::params() const
{
    DeleteForm form;
    form.target_mode = target_mode_;
    form.scope = where_input->currentData().toString();
    form.drive = drive_input->currentData().toString();
    for (QCheckBox* box : folder_boxes)
        if (box->isChecked())
            form.ticked_folders.push_back(box->property("delete_root").toString());
    form.recycle_bin = recycle_bin_box->isChecked();
    form.custom_path = custom_path_input->text();
    form.what = what_input->currentData().toString();
    form.file_name = file_name_input->text();
    form.recursive = recursive_box->isChecked();
    form.delete_contents = delete_contents_box->isChecked();
    form.dry_run = dry_run_box->isChecked();
    form.force_close = force_close_box->isChecked();
    form.max_items = max_items_input->value();
    form.admin_pin = admin_pin_input->text();
    return build_delete_request(form);
}

void DeleteFilesWizard::scope_changed()
{
    const QString scope = where_input->currentData().toString();
    form_->setRowVisible(drive_input, scope == QStringLiteral("drive"));
    form_->setRowVisible(folders_field_, scope == QStringLiteral("user_folders"));
    form_->setRowVisible(custom_path_input, scope == QStringLiteral("custom_path"));
    what_input->setEnabled(true);
    file_name_input->setEnabled(what_input->currentData().toString() == QStringLiteral("file_name"));
    update_summary();
}

void DeleteFilesWizard::update_summary()
{
    summary_label->setText(delete_summary(params()));
}

void DeleteFilesWizard::try_accept()
{
    const QString problem = delete_check_message(params());
    if (!problem.isEmpty()) {
        summary_label->setText(problem);
        return;
    }
    accept();
}

} // namespace tarnwick::monitor
