#pragma once
// A file's bytes seen through a read-only memory map: the kernel pages them in and out as they
// are read, so a large file (an uploaded package) is never copied whole into the heap.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace base {

class MappedFile {
  public:
    // Maps `path`; ok() is false when it cannot be opened or mapped. An empty file maps to an
    // empty view.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;

    bool ok() const { return ok_; }
    std::string_view view() const { return {static_cast<const char*>(data_), size_}; }

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

}  // namespace base
