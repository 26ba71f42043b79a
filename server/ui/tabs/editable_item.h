#pragma once

// One row of the policies page's two lists: an application, or a keyword rule with its actions.
// The row owns its controls, its Actions menu and the `ruleBehavior` style property; the main
// window decides which controls show and what browse and delete do.

#include <QIcon>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

#include "protocol/json.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace tarnwick::monitor {

class EditableItem : public QWidget {
    Q_OBJECT

public:
    // The rule actions, key and menu entry, in menu order.
    static const std::vector<std::pair<QString, QString>> ACTIONS;

    // A missing or empty action list checks "close_tab" and "lock_screen".
    explicit EditableItem(const QString& text = QString(), bool checked = false,
                          const std::optional<QStringList>& actions = std::nullopt, bool show_actions = false,
                          bool show_icon = false, bool show_browse = false);

    // Scaled to 24 x 24; a null icon clears the label.
    void set_icon(const QIcon& icon);
    // The checked keys, in menu order.
    QStringList selected_actions() const;
    // {enabled, actions}.
    Json rule_value() const;

    QCheckBox* checkbox;
    QLabel* icon_label;
    QLineEdit* line_edit;
    QPushButton* actions_btn;
    QMenu* actions_menu;
    QPushButton* browse_btn;
    QPushButton* delete_btn;
    QMap<QString, QAction*> action_items;

private:
    void update_actions_text();
    void update_behavior();
};

} // namespace tarnwick::monitor
