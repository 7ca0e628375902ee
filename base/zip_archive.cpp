/*
 * Reads ZIP archives through libzip within limits on member count and unpacked size, and writes
 * new ones. ZipReader opens and lists the archive in its constructor; a failure there is kept in
 * problem_, leaves members_ empty, and makes every later read refuse. Extraction and reading
 * refuse links and directories and add the bytes they produce to unpacked_so_far_, so the size
 * limit covers the archive as a whole. write_zip_archive builds the archive under a temporary name
 * and moves it into place only once it is complete.
 */
#include "base/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <memory>

#include "base/files.h"

namespace base {

namespace {

// Any fixed folder will do: the check is about the name alone, nothing on disk is touched there.
const fs::path kNameCheckRoot = "/nonexistent/quorlin-archive-name-check";

// For members made on Unix the upper 16 bits of the external attributes hold the file mode; a
// member whose attributes cannot be read is taken as no link.
bool is_unix_link(zip_t* archive, uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

struct ZipFileCloser {
    void operator()(zip_file_t* file) const {
        if (file) zip_fclose(file);
    }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Decimal units, GB only for whole gigabytes: 2000000000 gives "2 GB", 1500000000 gives "1500 MB",
// 999999 gives "999999 bytes".
std::string size_text(uint64_t bytes) {
    if (bytes >= 1'000'000'000 && bytes % 1'000'000'000 == 0)
        return std::to_string(bytes / 1'000'000'000) + " GB";
    if (bytes >= 1'000'000) return std::to_string(bytes / 1'000'000) + " MB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

ZipReader::ZipReader(const fs::path& archive, ZipLimits limits) : limits_(limits) {
    int error = 0;
    archive_ = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive_) {
        problem_ = ZipProblem::unreadable;
        return;
    }
    zip_int64_t count = zip_get_num_entries(archive_, 0);
    if (count < 0) {
        problem_ = ZipProblem::unreadable;
        return;
    }
    // Checked before any member is examined, so an archive with a huge member count costs no
    // per-member work.
    if (static_cast<uint64_t>(count) > limits_.max_members) {
        problem_ = ZipProblem::too_many_members;
        return;
    }
    // Declared sizes come from the archive itself and may be false; they are checked here, and the
    // bytes actually read are checked again during extraction.
    uint64_t declared = 0;
    members_.reserve(static_cast<size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_, static_cast<uint64_t>(i), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE)) {
            problem_ = ZipProblem::unreadable;
            // Clearing the list leaves a rejected archive with no members to find or extract.
            members_.clear();
            return;
        }
        ZipMember member;
        member.index = static_cast<uint64_t>(i);
        member.name = stat.name;
        member.size = stat.size;
        member.is_directory = !member.name.empty() && member.name.back() == '/';
        member.is_link = is_unix_link(archive_, member.index);
        declared += member.size;
        if (member.size > limits_.max_unpacked_bytes || declared > limits_.max_unpacked_bytes) {
            problem_ = ZipProblem::too_large;
            members_.clear();
            return;
        }
        members_.push_back(std::move(member));
    }
}

ZipReader::~ZipReader() {
    if (archive_) zip_discard(archive_);
}

std::string ZipReader::problem_message() const {
    switch (problem_) {
        case ZipProblem::none:
            return "";
        case ZipProblem::unreadable:
            return "The file is not a readable ZIP archive.";
        case ZipProblem::too_many_members:
            return "The archive holds more than " + std::to_string(limits_.max_members) +
                   " files, more than Quorlin accepts in one import.";
        case ZipProblem::too_large:
            return "The archive would unpack to more than " +
                   size_text(limits_.max_unpacked_bytes) +
                   ", more than Quorlin accepts in one import.";
    }
    return "";
}

// Linear search; when names repeat, the first member with that name wins.
const ZipMember* ZipReader::find(std::string_view name) const {
    for (const ZipMember& member : members_)
        if (member.name == name) return &member;
    return nullptr;
}

bool ZipReader::extract_to_new_file(const ZipMember& member, const fs::path& target) {
    if (!archive_ || problem_ != ZipProblem::none || member.is_link || member.is_directory)
        return false;
    ZipFile file(zip_fopen_index(archive_, member.index, 0));
    if (!file) return false;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;

    // Each member may use only what earlier extractions and reads left of the limit, and never
    // more than its own declared size.
    uint64_t budget = limits_.max_unpacked_bytes - unpacked_so_far_;
    uint64_t allowed = std::min(member.size, budget);
    uint64_t written_total = 0;
    bool ok = true;
    std::string buffer(64 * 1024, '\0');
    while (ok) {
        zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            ok = false;  // damaged data or a checksum mismatch
            break;
        }
        if (got == 0) break;
        written_total += static_cast<uint64_t>(got);
        // Reading past the allowed amount stops at once, so data larger than declared never keeps
        // filling the disk.
        if (written_total > allowed) {
            ok = false;  // more than the archive declared: refuse rather than trust it
            break;
        }
        if (!write_all(fd, std::string_view(buffer.data(), static_cast<size_t>(got)))) {
            ok = false;
            break;
        }
    }
    // Fewer bytes than declared fails too, as a truncated member.
    if (ok && written_total != member.size) ok = false;
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    // The target was created by this call with O_EXCL, so removing it on failure never deletes a
    // file that existed before.
    if (!ok) {
        std::error_code ignored;
        fs::remove(target, ignored);
        return false;
    }
    unpacked_so_far_ += written_total;
    return true;
}

std::optional<std::string> ZipReader::read_small(const ZipMember& member, size_t max_bytes) {
    if (!archive_ || problem_ != ZipProblem::none || member.is_link || member.is_directory ||
        member.size > max_bytes)
        return std::nullopt;
    ZipFile file(zip_fopen_index(archive_, member.index, 0));
    if (!file) return std::nullopt;
    // One byte more than declared, so data longer than its declared size fills the extra byte and
    // fails the check below: declared 10, read 11, nothing returned.
    std::string content(static_cast<size_t>(member.size) + 1, '\0');
    uint64_t total = 0;
    while (total < content.size()) {
        zip_int64_t got = zip_fread(file.get(), content.data() + total, content.size() - total);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        total += static_cast<uint64_t>(got);
    }
    if (total != member.size) return std::nullopt;
    content.resize(static_cast<size_t>(total));
    unpacked_so_far_ += total;
    return content;
}

bool member_name_is_safe(const ZipMember& member) {
    // Resolving under a fixed root tests the name alone; a link is refused whatever its name.
    return !member.is_link && resolve_under_root(kNameCheckRoot, member.name).has_value();
}

std::optional<fs::path> member_path_under(const fs::path& root, const ZipMember& member) {
    if (member.is_link) return std::nullopt;
    return resolve_under_root(root, member.name);
}

ZipWriteResult write_zip_archive(const fs::path& target,
                                 const std::vector<ZipWriteMember>& members) {
    std::error_code error;
    const fs::path temporary = temporary_sibling(target);
    int code = 0;
    // ZIP_EXCL makes the open fail when the temporary name already exists instead of reusing that
    // file.
    zip_t* archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!archive) return {false, "The archive could not be created.", {}};

    // Every failure after the archive opened discards it and removes the temporary file, so
    // nothing partial is left behind.
    auto fail = [&](const std::string& message) {
        zip_discard(archive);
        fs::remove(temporary, error);
        return ZipWriteResult{false, message, {}};
    };
    for (const ZipWriteMember& member : members) {
        zip_source_t* source = member.file ? zip_source_file(archive, member.file->c_str(), 0, -1)
                                           : zip_source_buffer(archive, member.content.data(),
                                                               member.content.size(), 0);
        if (!source) return fail("The archive could not take " + member.name + ".");
        zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive did not take the source, so it is freed here.
            zip_source_free(source);
            return fail("The archive could not take " + member.name + ".");
        }
        if (zip_set_file_compression(archive, static_cast<uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
            return fail("The archive could not take " + member.name + ".");
    }
    if (zip_close(archive) != 0) {
        // The error text is read before fail discards the archive.
        std::string message = std::string("The archive could not be written: ") +
                              zip_error_strerror(zip_get_error(archive));
        return fail(message);
    }
    // The finished archive leaves its temporary name through place_at_free_name, and the path it
    // reports is what the caller gets back.
    auto placed = place_at_free_name(temporary, target);
    if (!placed)
        return {false, "The archive could not be saved as " + target.filename().string() + ".", {}};
    return {true, "", *placed};
}

}  // namespace base
