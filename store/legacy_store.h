#pragma once
// The store of the earlier single-collection edition. Only its folder creation has an effect
// inside this program: the collector data folder and its collections/ folder always exist after
// start-up, so seeding can read them.

#include <filesystem>

namespace quorlin::legacy_store {

std::filesystem::path
collector_collection_file();  // ~/Documents/Quorlin/collections/default_collection.lfi
void load();                  // creates the two folders
void init_database();         // the earliest `bags` layout in that file

}  // namespace quorlin::legacy_store
