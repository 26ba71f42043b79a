#pragma once

// The Files page's list of collected-file transfers: one row per (connection, file id) in the
// order they first reported, with the PC, the file and the progress. Agents feed it, so it keeps
// a bounded number of rows; the progress column is drawn by TransferProgressDelegate.

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::monitor {

// Saved and failed rows kept; past it the row that finished first goes.
inline constexpr int MAX_FINISHED_TRANSFER_ROWS = 2000;
// Rows of any state; a new row past it replaces the oldest finished row, else the oldest row
// (a transfer whose end never reached the page).
inline constexpr int MAX_TRANSFER_ROWS = 5000;

class TransferListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { PcColumn, FileColumn, ProgressColumn, ColumnCount };
    enum Role {
        PercentRole = Qt::UserRole + 1, // the bar's value, 0 to 100
        StateRole,                      // "receiving", "saved" or "failed"
    };

    explicit TransferListModel(QObject* parent = nullptr);

    void set_row_limits(int max_finished_rows, int max_rows);

    // One transfer progress record: a new key appends a row, a known key updates its row.
    void update(const Json& record);
    // The row that shows (source, id), or -1.
    int row_of(const QString& source, const QString& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        std::uint64_t serial = 0; // rows are kept in serial order
        QString source;
        QString id;
        QString pc_name;
        QString file_name;
        int percent = 0;
        QString text; // the bar text, its percentage filled in
        QString tooltip;
        QString state;
        std::uint64_t finished = 0; // order of finishing; 0 while receiving
    };

    int index_of_serial(std::uint64_t serial) const;
    void remove_row(int row);
    void make_room_for_one();

    std::vector<Row> rows_;
    QHash<std::pair<QString, QString>, std::uint64_t> serials_;
    std::map<std::uint64_t, std::uint64_t> finished_; // finishing order -> serial, oldest first
    std::uint64_t next_serial_ = 1;
    std::uint64_t next_finished_ = 1;
    int max_finished_rows_ = MAX_FINISHED_TRANSFER_ROWS;
    int max_rows_ = MAX_TRANSFER_ROWS;
};

} // namespace tarnwick::monitor
