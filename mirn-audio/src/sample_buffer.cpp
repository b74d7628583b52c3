// SampleBuffer's storage: malloc for small buffers; whole pages of their own for large ones, so
// that growing remaps the pages instead of copying them and no page is touched before use.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "mirn/audio/decoder.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#define MIRN_AUDIO_MAPPED_BUFFERS 1
#endif

namespace mirn::audio {

namespace {

// Buffers from this size on get pages of their own.
constexpr std::size_t kMapBytes = std::size_t{1} << 20;
constexpr std::size_t kFirstCapacity = 4096;  // floats

#if MIRN_AUDIO_MAPPED_BUFFERS
constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t page_round(std::size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

std::size_t huge_round(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// `bytes` (whole huge pages) at an address aligned to a huge page, so that huge pages can back
// all of it and a later move keeps them whole.
void* map_aligned(std::size_t bytes) {
  const std::size_t span = bytes + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    return MAP_FAILED;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) {
    munmap(raw, aligned - start);
  }
  if (start + span > aligned + bytes) {
    munmap(reinterpret_cast<void*>(aligned + bytes), start + span - (aligned + bytes));
  }
  return reinterpret_cast<void*>(aligned);
}

// Asks for transparent huge pages: filling hundreds of MiB page by page costs more than
// decoding them on some systems. A trim at the end gives back what the last one holds unused.
void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  madvise(data, bytes, MADV_HUGEPAGE);
#endif
}
#endif

}  // namespace

SampleBuffer::SampleBuffer(SampleBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

SampleBuffer& SampleBuffer::operator=(const SampleBuffer& other) {
  if (this != &other) {
    assign(other.span());
  }
  return *this;
}

SampleBuffer& SampleBuffer::operator=(SampleBuffer&& other) noexcept {
  if (this != &other) {
    SampleBuffer old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

SampleBuffer::~SampleBuffer() {
  if (data_ == nullptr) {
    return;
  }
#if MIRN_AUDIO_MAPPED_BUFFERS
  if (mapped_) {
    munmap(data_, capacity_ * sizeof(float));
    return;
  }
#endif
  std::free(data_);
}

void SampleBuffer::reallocate(std::size_t capacity) {
  // Leaves room for rounding the size up to whole huge pages.
  if (capacity > (SIZE_MAX >> 1) / sizeof(float)) {
    throw std::bad_alloc();
  }
  const std::size_t bytes = capacity * sizeof(float);
#if MIRN_AUDIO_MAPPED_BUFFERS
  if (bytes >= kMapBytes) {
    // Growth maps whole huge pages; a trim keeps whole small pages.
    const std::size_t old_bytes = mapped_ ? capacity_ * sizeof(float) : 0;
    const bool growing = bytes > old_bytes;
    const std::size_t mapped_bytes = growing ? huge_round(bytes) : page_round(bytes);
    void* p = MAP_FAILED;
    if (mapped_) {
      p = mremap(data_, old_bytes, mapped_bytes, 0);  // in place when the next pages are free
      if (p == MAP_FAILED && growing) {
        // Moved by remapping its pages, never by copying them.
        void* target = map_aligned(mapped_bytes);
        if (target != MAP_FAILED) {
          p = mremap(data_, old_bytes, mapped_bytes, MREMAP_MAYMOVE | MREMAP_FIXED, target);
          if (p == MAP_FAILED) {
            munmap(target, mapped_bytes);
          }
        }
      }
    } else {
      p = map_aligned(mapped_bytes);
      if (p != MAP_FAILED && data_ != nullptr) {
        std::memcpy(p, data_, size_ * sizeof(float));  // at most kMapBytes
        std::free(data_);
      }
    }
    if (p == MAP_FAILED) {
      throw std::bad_alloc();
    }
    advise_huge_pages(p, mapped_bytes);
    data_ = static_cast<float*>(p);
    capacity_ = mapped_bytes / sizeof(float);
    mapped_ = true;
    return;
  }
  if (mapped_) {  // shrinking below the mapping size: back to malloc
    void* p = std::malloc(std::max<std::size_t>(bytes, 1));
    if (p == nullptr) {
      throw std::bad_alloc();
    }
    std::memcpy(p, data_, size_ * sizeof(float));
    munmap(data_, capacity_ * sizeof(float));
    data_ = static_cast<float*>(p);
    capacity_ = capacity;
    mapped_ = false;
    return;
  }
#endif
  void* p = std::realloc(data_, std::max<std::size_t>(bytes, 1));
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  data_ = static_cast<float*>(p);
  capacity_ = capacity;
}

void SampleBuffer::reserve(std::size_t n) {
  if (n > capacity_) {
    reallocate(n);
  }
}

float* SampleBuffer::prepare_append(std::size_t n) {
  if (n > capacity_ - size_ || data_ == nullptr) {
    if (n > SIZE_MAX / sizeof(float) - size_) {
      throw std::bad_alloc();
    }
    reallocate(std::max({size_ + n, capacity_ * 2, kFirstCapacity}));
  }
  return data_ + size_;
}

void SampleBuffer::assign(std::span<const float> values) {
  const std::less<const float*> before;
  if (!values.empty() && !before(values.data(), data_) && before(values.data(), data_ + size_)) {
    // Samples of this buffer itself: already in place, nothing to grow.
    std::memmove(data_, values.data(), values.size() * sizeof(float));
    size_ = values.size();
    return;
  }
  size_ = 0;
  if (!values.empty()) {
    std::memcpy(prepare_append(values.size()), values.data(), values.size() * sizeof(float));
    size_ = values.size();
  }
}

void SampleBuffer::resize(std::size_t n) {
  if (n > size_) {
    std::fill_n(prepare_append(n - size_), n - size_, 0.0f);
  }
  size_ = n;
}

void SampleBuffer::shrink_to_fit() {
  if (size_ == capacity_) {
    return;
  }
  if (size_ == 0) {
    *this = SampleBuffer();
    return;
  }
  reallocate(size_);
}

bool operator==(const SampleBuffer& a, std::span<const float> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace mirn::audio
