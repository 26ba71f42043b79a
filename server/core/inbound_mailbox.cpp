#include "server/core/inbound_mailbox.h"

#include <algorithm>

namespace tarnwick::monitor {
namespace {

// What one value costs beyond its text, roughly: the node and the allocator's share.
constexpr std::size_t NODE_BYTES = 32;
constexpr std::size_t ITEM_BYTES = 96;

std::string drop_text(const std::vector<std::pair<std::string, std::size_t>>& drops)
{
    std::string out;
    for (std::size_t i = 0; i < drops.size(); ++i) {
        if (i > 0)
            out += i + 1 == drops.size() ? " and " : ", ";
        out += std::to_string(drops[i].second) + " " + drops[i].first;
    }
    return out;
}

} // namespace

std::size_t approximate_size(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        std::size_t size = NODE_BYTES;
        for (auto it = value.begin(); it != value.end(); ++it)
            size += NODE_BYTES + it.key().size() + approximate_size(it.value());
        return size;
    }
    case Json::value_t::array: {
        std::size_t size = NODE_BYTES;
        for (const auto& v : value)
            size += approximate_size(v);
        return size;
    }
    case Json::value_t::string:
        return NODE_BYTES + value.get_ref<const std::string&>().size();
    case Json::value_t::binary:
        return NODE_BYTES + value.get_binary().size();
    default:
        return NODE_BYTES;
    }
}

InboundMailbox::InboundMailbox(InboundOptions options, std::function<void()> wake)
    : options_(options), wake_(std::move(wake))
{
}

bool InboundMailbox::fits_locked(const Lane& lane, std::size_t bytes) const
{
    return lane.items + 1 <= options_.max_items_per_connection &&
           lane.bytes + bytes <= options_.max_bytes_per_connection && total_bytes_ + bytes <= options_.max_bytes_total;
}

void InboundMailbox::append_locked(Lane& lane, InboundPolicy policy, InboundItem item, std::size_t bytes,
                                   const std::string& key)
{
    queue_.push_back(Entry{std::move(item), &lane, policy, bytes, policy == InboundPolicy::latest ? key : ""});
    ++lane.entries;
    if (policy != InboundPolicy::control) {
        ++lane.items;
        lane.bytes += bytes;
    }
    total_bytes_ += bytes;
    if (policy == InboundPolicy::latest && !key.empty())
        lane.latest[key] = std::prev(queue_.end());
}

void InboundMailbox::remove_locked(std::list<Entry>::iterator it)
{
    Lane& lane = *it->lane;
    --lane.entries;
    if (it->policy != InboundPolicy::control) {
        --lane.items;
        lane.bytes -= it->bytes;
    }
    total_bytes_ -= it->bytes;
    if (!it->key.empty()) {
        auto found = lane.latest.find(it->key);
        if (found != lane.latest.end() && found->second == it)
            lane.latest.erase(found);
    }
    queue_.erase(it);
}

void InboundMailbox::count_drop_locked(Lane& lane, std::string_view kind)
{
    if (lane.drops.empty())
        ++lanes_with_drops_;
    for (auto& [k, n] : lane.drops) {
        if (k == kind) {
            ++n;
            return;
        }
    }
    lane.drops.emplace_back(std::string(kind), 1);
}

InboundItem InboundMailbox::notice_locked(Lane& lane)
{
    --lanes_with_drops_;
    InboundItem item;
    item.signal = NOTICE;
    const std::string name = lane.label.empty() ? lane.connection : lane.label;
    item.text = name + ": " + drop_text(lane.drops) + " dropped: they came faster than the window could take them";
    lane.drops.clear();
    return item;
}

InboundMailbox::Outcome InboundMailbox::put(const std::string& connection, const std::string& label,
                                            InboundPolicy policy, std::string_view kind, InboundItem item,
                                            const std::string& key)
{
    Outcome outcome = Outcome::queued;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        const std::size_t bytes = ITEM_BYTES + approximate_size(item.payload) + item.text.size() + key.size();
        auto [at, created] = lanes_.try_emplace(connection);
        Lane& lane = at->second;
        if (created)
            lane.connection = connection;
        if (!label.empty() && lane.label != label)
            lane.label = label;
        switch (policy) {
        case InboundPolicy::control:
            append_locked(lane, policy, std::move(item), bytes, key);
            break;
        case InboundPolicy::latest:
            if (auto older = key.empty() ? lane.latest.end() : lane.latest.find(key); older != lane.latest.end()) {
                // Appended, not put in its place: what came between the two stays older than it.
                remove_locked(older->second);
                append_locked(lane, policy, std::move(item), bytes, key);
                break;
            }
            [[fallthrough]];
        case InboundPolicy::bounded:
            if (lane.closing || !fits_locked(lane, bytes)) {
                count_drop_locked(lane, kind);
                outcome = Outcome::dropped;
                break;
            }
            append_locked(lane, policy, std::move(item), bytes, key);
            break;
        case InboundPolicy::vital:
            if (!lane.closing && !fits_locked(lane, bytes)) {
                lane.closing = true;
                outcome = Outcome::close_connection;
            }
            append_locked(lane, policy, std::move(item), bytes, key);
            break;
        }
        if (outcome != Outcome::dropped && !scheduled_) {
            scheduled_ = true;
            wake = true;
        }
    }
    if (wake && wake_)
        wake_();
    return outcome;
}

void InboundMailbox::end_connection(const std::string& connection)
{
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(connection);
    if (it == lanes_.end())
        return;
    if (it->second.entries == 0 && it->second.drops.empty())
        lanes_.erase(it);
    else
        it->second.ended = true;
}

std::vector<InboundItem> InboundMailbox::take(bool& more)
{
    std::vector<InboundItem> out;
    std::lock_guard lock(mutex_);
    std::vector<Lane*> touched;
    const std::size_t batch = std::max<std::size_t>(options_.batch, 1);
    while (out.size() < batch && !queue_.empty()) {
        auto it = queue_.begin();
        Lane* lane = it->lane;
        // The burst is over before the connection's notice (a disconnection) reaches the window.
        if (it->policy == InboundPolicy::control && !lane->drops.empty() && lane->items == 0)
            out.push_back(notice_locked(*lane));
        out.push_back(std::move(it->item));
        remove_locked(it);
        if (std::find(touched.begin(), touched.end(), lane) == touched.end())
            touched.push_back(lane);
    }
    // A connection whose burst of drops the window has caught up with gets its one notice.
    for (auto it = lanes_.begin(); lanes_with_drops_ > 0 && it != lanes_.end(); ++it) {
        Lane& lane = it->second;
        if (!lane.drops.empty() && lane.items == 0) {
            out.push_back(notice_locked(lane));
            if (std::find(touched.begin(), touched.end(), &lane) == touched.end())
                touched.push_back(&lane);
        }
    }
    for (Lane* lane : touched) {
        if (lane->ended && lane->entries == 0 && lane->drops.empty()) {
            const std::string connection = lane->connection;
            lanes_.erase(connection);
        }
    }
    more = !queue_.empty();
    if (!more)
        scheduled_ = false;
    return out;
}

std::size_t InboundMailbox::queued_items() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t InboundMailbox::queued_bytes() const
{
    std::lock_guard lock(mutex_);
    return total_bytes_;
}

} // namespace tarnwick::monitor
