// Scratch memory for a way's own use. Asking for it never throws: a way
// that cannot have its memory says so and the batch gives way to the next
// one in its chain (choice.h). Large buffers are given whole huge pages where the
// system offers them, which saves both the cost of touching many small
// pages and the misses of the address translation cache on scattered
// reads and writes.
#ifndef TOLVARIN_BUFFER_H
#define TOLVARIN_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#if defined(__linux__)
#include <sys/mman.h>
#endif

constexpr std::size_t huge_page = std::size_t{1} << 21;

// Asks for huge pages on the whole pages of [p, p + bytes), memory not yet
// written, when it is large enough for them to matter; a hint, which the
// system may decline.
inline void advise_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes < 2 * huge_page) return;
  constexpr std::uintptr_t page = 4096;
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
  madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

#ifdef TOLVARIN_SCRATCH_LIMIT
// A build for the fault tests only (make ways): the scratch memory held at
// once is capped at TOLVARIN_SCRATCH_LIMIT bytes, so that each way's
// request for more fails as if the system had refused it.
inline std::size_t& scratch_held() {
  static std::size_t held = 0;
  return held;
}
#endif

// Memory for `bytes` (at least one), in whole huge pages when it is large
// and the system offers them; null when it cannot be had.
inline void* allocate_bytes(std::size_t bytes) {
#ifdef TOLVARIN_SCRATCH_LIMIT
  if (bytes > TOLVARIN_SCRATCH_LIMIT - scratch_held()) return nullptr;
  void* q = std::malloc(bytes == 0 ? 1 : bytes);
  if (q != nullptr) scratch_held() += bytes;
  return q;
#endif
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= 2 * huge_page) {
    void* p = nullptr;
    if (posix_memalign(&p, huge_page, bytes) != 0) return nullptr;
    advise_huge_pages(p, bytes);
    return p;
  }
#endif
  return std::malloc(bytes == 0 ? 1 : bytes);
}

// Frees memory of allocate_bytes(bytes).
struct FreeMemory {
  std::size_t bytes = 0;
  void operator()(void* p) const {
#ifdef TOLVARIN_SCRATCH_LIMIT
    scratch_held() -= bytes;
#endif
    std::free(p);
  }
};

template <typename T>
class Buffer {
 public:
  // Room for n elements, uninitialised (a buffer that has the room already
  // keeps its memory and content); false when it cannot be had, and the
  // buffer is then empty.
  bool allocate(std::size_t n) {
    if (data_ != nullptr && n <= size_) return true;
    data_.reset();
    size_ = 0;
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) return false;
    const std::size_t bytes = n * sizeof(T);
    void* p = allocate_bytes(bytes);
    if (p == nullptr) return false;
    data_ = std::unique_ptr<T, FreeMemory>(static_cast<T*>(p), FreeMemory{bytes});
    size_ = n;
    return true;
  }

  T* get() const { return data_.get(); }
  T& operator[](std::size_t i) const { return data_.get()[i]; }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<T, FreeMemory> data_;
  std::size_t size_ = 0;
};

#endif
