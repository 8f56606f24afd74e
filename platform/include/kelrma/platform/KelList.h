// 1-based lists of the platform.
//
// KelList<T> holds its elements by value; for handle elements
// (KelListValKelBaseUnknown_var) each element holds one reference. An index out
// of 1..Size() throws KelIndexError (never undefined behaviour). The typedefs
// of the lists used at interfaces are in KelLists.h.
//
// A list owns its elements; a list handed out by pointer belongs to the
// caller, who deletes it. Not thread-safe.
#ifndef KEL_PLATFORM_KELLIST_H
#define KEL_PLATFORM_KELLIST_H

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// What a bad index throws; what() reads "list index <i> out of range 1..<n>",
// or "list index <i> out of range: the list is empty".
class KelIndexError : public std::out_of_range {
 public:
  KelIndexError(int index, int size)
      : std::out_of_range("list index " + std::to_string(index) + " out of range" +
                          (size > 0 ? " 1.." + std::to_string(size) : std::string(": the list is empty"))) {}
};

template <class T>
class KelList {
 public:
  KelList() = default;

  int Size() const { return static_cast<int>(_items.size()); }
  bool IsEmpty() const { return _items.empty(); }
  // Adds `value` at the end (position Size()).
  void Append(const T& value) { _items.push_back(value); }
  void Append(T&& value) { _items.push_back(std::move(value)); }
  // Makes room for `n` elements (a negative count is none).
  void Reserve(int n) { _items.reserve(n > 0 ? static_cast<size_t>(n) : 0); }

  // The element at 1-based `index`; throws KelIndexError when out of range.
  T& operator[](int index) {
    Check(index);
    return _items[static_cast<size_t>(index - 1)];
  }
  const T& operator[](int index) const {
    Check(index);
    return _items[static_cast<size_t>(index - 1)];
  }

  // Removes the element at 1-based `index`; throws KelIndexError when out of range.
  void RemovePosition(int index) {
    Check(index);
    _items.erase(_items.begin() + (index - 1));
  }
  void RemoveAll() { _items.clear(); }
  // 1-based position of the first element equal to `value`, 0 when absent.
  int Locate(const T& value) const {
    for (size_t i = 0; i < _items.size(); ++i)
      if (_items[i] == value) return static_cast<int>(i + 1);
    return 0;
  }

  typename std::vector<T>::iterator begin() { return _items.begin(); }
  typename std::vector<T>::iterator end() { return _items.end(); }
  typename std::vector<T>::const_iterator begin() const { return _items.begin(); }
  typename std::vector<T>::const_iterator end() const { return _items.end(); }

 private:
  void Check(int index) const {
    if (index < 1 || index > Size()) throw KelIndexError(index, Size());
  }
  std::vector<T> _items;
};

#endif
