#include "server/ui/tabs/editable_item.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "server/ui/style_refresh.h"

namespace tarnwick::monitor {

const std::vector<std::pair<QString, QString>> EditableItem::ACTIONS{
    {QStringLiteral("block_site"), QStringLiteral("Always block this site")},
    {QStringLiteral("close_tab"), QStringLiteral("Close tab")},
    {QStringLiteral("lock_screen"), QStringLiteral("Lock screen")},
    {QStringLiteral("show_message"), QStringLiteral("Show message")},
    {QStringLiteral("screenshot"), QStringLiteral("Take screenshot")},
    {QStringLiteral("log_only"), QStringLiteral("Log only")},
};

EditableItem::EditableItem(const QString& text, bool checked, const std::optional<QStringList>& actions,
                           bool show_actions, bool show_icon, bool show_browse)
    : QWidget(nullptr)
{
    setObjectName(QStringLiteral("ruleRow"));
    setAttribute(Qt::WA_StyledBackground, true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 5, 6, 5);

    checkbox = new QCheckBox(this);
    checkbox->setChecked(checked);
    row->addWidget(checkbox);

    icon_label = new QLabel(this);
    icon_label->setFixedSize(24, 24);
    row->addWidget(icon_label);

    line_edit = new QLineEdit(text, this);
    line_edit->setMinimumWidth(80);
    line_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(line_edit, 1);

    actions_btn = new QPushButton(QStringLiteral("Actions"), this);
    actions_btn->setMinimumWidth(92);
    actions_btn->setMaximumWidth(112);
    actions_btn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    actions_menu = new QMenu(actions_btn);
    actions_btn->setMenu(actions_menu);
    row->addWidget(actions_btn);

    browse_btn = new QPushButton(QStringLiteral("..."), this);
    browse_btn->setFixedWidth(34);
    row->addWidget(browse_btn);

    delete_btn = new QPushButton(QStringLiteral("X"), this);
    delete_btn->setFixedWidth(30);
    row->addWidget(delete_btn);

    QStringList wanted = actions.value_or(QStringList());
    if (wanted.isEmpty())
        wanted = {QStringLiteral("close_tab"), QStringLiteral("lock_screen")};
    for (const auto& [key, label] : ACTIONS) {
        QAction* entry = actions_menu->addAction(label);
        entry->setCheckable(true);
        entry->setChecked(wanted.contains(key));
        action_items.insert(key, entry);
        connect(entry, &QAction::toggled, this, [this] { update_actions_text(); });
        if (key == QLatin1String("block_site"))
            connect(entry, &QAction::toggled, this, [this] { update_behavior(); });
    }

    actions_btn->setVisible(show_actions);
    icon_label->setVisible(show_icon);
    browse_btn->setVisible(show_browse);

    update_actions_text();
    update_behavior();
}

void EditableItem::set_icon(const QIcon& icon)
{
    if (icon.isNull()) {
        icon_label->clear();
        return;
    }
    icon_label->setPixmap(icon.pixmap(24, 24));
}

QStringList EditableItem::selected_actions() const
{
    QStringList out;
    for (const auto& entry : ACTIONS)
        if (action_items.value(entry.first)->isChecked())
            out << entry.first;
    return out;
}

Json EditableItem::rule_value() const
{
    Json actions = Json::array();
    for (const QString& key : selected_actions())
        actions.push_back(key.toStdString());
    Json value = Json::object();
    value["enabled"] = checkbox->isChecked();
    value["actions"] = std::move(actions);
    return value;
}

void EditableItem::update_actions_text()
{
    const auto n = selected_actions().size();
    actions_btn->setText(n > 0 ? QStringLiteral("Actions (%1)").arg(n) : QStringLiteral("Actions"));
}

void EditableItem::update_behavior()
{
    const bool blocked = action_items.value(QStringLiteral("block_site"))->isChecked();
    setProperty("ruleBehavior", blocked ? QStringLiteral("blocked") : QStringLiteral("standard"));
    setToolTip(blocked ? QStringLiteral("Always blocked site") : QStringLiteral("Allowed site"));
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(line_edit),
                       static_cast<QWidget*>(actions_btn), static_cast<QWidget*>(delete_btn)})
        repolish(w);
}

} // namespace tarnwick::monitor
