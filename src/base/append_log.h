#pragma once
// An append-only history whose copies are cheap. A monitor keeps one sample
// per tick for the whole run and the live display copies every stream's
// history on each poll; copying a day of samples element by element would
// make each poll slow. Instead the history is kept in fixed-size chunks that
// are never moved or changed once an element is written, and a copy (a
// LogView) shares those chunks and remembers how many elements it holds.
//
// Thread safety: AppendLog itself is not locked; its owner appends and takes
// views under its own lock. A view may then be read on any thread without a
// lock: it only reads elements that were written before it was taken, and
// later appends write other elements.

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

namespace pv {

template <class T>
class LogView {
 public:
  static constexpr size_t kChunk = 4096;  // elements per chunk
  using Chunk = std::shared_ptr<T[]>;
  using value_type = T;

  LogView() = default;
  /// A view over a private copy of the given elements (for tests and for
  /// callers that build a history by hand).
  LogView(std::initializer_list<T> items) : LogView(std::vector<T>(items)) {}
  explicit LogView(const std::vector<T>& items) {
    for (const T& item : items) AppendOwned(item);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](size_t i) const { return (*chunks_)[i / kChunk][i % kChunk]; }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator() = default;
    const_iterator(const LogView* v, size_t i) : v_(v), i_(i) {}
    reference operator*() const { return (*v_)[i_]; }
    pointer operator->() const { return &(*v_)[i_]; }
    reference operator[](difference_type n) const { return (*v_)[i_ + n]; }
    const_iterator& operator++() { ++i_; return *this; }
    const_iterator operator++(int) { auto t = *this; ++i_; return t; }
    const_iterator& operator--() { --i_; return *this; }
    const_iterator operator--(int) { auto t = *this; --i_; return t; }
    const_iterator& operator+=(difference_type n) { i_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { i_ -= n; return *this; }
    const_iterator operator+(difference_type n) const { return {v_, i_ + n}; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it + n; }
    const_iterator operator-(difference_type n) const { return {v_, i_ - n}; }
    difference_type operator-(const const_iterator& o) const {
      return static_cast<difference_type>(i_) - static_cast<difference_type>(o.i_);
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    auto operator<=>(const const_iterator& o) const { return i_ <=> o.i_; }

   private:
    const LogView* v_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = const_iterator;

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  /// A plain vector copy of the elements.
  std::vector<T> ToVector() const { return std::vector<T>(begin(), end()); }

 private:
  template <class>
  friend class AppendLog;
  using Chunks = std::vector<Chunk>;

  void AppendOwned(const T& item) {
    if (!chunks_) chunks_ = std::make_shared<Chunks>();
    if (size_ % kChunk == 0) chunks_->push_back(std::make_shared<T[]>(kChunk));
    (*chunks_)[size_ / kChunk][size_ % kChunk] = item;
    size_++;
  }

  // Chunk pointers are copied into each view, so a later append that adds a
  // chunk never touches a view's list.
  std::shared_ptr<Chunks> chunks_;
  size_t size_ = 0;
};

template <class T>
class AppendLog {
 public:
  void push_back(T item) {
    if (size_ % ViewT::kChunk == 0) {
      chunks_.push_back(std::make_shared<T[]>(ViewT::kChunk));
      shared_.reset();
    }
    chunks_[size_ / ViewT::kChunk][size_ % ViewT::kChunk] = std::move(item);
    size_++;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& back() const { return chunks_[(size_ - 1) / ViewT::kChunk][(size_ - 1) % ViewT::kChunk]; }

  /// A copy of the history so far: O(number of chunks), elements shared.
  LogView<T> View() const {
    LogView<T> v;
    if (!shared_) {
      // The chunk list only changes when a chunk is added; views taken in
      // between share one list.
      shared_ = std::make_shared<typename ViewT::Chunks>(chunks_);
    }
    v.chunks_ = shared_;
    v.size_ = size_;
    return v;
  }

 private:
  using ViewT = LogView<T>;
  typename ViewT::Chunks chunks_;
  mutable std::shared_ptr<typename ViewT::Chunks> shared_;
  size_t size_ = 0;
};

}  // namespace pv
