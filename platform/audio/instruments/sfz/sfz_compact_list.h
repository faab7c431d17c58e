#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace quorel::audio::sfz {

// A list that costs one pointer while it is empty. A region description holds
// some seventy lists of controller amounts, and nearly all of them stay empty
// in nearly every region; as vectors they were most of its size. Copies are
// deep, as a vector's are. Filled while a file is read, read while voices play.
template <typename T>
class CompactList {
 public:
  CompactList() = default;
  CompactList(std::initializer_list<T> items) {
    if (items.size() > 0) items_ = std::make_unique<std::vector<T>>(items);
  }
  CompactList(const CompactList& other)
      : items_(other.items_ ? std::make_unique<std::vector<T>>(*other.items_) : nullptr) {}
  CompactList(CompactList&&) noexcept = default;
  CompactList& operator=(const CompactList& other) {
    if (this != &other) CompactList(other).items_.swap(items_);
    return *this;
  }
  CompactList& operator=(CompactList&&) noexcept = default;

  bool empty() const { return !items_; }
  std::size_t size() const { return items_ ? items_->size() : 0; }
  const T* begin() const { return items_ ? items_->data() : nullptr; }
  const T* end() const { return items_ ? items_->data() + items_->size() : nullptr; }
  T* begin() { return items_ ? items_->data() : nullptr; }
  T* end() { return items_ ? items_->data() + items_->size() : nullptr; }
  const T& operator[](std::size_t i) const { return (*items_)[i]; }
  T& operator[](std::size_t i) { return (*items_)[i]; }
  T& back() { return items_->back(); }
  const T& back() const { return items_->back(); }

  void push_back(const T& item) {
    if (!items_) items_ = std::make_unique<std::vector<T>>();
    items_->push_back(item);
  }
  void clear() { items_.reset(); }

 private:
  std::unique_ptr<std::vector<T>> items_;  // null while empty, never empty when set
};

}  // namespace quorel::audio::sfz
