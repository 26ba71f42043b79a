#pragma once

// A map of bounded size that forgets the entry used longest ago.

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace tarnwick::monitor {

template <class Value> class LruCache {
public:
    explicit LruCache(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

    // The entry, now the most recently used; nullptr when absent.
    Value* get(const std::string& key)
    {
        auto it = index_.find(key);
        if (it == index_.end())
            return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->second;
    }

    bool contains(const std::string& key) const { return index_.count(key) != 0; }

    void put(const std::string& key, Value value)
    {
        if (Value* existing = get(key)) {
            *existing = std::move(value);
            return;
        }
        order_.emplace_front(key, std::move(value));
        index_[key] = order_.begin();
        if (order_.size() > capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    std::size_t size() const { return order_.size(); }
    std::size_t capacity() const { return capacity_; }
    void clear()
    {
        index_.clear();
        order_.clear();
    }

private:
    using Entry = std::pair<std::string, Value>;
    std::size_t capacity_;
    std::list<Entry> order_; // most recently used first
    std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

} // namespace tarnwick::monitor
