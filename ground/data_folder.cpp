/*
 * Works out the program's folders from $HOME and from the program's own folder, and prepares the
 * data folder at start-up. ensure_pro_data_folder creates the data folder. It then copies
 * collections, photos and settings from the collector folder, but only while the new collections
 * folder holds no .lfi file. create_data_folders then makes the standing subfolders. Filesystem
 * errors are held in std::error_code and go unreported.
 */
#include "ground/data_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/files.h"

namespace quorlin {

// An unset or empty HOME falls back to the root folder.
fs::path home_folder() {
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::path("/");
}

fs::path data_folder() {
    return home_folder() / "Documents" / "QuorlinPro";
}
fs::path collector_data_folder() {
    return home_folder() / "Documents" / "Quorlin";
}
fs::path collections_folder() {
    return data_folder() / "collections";
}
fs::path photos_folder() {
    return data_folder() / "photos";
}
fs::path catalog_images_folder() {
    return data_folder() / "catalog_images";
}
fs::path catalog_db_file() {
    return data_folder() / "bag_catalog.db";
}
fs::path settings_file() {
    return data_folder() / "settings.json";
}
fs::path output_folder() {
    return data_folder() / "output";
}
fs::path db_backups_folder() {
    return output_folder() / "db_backups";
}
fs::path schema_upgrades_folder() {
    return db_backups_folder() / "schema_upgrades";
}
fs::path restore_points_folder() {
    return output_folder() / "restore_points";
}
fs::path logs_folder() {
    return output_folder() / "logs";
}

fs::path app_folder() {
    // A non-empty QUORLIN_APP_DIR wins. Otherwise the folder of the executable is read through the
    // /proc/self/exe link, and the current working directory is used when that link cannot be
    // read.
    if (const char* dir = std::getenv("QUORLIN_APP_DIR"); dir && *dir) return fs::path(dir);
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : executable.parent_path();
}

fs::path templates_folder() {
    return app_folder() / "templates";
}
fs::path static_folder() {
    return app_folder() / "static";
}
fs::path vendor_folder() {
    return app_folder() / "vendor";
}

namespace {

// Any .lfi entry is enough. A missing or unreadable folder counts as holding none.
bool holds_collection_file(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".lfi") return true;
    return false;
}

void seed_from_collector_folder() {
    const fs::path pro = data_folder();
    const fs::path collector = collector_data_folder();
    std::error_code error;
    // Seeding stops early when the data folder already holds a collection or when there is no
    // collector folder to copy from.
    if (holds_collection_file(pro / "collections") || !fs::is_directory(collector, error)) return;

    for (const char* name : {"collections", "photos"}) {
        // Each item is copied only when it exists in the collector folder and is absent from the
        // data folder, so existing data is never overwritten. A failed copy ends seeding before
        // the marker is written.
        if (fs::exists(collector / name, error) && !fs::exists(pro / name, error)) {
            if (!base::copy_tree_keeping_times(collector / name, pro / name)) return;
        }
    }
    if (fs::exists(collector / "settings.json", error) &&
        !fs::exists(pro / "settings.json", error)) {
        if (!base::copy_tree_keeping_times(collector / "settings.json", pro / "settings.json"))
            return;
    }
    // The marker is written only after every needed copy succeeded, and only if it is not already
    // there.
    const fs::path marker = pro / "PRO_DATA_SEEDED_FROM_COLLECTOR.txt";
    if (!fs::exists(marker, error)) {
        base::write_file_atomically(
            marker,
            "Quorlin Pro created this starter data folder from Documents\\Quorlin.\n"
            "Collector data remains in Documents\\Quorlin. Pro data is now stored separately "
            "here.\n");
    }
}

}  // namespace

void ensure_pro_data_folder() {
    std::error_code error;
    // If the data folder cannot be created, seeding is skipped.
    fs::create_directories(data_folder(), error);
    if (error) return;
    try {
        seed_from_collector_folder();
    } catch (const std::exception&) {
        // Seeding is a convenience for users of the earlier edition; it never stops start-up.
    }
}

void create_data_folders() {
    std::error_code error;
    // A folder that cannot be created is passed over; the others are still attempted.
    for (const fs::path& folder :
         {data_folder(), collections_folder(), photos_folder(), output_folder(),
          output_folder() / "thumbnails", output_folder() / "shared_packages",
          restore_points_folder(), catalog_images_folder()})
        fs::create_directories(folder, error);
}

}  // namespace quorlin
