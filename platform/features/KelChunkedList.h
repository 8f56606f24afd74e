// Private to the platform: a list that grows by blocks of 2^Shift elements
// instead of one array. Growth never copies what is stored (a growing array
// holds its old and its new copy at once, and keeps up to half its room
// spare), elements never move once their block is full, and the room past
// the last element is at most one block. The first block grows as an array
// does, so a short list takes only its own size.
//
// Threading: none; one owner.
#ifndef KEL_PLATFORM_FEATURES_KELCHUNKEDLIST_H
#define KEL_PLATFORM_FEATURES_KELCHUNKEDLIST_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

template <class T, unsigned Shift>
class KelChunkedList {
  static_assert(std::is_nothrow_move_constructible_v<T>, "the first block moves its elements as it grows");

 public:
  static constexpr size_t kBlock = size_t{1} << Shift;

  KelChunkedList() = default;
  KelChunkedList(const KelChunkedList&) = delete;
  KelChunkedList& operator=(const KelChunkedList&) = delete;
  KelChunkedList(KelChunkedList&& other) noexcept { Take(other); }
  KelChunkedList& operator=(KelChunkedList&& other) noexcept {
    if (this != &other) {
      clear();
      Take(other);
    }
    return *this;
  }
  ~KelChunkedList() { clear(); }

  size_t size() const { return _size; }
  bool empty() const { return _size == 0; }

  T& operator[](size_t i) { return _blocks[i >> Shift][i & (kBlock - 1)]; }
  const T& operator[](size_t i) const { return _blocks[i >> Shift][i & (kBlock - 1)]; }
  T& back() { return _end[-1]; }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (_end == _limit) Grow();
    T* v = ::new (static_cast<void*>(_end)) T(std::forward<Args>(args)...);
    ++_end;
    ++_size;
    return *v;
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }

  // Keeps the first `n` elements; the blocks past them go. Not for a list
  // with released blocks.
  void Truncate(size_t n) {
    if (n >= _size) return;
    const size_t keep = (n + kBlock - 1) >> Shift;  // blocks that keep an element
    T* lastEnd = _end;
    while (_blocks.size() > keep) {
      std::destroy(_blocks.back(), lastEnd);
      Free(_blocks.back(), Capacity(_blocks.size() - 1));
      _blocks.pop_back();
      lastEnd = _blocks.empty() ? nullptr : _blocks.back() + kBlock;  // full, as every block but the last
    }
    if (keep) std::destroy(_blocks[keep - 1] + (n - ((keep - 1) << Shift)), lastEnd);
    _size = n;
    if (_blocks.empty()) {
      _firstCapacity = 0;
      _end = _limit = nullptr;
    } else {
      _end = _blocks.back() + (n - ((keep - 1) << Shift));
      _limit = _blocks.back() + Capacity(keep - 1);
    }
  }
  // Frees the blocks that hold only elements before `i`, for a list read
  // once from front to back: those elements must not be read again. size()
  // and the places of the others stay as they were.
  void ReleaseBefore(size_t i) {
    if ((i >> Shift) > _released) Release(i >> Shift);
  }
  void clear() {
    for (size_t b = _released; b < _blocks.size(); ++b) {
      const size_t count = b + 1 < _blocks.size() ? kBlock : static_cast<size_t>(_end - _blocks[b]);
      std::destroy_n(_blocks[b], count);
      Free(_blocks[b], Capacity(b));
    }
    _blocks.clear();
    _size = _released = _firstCapacity = 0;
    _end = _limit = nullptr;
  }

 private:
  size_t Capacity(size_t block) const { return block == 0 ? _firstCapacity : kBlock; }
  static T* Allocate(size_t n) { return std::allocator<T>().allocate(n); }
  static void Free(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }

  void Take(KelChunkedList& other) {
    _blocks = std::move(other._blocks);
    _size = other._size;
    _released = other._released;
    _firstCapacity = other._firstCapacity;
    _end = other._end;
    _limit = other._limit;
    other._blocks.clear();
    other._size = other._released = other._firstCapacity = 0;
    other._end = other._limit = nullptr;
  }

  __attribute__((noinline)) void Release(size_t blocks) {
    const size_t upTo = std::min(blocks, _blocks.empty() ? size_t{0} : _blocks.size() - 1);
    for (; _released < upTo; ++_released) {
      std::destroy_n(_blocks[_released], kBlock);
      Free(_blocks[_released], Capacity(_released));
      _blocks[_released] = nullptr;
    }
  }

  // The last block is full: the first block doubles up to a whole block,
  // then a block is added.
  __attribute__((noinline)) void Grow() {
    if (_blocks.size() == 1 && _firstCapacity < kBlock) {
      const size_t capacity = std::min(kBlock, _firstCapacity * 2);
      T* grown = Allocate(capacity);
      T* old = _blocks[0];
      std::uninitialized_move_n(old, _size, grown);
      std::destroy_n(old, _size);
      Free(old, _firstCapacity);
      _blocks[0] = grown;
      _firstCapacity = capacity;
      _end = grown + _size;
      _limit = grown + capacity;
      return;
    }
    _blocks.reserve(_blocks.size() + 1);
    const size_t capacity = _blocks.empty() ? std::min<size_t>(kBlock, 16) : kBlock;
    T* block = Allocate(capacity);
    _blocks.push_back(block);
    if (_blocks.size() == 1) _firstCapacity = capacity;
    _end = block;
    _limit = block + capacity;
  }

  std::vector<T*> _blocks;  // every one but the last full; released ones null
  size_t _size = 0;
  size_t _released = 0;       // blocks before this one were released
  size_t _firstCapacity = 0;  // of the first block
  T* _end = nullptr;          // past the last element
  T* _limit = nullptr;        // past the last block's room
};

#endif
