#pragma once
// Reading and writing ZIP archives.
//
// An archive comes from outside, so nothing in it is trusted: the number of members and their
// unpacked size are capped before anything is read, a member's name is never used as a path as
// it stands (only through the safe-path rule, and never for links), and a member is only ever
// written into a new file, never over an existing one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct zip zip_t;

namespace base {

namespace fs = std::filesystem;

struct ZipLimits {
    uint64_t max_members = 10'000;
    uint64_t max_unpacked_bytes = 2'000'000'000;  // 2 GB
};

struct ZipMember {
    uint64_t index = 0;
    std::string name;   // as stored in the archive; not a path
    uint64_t size = 0;  // unpacked size the archive declares
    bool is_directory = false;
    bool is_link = false;  // a symbolic link; its content is a link target, never extracted
};

enum class ZipProblem { none, unreadable, too_many_members, too_large };

class ZipReader {
  public:
    // Opens the archive and lists its members; problem() says why that failed.
    explicit ZipReader(const fs::path& archive, ZipLimits limits = {});
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    ZipProblem problem() const { return problem_; }
    // A sentence for the user when problem() is not none.
    std::string problem_message() const;

    const std::vector<ZipMember>& members() const { return members_; }
    const ZipMember* find(std::string_view name) const;

    // Writes the member's content into `target`, which must not exist yet. Refuses links and
    // directories, and stops (removing the partial file) when the content is damaged or larger
    // than the archive declared or than the unpacked budget left.
    bool extract_to_new_file(const ZipMember& member, const fs::path& target);
    // The content of a small member; nothing when it is larger than `max_bytes` or unreadable.
    std::optional<std::string> read_small(const ZipMember& member, size_t max_bytes);

  private:
    zip_t* archive_ = nullptr;
    ZipLimits limits_;
    ZipProblem problem_ = ZipProblem::none;
    std::vector<ZipMember> members_;
    uint64_t unpacked_so_far_ = 0;
};

// True when the member's name is a plain relative path (no absolute path, "..", back-slash or
// NUL) and the member is not a link.
bool member_name_is_safe(const ZipMember& member);

// The one way a member becomes a path: its name resolved under `root` through the safe-path
// rule. Nothing for unsafe names and for links.
std::optional<fs::path> member_path_under(const fs::path& root, const ZipMember& member);

struct ZipWriteMember {
    std::string name;
    std::optional<fs::path> file;  // the content comes from this file when set...
    std::string content;           // ...else from this text
};

struct ZipWriteResult {
    bool ok = false;
    std::string error;
    fs::path path;  // where the archive was saved, when ok
};

// Writes a new deflate-compressed archive at `target` holding the members in the given order.
// The archive is written beside `target` first and only then put in place; an existing file is
// never replaced: when `target` is taken the archive gets the next numbered name.
ZipWriteResult write_zip_archive(const fs::path& target,
                                 const std::vector<ZipWriteMember>& members);

}  // namespace base
