// A list kept in descending order of its items' comparison, greatest at the head.
#pragma once

#include <list>
#include <memory>

namespace kv::dbf {

class ZSortable {
public:
    virtual ~ZSortable() = default;
    // True when this item sorts towards the head before `other`, that is, is greater.
    virtual bool IsGreaterThan(const ZSortable& other) const = 0;
};

class ZSortedObList {
public:
    using Items = std::list<std::unique_ptr<ZSortable>>;

    // From the tail towards the head, the new item goes right after the first item greater
    // than it; an item equal to others goes before them.
    void Insert(std::unique_ptr<ZSortable> item)
    {
        for (auto it = items_.end(); it != items_.begin();) {
            --it;
            if ((*it)->IsGreaterThan(*item)) {
                items_.insert(std::next(it), std::move(item));
                return;
            }
        }
        items_.push_front(std::move(item));
    }

    Items& items() { return items_; }
    const Items& items() const { return items_; }

private:
    Items items_;
};

}  // namespace kv::dbf
