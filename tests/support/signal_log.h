#pragma once

// Records a worker's signals on the test thread, through queued connections, as (kind, payload).

#include <QObject>
#include <QString>

#include <string>
#include <utility>
#include <vector>

#include "protocol/json.h"

namespace tarnwick::test {

class SignalLog : public QObject {
public:
    // A signal carrying one record.
    template <class Sender, class Signal> void record(Sender* sender, Signal signal, std::string kind)
    {
        connect(
            sender, signal, this, [this, kind](const Json& j) { add(kind, j); }, Qt::QueuedConnection);
    }
    // A signal carrying one text.
    template <class Sender, class Signal> void record_text(Sender* sender, Signal signal, std::string kind)
    {
        connect(
            sender, signal, this, [this, kind](const QString& t) { add(kind, Json(t.toStdString())); },
            Qt::QueuedConnection);
    }

    void add(const std::string& kind, const Json& payload) { entries.emplace_back(kind, payload); }

    std::vector<Json> of(const std::string& kind) const
    {
        std::vector<Json> out;
        for (const auto& [k, j] : entries)
            if (k == kind)
                out.push_back(j);
        return out;
    }
    std::size_t count(const std::string& kind) const { return of(kind).size(); }
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const auto& [k, j] : entries)
            out.push_back(k);
        return out;
    }

    std::vector<std::pair<std::string, Json>> entries;
};

} // namespace tarnwick::test
