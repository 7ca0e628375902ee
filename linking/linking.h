#pragma once
// Linking the collection's bags to the online master catalogue: a bag is linked when its
// catalog_id holds the id of an approved online record. Nothing is linked without the user: the
// preview proposes one conservative candidate per unlinked bag (plus up to ten looser
// alternatives for review), and only the links the user confirms are written.
//
// The text rules here are this feature's own (they keep "disney", turn "&" into " and ") and are
// not shared with the local catalogue's keys, so a change to one never moves the other's matches.

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/collections.h"

namespace quorlin::linking {

// ---- Text rules ----

// Lower-cased, "&" as " and ", the bag-type and maker words removed as whole words, every run of
// other characters than a-z and 0-9 one blank, trimmed.
std::string catalog_sync_normalize(std::string_view text);
// The same without removing words.
std::string catalog_sync_field_normalize(std::string_view text);
// The distinct words of the name normalisation, without stop words and one-letter words, sorted.
std::vector<std::string> catalog_sync_tokens(std::string_view text);

struct NotesIds {
    std::string sku;
    std::string upc;
};
// The first "SKU ..." and "UPC ..." identifiers written in a bag's notes.
NotesIds catalog_sync_parse_notes_ids(std::string_view notes);

// ---- Records ----

struct LocalBag {
    std::string bag_id;
    std::string name;
    std::string brand;
    std::string franchise;
    std::string character;
    std::string exclusive;
    std::string status;
    std::string quantity;  // as stored
    std::string sales_location;
    std::string notes;
    std::string catalog_id;
};

struct OnlineRow {
    std::string id;
    std::string name;
    std::string brand;
    std::string franchise;
    std::string character_theme;
    std::string exclusive_to;
    std::string sku;
    std::string upc;
    std::string image_url;
};

// brand|franchise|character|exclusive|name, each name-normalised: rows with the same key are one
// bag group (duplicates, show or sale rows of the same bag).
std::string catalog_sync_identity_key(const LocalBag& bag);

struct MatchScore {
    int score = 0;
    std::string reason;
};

// The conservative score: identifiers first, then names with brand, franchise and character.
MatchScore score_local_online_catalog_match(const LocalBag& local, const OnlineRow& online);
// A looser score for alternatives the user reviews by hand (never above 89 unless strict).
MatchScore catalog_sync_loose_candidate_score(const LocalBag& local, const OnlineRow& online);

struct Alternative {
    std::size_t index = 0;  // into the online rows
    int score = 0;
    std::string reason;
};
// The best loose matches, high to low, equal scores in online order, at most `limit`.
std::vector<Alternative> build_catalog_sync_alternatives(const LocalBag& local,
                                                         const std::vector<OnlineRow>& online,
                                                         std::size_t limit = 10);

// The best strict match and the alternatives of every local bag against every online row, with
// the same results as scoring each pair (the passes skip pairs that cannot matter).
struct BagMatches {
    std::optional<std::size_t> best;  // index of the first row with the highest strict score
    MatchScore best_score;
    std::vector<Alternative> alternatives;
};
std::vector<BagMatches> match_bags(const std::vector<LocalBag>& locals,
                                   const std::vector<OnlineRow>& online,
                                   std::size_t alternative_limit = 10);

// ---- The collection ----

struct LinkHealthSummary {
    long long active_count = 0;
    long long linked_count = 0;
    long long unlinked_count = 0;
    long long unique_count = 0;
    long long unique_linked_count = 0;
    long long unique_unlinked_count = 0;
    long long duplicate_inventory_rows = 0;
    long long link_score = 100;
    std::string last_sync = "Not yet synced";
};
LinkHealthSummary get_catalog_link_health_summary(SQLite::Database& db);
nlohmann::json to_json(const LinkHealthSummary& summary);

// Bags with a name, no catalogue id and a quantity above 0, by brand, franchise, character, name
// and bag id.
std::vector<LocalBag> get_unlinked_local_bags_for_catalog_sync(SQLite::Database& db);

// Every approved online record, read in pages ordered by name then id. Records without an id
// cannot be linked and are left out. Throws online::ServiceError (and std::runtime_error when the
// service stopped answering before the last page, so a partial catalogue never looks whole).
std::vector<OnlineRow> fetch_online_catalog_rows_for_sync(std::optional<long long> limit = {},
                                                          long long page_size = 1000);
OnlineRow online_row_from_json(const nlohmann::json& record);

// The preview as the link page shows it.
nlohmann::json build_catalog_link_sync_preview(SQLite::Database& db,
                                               const std::vector<OnlineRow>& online,
                                               int minimum_score = 80);
nlohmann::json build_catalog_link_sync_preview(SQLite::Database& db, int minimum_score = 80);

// The candidates and unmatched bags of a preview as the link page's script reads them: only the
// fields the page shows or posts, as arrays, and each online record and reason text once in a
// table the rows point into, so two thousand candidates with ten alternatives each stay small.
//   records:    [id, name, brand, franchise, character, exclusive, image address]
//   candidates: [bag id, name, brand, franchise, character, status, quantity, sales location,
//                identity key, group count, record, score, reason, match status, flags,
//                alternatives]; flags: 1 checked by default, 2 online id repeated, 4 repeated
//                for another bag group, 8 repeated for the same group, 16 quantity 0
//   no_match:   [bag id, name, brand, franchise, character, identity key, alternatives]
//   an alternative: [record, score, reason]
nlohmann::json link_page_data(const nlohmann::json& preview);

// ---- Writing links ----

struct LinkItem {
    std::string local_bag_id;
    std::string catalog_id;
    std::string match_status;
    std::string match_score;   // text as posted
    std::string identity_key;  // as posted; the stored bag's own key is what counts
};

struct LinkResult {
    nlohmann::json linked = nlohmann::json::array();
    nlohmann::json skipped = nlohmann::json::array();
    nlohmann::json errors = nlohmann::json::array();
    nlohmann::json to_json() const;
};

// Checks a user selection (batch conflicts, low confidence, identifiers) and writes the rest.
LinkResult apply_catalog_link_sync_selection(const Collection& collection,
                                             const std::vector<LinkItem>& items);
// Writes a link list into the collection: one transaction, each link in a savepoint of its own
// so a failing link changes nothing and the others go on. When the commit itself fails, every
// link is reported as an error.
LinkResult import_qllinks_into_collection(const Collection& collection,
                                          const std::vector<LinkItem>& links);
// The same through an open connection of a collection whose schema is up to date. Some failures
// make SQLite give up the whole transaction (a full disk, an interrupted write): then, as when
// the commit fails, nothing is written and every link is reported as an error.
LinkResult write_links(SQLite::Database& db, const std::vector<LinkItem>& links);

}  // namespace quorlin::linking
