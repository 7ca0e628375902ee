#include "collections/shareable_package.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/database.h"
#include "base/files.h"
#include "base/images.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "ground/data_folder.h"
#include "ground/identity.h"
#include "inventory/photos.h"
#include "store/collections.h"
#include "store/collections_manager.h"
#include "store/schema.h"

namespace quorlin {

namespace {

constexpr const char* kDatabaseMember = "collection.lfi";
constexpr const char* kManifestMember = "manifest.json";
constexpr const char* kPhotosPrefix = "photos/";
constexpr size_t kMaxManifestBytes = 1024 * 1024;

fs::path shared_packages_folder() {
    return output_folder() / "shared_packages";
}

bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool has_sqlite_header(const fs::path& file) {
    static constexpr std::string_view kHeader("SQLite format 3\0", 16);
    std::ifstream in(file, std::ios::binary);
    std::string start(kHeader.size(), '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    return in.gcount() == static_cast<std::streamsize>(kHeader.size()) && start == kHeader;
}

std::string manifest_text(const std::string& collection_name) {
    nlohmann::ordered_json manifest = {
        {"format", "Quorlin Shareable Collection"},
        {"format_version", 1},
        {"app_version", APP_VERSION},
        {"collection_name", collection_name},
        {"created_at", base::local_iso_now()},
        {"database_file", kDatabaseMember},
        {"photos_folder", "photos"},
    };
    return manifest.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
}

constexpr const char* kReadme =
    "This is a Quorlin shareable collection package.\n"
    "Import it from Quorlin using Collections > Import Shareable Collection Package.\n"
    "It contains the collection database and referenced photos.\n";

// Photos written by one import, so a failure can take every one of them back.
class PhotoPlacement {
  public:
    ~PhotoPlacement() {
        if (!kept_) undo();
    }
    void keep() { kept_ = true; }

    // Makes the folder of `target` exist, remembering each folder this import created.
    bool prepare_folder(const fs::path& target) {
        std::vector<fs::path> missing;
        std::error_code error;
        for (fs::path folder = target.parent_path(); !folder.empty() && folder != photos_folder();
             folder = folder.parent_path()) {
            if (fs::exists(folder, error)) break;
            missing.push_back(folder);
        }
        fs::create_directories(target.parent_path(), error);
        folders_.insert(folders_.end(), missing.begin(), missing.end());
        return !error;
    }

    void created(const fs::path& file) { files_.push_back(file); }

  private:
    void undo() {
        std::error_code error;
        for (const fs::path& file : files_) fs::remove(file, error);
        // Deepest first; a folder that holds anything else stays.
        std::sort(folders_.begin(), folders_.end(), [](const fs::path& a, const fs::path& b) {
            return a.string().size() > b.string().size();
        });
        for (const fs::path& folder : folders_)
            if (fs::is_empty(folder, error)) fs::remove(folder, error);
    }

    bool kept_ = false;
    std::vector<fs::path> files_;
    std::vector<fs::path> folders_;
};

enum class PhotoCheck { ok, not_an_image, unreadable };

// A photo member follows the rules of an uploaded photo: a real JPEG, PNG or WebP picture of at
// most kMaxPhotoBytes. The declared size is checked before a byte is unpacked, the content after.
PhotoCheck check_photo(base::ZipReader& zip, const base::ZipMember& member,
                       const fs::path& temporary) {
    if (member.size > kMaxPhotoBytes) return PhotoCheck::not_an_image;
    if (!zip.extract_to_new_file(member, temporary)) return PhotoCheck::unreadable;
    std::error_code error;
    auto size = fs::file_size(temporary, error);
    if (error || size > kMaxPhotoBytes || !base::is_valid_image_file(temporary)) {
        fs::remove(temporary, error);
        return PhotoCheck::not_an_image;
    }
    return PhotoCheck::ok;
}

// Puts one photo member at `target`, or beside it: a file with the same content already there
// is used as it is; a different one is never replaced, the photo takes the first free name
// `<stem>_2<ext>`, `<stem>_3<ext>`, ... (or one of those that already holds the same content).
// The path used, or nothing when the member could not be written.
std::optional<fs::path> place_photo(base::ZipReader& zip, const base::ZipMember& member,
                                    const fs::path& target, PhotoPlacement& placement,
                                    PhotoCheck& check) {
    if (!placement.prepare_folder(target)) return std::nullopt;
    const fs::path temporary = base::temporary_sibling(target);
    check = check_photo(zip, member, temporary);
    if (check != PhotoCheck::ok) return std::nullopt;
    bool reused = false;
    auto placed = base::place_at_free_name(temporary, target, [&](const fs::path& existing) {
        reused = base::files_have_same_content(existing, temporary);
        return reused;
    });
    if (placed && !reused) placement.created(*placed);
    return placed;
}

// Where a photo member goes, relative to photos/. Personal photos keep their place under
// personal/<collection id>/<bag id>/, which their rows name; other images land by their own
// name, made safe, directly in photos/.
std::string photo_destination(const std::string& relative) {
    if (base::starts_with(relative, "personal/")) return relative;
    return base::safe_upload_name(base::split(relative, '/').back());
}

// Points the imported collection's rows at the names its photos were stored under. Each row is
// changed once, by its own old value, so one rename never feeds another.
void rename_photo_references(const fs::path& db_file,
                             const std::map<std::string, std::string>& renamed) {
    if (renamed.empty()) return;
    SQLite::Database db = base::open_database(db_file, false);
    SQLite::Transaction transaction(db);
    struct Reference {
        const char* table;
        const char* column;
    };
    for (const Reference reference :
         {Reference{"bags", "image_filename"}, Reference{"bag_personal_photos", "filename"}}) {
        if (!get_table_columns(db, reference.table).contains(reference.column)) continue;
        std::vector<std::pair<long long, std::string>> changes;
        SQLite::Statement rows(
            db, std::string("SELECT rowid, ") + reference.column + " FROM " + reference.table);
        while (rows.executeStep()) {
            if (rows.getColumn(1).isNull()) continue;
            auto found = renamed.find(rows.getColumn(1).getString());
            if (found != renamed.end())
                changes.emplace_back(rows.getColumn(0).getInt64(), found->second);
        }
        SQLite::Statement update(db, std::string("UPDATE ") + reference.table + " SET " +
                                         reference.column + " = ? WHERE rowid = ?");
        for (const auto& [rowid, name] : changes) {
            update.bind(1, name);
            update.bind(2, static_cast<int64_t>(rowid));
            update.exec();
            update.reset();
        }
    }
    transaction.commit();
}

}  // namespace

PackageExport export_shareable_package(const Collection& collection) {
    const std::string& name = collection.name;
    const fs::path& file = collection.file;
    if (!is_file(file)) return {Failure::not_found, "Collection not found: " + name, {}};

    std::error_code error;
    fs::create_directories(shared_packages_folder(), error);
    base::TemporaryFolder temporary("quorlin-package");
    // The collection may be open in another request: copy one consistent state of it.
    const fs::path database_copy = temporary.path() / kDatabaseMember;
    base::CopyResult copy = base::copy_database_file(file, database_copy);
    if (!copy.ok)
        return {Failure::failed,
                "The collection could not be copied into the package: " +
                    failure_cause(copy.kind, "The temporary folder", copy.error),
                {}};

    std::vector<base::ZipWriteMember> members;
    members.push_back({kDatabaseMember, database_copy, ""});
    members.push_back({kManifestMember, std::nullopt, manifest_text(name)});
    members.push_back({"README.txt", std::nullopt, kReadme});
    for (const std::string& image : get_image_filenames_for_collection(file)) {
        // A reference that would lead out of photos/ is no photo of this collection.
        auto path = base::resolve_under_root(photos_folder(), image);
        if (path && is_file(*path)) members.push_back({kPhotosPrefix + image, *path, ""});
    }

    base::ZipWriteResult written = base::write_zip_archive(
        shared_packages_folder() / (name + "_shareable_" + base::local_file_stamp() + ".quorlin"),
        members);
    if (!written.ok)
        return {Failure::failed, "The package could not be written: " + written.error, {}};
    return {Failure::none, "", written.path};
}

PackageImport import_shareable_package(const std::string& upload_name, std::string_view content,
                                       const base::ZipLimits& limits) {
    const std::string safe_upload = base::safe_upload_name(upload_name);
    const std::string lower = base::to_lower_ascii(safe_upload);
    if (!base::ends_with(lower, ".quorlin") && !base::ends_with(lower, ".zip"))
        return {Failure::refused, "Please select a .quorlin or .zip shareable collection package.",
                ""};

    base::TemporaryFolder temporary("quorlin-import");
    const fs::path archive = temporary.path() / "package.zip";
    if (!base::write_file_atomically(archive, content))
        return {Failure::failed,
                "The package could not be saved for checking. " +
                    failure_cause(base::failure_kind_of_errno(errno), "The temporary folder",
                                  "Nothing was imported."),
                ""};

    base::ZipReader zip(archive, limits);
    if (zip.problem() == base::ZipProblem::unreadable)
        return {Failure::refused, kInvalidPackageMessage, ""};
    if (zip.problem() != base::ZipProblem::none)
        return {Failure::refused, zip.problem_message() + " Nothing was imported.", ""};
    // A package this program writes never holds a link or a name that climbs out of its folder;
    // one that does was made to write where it should not.
    for (const base::ZipMember& member : zip.members())
        if (!base::member_name_is_safe(member))
            return {Failure::refused,
                    "This package holds a file with an unsafe name (" + member.name +
                        "), so it was not imported.",
                    ""};

    const base::ZipMember* database = zip.find(kDatabaseMember);
    if (!database || database->is_directory) {
        database = nullptr;
        for (const base::ZipMember& member : zip.members())
            if (!member.is_directory &&
                base::ends_with(base::to_lower_ascii(member.name), ".lfi")) {
                database = &member;
                break;
            }
    }
    if (!database)
        return {Failure::refused, "No .lfi collection database found inside this package.", ""};

    const fs::path database_copy = temporary.path() / kDatabaseMember;
    if (!zip.extract_to_new_file(*database, database_copy) || !has_sqlite_header(database_copy))
        return {Failure::refused, kInvalidPackageMessage, ""};
    if (auto problem = imported_file_problem(database_copy)) {
        // Views and triggers get their own explanation; anything else is simply no package.
        if (problem->foreign)
            return {Failure::refused, problem->message + " Nothing was imported.", ""};
        return {Failure::refused, kInvalidPackageMessage, ""};
    }

    std::string wanted_name;
    if (const base::ZipMember* manifest_member = zip.find(kManifestMember)) {
        auto text = zip.read_small(*manifest_member, kMaxManifestBytes);
        nlohmann::json manifest =
            text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
        if (manifest.is_object() && manifest.contains("collection_name") &&
            manifest["collection_name"].is_string())
            wanted_name = manifest["collection_name"].get<std::string>();
    }
    if (base::trim(wanted_name).empty()) wanted_name = fs::path(safe_upload).stem().string();

    PhotoPlacement placement;
    std::map<std::string, std::string> renamed;
    for (const base::ZipMember& member : zip.members()) {
        if (member.is_directory || !base::starts_with(member.name, kPhotosPrefix)) continue;
        const std::string relative = member.name.substr(std::string_view(kPhotosPrefix).size());
        const std::string destination = photo_destination(relative);
        if (destination.empty()) continue;
        auto target = base::resolve_under_root(photos_folder(), destination);
        if (!target) continue;
        PhotoCheck check = PhotoCheck::ok;
        auto placed = place_photo(zip, member, *target, placement, check);
        if (check == PhotoCheck::not_an_image)
            return {Failure::refused,
                    "The photo " + relative +
                        " of this package is not a JPEG, PNG or WebP picture "
                        "of at most " +
                        std::to_string(kMaxPhotoBytes / (1024 * 1024)) +
                        " MB, so nothing was imported.",
                    ""};
        if (!placed)
            return {Failure::failed,
                    "The photo " + relative +
                        " of this package could not be saved, so nothing was imported.",
                    ""};
        std::string stored = placed->lexically_relative(photos_folder()).generic_string();
        if (stored != relative) renamed[relative] = stored;
    }

    try {
        rename_photo_references(database_copy, renamed);
    } catch (const std::exception&) {
        return {Failure::failed,
                "The collection's photo references could not be updated, so nothing was "
                "imported.",
                ""};
    }

    std::error_code error;
    fs::create_directories(collections_folder(), error);
    // A collection that appears under that name meanwhile is not replaced either.
    base::CopyResult copy = base::copy_database_file_to_free_name(
        database_copy, collection_file(unique_collection_name(wanted_name)));
    if (!copy.ok)
        return {Failure::failed,
                "The collection could not be saved: " +
                    failure_cause(copy.kind, "The collections folder", copy.error) +
                    " Nothing was imported.",
                ""};
    placement.keep();
    return {Failure::none, "", copy.path.stem().string()};
}

}  // namespace quorlin
