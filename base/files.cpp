/*
 * File helpers used across base: reading whole files, writing new files, choosing numbered free
 * names, reducing upload names to plain ASCII, keeping relative paths inside a root, copying trees
 * with their times, comparing contents, and a temporary folder removed on destruction. Writers put
 * content into a temporary_sibling first and give it its final name by rename, link or a
 * no-replace rename only after the content is complete. place_new_file, place_at_free_name and
 * move_without_replacing never replace an existing file. When they fail, several of these
 * functions leave errno set to the cause for the caller's message.
 */
#include "base/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/text.h"
#include "base/utf8.h"

namespace base {

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    // bad() marks a read error part-way through; an empty file still gives an empty string.
    if (in.bad()) return std::nullopt;
    return content.str();
}

FailureKind failure_kind_of_errno(int error_number) {
    switch (error_number) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return FailureKind::disk_full;
        case EROFS:
        case EACCES:
        case EPERM:
            return FailureKind::read_only;
        default:
            return FailureKind::other;
    }
}

fs::path temporary_sibling(const fs::path& path) {
    // The process id and a process-wide counter keep names apart between concurrent writers, and
    // the leading dot hides them from listings: "a/b.db" becomes something like
    // "a/.b.db.tmp-4242-7".
    static std::atomic<unsigned> counter{0};
    return path.parent_path() / ("." + path.filename().string() + ".tmp-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

bool write_all(int fd, std::string_view content) {
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop resumes where it stopped; an
        // interrupted call is retried.
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

bool write_file_atomically(const fs::path& path, std::string_view content) {
    fs::path temporary = temporary_sibling(path);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_all(fd, content);
    // Syncing before the rename puts the content on disk before it takes the name, so a crash
    // leaves either the old file or the new one whole.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    // rename replaces an existing file at path in one step; on failure the temporary is removed
    // and the old file stays.
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return ok;
}

fs::path numbered_path(const fs::path& wanted, int n) {
    // An n of 1 or less gives the wanted name itself, so counting from 1 tries the plain name
    // first; "dir/notes.db" with n 3 gives "dir/notes_3.db".
    if (n <= 1) return wanted;
    return wanted.parent_path() /
           (wanted.stem().string() + "_" + std::to_string(n) + wanted.extension().string());
}

std::string numbered_name(const std::string& name, int n) {
    return n <= 1 ? name : name + "_" + std::to_string(n);
}

Placement place_new_file(const fs::path& temporary, const fs::path& target) {
    // link refuses an existing target, so nothing is replaced; after success the temporary name is
    // removed and the file remains only under target.
    if (::link(temporary.c_str(), target.c_str()) == 0) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return Placement::placed;
    }
    if (errno == EEXIST) return Placement::name_taken;
    // File systems without hard links (some external and network drives): a rename that
    // refuses to replace.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return Placement::placed;
    return errno == EEXIST ? Placement::name_taken : Placement::failed;
}

namespace {
// Far more than any folder of generated files holds; a bound so a broken file system that
// answers "taken" for every name cannot loop forever.
constexpr int kMaxNumberedNames = 100000;
}  // namespace

std::optional<fs::path> place_at_free_name(
    const fs::path& temporary, const fs::path& wanted,
    const std::function<bool(const fs::path&)>& already_there) {
    std::error_code ignored;
    // Tries wanted, then wanted_2, wanted_3 and so on; a failure other than a taken name stops the
    // search at once.
    for (int n = 1; n < kMaxNumberedNames; ++n) {
        const fs::path candidate = numbered_path(wanted, n);
        Placement placed = place_new_file(temporary, candidate);
        if (placed == Placement::placed) return candidate;
        if (placed == Placement::failed) break;
        // A caller's check may accept a taken name as the result; the temporary is then dropped
        // and the existing path returned.
        if (already_there && already_there(candidate)) {
            fs::remove(temporary, ignored);
            return candidate;
        }
    }
    int saved = errno;  // why the last attempt failed, for the caller's message
    fs::remove(temporary, ignored);
    errno = saved;
    return std::nullopt;
}

std::optional<fs::path> write_new_file(const fs::path& wanted, std::string_view content) {
    const fs::path temporary = temporary_sibling(wanted);
    // O_EXCL means an existing file of that name is never opened or truncated.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    bool ok = write_all(fd, content);
    if (ok && ::fsync(fd) != 0) ok = false;
    // errno is saved before close can change it, and a close failure replaces it only when
    // everything before had succeeded.
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        errno = saved;
        return std::nullopt;
    }
    // From here the temporary belongs to place_at_free_name, which either places it or removes it.
    return place_at_free_name(temporary, wanted);
}

bool move_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL or ENOSYS mean this rename is not supported here; any other error, EEXIST included,
    // is final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without that kind of rename: a link refuses an existing name as well.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    // If the old name cannot be removed, the new link is removed again so the file stays only at
    // from, with unlink's errno kept.
    if (::unlink(from.c_str()) != 0) {
        int saved = errno;
        ::unlink(to.c_str());
        errno = saved;
        return false;
    }
    return true;
}

namespace {

// ASCII forms of the Latin letters of U+00C0 to U+017F, as their compatibility decomposition
// without the accents gives them; "-" marks letters that have none and are dropped, "*" the two
// ligatures Ĳ and ĳ.
constexpr std::string_view kLatinLetters =
    "AAAAAA-CEEEEIIII-NOOOOO--UUUUY--aaaaaa-ceeeeiiii-nooooo--uuuuy-y"
    "AaAaAaCcCcCcCcDd--EeEeEeEeEeGgGgGgGgHh--IiIiIiIiI-**JjKk-LlLlLlL"
    "l--NnNnNnn--OoOoOo--RrRrRrSsSsSsSsTtTt--UuUuUuUuUuUuWwYyYZzZzZzs";

// The ASCII text of one decoded character: itself, a Latin letter without its accent, a
// full-width form's plain form, a blank for a no-break space, or nothing.
std::string ascii_form(char32_t c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    if (c == 0xA0) return " ";
    if (c >= 0xC0 && c <= 0x17F) {
        // The table holds one entry per code point from U+00C0 to U+017F, 192 in all, indexed by
        // the offset from U+00C0.
        char letter = kLatinLetters[c - 0xC0];
        if (letter == '*') return c == 0x132 ? "IJ" : "ij";
        return letter == '-' ? "" : std::string(1, letter);
    }
    // Full-width forms U+FF01 to U+FF5E sit 0xFEE0 above ASCII 0x21 to 0x7E, so U+FF21 gives 0x41,
    // "A".
    if (c >= 0xFF01 && c <= 0xFF5E) return std::string(1, static_cast<char>(c - 0xFEE0));
    return "";
}

std::string to_ascii(std::string_view text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const Utf8Char c = decode_utf8(text, at);
        // An invalid sequence adds nothing, and the position still advances by the length the
        // decoder reports.
        if (c.valid) out += ascii_form(c.code_point);  // a stray byte is dropped
        at += c.length;
    }
    return out;
}

bool is_upload_blank(char c) {
    // Tab through CR covers tab, LF, VT, FF and CR; 0x1C to 0x1F are the ASCII separator controls.
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

}  // namespace

std::string safe_upload_name(std::string_view name) {
    std::string ascii = to_ascii(name);
    std::string joined;
    bool pending_separator = false;
    for (char c : ascii) {
        // Slashes and blanks collapse into one "_" between kept text and are dropped at the start,
        // so "my  photo/a.jpg" becomes "my_photo_a.jpg".
        if (c == '/' || c == '\\' || is_upload_blank(c)) {
            pending_separator = true;
            continue;
        }
        if (pending_separator && !joined.empty()) joined += '_';
        pending_separator = false;
        joined += c;
    }
    std::string kept;
    // Joining comes before filtering, so a dropped character leaves no separator behind.
    for (char c : joined) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '.' || c == '-')
            kept += c;
    }
    // Trimming dots and underscores at both ends means the result is never "." or "..", never
    // hidden and never starts with "_": "..x_" gives "x", and "..." gives "".
    size_t begin = kept.find_first_not_of("._");
    if (begin == std::string::npos) return "";
    size_t end = kept.find_last_not_of("._");
    return kept.substr(begin, end - begin + 1);
}

std::optional<fs::path> resolve_under_root(const fs::path& root, std::string_view relative) {
    // Refuses empty text, NUL, backslashes and absolute paths before any segment is looked at.
    if (relative.empty() || relative.find('\0') != std::string_view::npos ||
        relative.find('\\') != std::string_view::npos || relative.front() == '/')
        return std::nullopt;
    fs::path result = root;
    for (const std::string& segment : split(relative, '/')) {
        // Empty and "." segments are skipped, so "a//./b" is root/a/b; any ".." refuses the whole
        // path.
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") return std::nullopt;
        result /= segment;
    }
    // A path that names the root itself, such as "./.", is refused.
    if (result == root) return std::nullopt;

    // A link inside the root may still point outside it: compare the real locations of the
    // deepest existing ancestor.
    std::error_code error;
    // weakly_canonical follows links in the part of the path that exists and normalises the rest.
    fs::path real_root = fs::weakly_canonical(root, error);
    if (error) return std::nullopt;
    fs::path real_result = fs::weakly_canonical(result, error);
    if (error) return std::nullopt;
    auto [root_end, ignored] =
        std::mismatch(real_root.begin(), real_root.end(), real_result.begin(), real_result.end());
    // Components are compared rather than strings, so "/data/rootx" does not count as inside
    // "/data/root".
    if (root_end != real_root.end()) return std::nullopt;
    return result;
}

std::optional<fs::path> file_directly_in(const fs::path& folder, std::string_view name) {
    // The name must be one component; the three-character view puts the NUL into the set of
    // refused characters.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return std::nullopt;
    auto path = resolve_under_root(folder, name);
    std::error_code error;
    // Only a regular file, with links followed, counts as found.
    if (!path || !fs::is_regular_file(*path, error)) return std::nullopt;
    return path;
}

bool copy_modification_time(const fs::path& source, const fs::path& target) {
    std::error_code error;
    auto time = fs::last_write_time(source, error);
    if (error) return false;
    fs::last_write_time(target, time, error);
    return !error;
}

bool copy_tree_keeping_times(const fs::path& source, const fs::path& target) {
    std::error_code error;
    if (fs::is_directory(source, error)) {
        fs::create_directories(target, error);
        if (error) return false;
        // Stops at the first entry that fails to copy or at an error from the listing.
        for (fs::directory_iterator it(source, error), end; !error && it != end;
             it.increment(error))
            if (!copy_tree_keeping_times(it->path(), target / it->path().filename())) return false;
        // A folder's time is set after its contents are copied, because copying into it changes
        // its modification time.
        return !error && copy_modification_time(source, target);
    }
    // copy_options::none fails when target already exists, so nothing is overwritten.
    if (!fs::copy_file(source, target, fs::copy_options::none, error)) return false;
    return copy_modification_time(source, target);
}

}  // namespace base

namespace base {

bool files_have_same_content(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // Files of different sizes are found unequal without reading either one.
    if (!fs::is_regular_file(a, error) || !fs::is_regular_file(b, error)) return false;
    auto size_a = fs::file_size(a, error);
    if (error) return false;
    auto size_b = fs::file_size(b, error);
    if (error || size_a != size_b) return false;
    std::ifstream in_a(a, std::ios::binary);
    std::ifstream in_b(b, std::ios::binary);
    if (!in_a || !in_b) return false;
    std::string buffer_a(64 * 1024, '\0');
    std::string buffer_b(64 * 1024, '\0');
    while (in_a && in_b) {
        in_a.read(buffer_a.data(), static_cast<std::streamsize>(buffer_a.size()));
        in_b.read(buffer_b.data(), static_cast<std::streamsize>(buffer_b.size()));
        // Both streams read the same chunk size, so counts that differ mean one file ended first.
        if (in_a.gcount() != in_b.gcount()) return false;
        if (std::memcmp(buffer_a.data(), buffer_b.data(), static_cast<size_t>(in_a.gcount())) != 0)
            return false;
    }
    // Equal only when both reached their end; a read error stops the loop without setting eof,
    // which gives false.
    return in_a.eof() && in_b.eof();
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    std::error_code error;
    // mkdtemp replaces the XXXXXX with unique characters and creates the folder in place.
    std::string pattern = (fs::temp_directory_path(error) / (prefix + "-XXXXXX")).string();
    if (error || !::mkdtemp(pattern.data()))
        throw std::runtime_error("A temporary folder could not be created.");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // Removes the folder and everything in it, ignoring errors, so destruction never throws.
    fs::remove_all(path_, ignored);
}

}  // namespace base
