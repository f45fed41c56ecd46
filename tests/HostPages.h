#pragma once
// Host memory the driver must not be able to write: whole pages mapped for
// the test, the last `lockedPages` of them then made read-only or
// inaccessible, so that a buffer can end in (or lie wholly in) such pages.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace testmem {

class THostPages {
 public:
  THostPages(size_t pages, size_t lockedPages, int protection)
      : size_(pages * PageSize()), locked_(lockedPages * PageSize()) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    if (data_ && locked_ > 0 && mprotect(data_ + size_ - locked_, locked_, protection) != 0) {
      munmap(data_, size_);
      data_ = nullptr;
    }
  }
  ~THostPages() {
    if (data_) munmap(data_, size_);
  }
  THostPages(const THostPages&) = delete;
  THostPages& operator=(const THostPages&) = delete;

  static size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
  char* Data() const { return data_; }
  size_t Size() const { return size_; }
  // The first byte of the locked pages.
  char* Locked() const { return data_ + size_ - locked_; }

 private:
  size_t size_;
  size_t locked_;
  char* data_ = nullptr;
};

}  // namespace testmem
