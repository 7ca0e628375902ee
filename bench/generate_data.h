// Deterministic test data for every benchmark: bag records of a collection and entries of a
// catalogue, drawn from a fixed vocabulary of franchises, characters, themes and item types.
//
// The same (n, seed) gives the same records on every machine and library: the generator has
// its own random source and never uses the standard distributions, whose output differs
// between implementations. Record i does not depend on n, so a collection of 1,000 bags is the
// first 1,000 bags of the collection of 100,000.
//
// Bags and catalogue entries share their designs: most bags are a catalogue design (design
// numbers below 5,000, the popular ones more often, so collections hold duplicates) under a
// name the way a collector types it (shortened, lower-cased, a typo); the rest are designs no
// catalogue holds. Catalogue entry k is design k, so any catalogue of 5,000 entries or more
// holds every design that bags refer to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench {

inline constexpr std::uint64_t kDefaultSeed = 20240611;

// A row of a collection's `bags` table; the names are the column names and every value is in
// the form the program stores (money as typed text, dates "YYYY-MM-DD", one of the six
// statuses), so inserting one is a loop over the fields.
struct GeneratedBag {
    std::string bag_id;  // "LF-0001", ...
    std::string bag_name;
    std::string bag_brand;  // "" stands for Loungefly
    std::string franchise;
    std::string character;
    std::string exclusive;
    std::string condition;
    std::string purchase_price;   // as typed: "$65.00", "65", " 1,250 ", ""
    std::string estimated_value;  // as typed, per piece
    std::string storage_location;
    std::string notes;
    std::string status;
    int quantity = 1;
    std::string date_added;
    std::string date_sold;  // only for "Sold"
    std::string sale_price;
    std::string sales_location;
    bool is_grail = false;
    std::string catalog_id;  // online record id when linked, else ""
    int design = -1;         // catalogue entry this bag is a copy of, or -1
};

// A row of the catalogue's `catalog_bags` table (without the columns the database fills).
struct GeneratedCatalogueEntry {
    std::string bag_name;
    std::string bag_brand;
    std::string franchise;
    std::string character;
    std::string item_type;
    std::string exclusive;
    std::string sku;
    std::string upc;
    std::string release_year;
    std::string msrp;
    std::string estimated_value;
    std::string rarity_notes;
    std::string aliases;
    // Bare file name in catalog_images/ ("" for about one entry in seven), as the program stores
    // it; write_catalogue_file does not create the files.
    std::string image_filename;
    std::string catalog_status;  // mostly "approved"; some "local_only", a few hidden ones
    int public_visible = 1;      // 0 for "local_only"
    std::string review_flag;     // "", "possible_duplicate" or "needs_image"
};

// The six status texts, for callers that count by status.
const std::vector<std::string>& bag_statuses();

GeneratedBag generate_bag(std::size_t index, std::uint64_t seed = kDefaultSeed);
std::vector<GeneratedBag> generate_bags(std::size_t n, std::uint64_t seed = kDefaultSeed);

GeneratedCatalogueEntry generate_catalogue_entry(std::size_t index,
                                                 std::uint64_t seed = kDefaultSeed);
std::vector<GeneratedCatalogueEntry> generate_catalogue(std::size_t n,
                                                        std::uint64_t seed = kDefaultSeed);

// Writes `entries` into the catalogue file `bag_catalog.db` of the data folder under `home`,
// laid out by the program's own ensure step first. Entries get catalog_id 1, 2, ... in order.
void write_catalogue_file(const std::filesystem::path& home,
                          const std::vector<GeneratedCatalogueEntry>& entries);

// Objects keyed by column name.
nlohmann::ordered_json to_json(const GeneratedBag& bag);
nlohmann::ordered_json to_json(const GeneratedCatalogueEntry& entry);

// Small deterministic random source (SplitMix64), also for benchmarks that shuffle or sample.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // Uniform in [0, n); n > 0.
    std::size_t below(std::size_t n);
    // Uniform in [0, 1).
    double unit();
    bool chance(double p) { return unit() < p; }

  private:
    std::uint64_t state_;
};

}  // namespace bench
