#include "server/core/client_registry.h"

#include <algorithm>
#include <cstdio>

#include "protocol/messages.h"

namespace tarnwick::monitor {

WallTime wall_time(double seconds)
{
    using namespace std::chrono;
    // Rounded, so that a whole microsecond held in a double is not floored to the one before.
    return WallTime(duration_cast<system_clock::duration>(round<microseconds>(duration<double>(seconds))));
}

std::string iso_utc_micro(WallTime t)
{
    using namespace std::chrono;
    const auto micros = floor<microseconds>(t);
    const auto day = floor<days>(micros);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> tod{micros - day};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                  static_cast<int>(tod.seconds().count()));
    std::string out = buf;
    const auto fraction = tod.subseconds().count();
    if (fraction != 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(fraction));
        out += buf;
    }
    out += "+00:00";
    return out;
}

std::string new_connection_id()
{
    const std::string id = protocol::new_id("c");
    return id.substr(2);
}

ClientRecord::ClientRecord(std::string connection_id, platform::TcpSocketPtr socket, std::string host, int port,
                           WallTime connected_at, std::shared_ptr<platform::OutboundQueue> outbound)
    : connection_id_(std::move(connection_id)), socket_(std::move(socket)), outbound_(std::move(outbound)),
      host_(std::move(host)), port_(port), connected_at_(connected_at), last_seen_at_(connected_at)
{
}

bool ClientRecord::send_frame(std::shared_ptr<const std::string> frame) const
{
    return outbound_ && outbound_->push(std::move(frame), platform::QueueWait::never);
}

std::string ClientRecord::send_failure() const
{
    return outbound_ ? outbound_->failure() : std::string();
}

std::string ClientRecord::pc_name() const
{
    std::lock_guard lock(fields_mutex_);
    return pc_name_;
}

std::string ClientRecord::version() const
{
    std::lock_guard lock(fields_mutex_);
    return version_;
}

std::vector<std::string> ClientRecord::capabilities() const
{
    std::lock_guard lock(fields_mutex_);
    return capabilities_;
}

bool ClientRecord::authenticated() const
{
    std::lock_guard lock(fields_mutex_);
    return authenticated_;
}

WallTime ClientRecord::last_seen_at() const
{
    std::lock_guard lock(fields_mutex_);
    return last_seen_at_;
}

void ClientRecord::set_identity(std::string pc_name, std::string version, std::vector<std::string> capabilities,
                                bool authenticated)
{
    std::lock_guard lock(fields_mutex_);
    pc_name_ = std::move(pc_name);
    version_ = std::move(version);
    capabilities_ = std::move(capabilities);
    authenticated_ = authenticated;
}

void ClientRecord::set_last_seen_at(WallTime t)
{
    std::lock_guard lock(fields_mutex_);
    last_seen_at_ = t;
}

Json connection_summary(const ClientRecord& record)
{
    Json caps = Json::array();
    for (const auto& c : record.capabilities())
        caps.push_back(c);
    Json out = Json::object();
    out["connection_id"] = record.connection_id();
    out["address"] = record.address();
    out["pc_name"] = record.pc_name();
    out["version"] = record.version();
    out["capabilities"] = std::move(caps);
    out["authenticated"] = record.authenticated();
    out["connected_at"] = iso_utc_micro(record.connected_at());
    out["last_seen_at"] = iso_utc_micro(record.last_seen_at());
    return out;
}

ClientRegistry::ClientRegistry(std::shared_ptr<const protocol::Clock> clock)
    : clock_(clock ? std::move(clock) : protocol::system_clock())
{
}

void ClientRegistry::add(const ClientRecordPtr& record)
{
    if (!record)
        return;
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(record->connection_id());
    if (it != by_id_.end())
        records_.erase(std::find(records_.begin(), records_.end(), it->second));
    by_id_[record->connection_id()] = record;
    records_.push_back(record);
    const std::string name = record->pc_name();
    if (!name.empty())
        by_name_[name] = record->connection_id();
}

ClientRecordPtr ClientRegistry::remove(const std::string& connection_id)
{
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(connection_id);
    if (it == by_id_.end())
        return nullptr;
    ClientRecordPtr record = it->second;
    by_id_.erase(it);
    records_.erase(std::find(records_.begin(), records_.end(), record));
    auto named = by_name_.find(record->pc_name());
    if (named != by_name_.end() && named->second == connection_id)
        by_name_.erase(named);
    return record;
}

ClientRecordPtr ClientRegistry::identify(const std::string& connection_id, const std::string& pc_name,
                                         const std::string& version, const std::vector<std::string>& capabilities,
                                         bool authenticated)
{
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(connection_id);
    if (it == by_id_.end())
        return nullptr;
    ClientRecordPtr record = it->second;
    auto old = by_name_.find(record->pc_name());
    if (old != by_name_.end() && old->second == connection_id)
        by_name_.erase(old);
    record->set_identity(pc_name, version, capabilities, authenticated);
    record->set_last_seen_at(now());
    if (!pc_name.empty())
        by_name_[pc_name] = connection_id;
    return record;
}

ClientRecordPtr ClientRegistry::touch(const std::string& connection_id)
{
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(connection_id);
    if (it == by_id_.end())
        return nullptr;
    it->second->set_last_seen_at(now());
    return it->second;
}

ClientRecordPtr ClientRegistry::get_by_connection_id(const std::string& connection_id) const
{
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(connection_id);
    return it == by_id_.end() ? nullptr : it->second;
}

ClientRecordPtr ClientRegistry::get_by_pc_name(const std::string& pc_name) const
{
    std::lock_guard lock(mutex_);
    auto named = by_name_.find(pc_name);
    if (named == by_name_.end())
        return nullptr;
    auto it = by_id_.find(named->second);
    return it == by_id_.end() ? nullptr : it->second;
}

std::vector<ClientRecordPtr> ClientRegistry::all() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<ClientRecordPtr> ClientRegistry::identified() const
{
    std::lock_guard lock(mutex_);
    std::vector<ClientRecordPtr> out;
    for (const auto& r : records_)
        if (!r->pc_name().empty())
            out.push_back(r);
    return out;
}

} // namespace tarnwick::monitor
