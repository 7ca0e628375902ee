#pragma once
// File helpers: whole-file reads, atomic writes, names that never replace a user's file, and the
// one place where a relative path from outside is resolved under a root folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace base {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path);

// The kinds of failure a person can do something about, so a page can name the cause in their
// words instead of "something went wrong".
enum class FailureKind { other, disk_full, read_only };
FailureKind failure_kind_of_errno(int error_number);

// Writes all of `content` to an open file descriptor, retrying short and interrupted writes.
bool write_all(int fd, std::string_view content);

// Writes to a temporary file beside `path`, flushes it to disk and renames it into place, so a
// reader sees either the old content or the new, never a torn file. False on any failure (the
// old file is then left as it was).
bool write_file_atomically(const fs::path& path, std::string_view content);

// ---- New files that never replace a file of the user's ----
//
// Every file the program generates goes through these: it is written under a temporary name
// and then given its final name by an operation that refuses an existing name, so neither a
// file already there nor one a racing writer put there a moment ago is ever replaced. When the
// wanted name is taken, the file gets the next name of the one numbering rule.

// The numbering rule: the name itself for n = 1, else `<stem>_<n><ext>` ("Bag.png", "Bag_2.png",
// "Bag_3.png"...). The text form serves names that become file names later (collections).
fs::path numbered_path(const fs::path& wanted, int n);
std::string numbered_name(const std::string& name, int n);

enum class Placement { placed, name_taken, failed };
// Gives the finished file `temporary` the name `target` unless something exists there (a hard
// link, or on file systems without links a rename that refuses to replace). When placed, the
// temporary name is gone; otherwise the caller still owns `temporary`.
Placement place_new_file(const fs::path& temporary, const fs::path& target);

// Places `temporary` at `wanted` or at the first numbered name that is free. `already_there`,
// when given, may accept an existing file under a numbered name instead (an identical copy, say):
// the temporary is then removed and that path returned. On failure nothing is returned and the
// temporary is removed.
std::optional<fs::path> place_at_free_name(
    const fs::path& temporary, const fs::path& wanted,
    const std::function<bool(const fs::path&)>& already_there = {});

// Writes `content` to a new file at `wanted` or its first free numbered name. The path written,
// or nothing on failure (nothing is left).
std::optional<fs::path> write_new_file(const fs::path& wanted, std::string_view content);

// Moves a file to a name that must be free; never replaces what is there. errno says why not.
bool move_without_replacing(const fs::path& from, const fs::path& to);

// An uploaded file's name made safe to use as a file name: reduced to ASCII (accented Latin
// letters lose their accents), path separators and runs of blanks turned into "_", every
// character other than ASCII letters, digits, "_", "." and "-" removed, and dots and underscores
// trimmed from both ends. May be empty.
std::string safe_upload_name(std::string_view name);

// Resolves `relative` (as it came from a URL, a form or an archive) under `root`. Refuses
// absolute paths, "..", NUL, back-slashes, empty segments' tricks and links that lead out of
// `root`. The result need not exist.
std::optional<fs::path> resolve_under_root(const fs::path& root, std::string_view relative);

// The regular file `name` names directly in `folder`, when `name` is a bare file name (no slash
// or back-slash, not "." or "..", no NUL) and no link leads it out of the folder. For names that
// come from stored records, forms or shared files and must not reach any other folder, not even a
// sub-folder.
std::optional<fs::path> file_directly_in(const fs::path& folder, std::string_view name);

// A path beside `path` for a temporary copy, unique within this process and machine.
fs::path temporary_sibling(const fs::path& path);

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
