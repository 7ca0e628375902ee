#pragma once
// Where everything lives: the user's data folder and the program's own folder.
//
// Every path is derived from $HOME when asked for, never cached, so a test can point the whole
// program at a temporary home folder.

#include <filesystem>

namespace quorlin {

namespace fs = std::filesystem;

fs::path home_folder();
fs::path data_folder();            // ~/Documents/QuorlinPro
fs::path collector_data_folder();  // ~/Documents/Quorlin, the earlier edition's folder
fs::path collections_folder();
fs::path photos_folder();
fs::path catalog_images_folder();
fs::path catalog_db_file();
fs::path settings_file();
fs::path output_folder();
fs::path db_backups_folder();       // output/db_backups
fs::path schema_upgrades_folder();  // output/db_backups/schema_upgrades
fs::path restore_points_folder();   // output/restore_points
fs::path logs_folder();             // output/logs: the program's log files

// The program's own folder (templates/, static/, service configuration): QUORLIN_APP_DIR when
// set, else the folder of the running executable.
fs::path app_folder();
fs::path templates_folder();
fs::path static_folder();
// Third-party scripts that the build copies beside the program (Chart.js), served as
// /static/vendor/; they are never part of the source tree.
fs::path vendor_folder();

// Seeds the data folder once from the collector folder (see the function) and creates every
// folder that must exist before the first request.
void ensure_pro_data_folder();
void create_data_folders();

}  // namespace quorlin
