#include "collections/shareable_package.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/database.h"
#include "base/files.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "ground/data_folder.h"
#include "ground/identity.h"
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

// Puts one photo member at `target`, or beside it: a file with the same content already there
// is used as it is; a different one is never replaced, the photo takes the first free name
// `<stem>_2<ext>`, `<stem>_3<ext>`, ... (or one of those that already holds the same content).
// The path used, or nothing when the member could not be written.
std::optional<fs::path> place_photo(base::ZipReader& zip, const base::ZipMember& member,
                                    const fs::path& target, PhotoPlacement& placement) {
    if (!placement.prepare_folder(target)) return std::nullopt;
    const fs::path temporary = base::temporary_sibling(target);
    if (!zip.extract_to_new_file(member, temporary)) return std::nullopt;
    const std::string stem = target.stem().string();
    const std::string extension = target.extension().string();
    fs::path candidate = target;
    std::error_code error;
    for (int n = 2; n < 100000; ++n) {
        if (!fs::exists(fs::symlink_status(candidate, error))) {
            if (base::link_into_place(temporary, candidate)) {
                placement.created(candidate);
                return candidate;
            }
            // Someone took the name in between: try the next one.
        } else if (base::files_have_same_content(candidate, temporary)) {
            fs::remove(temporary, error);
            return candidate;
        }
        candidate = target.parent_path() / (stem + "_" + std::to_string(n) + extension);
    }
    fs::remove(temporary, error);
    return std::nullopt;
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

PackageExport export_shareable_package(const std::string& collection_name) {
    const std::string name = safe_collection_name(collection_name);
    const fs::path file = collection_file(name);
    if (!is_file(file)) return {404, "Collection not found: " + name, {}};

    std::error_code error;
    fs::create_directories(shared_packages_folder(), error);
    base::TemporaryFolder temporary("quorlin-package");
    // The collection may be open in another request: copy one consistent state of it.
    const fs::path database_copy = temporary.path() / kDatabaseMember;
    base::CopyResult copy = base::copy_database_file(file, database_copy);
    if (!copy.ok)
        return {500, "The collection could not be copied into the package: " + copy.error, {}};

    std::vector<base::ZipWriteMember> members;
    members.push_back({kDatabaseMember, database_copy, ""});
    members.push_back({kManifestMember, std::nullopt, manifest_text(name)});
    members.push_back({"README.txt", std::nullopt, kReadme});
    for (const std::string& image : get_image_filenames_for_collection(file)) {
        // A reference that would lead out of photos/ is no photo of this collection.
        auto path = base::resolve_under_root(photos_folder(), image);
        if (path && is_file(*path)) members.push_back({kPhotosPrefix + image, *path, ""});
    }

    const fs::path target = base::unique_file_path(
        shared_packages_folder() / (name + "_shareable_" + base::local_file_stamp() + ".quorlin"));
    base::ZipWriteResult written = base::write_zip_archive(target, members);
    if (!written.ok) return {500, "The package could not be written: " + written.error, {}};
    return {0, "", target};
}

PackageImport import_shareable_package(const std::string& upload_name, std::string_view content,
                                       const base::ZipLimits& limits) {
    const std::string safe_upload = base::safe_upload_name(upload_name);
    const std::string lower = base::to_lower_ascii(safe_upload);
    if (!base::ends_with(lower, ".quorlin") && !base::ends_with(lower, ".zip"))
        return {400, "Please select a .quorlin or .zip shareable collection package.", ""};

    base::TemporaryFolder temporary("quorlin-import");
    const fs::path archive = temporary.path() / "package.zip";
    if (!base::write_file_atomically(archive, content))
        return {500, "The package could not be saved for checking. Nothing was imported.", ""};

    base::ZipReader zip(archive, limits);
    if (zip.problem() == base::ZipProblem::unreadable) return {400, kInvalidPackageMessage, ""};
    if (zip.problem() != base::ZipProblem::none)
        return {400, zip.problem_message() + " Nothing was imported.", ""};
    // A package this program writes never holds a link or a name that climbs out of its folder;
    // one that does was made to write where it should not.
    for (const base::ZipMember& member : zip.members())
        if (!base::member_name_is_safe(member))
            return {400,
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
    if (!database) return {400, "No .lfi collection database found inside this package.", ""};

    const fs::path database_copy = temporary.path() / kDatabaseMember;
    if (!zip.extract_to_new_file(*database, database_copy) || !has_sqlite_header(database_copy))
        return {400, kInvalidPackageMessage, ""};
    try {
        SQLite::Database db = base::open_database(database_copy, false);
        db.exec("PRAGMA journal_mode = DELETE");
    } catch (const std::exception&) {
        return {400, kInvalidPackageMessage, ""};
    }
    if (base::database_problem(database_copy)) return {400, kInvalidPackageMessage, ""};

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
        auto placed = place_photo(zip, member, *target, placement);
        if (!placed)
            return {500,
                    "The photo " + relative +
                        " of this package could not be saved, so nothing was imported.",
                    ""};
        std::string stored = placed->lexically_relative(photos_folder()).generic_string();
        if (stored != relative) renamed[relative] = stored;
    }

    try {
        rename_photo_references(database_copy, renamed);
    } catch (const std::exception&) {
        return {500,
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
        return {500, "The collection could not be saved: " + copy.error + " Nothing was imported.",
                ""};
    placement.keep();
    return {0, "", copy.path.stem().string()};
}

}  // namespace quorlin
