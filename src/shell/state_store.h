// A store of shared objects keyed by type: the first value stored for a type
// stays; later stores of the same type are ignored. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace nalvo::shell {

class StateStore {
 public:
  // Stores value unless one of its type is there; returns whether it stored.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    return items_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The stored value of type T, or null.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mu_);
    auto it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

}  // namespace nalvo::shell
