/*
 * Reads both online tables whole with the admin client and turns the rows into the overview's
 * figures. read_whole first asks for an exact count alone, refuses a table above
 * kBulkOnlineRowLimit, then pages through every row and throws when fewer arrived than the total.
 * dashboard_stats_from_rows then makes one pass over the bag rows for counts and gaps, one over
 * the submissions for statuses, and a sort by created_at for the newest rows.
 */
#include "online_catalogue/online_dashboard.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "online_catalogue/admin_tools.h"
#include "online_catalogue/bulk_upload.h"
#include "online_catalogue/online_catalogue.h"

namespace quorlin::online {

using nlohmann::json;

namespace {

constexpr const char* kUnspecified = "Unspecified";

// A blank or whitespace-only field is counted under "Unspecified", so such rows form one bucket
// that also adds one to the unique_* totals.
std::string label_of(const json& row, const char* key) {
    std::string text = base::trim(record_text(row, key));
    return text.empty() ? std::string(kUnspecified) : text;
}

// Whitespace counts as missing: a sku of "  " adds to missing_sku.
bool blank(const json& row, const char* key) {
    return base::trim(record_text(row, key)).empty();
}

// Labels by count, most first, then by label ignoring case; the first `limit`.
json top_labels(const std::map<std::string, long long>& counts, size_t limit) {
    std::vector<std::pair<std::string, long long>> list(counts.begin(), counts.end());
    // Ties in count fall back to the lower-cased label, and labels equal apart from case keep the
    // map's byte order. Example: {"b":3, "A":3, "c":5} comes out c, A, b.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return base::to_lower_ascii(a.first) < base::to_lower_ascii(b.first);
    });
    json out = json::array();
    for (size_t i = 0; i < list.size() && i < limit; ++i)
        out.push_back({{"label", list[i].first}, {"count", list[i].second}});
    return out;
}

json read_whole(const SupabaseClient& client, Query query) {
    Query first = query;
    // The first request asks only for the exact total, with the smallest window, so the limit is
    // checked before any paging starts.
    first.count_exact = true;
    first.range = {0, 0};
    const Rows counted = client.select(first);
    // Without a total from the service the limit check is skipped and the paged read still runs.
    if (counted.total && *counted.total > kBulkOnlineRowLimit)
        throw ServiceError("The online table " + query.table + " holds " +
                           std::to_string(*counted.total) + " records, more than the " +
                           std::to_string(kBulkOnlineRowLimit) + " this overview reads.");
    // The table name is kept here because query is moved into select_all and is still needed for
    // the error message.
    const std::string table = query.table;
    PagedRows all = client.select_all(std::move(query));
    if (!all.complete)
        throw ServiceError("The online table " + table + " could not be read whole (" +
                           std::to_string(all.rows.size()) + " of " + std::to_string(all.total) +
                           " records arrived).");
    return std::move(all.rows);
}

}  // namespace

json dashboard_stats_from_rows(const json& bags, const json& submissions) {
    long long present = 0;
    std::map<std::string, long long> brands, franchises, characters;
    long long missing_sku = 0, missing_upc = 0, missing_franchise = 0, missing_character = 0,
              missing_year = 0, missing_value = 0;
    for (const auto& row : bags) {
        if (!blank(row, "image_url")) ++present;
        ++brands[label_of(row, "brand")];
        ++franchises[label_of(row, "franchise")];
        ++characters[label_of(row, "character_theme")];
        missing_sku += blank(row, "sku");
        missing_upc += blank(row, "upc");
        missing_franchise += blank(row, "franchise");
        missing_character += blank(row, "character_theme");
        missing_year += blank(row, "release_year");
        missing_value += blank(row, "estimated_value");
    }
    const long long total = static_cast<long long>(bags.size());
    json counts = {{"pending", 0}, {"approved", 0}, {"rejected", 0}, {"all", 0}};
    for (const auto& row : submissions) {
        // Statuses are trimmed and lower-cased, and a blank status counts as pending. A status
        // other than the three preset ones gets its own key, as in {"on_hold": 2}.
        std::string status = base::to_lower_ascii(base::trim(record_text(row, "review_status")));
        if (status.empty()) status = "pending";
        counts[status] = counts.value(status, 0LL) + 1;
        counts["all"] = counts["all"].get<long long>() + 1;
    }
    std::vector<const json*> recent;
    for (const auto& row : bags) recent.push_back(&row);
    // created_at is compared as text, so newest comes first only while the timestamps sort
    // correctly as strings. Ties keep the read order, which is created_at desc, then id asc.
    std::stable_sort(recent.begin(), recent.end(), [](const json* a, const json* b) {
        return record_text(*a, "created_at") > record_text(*b, "created_at");
    });
    json recent_rows = json::array();
    for (size_t i = 0; i < recent.size() && i < 15; ++i) recent_rows.push_back(*recent[i]);
    return {{"total_bags", total},
            {"images_present", present},
            {"images_missing", total - present},
            {"unique_brands", brands.size()},
            {"unique_franchises", franchises.size()},
            {"unique_characters", characters.size()},
            {"missing_sku", missing_sku},
            {"missing_upc", missing_upc},
            {"missing_franchise", missing_franchise},
            {"missing_character", missing_character},
            {"missing_year", missing_year},
            {"missing_estimated_value", missing_value},
            {"brands", top_labels(brands, 15)},
            {"franchises", top_labels(franchises, 20)},
            {"characters", top_labels(characters, 20)},
            {"submission_counts", counts},
            {"recent_rows", recent_rows}};
}

json online_catalogue_dashboard_stats() {
    const SupabaseClient client = get_supabase_admin_client();
    Query bags;
    bags.table = "bags_master";
    bags.select =
        "id,brand,bag_name,franchise,character_theme,sku,upc,release_year,estimated_value,"
        "image_url,created_at";
    // A fixed order, with id breaking ties, gives each page of select_all a repeatable place in
    // the table.
    bags.order = {"created_at.desc", "id.asc"};
    Query submissions;
    submissions.table = "bag_submissions";
    submissions.select = "id,review_status,created_at";
    submissions.order = {"created_at.desc", "id.asc"};
    return dashboard_stats_from_rows(read_whole(client, bags), read_whole(client, submissions));
}

}  // namespace quorlin::online
