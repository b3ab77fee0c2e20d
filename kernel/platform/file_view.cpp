#include "file_view.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace borvane::platform {
namespace {

// The whole pages inside [begin, begin + length): their start and length, 0 when none.
struct PageSpan {
    std::uintptr_t start;
    std::size_t length;
};

PageSpan WholePages(const char* begin, std::size_t length, std::size_t page) {
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t start = (first + page - 1) & ~(std::uintptr_t{page} - 1);
    const std::uintptr_t end = (first + length) & ~(std::uintptr_t{page} - 1);
    return {start, end > start ? static_cast<std::size_t>(end - start) : 0};
}

}  // namespace

#if defined(_WIN32)

bool FileView::Map(int fd, std::size_t size) {
    Unmap();
    if (size == 0) return false;
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE) return false;
    const HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return false;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    // The view holds the mapping open by itself.
    CloseHandle(mapping);
    if (view == nullptr) return false;
    data_ = static_cast<const char*>(view);
    size_ = size;
    return true;
}

void FileView::Unmap() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
    data_ = nullptr;
    size_ = 0;
}

// Windows does not let a mapped file be shortened, so the bytes stay readable; the pages
// come in as they are touched.
bool FileView::Load(std::size_t, std::size_t) {
    return true;
}

void FileView::Release(std::size_t offset, std::size_t length) {
    if (data_ == nullptr || offset >= size_) return;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const PageSpan span =
        WholePages(data_ + offset, std::min(length, size_ - offset), info.dwPageSize);
    // Unlocking pages that were never locked takes them out of the working set: the
    // documented way to trim part of a view.
    if (span.length != 0) VirtualUnlock(reinterpret_cast<void*>(span.start), span.length);
}

#else

namespace {

// Older C libraries lack the name; kernels before 5.14 refuse the advice with EINVAL.
#ifndef MADV_POPULATE_READ
constexpr int MADV_POPULATE_READ = 22;
#endif

std::size_t PageSize() {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

}  // namespace

bool FileView::Map(int fd, std::size_t size) {
    Unmap();
    if (size == 0) return false;
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED) return false;
    ::madvise(view, size, MADV_SEQUENTIAL);
    data_ = static_cast<const char*>(view);
    size_ = size;
    return true;
}

void FileView::Unmap() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

bool FileView::Load(std::size_t offset, std::size_t length) {
    if (data_ == nullptr || offset >= size_) return true;
    const std::size_t page = PageSize();
    const auto first =
        reinterpret_cast<std::uintptr_t>(data_ + offset) & ~(std::uintptr_t{page} - 1);
    const auto end =
        reinterpret_cast<std::uintptr_t>(data_ + offset) + std::min(length, size_ - offset);
    if (::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_READ) == 0)
        return true;
    // EFAULT: a page of the range lies beyond the file's end now. Any other refusal (an
    // older kernel) leaves the pages to come in as they are touched.
    return errno != EFAULT;
}

void FileView::Release(std::size_t offset, std::size_t length) {
    if (data_ == nullptr || offset >= size_) return;
    const PageSpan span = WholePages(data_ + offset, std::min(length, size_ - offset), PageSize());
    // The view is private and never written, so its pages are the file cache's own:
    // dropping them loses nothing.
    if (span.length != 0)
        ::madvise(reinterpret_cast<void*>(span.start), span.length, MADV_DONTNEED);
}

#endif

}  // namespace borvane::platform
