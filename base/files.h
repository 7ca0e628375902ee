#pragma once
// File helpers: whole-file reads, atomic writes, names that never replace a user's file, and the
// one place where a relative path from outside is resolved under a root folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path);

// Writes all of `content` to an open file descriptor, retrying short and interrupted writes.
bool write_all(int fd, std::string_view content);

// Writes to a temporary file beside `path`, flushes it to disk and renames it into place, so a
// reader sees either the old content or the new, never a torn file. False on any failure (the
// old file is then left as it was).
bool write_file_atomically(const fs::path& path, std::string_view content);

// `path` itself when nothing exists there, else the first free `<stem>_2<ext>`, `<stem>_3<ext>`...
fs::path unique_file_path(const fs::path& path);

// Writes `content` to a new file at `path`, or at the first free `<stem>_2<ext>`,
// `<stem>_3<ext>`... when that name is taken; an existing file is never replaced, even by a
// writer racing for the same name. The path written, or nothing on failure (nothing is left).
std::optional<fs::path> write_new_file(const fs::path& path, std::string_view content);

// An uploaded file's name made safe to use as a file name: reduced to ASCII (accented Latin
// letters lose their accents), path separators and runs of blanks turned into "_", every
// character other than ASCII letters, digits, "_", "." and "-" removed, and dots and underscores
// trimmed from both ends. May be empty.
std::string safe_upload_name(std::string_view name);

// Resolves `relative` (as it came from a URL, a form or an archive) under `root`. Refuses
// absolute paths, "..", NUL, back-slashes, empty segments' tricks and links that lead out of
// `root`. The result need not exist.
std::optional<fs::path> resolve_under_root(const fs::path& root, std::string_view relative);

// A path beside `path` for a temporary copy, unique within this process and machine.
fs::path temporary_sibling(const fs::path& path);

// Puts the finished file `temporary` in place as `target` without ever replacing a file that is
// already there (link, then remove the temporary name). False when `target` exists or the link
// fails; `temporary` is then left for the caller to remove.
bool link_into_place(const fs::path& temporary, const fs::path& target);

// True when both are regular files with the same bytes.
bool files_have_same_content(const fs::path& a, const fs::path& b);

// A new, private folder under the system's temporary folder, removed with everything in it when
// this goes away.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Copies a folder tree (or one file) to a new place, keeping file modification times. False on
// the first failure.
bool copy_tree_keeping_times(const fs::path& source, const fs::path& target);

// Sets the modification time of `target` to that of `source`; false when either fails.
bool copy_modification_time(const fs::path& source, const fs::path& target);

}  // namespace base
