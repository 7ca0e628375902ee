/*
 * Reads and summarises the local catalogue database: a single entry by id, every visible entry, a
 * filtered search assembled as SQL, and a one-pass overview of statistics, option lists, browse
 * groups and cleanup ids. Two rules are kept twice and must change together: the hidden statuses
 * (kNotHidden in SQL, is_hidden_status in C++) and what counts as blank (kBlanks, used both by
 * trim_view and by SQLite's trim()). Keeping them in step means a group counted by the overview is
 * the same set a search filter lists. Each function works on a connection the caller passes in and
 * keeps nothing between calls. get_catalog_cleanup_rows only reads the ids an earlier
 * get_catalog_overview picked.
 */
#include "catalogue/catalogue.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/database.h"
#include "base/text.h"
#include "ground/data_folder.h"

namespace quorlin {

namespace {

// The blanks base::trim removes, for SQLite's trim(), so a filter in SQL and a group counted
// here agree on what a blank value is.
const std::string kBlanks = " \t\n\r\f\v";

// The same four statuses as kHiddenCatalogStatuses, written out for SQL. The explicit IS NULL test
// is needed because NOT IN on a NULL status yields NULL, which WHERE treats as false and would
// drop entries that have no status.
constexpr const char* kNotHidden =
    "(catalog_status IS NULL OR catalog_status NOT IN "
    "('rejected', 'duplicate', 'merged', 'deleted'))";

// Exact, case-sensitive match against the four hidden statuses; an empty status is never hidden,
// matching kNotHidden.
bool is_hidden_status(std::string_view status) {
    for (const char* hidden : kHiddenCatalogStatuses)
        if (status == hidden) return true;
    return false;
}

// Fills every field by column name, so the column order of the SELECT does not matter.
CatalogEntry read_entry(SQLite::Statement& row) {
    CatalogEntry e;
    e.catalog_id = base::column_int(row, "catalog_id");
    std::pair<std::string*, const char*> texts[] = {
        {&e.bag_name, "bag_name"},
        {&e.bag_brand, "bag_brand"},
        {&e.franchise, "franchise"},
        {&e.character, "character"},
        {&e.item_type, "item_type"},
        {&e.exclusive, "exclusive"},
        {&e.sku, "sku"},
        {&e.upc, "upc"},
        {&e.release_year, "release_year"},
        {&e.msrp, "msrp"},
        {&e.estimated_value, "estimated_value"},
        {&e.rarity_notes, "rarity_notes"},
        {&e.source_url, "source_url"},
        {&e.image_filename, "image_filename"},
        {&e.catalog_status, "catalog_status"},
        {&e.created_at, "created_at"},
        {&e.updated_at, "updated_at"},
        {&e.aliases, "aliases"},
        {&e.variant_notes, "variant_notes"},
        {&e.review_flag, "review_flag"},
        {&e.merged_from, "merged_from"},
        {&e.source_inventory_id, "source_inventory_id"},
    };
    for (auto& [field, name] : texts) *field = base::column_text(row, name);
    e.public_visible = base::column_int(row, "public_visible", 0);
    return e;
}

// Returns a view into the caller's text without copying; an empty or all-blank input gives an
// empty view. For example, "  Disney \n" starts at 2, its last non-blank is at 7, so the length is
// 7 - 2 + 1 = 6, giving "Disney".
std::string_view trim_view(std::string_view text) {
    const size_t begin = text.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// Looks up with the view first and builds a std::string only for a value not yet present; this
// relies on the transparent std::less<> comparator of the sets used here.
template <typename Set>
void add_distinct(Set& set, std::string_view value) {
    if (set.find(value) == set.end()) set.emplace(value);
}

// The first sighting copies the key with a count of 1; later sightings only increment, with no
// allocation.
template <typename Map>
void add_count(Map& map, std::string_view key) {
    auto it = map.find(key);
    if (it == map.end())
        map.emplace(std::string(key), 1);
    else
        ++it->second;
}

// Counts by label, ordered by count (most first), then label; the first `limit`.
std::vector<CatalogCount> top_counts(const std::map<std::string, long long, std::less<>>& counts,
                                     size_t limit) {
    std::vector<CatalogCount> list;
    list.reserve(counts.size());
    for (const auto& [label, count] : counts) list.push_back({label, count});
    // Ties on count fall back to ascending label. For example, {A:3, B:5, C:3} becomes B 5, A 3, C
    // 3.
    std::sort(list.begin(), list.end(), [](const CatalogCount& a, const CatalogCount& b) {
        return a.count != b.count ? a.count > b.count : a.label < b.label;
    });
    if (list.size() > limit) list.resize(limit);
    return list;
}

}  // namespace

// Opens a fresh connection on every call; the caller owns it and its lifetime.
SQLite::Database get_catalog_connection() {
    return base::open_database(catalog_db_file());
}

std::optional<CatalogEntry> get_catalog_bag(SQLite::Database& db, long long catalog_id) {
    SQLite::Statement row(db, "SELECT * FROM catalog_bags WHERE catalog_id = ?");
    row.bind(1, static_cast<int64_t>(catalog_id));
    // Steps once, so only the first matching row is read; no match gives nullopt.
    if (!row.executeStep()) return std::nullopt;
    return read_entry(row);
}

std::vector<CatalogEntry> visible_catalog_entries(SQLite::Database& db) {
    SQLite::Statement rows(
        db, std::string("SELECT * FROM catalog_bags WHERE ") + kNotHidden + " ORDER BY catalog_id");
    std::vector<CatalogEntry> entries;
    while (rows.executeStep()) entries.push_back(read_entry(rows));
    return entries;
}

std::vector<CatalogEntry> search_catalog(SQLite::Database& db, const CatalogQuery& query) {
    // The user's text is looked for as it is: "%", "_" and "\\" are escaped, so they match
    // themselves. LIKE ignores ASCII case, as lower() would, without a copy of every value.
    std::string sql = std::string("SELECT * FROM catalog_bags WHERE ") + kNotHidden;
    // An empty q adds no text condition, so only the filters below narrow the result.
    if (!query.q.empty()) {
        sql += " AND (";
        const char* columns[] = {"bag_name", "franchise", "character", "exclusive",
                                 "sku",      "item_type", "aliases"};
        for (size_t i = 0; i < std::size(columns); ++i) {
            if (i) sql += " OR ";
            // All seven columns share the one :q parameter, so the pattern is bound once.
            sql += std::string(columns[i]) + " LIKE :q ESCAPE '\\'";
        }
        sql += ")";
    }
    // A filter compares trimmed values, as the browse groups count them; a value with outer
    // blanks is listed under the group it is counted in.
    auto filter = [&](const std::string& value, const char* column, const char* parameter,
                      const char* blank_value) {
        // COALESCE turns NULL into "", so a NULL column and a blank one both compare equal to ''
        // after trimming.
        const std::string trimmed = std::string("trim(COALESCE(") + column + ", ''), :blanks)";
        // An empty filter adds no condition at all.
        if (value.empty()) return;
        // The blank sentinel lists entries whose trimmed column is empty. The character filter
        // passes "" as its sentinel, but an empty value has already returned above, so character
        // has no blank-only filter.
        if (value == blank_value)
            sql += " AND " + trimmed + " = ''";
        else
            sql += " AND " + trimmed + " = trim(" + parameter + ", :blanks)";
    };
    filter(query.brand, "bag_brand", ":brand", kUnspecifiedBrandValue);
    filter(query.franchise, "franchise", ":franchise", kUncategorizedValue);
    filter(query.character, "character", ":character", "");
    // The limit is appended as a literal after the ordering, so the cap applies to the sorted
    // result.
    sql += " ORDER BY franchise, character, bag_name LIMIT " + std::to_string(kCatalogSearchLimit);

    SQLite::Statement rows(db, sql);
    // Each parameter is bound only if its name appears in the built SQL, because binding a name
    // the statement lacks is an error. User text never enters the SQL string, so this substring
    // search only sees the placeholders added above.
    auto bind_if_used = [&](const char* name, const std::string& value) {
        if (sql.find(name) != std::string::npos) rows.bind(name, value);
    };
    if (!query.q.empty()) {
        std::string pattern = "%";
        for (char c : base::to_lower_ascii(query.q)) {
            if (c == '%' || c == '_' || c == '\\') pattern += '\\';
            pattern += c;
        }
        rows.bind(":q", pattern + "%");
    }
    // :blanks is present whenever any filter added a condition.
    bind_if_used(":blanks", kBlanks);
    bind_if_used(":brand", query.brand);
    bind_if_used(":franchise", query.franchise);
    bind_if_used(":character", query.character);
    std::vector<CatalogEntry> entries;
    while (rows.executeStep()) entries.push_back(read_entry(rows));
    return entries;
}

// One scan over every row. Statistics count hidden entries too; option lists and browse groups are
// only filled after the hidden check further down.
CatalogOverview get_catalog_overview(SQLite::Database& db, size_t franchise_card_limit) {
    CatalogOverview overview;
    CatalogStats& stats = overview.stats;
    // Ordered containers with transparent comparison: a value is looked up as the view SQLite
    // hands out and copied only the first time it is seen, so the pass allocates per distinct
    // value, not per entry.
    std::set<std::string, std::less<>> brands_all, franchises_all, characters_all;
    std::map<std::string, long long, std::less<>> top_franchises, top_brands;
    std::set<std::string, std::less<>> brand_options, franchise_options, character_options;
    std::map<std::string, long long, std::less<>> franchise_groups, brand_groups;
    long long uncategorized = 0;

    // The expression public_visible = 1 yields 1 only for a stored 1; any other value or NULL
    // reads as 0 through getInt.
    SQLite::Statement rows(db,
                           "SELECT bag_brand, franchise, character, exclusive, catalog_status, "
                           "public_visible = 1 AS visible, review_flag, image_filename, "
                           "release_year, estimated_value, sku, catalog_id, updated_at "
                           "FROM catalog_bags");
    // Entries missing a field the cleanup list asks for: (updated_at, catalog_id).
    std::vector<std::pair<std::string, long long>> cleanup;
    while (rows.executeStep()) {
        // Views into the current row: valid until the next step.
        auto text = [&](int index) {
            SQLite::Column column = rows.getColumn(index);
            const char* value = column.getText("");
            return std::string_view(value, static_cast<size_t>(column.getBytes()));
        };
        const std::string_view brand = text(0), franchise = text(1), character = text(2);
        const std::string_view status = text(4);
        const std::string_view brand_trimmed = trim_view(brand);
        const std::string_view franchise_trimmed = trim_view(franchise);
        const bool no_character = trim_view(character).empty();
        const bool no_image = trim_view(text(7)).empty();
        const bool no_year = trim_view(text(8)).empty();
        const bool no_value = trim_view(text(9)).empty();

        ++stats.total_entries;
        if (rows.getColumn(5).getInt() == 1) ++stats.visible_entries;
        if (status == "local_only") ++stats.local_only;
        if (status == "approved") ++stats.approved;
        // Unique counts and option lists keep the stored value untrimmed, so " Acme" and "Acme"
        // are two options but one browse group.
        if (!brand_trimmed.empty()) add_distinct(brands_all, brand);
        if (!franchise_trimmed.empty()) add_distinct(franchises_all, franchise);
        if (!no_character) add_distinct(characters_all, character);
        const std::string_view exclusive = trim_view(text(3));
        // An exclusive counts unless it is blank or reads no, none or n/a in any ASCII case.
        if (!exclusive.empty() && !base::iequals_ascii(exclusive, "no") &&
            !base::iequals_ascii(exclusive, "none") && !base::iequals_ascii(exclusive, "n/a"))
            ++stats.retailer_exclusives;
        if (text(6) == "possible_duplicate") ++stats.possible_duplicates;
        if (no_image) ++stats.missing_images;
        if (no_year) ++stats.missing_year;
        if (franchise_trimmed.empty()) ++stats.missing_franchise;
        if (no_character) ++stats.missing_character;
        if (no_value) ++stats.missing_estimated_value;
        if (trim_view(text(10)).empty()) ++stats.missing_sku;
        // The cleanup criteria leave out a missing SKU, although missing_sku is counted above.
        if (no_image || no_year || franchise_trimmed.empty() || no_character || no_value)
            cleanup.emplace_back(std::string(text(12)), rows.getColumn(11).getInt64());
        // Top lists include hidden entries, and a blank value is counted under "Unspecified",
        // which shares a key with a stored value of that exact text.
        add_count(top_franchises, franchise_trimmed.empty() ? "Unspecified" : franchise_trimmed);
        add_count(top_brands, brand_trimmed.empty() ? "Unspecified" : brand_trimmed);

        // From here on, hidden entries are skipped, so options and groups describe only what
        // search can list.
        if (is_hidden_status(status)) continue;
        if (!brand_trimmed.empty()) add_distinct(brand_options, brand);
        if (!franchise_trimmed.empty()) add_distinct(franchise_options, franchise);
        if (!no_character) add_distinct(character_options, character);
        if (franchise_trimmed.empty())
            ++uncategorized;
        else
            add_count(franchise_groups, franchise_trimmed);
        // Blank brands collect under the empty key and are turned into their own group after the
        // loop.
        add_count(brand_groups, brand_trimmed);
    }

    SQLite::Statement pending(
        db, "SELECT COUNT(*) FROM catalog_submissions WHERE review_status = 'pending'");
    // Pending submissions come from a separate table; if no row is returned, the count stays 0.
    if (pending.executeStep()) stats.pending_review = pending.getColumn(0).getInt64();

    // Only the first `shown` pairs are ordered: updated_at descending as text, then catalog_id
    // descending on ties.
    const size_t shown = std::min<size_t>(cleanup.size(), kCleanupRowLimit);
    std::partial_sort(cleanup.begin(), cleanup.begin() + static_cast<std::ptrdiff_t>(shown),
                      cleanup.end(), std::greater<>());
    for (size_t i = 0; i < shown; ++i) overview.cleanup_ids.push_back(cleanup[i].second);

    stats.unique_brands = static_cast<long long>(brands_all.size());
    stats.unique_franchises = static_cast<long long>(franchises_all.size());
    stats.unique_characters = static_cast<long long>(characters_all.size());
    stats.top_franchises = top_counts(top_franchises, 15);
    stats.top_brands = top_counts(top_brands, 10);

    overview.brands.assign(brand_options.begin(), brand_options.end());
    overview.franchises.assign(franchise_options.begin(), franchise_options.end());
    overview.characters.assign(character_options.begin(), character_options.end());

    // Map order gives franchise groups by label. Uncategorized is appended after them, so the
    // truncation below drops it first when the limit is reached.
    for (const auto& [label, count] : franchise_groups)
        overview.franchise_groups.push_back({label, label, count});
    if (uncategorized > 0)
        overview.franchise_groups.push_back({"Uncategorized", kUncategorizedValue, uncategorized});
    if (overview.franchise_groups.size() > franchise_card_limit)
        overview.franchise_groups.resize(franchise_card_limit);

    // A blank brand is its own group, "Unspecified", listed by its own filter value: the text
    // "Unspecified" would list nothing (or a brand of that name).
    for (const auto& [trimmed, count] : brand_groups) {
        // The empty key sorts first in the map. After it is relabelled, the stable sort moves it
        // to its alphabetical place, so "", "Acme", "Zed" become Acme, Unspecified, Zed.
        if (trimmed.empty())
            overview.brand_groups.push_back({"Unspecified", kUnspecifiedBrandValue, count});
        else
            overview.brand_groups.push_back({trimmed, trimmed, count});
    }
    std::stable_sort(overview.brand_groups.begin(), overview.brand_groups.end(),
                     [](const BrowseGroup& a, const BrowseGroup& b) { return a.label < b.label; });
    // Truncation happens after sorting, so the kept links are the first kBrandLinkLimit by label.
    if (overview.brand_groups.size() > kBrandLinkLimit)
        overview.brand_groups.resize(kBrandLinkLimit);
    return overview;
}

// Reuses one prepared statement for every id. An id with no row is skipped, so the list can be
// shorter than cleanup_ids, but it keeps their order.
std::vector<CleanupRow> get_catalog_cleanup_rows(SQLite::Database& db,
                                                 const CatalogOverview& overview) {
    SQLite::Statement rows(db,
                           "SELECT catalog_id, bag_name, franchise, character, estimated_value, "
                           "release_year, image_filename FROM catalog_bags WHERE catalog_id = ?");
    std::vector<CleanupRow> list;
    for (long long id : overview.cleanup_ids) {
        rows.bind(1, static_cast<int64_t>(id));
        if (rows.executeStep()) {
            CleanupRow row;
            row.catalog_id = base::column_int(rows, "catalog_id");
            row.bag_name = base::column_text(rows, "bag_name");
            row.franchise = base::column_text(rows, "franchise");
            row.character = base::column_text(rows, "character");
            row.estimated_value = base::column_text(rows, "estimated_value");
            row.release_year = base::column_text(rows, "release_year");
            row.image_filename = base::column_text(rows, "image_filename");
            list.push_back(std::move(row));
        }
        // The reset lets the statement be stepped again with the next binding; without it, the
        // second id could not run.
        rows.reset();
    }
    return list;
}

const std::vector<std::string>& catalog_disclaimer_paragraphs() {
    // A function-local static, built once on first use and returned by reference for every later
    // call.
    static const std::vector<std::string> paragraphs = {
        "This catalog is currently being developed collaboratively by Quorlin users and testers.",
        "The purpose of sharing this catalog is to allow collectors to help identify missing "
        "bags, improve information, contribute images, and expand overall catalog coverage.",
        "You are encouraged to review, edit, and improve catalog entries where appropriate. "
        "Changes made to imported catalog snapshots will affect your local copy of the catalog "
        "database. As the catalog continues to grow, duplicate entries, inconsistent naming, "
        "missing information, and incomplete records are expected and will be refined over time "
        "through community contributions and moderator review.",
        "The long-term goal is for this catalog to live online and be shared automatically "
        "between users, eliminating the need to manually pass catalog files back and forth. "
        "Until that system is completed, catalog snapshots provide a way for the community to "
        "work together and help build the foundation of what we hope will become the most "
        "comprehensive collectible bag database available.",
        "Please be patient as this project continues to grow. Quorlin is developed by a single "
        "person alongside other work and family duties, so improvements and fixes may take "
        "time. Every contribution, suggestion, bug report, and catalog improvement helps.",
        "Thank you for helping build something that can benefit collectors and sellers for years "
        "to come.",
    };
    return paragraphs;
}

std::string catalog_disclaimer_text() {
    std::string text;
    // Paragraphs are joined by one space with none leading or trailing; an empty list would give
    // "".
    for (const std::string& paragraph : catalog_disclaimer_paragraphs()) {
        if (!text.empty()) text += ' ';
        text += paragraph;
    }
    return text;
}

}  // namespace quorlin
