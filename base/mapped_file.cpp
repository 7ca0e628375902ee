/*
 * Opens a file read-only, maps its whole length with mmap and unmaps it in the destructor. A move
 * hands the mapping to the new object and empties the old one, so only one object ever unmaps it.
 */
#include "base/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

MappedFile::MappedFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat facts {};
    // Only regular files are mapped; a failed fstat or a directory leaves ok_ false and an empty
    // view.
    if (::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode)) {
        size_ = static_cast<std::size_t>(facts.st_size);
        // mmap rejects a zero length, so an empty file is ok with no mapping at all.
        if (size_ == 0) {
            ok_ = true;
        } else {
            void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                data_ = mapped;
                // Readers go through the file once, front to back.
                ::madvise(data_, size_, MADV_SEQUENTIAL);
                ok_ = true;
            } else {
                // Keeps view() from describing bytes behind a null pointer.
                size_ = 0;
            }
        }
    }
    ::close(fd);  // the mapping keeps the file's pages reachable
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), size_(other.size_), ok_(other.ok_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.ok_ = false;
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(data_, size_);
}

}  // namespace base
