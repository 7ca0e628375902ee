#pragma once
// Reading the online master catalogue (search, preview, option lists, lookup, the version check)
// and adding one of its records to a collection as a new bag, with its picture. Nothing here
// changes the online catalogue.
//
// Pictures named by online records come from other people: they are fetched only over https (or
// http from the configured service itself), never from this computer or a private network,
// must be a real JPEG, PNG or WebP of at most 25 MB, and are written under names that never
// replace a file.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "online_catalogue/supabase_client.h"
#include "store/collections.h"

namespace quorlin::online {

inline constexpr const char* kLocalCatalogueVersion = "1.0";
inline constexpr long long kDefaultSearchLimit = 200;

// ---- Reading ----

// The search limit from its text: a whole number clamped to 1...1000; anything else is 200.
long long search_limit_from_text(std::string_view text);

// The ilike patterns of search text, one for each distinct word: "%" and "*" dropped, each word
// matched literally anywhere in a value. A letter typed with an accent stands for any one
// character there, so "pokémon" finds "Pokémon", "POKÉMON" and "Pokemon" alike. Empty when no
// word remains.
std::vector<std::string> search_word_patterns(std::string_view query);

// Records by name (brand and franchise exact when given; every word of the text, in any order,
// each in one of the searched columns). Throws ServiceError.
nlohmann::json search_online_bags(const std::string& query, const std::string& brand,
                                  const std::string& franchise,
                                  long long limit = kDefaultSearchLimit);

struct SearchPage {
    nlohmann::json rows = nlohmann::json::array();
    long long total = 0;  // every matching record
    long long page = 1;   // the page shown, from 1
    long long first = 0;  // the position of the first row shown, from 1 (0 when none)
};
// One page of `page_rows` records of the same search, with the number of every match. A page
// past the last one shows the last. Throws ServiceError.
SearchPage search_online_bags_page(const std::string& query, const std::string& brand,
                                   const std::string& franchise, long long page,
                                   long long page_rows = kDefaultSearchLimit);

struct FilterOptions {
    std::vector<std::string> brands;
    std::vector<std::string> franchises;
    std::string error;  // why the lists are empty, when they are
};
// The distinct brands and franchises of every record, read page by page. Never throws.
FilterOptions get_online_catalogue_filter_options();

// The newest records. Throws ServiceError.
nlohmann::json get_online_bags_preview(long long limit = 50);

// One record by its id, or nothing (also for a blank id). Throws ServiceError.
std::optional<nlohmann::json> get_online_bag_by_id(const std::string& online_id);

std::optional<nlohmann::json> get_latest_catalogue_version();

struct CatalogueVersionCheck {
    bool success = false;
    std::string local_version;
    std::string online_version;
    bool update_available = false;
    std::string message;
    nlohmann::json to_json() const;
};
// Never throws: a failure is `success` false with the reason as message.
CatalogueVersionCheck check_catalogue_update(
    const std::string& local_version = kLocalCatalogueVersion);

// ---- Values of a record ----

// A record's value as text: strings as they are, numbers as written, null and absent as "".
std::string record_text(const nlohmann::json& record, const char* key);

// ---- Pictures ----

std::string get_online_master_image_url(const nlohmann::json& record);
// The object path of a public URL of the picture bucket, percent-decoded; "" otherwise.
std::string storage_path_from_public_bag_image_url(const std::string& url);
std::string file_extension_from_url(const std::string& url);
// "online_<bag id>_<bag name>" in file-name form.
std::string online_image_base_name(const std::string& bag_id, const std::string& bag_name);

// The picture's image name in catalog_images/ of a local catalogue entry for this record, or "".
std::string find_cached_catalogue_image_for_online_bag(const nlohmann::json& record);
// Copies a catalogue picture into photos/ for the bag; the new name or "".
std::string copy_cached_catalogue_image_to_inventory_photos(const std::string& image_name,
                                                            const std::string& bag_name,
                                                            const std::string& bag_id);

struct DownloadedImage {
    std::string filename;  // in photos/, "" when none was brought
    std::string error;     // why not, for the log
};
// Brings a record's picture into photos/ (a cached catalogue copy, the service's storage, or its
// public address); the new file's name or "" (the bag is then added without one).
std::string download_online_catalogue_image_to_local(const nlohmann::json& record,
                                                     const std::string& bag_name,
                                                     const std::string& bag_id);

// ---- Adding ----

struct LinkedBag {
    std::string bag_id;
    std::string bag_name;
};
std::optional<LinkedBag> local_collection_has_catalog_id(SQLite::Database& db,
                                                         const std::string& online_id);

struct AddResult {
    bool ok = false;
    std::string bag_id;
    std::string bag_name;
    std::string image_filename;
    std::string message;
    bool duplicate = false;
    std::string existing_bag_id;
    std::string existing_bag_name;
    nlohmann::json to_json() const;
};

// Adds the record to the collection (its ensure step already run) as a new bag. The picture is
// fetched first; then one IMMEDIATE transaction checks again that no bag carries the record's id
// and inserts the bag, so two quick clicks give one bag. The picture is removed when the bag is
// not added.
AddResult add_online_catalogue_bag_to_local_collection(const Collection& collection,
                                                       const std::optional<nlohmann::json>& record);

}  // namespace quorlin::online
