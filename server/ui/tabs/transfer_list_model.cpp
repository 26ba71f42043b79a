#include "server/ui/tabs/transfer_list_model.h"

#include <algorithm>

#include "server/app/file_requests.h"
#include "server/app/value_rules.h"

namespace tarnwick::monitor {

TransferListModel::TransferListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TransferListModel::set_row_limits(int max_finished_rows, int max_rows)
{
    max_finished_rows_ = std::max(max_finished_rows, 0);
    max_rows_ = std::max(max_rows, 1);
}

int TransferListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TransferListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TransferListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case PcColumn:
        return QStringLiteral("PC");
    case FileColumn:
        return QStringLiteral("File");
    case ProgressColumn:
        return QStringLiteral("Transfer progress");
    default:
        return {};
    }
}

QVariant TransferListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == PercentRole)
        return row.percent;
    if (role == StateRole)
        return row.state;
    switch (index.column()) {
    case PcColumn:
        return role == Qt::DisplayRole ? QVariant(row.pc_name) : QVariant();
    case FileColumn:
        return role == Qt::DisplayRole ? QVariant(row.file_name) : QVariant();
    case ProgressColumn:
        if (role == Qt::DisplayRole)
            return row.text;
        if (role == Qt::ToolTipRole && !row.tooltip.isEmpty())
            return row.tooltip;
        return {};
    default:
        return {};
    }
}

int TransferListModel::index_of_serial(std::uint64_t serial) const
{
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), serial,
                                     [](const Row& row, std::uint64_t s) { return row.serial < s; });
    return it != rows_.end() && it->serial == serial ? static_cast<int>(it - rows_.begin()) : -1;
}

int TransferListModel::row_of(const QString& source, const QString& id) const
{
    const auto it = serials_.constFind({source, id});
    return it == serials_.constEnd() ? -1 : index_of_serial(it.value());
}

void TransferListModel::remove_row(int row)
{
    const Row& gone = rows_[static_cast<std::size_t>(row)];
    if (gone.finished)
        finished_.erase(gone.finished);
    serials_.remove({gone.source, gone.id});
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void TransferListModel::make_room_for_one()
{
    while (static_cast<int>(rows_.size()) >= max_rows_) {
        const int row = finished_.empty() ? 0 : index_of_serial(finished_.begin()->second);
        remove_row(std::max(row, 0));
    }
}

void TransferListModel::update(const Json& record)
{
    const QString source = text_of(record, "source");
    const QString id = text_of(record, "id");
    int row = row_of(source, id);
    if (row < 0) {
        make_room_for_one();
        Row fresh;
        fresh.serial = next_serial_++;
        fresh.source = source;
        fresh.id = id;
        fresh.pc_name = text_of(record, "pc_name");
        fresh.file_name = text_of(record, "filename");
        row = static_cast<int>(rows_.size());
        beginInsertRows({}, row, row);
        rows_.push_back(fresh);
        serials_.insert({source, id}, fresh.serial);
        endInsertRows();
    }

    Row& r = rows_[static_cast<std::size_t>(row)];
    const TransferView view = transfer_view(record);
    r.percent = view.percent;
    r.text = QString(view.format).replace(QStringLiteral("%p"), QString::number(view.percent));
    if (view.set_tooltip)
        r.tooltip = view.tooltip;
    if (view.set_file_name)
        r.file_name = view.file_name;
    r.state = text_of(record, "state");
    const bool finished = r.state == QStringLiteral("saved") || r.state == QStringLiteral("failed");
    if (r.finished && !finished) {
        finished_.erase(r.finished);
        r.finished = 0;
    } else if (!r.finished && finished) {
        r.finished = next_finished_++;
        finished_.emplace(r.finished, r.serial);
    }
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));

    while (static_cast<int>(finished_.size()) > max_finished_rows_) {
        const int oldest = index_of_serial(finished_.begin()->second);
        if (oldest < 0)
            finished_.erase(finished_.begin());
        else
            remove_row(oldest);
    }
}

} // namespace tarnwick::monitor
