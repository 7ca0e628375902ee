// What the link page shows: the collection's link health, the bags still to link and the
// preview of candidates, packed compactly for the page's script.

#include "linking/linking.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "base/database.h"
#include "base/text.h"
#include "inventory/duplicates.h"
#include "online_catalogue/online_catalogue.h"
#include "online_catalogue/supabase_client.h"
#include "store/bag_rows.h"
#include "store/collection_figures.h"

namespace quorlin::linking {

using nlohmann::json;

// Counts active bags, meaning those with a non-blank name and positive units_on_hand. Each is
// counted as linked or not by whether its catalog_id is blank, and grouped by duplicate_group_key;
// a group counts as linked when any of its rows is linked. The score is the rounded percentage of
// linked groups, or 100 with no groups: 3 groups with 2 linked give llround(66.67) = 67. last_sync
// is the greatest catalog_last_sync text by string comparison, kept only when not blank.
LinkHealthSummary get_catalog_link_health_summary(SQLite::Database& db) {
    LinkHealthSummary summary;
    std::unordered_map<std::string, bool> groups;  // key -> some row linked
    std::string last_sync;
    read_bag_columns(
        db,
        {"bag_id", "bag_name", "bag_brand", "franchise", "character", "quantity", "catalog_id",
         "catalog_last_sync"},
        [&](SQLite::Statement& rows) {
            Bag bag;
            bag.id = base::column_text(rows, "bag_id");
            bag.name = base::column_text(rows, "bag_name");
            bag.brand = base::column_text(rows, "bag_brand");
            bag.franchise = base::column_text(rows, "franchise");
            bag.character = base::column_text(rows, "character");
            if (base::trim(bag.name).empty() || units_on_hand(rows.getColumn("quantity")) <= 0)
                return;
            const bool linked = !base::trim(base::column_text(rows, "catalog_id")).empty();
            ++summary.active_count;
            ++(linked ? summary.linked_count : summary.unlinked_count);
            // operator[] inserts false for a new key, so the flag becomes the OR over every row of
            // the group.
            bool& group_linked = groups[duplicate_group_key(bag)];
            group_linked = group_linked || linked;
            last_sync = std::max(last_sync, base::column_text(rows, "catalog_last_sync"));
        });
    summary.unique_count = static_cast<long long>(groups.size());
    for (const auto& [key, linked] : groups)
        if (linked) ++summary.unique_linked_count;
    summary.unique_unlinked_count = summary.unique_count - summary.unique_linked_count;
    summary.duplicate_inventory_rows = summary.active_count - summary.unique_count;
    summary.link_score =
        summary.unique_count == 0
            ? 100
            : std::llround(100.0 * static_cast<double>(summary.unique_linked_count) /
                           static_cast<double>(summary.unique_count));
    if (!base::trim(last_sync).empty()) summary.last_sync = last_sync;
    return summary;
}

json to_json(const LinkHealthSummary& s) {
    return {{"active_count", s.active_count},
            {"linked_count", s.linked_count},
            {"unlinked_count", s.unlinked_count},
            {"unique_count", s.unique_count},
            {"unique_linked_count", s.unique_linked_count},
            {"unique_unlinked_count", s.unique_unlinked_count},
            {"duplicate_inventory_rows", s.duplicate_inventory_rows},
            {"link_score", s.link_score},
            {"last_sync", s.last_sync}};
}

// Reads only the bags awaits_catalogue_link accepts, filling the other fields just for those. It
// sorts them by brand, franchise, character, name, then bag id, so the preview's order does not
// depend on the table's order.
std::vector<LocalBag> get_unlinked_local_bags_for_catalog_sync(SQLite::Database& db) {
    std::vector<LocalBag> bags;
    read_bag_columns(
        db,
        {"bag_id", "bag_name", "bag_brand", "franchise", "character", "exclusive", "status",
         "quantity", "sales_location", "notes", "catalog_id"},
        [&](SQLite::Statement& rows) {
            LocalBag bag;
            bag.name = base::column_text(rows, "bag_name");
            bag.catalog_id = base::column_text(rows, "catalog_id");
            if (!awaits_catalogue_link(bag.name, bag.catalog_id, rows.getColumn("quantity")))
                return;
            bag.bag_id = base::column_text(rows, "bag_id");
            bag.brand = base::column_text(rows, "bag_brand");
            bag.franchise = base::column_text(rows, "franchise");
            bag.character = base::column_text(rows, "character");
            bag.exclusive = base::column_text(rows, "exclusive");
            bag.status = base::column_text(rows, "status");
            bag.quantity = base::column_text(rows, "quantity");
            bag.sales_location = base::column_text(rows, "sales_location");
            bag.notes = base::column_text(rows, "notes");
            bags.push_back(std::move(bag));
        });
    std::stable_sort(bags.begin(), bags.end(), [](const LocalBag& a, const LocalBag& b) {
        return std::tie(a.brand, a.franchise, a.character, a.name, a.bag_id) <
               std::tie(b.brand, b.franchise, b.character, b.name, b.bag_id);
    });
    return bags;
}

// The id is trimmed so a blank id can be recognised and dropped by the caller. The image comes
// from get_online_master_image_url rather than from one field.
OnlineRow online_row_from_json(const json& record) {
    OnlineRow row;
    row.id = base::trim(online::record_text(record, "id"));
    row.name = online::record_text(record, "bag_name");
    row.brand = online::record_text(record, "brand");
    row.franchise = online::record_text(record, "franchise");
    row.character_theme = online::record_text(record, "character_theme");
    row.exclusive_to = online::record_text(record, "exclusive_to");
    row.sku = online::record_text(record, "sku");
    row.upc = online::record_text(record, "upc");
    row.image_url = online::get_online_master_image_url(record);
    return row;
}

// Fetches the approved bags_master records ordered by name then id, in pages of page_size clamped
// to 1..1000. An incomplete read throws with the shortfall text instead of returning part of the
// catalogue. limit caps the rows kept; records that are not objects or have a blank id are skipped
// and do not count toward it.
std::vector<OnlineRow> fetch_online_catalog_rows_for_sync(std::optional<long long> limit,
                                                          long long page_size) {
    page_size = std::clamp<long long>(page_size, 1, 1000);
    online::Query query;
    query.table = "bags_master";
    query.select =
        "id,bag_name,brand,franchise,character_theme,exclusive_to,sku,upc,release_year,"
        "estimated_value,image_url,catalog_status";
    query.filters.push_back(online::eq("catalog_status", "approved"));
    query.order = {"bag_name.asc", "id.asc"};
    const online::PagedRows paged = online::get_supabase_client().select_all(query, page_size);
    if (!paged.complete) throw std::runtime_error(paged.read.shortfall());
    std::vector<OnlineRow> rows;
    for (const json& record : paged.rows) {
        if (limit && static_cast<long long>(rows.size()) >= *limit) break;
        if (!record.is_object()) continue;
        OnlineRow row = online_row_from_json(record);
        if (row.id.empty()) continue;
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// A score of 96 or more is "exact" and 90 to 95 is "strong". Lower scores get the caller's label:
// "manual" for alternatives, "possible" for best matches.
std::string match_status_for(int score, const char* below) {
    if (score >= 96) return "exact";
    if (score >= 90) return "strong";
    return below;
}

// local_quantity keeps the typed text, while local_quantity_int holds units_on_hand of it.
json local_fields(const LocalBag& bag, const std::string& key) {
    const long long quantity = units_on_hand(bag.quantity);
    return {{"local_bag_id", bag.bag_id},
            {"local_bag_name", bag.name},
            {"local_brand", bag.brand},
            {"local_franchise", bag.franchise},
            {"local_character", bag.character},
            {"local_status", bag.status},
            {"local_quantity", bag.quantity},
            {"local_quantity_int", quantity},
            {"local_sales_location", bag.sales_location},
            {"local_identity_key", key}};
}

}  // namespace

// Matches each unlinked local bag against the online rows and puts it in candidates when its best
// match reaches minimum_score, otherwise in no_match. Every entry carries its alternatives both as
// JSON and as dumped text. keys and group_count hold each bag's identity key and how many unlinked
// bags share it. proposed collects, for each online id, the keys of the bags already proposed for
// it, in local order.
json build_catalog_link_sync_preview(SQLite::Database& db, const std::vector<OnlineRow>& online,
                                     int minimum_score) {
    const LinkHealthSummary health = get_catalog_link_health_summary(db);
    const std::vector<LocalBag> locals = get_unlinked_local_bags_for_catalog_sync(db);
    const std::vector<BagMatches> matches = match_bags(locals, online);

    std::vector<std::string> keys;
    std::unordered_map<std::string, long long> group_count;
    for (const LocalBag& bag : locals) {
        keys.push_back(catalog_sync_identity_key(bag));
        ++group_count[keys.back()];
    }

    json candidates = json::array();
    json no_match = json::array();
    long long no_match_count = 0;
    std::unordered_map<std::string, std::vector<std::string>> proposed;  // online id -> keys
    long long high = 0, possible = 0, conflicts = 0;
    for (size_t b = 0; b < locals.size(); ++b) {
        const LocalBag& bag = locals[b];
        json alternatives = json::array();
        for (const Alternative& alt : matches[b].alternatives) {
            const OnlineRow& row = online[alt.index];
            alternatives.push_back({{"catalog_id", row.id},
                                    {"online_bag_name", row.name},
                                    {"online_brand", row.brand},
                                    {"online_franchise", row.franchise},
                                    {"online_character", row.character_theme},
                                    {"online_exclusive", row.exclusive_to},
                                    {"online_image_url", row.image_url},
                                    {"score", alt.score},
                                    {"reason", alt.reason},
                                    {"match_status", match_status_for(alt.score, "manual")}});
        }
        json entry = local_fields(bag, keys[b]);
        entry["alternatives_json"] = alternatives.dump();
        entry["alternatives"] = std::move(alternatives);
        // Entries with no best match, or one below minimum_score, are all counted, but only the
        // first 75 are kept.
        if (!matches[b].best || matches[b].best_score.score < minimum_score) {
            ++no_match_count;
            if (no_match.size() < 75) no_match.push_back(std::move(entry));
            continue;
        }
        const OnlineRow& row = online[*matches[b].best];
        const int score = matches[b].best_score.score;
        entry["local_group_count"] = group_count[keys[b]];
        entry["catalog_id"] = row.id;
        entry["online_bag_name"] = row.name;
        entry["online_brand"] = row.brand;
        entry["online_franchise"] = row.franchise;
        entry["online_character"] = row.character_theme;
        entry["online_exclusive"] = row.exclusive_to;  // the page's record table holds it
        entry["online_image_url"] = row.image_url;
        entry["score"] = score;
        entry["reason"] = matches[b].best_score.reason;
        entry["match_status"] = match_status_for(score, "possible");

        // A later bag proposed for the same online id is a repeat. It is a conflict when none of
        // the earlier bags had its identity key. If bags A and B (key k1) and C (key k2) all
        // best-match one record, A is neither, B is a same-group repeat and C is a conflict.
        auto& earlier = proposed[row.id];
        const bool repeat = !earlier.empty();
        const bool same_group = std::find(earlier.begin(), earlier.end(), keys[b]) != earlier.end();
        earlier.push_back(keys[b]);
        const bool conflict = repeat && !same_group;
        entry["duplicate_online_warning"] = repeat;
        entry["duplicate_online_conflict"] = conflict;
        entry["same_local_group_repeat"] = repeat && same_group;
        // Only a first proposal scoring at least 96 is pre-ticked.
        entry["default_checked"] = score >= 96 && !repeat;
        if (conflict) ++conflicts;
        // high and possible can overlap: a same-group repeat scoring 96 is no conflict, so it
        // counts as high, and it is a repeat, so it also counts as possible.
        if (score >= 96 && !conflict) ++high;
        if (score < 96 || repeat) ++possible;
        candidates.push_back(std::move(entry));
    }
    long long shared_groups = 0;
    // Counts identity keys shared by more than one unlinked bag.
    for (const auto& [key, count] : group_count)
        if (count > 1) ++shared_groups;

    return {{"active_collection_count", health.active_count},
            {"linked_count", health.linked_count},
            {"link_score", health.link_score},
            {"local_unlinked_count", static_cast<long long>(locals.size())},
            {"online_count", static_cast<long long>(online.size())},
            {"candidate_count", static_cast<long long>(candidates.size())},
            {"high_confidence_count", high},
            {"possible_count", possible},
            {"no_match_count", no_match_count},
            {"local_group_duplicate_count", shared_groups},
            {"repeated_online_conflict_count", conflicts},
            {"candidates", std::move(candidates)},
            {"no_match", std::move(no_match)}};
}

// Fetches the online catalogue with the defaults of fetch_online_catalog_rows_for_sync, then
// builds the preview. A failed fetch throws before the database is read.
json build_catalog_link_sync_preview(SQLite::Database& db, int minimum_score) {
    return build_catalog_link_sync_preview(db, fetch_online_catalog_rows_for_sync(), minimum_score);
}

namespace {

// Online records by catalogue id, each added once.
class RecordTable {
  public:
    // Gives the position of the record for the row's catalog_id. On first sight it appends [id,
    // name, brand, franchise, character, exclusive, image url], reading name and character from
    // the keys the caller names. A later row with the same id reuses the first record even if its
    // fields differ.
    size_t index_of(const json& row, const char* name, const char* character) {
        const std::string id = row.value("catalog_id", "");
        auto [found, added] = index_.emplace(id, records_.size());
        if (added)
            records_.push_back(json::array(
                {id, row.value(name, ""), row.value("online_brand", ""),
                 row.value("online_franchise", ""), row.value(character, ""),
                 row.value("online_exclusive", ""), row.value("online_image_url", "")}));
        return found->second;
    }
    // Moves the records out, so it is called once, after every row has been indexed.
    json take() { return std::move(records_); }

  private:
    std::unordered_map<std::string, size_t> index_;
    json records_ = json::array();
};

}  // namespace

// Repacks a preview into positional arrays. Each online record and each reason string is stored
// once and referred to by index, so repeated entries are not copied per bag. A candidate row holds
// the local fields, the group count (1 when absent), record index, score, reason index, match
// status, a flag bitmask, and alternatives as [record index, score, reason index]. A no-match row
// holds the local fields, identity key and alternatives. Missing keys read as "", 0 or false.
json link_page_data(const json& preview) {
    RecordTable records;
    std::unordered_map<std::string, size_t> reason_index;
    json reasons = json::array();
    auto reason_of = [&](const json& row) {
        // reason_index maps a reason to its position in reasons. A new reason is appended, so the
        // first reason seen gets index 0.
        auto [found, added] = reason_index.emplace(row.value("reason", ""), reasons.size());
        if (added) reasons.push_back(found->first);
        return found->second;
    };
    auto alternatives_of = [&](const json& entry) {
        json out = json::array();
        for (const json& alt : entry.value("alternatives", json::array()))
            out.push_back(json::array({records.index_of(alt, "online_bag_name", "online_character"),
                                       alt.value("score", 0), reason_of(alt)}));
        return out;
    };
    auto local = [](const json& entry, const char* key) { return entry.value(key, ""); };
    auto flag = [](const json& entry, const char* key, int bit) {
        return entry.value(key, false) ? bit : 0;
    };
    json candidates = json::array();
    for (const json& c : preview.value("candidates", json::array())) {
        // Bit 1 is default_checked, 2 the repeat warning, 4 a conflict and 8 a same-group repeat.
        // A same-group repeat that is not pre-ticked gives 2|8 = 10.
        const int flags = flag(c, "default_checked", 1) | flag(c, "duplicate_online_warning", 2) |
                          flag(c, "duplicate_online_conflict", 4) |
                          flag(c, "same_local_group_repeat", 8);
        candidates.push_back(json::array(
            {local(c, "local_bag_id"), local(c, "local_bag_name"), local(c, "local_brand"),
             local(c, "local_franchise"), local(c, "local_character"), local(c, "local_status"),
             local(c, "local_quantity"), local(c, "local_sales_location"),
             local(c, "local_identity_key"), c.value("local_group_count", 1),
             records.index_of(c, "online_bag_name", "online_character"), c.value("score", 0),
             reason_of(c), local(c, "match_status"), flags, alternatives_of(c)}));
    }
    json no_match = json::array();
    for (const json& entry : preview.value("no_match", json::array()))
        no_match.push_back(
            json::array({local(entry, "local_bag_id"), local(entry, "local_bag_name"),
                         local(entry, "local_brand"), local(entry, "local_franchise"),
                         local(entry, "local_character"), local(entry, "local_identity_key"),
                         alternatives_of(entry)}));
    return {{"records", records.take()},
            {"reasons", std::move(reasons)},
            {"candidates", std::move(candidates)},
            {"no_match", std::move(no_match)}};
}

}  // namespace quorlin::linking
