/*
 * Serves the catalogue pages: browsing and searching, statistics, catalogue image files, and
 * adding an entry to the active collection as a new bag. Every catalogue read goes through
 * with_catalogue, which ensures the tables, opens a connection and turns a failure into an error
 * page, while the inventory pages keep working. Pages are built as JSON views and handed to
 * templates. Adding parses the id, readies the collection, finds the entry, reads the form, picks
 * an image (an upload, else a copy of the entry's image), then inserts the bag in one transaction
 * and removes that image file if the insert fails.
 */
#include "catalogue/catalogue_routes.h"

#include <charconv>

#include "base/files.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_images.h"
#include "ground/data_folder.h"
#include "ground/flash.h"
#include "ground/log.h"
#include "ground/settings.h"
#include "inventory/bag_ids.h"
#include "inventory/bags.h"
#include "inventory/inventory_pages.h"
#include "inventory/inventory_routes.h"
#include "inventory/photos.h"
#include "inventory/values.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

namespace {

using nlohmann::json;

// Both add handlers answer with this for a malformed id and for an id with no entry, so neither
// case is told apart.
constexpr const char* kNotFoundText = "Catalog bag not found";

// Offered on the add form in this order; add_page_view puts an empty "Condition" placeholder
// before them.
constexpr const char* kConditions[] = {"New with Tags", "New without Tags", "Used - Excellent",
                                       "Used - Good",   "Used - Fair",      "Needs Cleaning",
                                       "Damaged"};

// The page's links lead only to pages that do not need the catalogue file.
base::UserError catalogue_unavailable(const std::string& cause) {
    return base::UserError(
        500, "The catalog could not be opened",
        "Quorlin could not read the catalog file bag_catalog.db in your data folder (" + cause +
            "). Your collections are not affected: the inventory pages keep working.",
        {{"Back to Inventory", "/collection"}, {"Collections", "/collections"}});
}

// Runs `body` on the catalogue, after the catalogue's own ensure step. A catalogue file that
// cannot be opened or read gives a page that says so; the collections stay usable.
template <typename Body>
auto with_catalogue(const char* where, Body&& body) {
    // The tables are ensured before the connection is opened, so body always sees the catalogue
    // schema.
    try {
        ensure_catalogue_tables();
        SQLite::Database db = get_catalog_connection();
        // with_catalogue returns whatever body returns; pages that fill a captured view return a
        // dummy 0.
        return body(db);
    } catch (const base::UserError&) {
        // A UserError raised inside body passes on unchanged, keeping its own status and text
        // instead of becoming the "could not be opened" page.
        throw;
    } catch (const std::exception& error) {
        // Any other failure is logged under `where`, then shown to the user with its message as
        // the cause.
        log_failure(where, error.what());
        throw catalogue_unavailable(error.what());
    }
}

// The entry number of an address: a whole number, nothing else.
std::optional<long long> parse_catalog_id(const std::string& text) {
    long long id = 0;
    // from_chars takes no spaces or "+", so " 7" fails; "12abc" stops early and fails the end
    // check; "0" and "-3" fail id <= 0; a number too large for long long gives an error. "42"
    // gives 42.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
    return id;
}

std::string catalog_url(const char* parameter, const std::string& value) {
    // The value is URL-encoded so a "&" or "=" in a franchise or brand name cannot split the
    // query.
    return std::string("/catalog?") + parameter + "=" + base::url_encode(value);
}

json option_list(const std::vector<std::string>& values, const std::string& selected) {
    // Label and value are the same text; an option is selected only on an exact match with the
    // trimmed request value.
    json list = json::array();
    for (const std::string& value : values)
        list.push_back({{"value", value}, {"label", value}, {"selected", value == selected}});
    return list;
}

json health_view(const CatalogStats& stats) {
    return {{"total_entries", stats.total_entries},
            {"unique_franchises", stats.unique_franchises},
            {"unique_characters", stats.unique_characters},
            {"possible_duplicates", stats.possible_duplicates},
            {"missing_images", stats.missing_images},
            {"missing_year", stats.missing_year}};
}

json entry_card(const CatalogEntry& entry) {
    // A blank franchise stays blank in "franchise" but is shown as "Uncategorized" in the label.
    const std::string franchise = base::trim(entry.franchise);
    return {{"catalog_id", entry.catalog_id},
            {"bag_name", entry.bag_name},
            {"bag_brand", entry.bag_brand},
            {"franchise", franchise},
            {"franchise_label", franchise.empty() ? "Uncategorized" : franchise},
            {"character", base::trim(entry.character)},
            {"exclusive", base::trim(entry.exclusive)},
            {"estimated_value", entry.estimated_value},
            {"release_year", entry.release_year},
            {"image_url", catalog_image_url(entry.image_filename)},
            {"add_url", "/catalog/add/" + std::to_string(entry.catalog_id)}};
}

void show_catalog(const web::Router& router, const web::Request& request, web::Response& response) {
    CatalogQuery query;
    // All four filters are trimmed, so a field holding only spaces counts as empty.
    query.q = base::trim(web::field_or(request, "q"));
    query.brand = base::trim(web::field_or(request, "brand"));
    query.franchise = base::trim(web::field_or(request, "franchise"));
    query.character = base::trim(web::field_or(request, "character"));

    // The lambda lets catalog_links_view ask the router whether a path is served, so only working
    // links appear.
    json view = catalog_links_view(
        query.q, [&](const std::string& path) { return router.serves_get(path); });
    view["page_title"] = "Quorlin Catalog";
    view["q"] = query.q;
    with_catalogue("catalogue page", [&](SQLite::Database& db) {
        CatalogOverview overview = get_catalog_overview(db);
        view["brand_options"] = option_list(overview.brands, query.brand);
        view["franchise_options"] = option_list(overview.franchises, query.franchise);
        // "Uncategorized" is appended after the real franchises and selected when the filter holds
        // kUncategorizedValue.
        view["franchise_options"].push_back({{"value", kUncategorizedValue},
                                             {"label", "Uncategorized"},
                                             {"selected", query.franchise == kUncategorizedValue}});
        view["character_options"] = option_list(overview.characters, query.character);
        view["health"] = health_view(overview.stats);
        view["searching"] = query.active();
        // With any filter set the page lists matching entries; otherwise it shows the franchise
        // cards and brand links from the overview.
        if (query.active()) {
            json results = json::array();
            for (const CatalogEntry& entry : search_catalog(db, query))
                results.push_back(entry_card(entry));
            view["result_count"] = results.size();
            view["has_results"] = !results.empty();
            view["results"] = std::move(results);
        } else {
            json cards = json::array();
            for (const BrowseGroup& group : overview.franchise_groups)
                cards.push_back({{"label", group.label},
                                 {"count", group.count},
                                 {"url", catalog_url("franchise", group.value)},
                                 {"uncategorized", group.value == kUncategorizedValue}});
            json brands = json::array();
            for (const BrowseGroup& group : overview.brand_groups)
                brands.push_back({{"label", group.label},
                                  {"count", group.count},
                                  {"url", catalog_url("brand", group.value)}});
            view["has_franchise_cards"] = !cards.empty();
            view["franchise_cards"] = std::move(cards);
            view["has_brand_links"] = !brands.empty();
            view["brand_links"] = std::move(brands);
        }
        // The value is unused; with_catalogue only needs body to return something.
        return 0;
    });

    // Read outside the catalogue connection, so the notice shows even without catalogue data. The
    // last paragraph is split off as the closing line; all before it become notice_paragraphs.
    if (should_show_catalog_notice()) {
        const auto& paragraphs = catalog_disclaimer_paragraphs();
        view["show_notice"] = true;
        view["notice_paragraphs"] =
            json(std::vector<std::string>(paragraphs.begin(), paragraphs.end() - 1));
        view["notice_closing"] = paragraphs.back();
    }
    // Set when dismiss_notice could not save the choice, so the page can say it will show again.
    view["notice_not_saved"] = web::field_or(request, "notice") == "not_saved";
    web::render_page(response, "catalog.html", std::move(view));
}

void dismiss_notice(const web::Request& request, web::Response& response) {
    // Only a ticked box saves anything; when saving fails the visitor is still sent back, but with
    // notice=not_saved.
    if (web::field_or(request, "dont_show_again") == "1" && !mark_catalog_notice_seen()) {
        log_failure("catalogue notice", "the settings file could not be written");
        return web::redirect(response, "/catalog?notice=not_saved");
    }
    web::redirect(response, "/catalog");
}

json stat_cards(const std::vector<std::pair<const char*, long long>>& figures) {
    json cards = json::array();
    // Cards keep the order of the given pairs.
    for (const auto& [label, value] : figures)
        cards.push_back({{"label", label}, {"value", value}});
    return cards;
}

json count_rows(const std::vector<CatalogCount>& counts) {
    json rows = json::array();
    for (const CatalogCount& count : counts)
        rows.push_back({{"label", count.label}, {"count", count.count}});
    return rows;
}

std::string or_missing(const std::string& text) {
    // A whitespace-only text counts as missing; any other text is returned untrimmed.
    return base::trim(text).empty() ? "Missing" : text;
}

void show_catalog_stats(const web::Request&, web::Response& response) {
    json view = {{"page_title", "Quorlin Catalog Stats"}};
    with_catalogue("catalogue statistics", [&](SQLite::Database& db) {
        const CatalogOverview overview = get_catalog_overview(db);
        const CatalogStats& stats = overview.stats;
        view["figures"] = stat_cards({{"Total Entries", stats.total_entries},
                                      {"Visible Entries", stats.visible_entries},
                                      {"Local Only", stats.local_only},
                                      {"Approved", stats.approved},
                                      {"Brands", stats.unique_brands},
                                      {"Franchises", stats.unique_franchises},
                                      {"Characters", stats.unique_characters},
                                      {"Retailer Exclusives", stats.retailer_exclusives},
                                      {"Pending Review", stats.pending_review},
                                      {"Possible Duplicates", stats.possible_duplicates}});
        view["cleanup_figures"] = stat_cards({{"Missing Images", stats.missing_images},
                                              {"Missing Year", stats.missing_year},
                                              {"Missing Franchise", stats.missing_franchise},
                                              {"Missing Character", stats.missing_character},
                                              {"Missing Est. Value", stats.missing_estimated_value},
                                              {"Missing SKU", stats.missing_sku}});
        view["top_franchises"] = count_rows(stats.top_franchises);
        view["top_brands"] = count_rows(stats.top_brands);
        view["has_top_franchises"] = !stats.top_franchises.empty();
        view["has_top_brands"] = !stats.top_brands.empty();
        json rows = json::array();
        for (const CleanupRow& row : get_catalog_cleanup_rows(db, overview))
            rows.push_back({{"catalog_id", row.catalog_id},
                            {"bag_name", row.bag_name},
                            {"estimated_value", or_missing(row.estimated_value)},
                            {"release_year", or_missing(row.release_year)},
                            {"franchise", or_missing(row.franchise)},
                            {"character", or_missing(row.character)},
                            {"has_image", !base::trim(row.image_filename).empty()}});
        view["has_cleanup_rows"] = !rows.empty();
        view["cleanup_rows"] = std::move(rows);
        return 0;
    });
    web::render_page(response, "catalog_stats.html", std::move(view));
}

void serve_catalog_photo(const web::Request& request, web::Response& response) {
    const std::string name = web::path_part(request);
    // Only a bare name of a regular file directly in catalog_images/ is served; a name with a
    // folder part gets 404.
    if (!catalog_image_file(name)) return web::send_text(response, 404, "Not found");
    web::send_file_under(response, catalog_images_folder(), name);
    // Catalogue images come in other people's snapshots: whatever a file holds runs with no
    // rights at all when opened from here.
    response.set_header("Content-Security-Policy", "sandbox");
}

// ---- Adding an entry to the active collection ----

struct AddForm {
    // Values shown back in the form, either prefilled from the entry or as the user sent them.
    BagForm values;
    // Empty when there is nothing to report.
    std::string error;
};

BagForm form_from_entry(const CatalogEntry& entry) {
    // Prefill for a fresh form: status personal, quantity 1, and the entry's rarity notes after a
    // fixed prefix, even when they are empty.
    BagForm form;
    form.bag_name = entry.bag_name;
    form.bag_brand = brand_or_default(entry.bag_brand);
    form.franchise = entry.franchise;
    form.character = entry.character;
    form.exclusive = entry.exclusive;
    form.status = kStatusPersonal;
    form.quantity = "1";
    form.value = entry.estimated_value;
    form.notes = "Added from Quorlin Catalog. Catalog notes: " + entry.rarity_notes;
    return form;
}

BagForm read_add_form(const web::Request& request) {
    // read_bag_form takes a field getter, so the same reading works for any request source.
    return read_bag_form([&](const char* name) { return web::field(request, name); });
}

json add_page_view(const CatalogEntry& entry, const AddForm& form) {
    const BagForm& v = form.values;
    json statuses = json::array();
    for (const char* status : kBagStatuses)
        statuses.push_back({{"value", status},
                            {"label", status},
                            {"selected", v.status.value_or(kStatusPersonal) == status}});
    // The placeholder has an empty value and comes first.
    json conditions = json::array({{{"value", ""}, {"label", "Condition"}, {"selected", false}}});
    for (const char* condition : kConditions)
        conditions.push_back(
            {{"value", condition}, {"label", condition}, {"selected", v.condition == condition}});
    return {{"page_title", "Add From Catalog"},
            {"active_collection", active_collection().name},
            {"action", "/catalog/add/" + std::to_string(entry.catalog_id)},
            {"entry", entry_card(entry)},
            {"error", form.error},
            {"bag_name", v.bag_name},
            {"bag_brand", v.bag_brand},
            {"franchise", v.franchise},
            {"character", v.character},
            {"exclusive", v.exclusive},
            {"status_options", statuses},
            {"condition_options", conditions},
            {"quantity", v.quantity.value_or("1")},
            {"purchase", v.purchase},
            {"value", v.value},
            {"storage", v.storage},
            {"date_added", v.date_added},
            {"sale_price", v.sale_price},
            {"sales_location", v.sales_location},
            {"notes", v.notes},
            {"is_grail", v.is_grail == "1"}};
}

std::optional<CatalogEntry> find_entry(long long catalog_id) {
    // A catalogue failure throws through with_catalogue; nullopt means only that no entry has this
    // id.
    return with_catalogue("catalogue entry",
                          [&](SQLite::Database& db) { return get_catalog_bag(db, catalog_id); });
}

void show_add_form(const web::Request& request, web::Response& response) {
    auto id = parse_catalog_id(web::path_part(request));
    // A malformed id skips the lookup and gets the same 404 as a missing entry.
    auto entry = id ? find_entry(*id) : std::nullopt;
    if (!entry) return web::send_text(response, 404, kNotFoundText);
    web::render_page(response, "catalog_add.html",
                     add_page_view(*entry, {form_from_entry(*entry), ""}));
}

void add_from_catalog(const web::Request& request, web::Response& response) {
    auto id = parse_catalog_id(web::path_part(request));
    Collection collection = ready_collection();
    auto entry = id ? find_entry(*id) : std::nullopt;
    if (!entry) return web::send_text(response, 404, kNotFoundText);

    BagForm form = read_add_form(request);
    // A name left blank takes the entry's: a bag without a name could not be found again.
    std::string name = base::trim(form.bag_name);
    if (name.empty()) name = base::trim(entry->bag_name);
    // Re-rendered with status 422 and the user's own values, so nothing typed is lost.
    if (name.empty())
        return web::render_page(response, "catalog_add.html",
                                add_page_view(*entry, {form,
                                                       "Please give the bag a name. "
                                                       "Nothing was added."}),
                                422);

    std::string image;
    // An uploaded file takes precedence over the entry's image; only the first file of the field
    // is used.
    auto files = web::uploads(request, "image");
    if (!files.empty()) {
        StoredImage stored =
            save_main_image_upload(name, {files.front().filename, files.front().content});
        // A refused upload stops the whole add, so no bag exists without the picture the user
        // chose.
        if (!stored.ok())
            return web::render_page(
                response, "catalog_add.html",
                add_page_view(*entry, {form, stored.error + " Nothing was added."}), 422);
        image = stored.filename;
    } else {
        // "" when the entry has no usable image or the copy fails; the bag is then added without a
        // picture.
        image = copy_catalog_image_to_inventory(entry->image_filename, name);
    }

    // The new bag carries no catalogue link: the entry is a starting point, and linking is a
    // decision of its own.
    form.bag_name = name;
    // kStatusPersonal is passed as the status to use, the same default the form prefills.
    const Bag bag = bag_from_add_form(form, image, kStatusPersonal);
    std::string bag_id;
    try {
        SQLite::Database db = open_collection(collection);
        // IMMEDIATE takes SQLite's write lock at the start, so no other writer can commit between
        // choosing the next id and inserting the bag.
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        bag_id = insert_bag_with_free_id(db, bag, next_inventory_bag_id(db));
        transaction.commit();
    } catch (const std::exception& error) {
        // The copy belongs to the bag that was not added; no other bag names it.
        if (!image.empty()) {
            std::error_code ignored;
            fs::remove(photos_folder() / image, ignored);
        }
        log_failure("adding a catalogue entry to " + collection.name, error.what());
        // Rethrown so the request ends in an error instead of a redirect that would claim the bag
        // was added.
        throw;
    }
    // A sold bag lands on the sold list, any other on the collection; the flash message carries
    // the new id and name.
    web::redirect(response,
                  flash::location(bag.status == kStatusSold ? "/sold" : "/collection",
                                  inventory_flash::kBagAdded, {{"id", bag_id}, {"name", name}}));
}

}  // namespace

json catalog_links_view(const std::string& q, const ServesPage& serves) {
    // Candidate links in display order; each appears only if the router serves its path.
    static const std::pair<const char*, const char*> kLinks[] = {
        {"Back to Inventory", "/collection"},
        {"Catalog Stats", "/catalog/stats"},
        {"Import Catalog Snapshot", "/catalog/import-snapshot"},
        {"Export Compact Snapshot", "/catalog/export-snapshot?mode=compact"},
        {"Export Full Snapshot", "/catalog/export-snapshot?mode=full"},
        {"Import Current Collection Into Catalog", "/catalog/import-current-collection"},
        {"Upload Full Local Catalog Online", "/catalog/upload-online"},
        {"Contribute New Bag", "/catalog/contribute"},
        {"Manage Catalog", "/catalog/manage"},
        {"Review Queue", "/catalog/review"},
        {"Collections", "/collections"},
        {"Online catalogue", "/online-catalogue-search"},
    };
    json links = json::array();
    for (const auto& [label, url] : kLinks) {
        const std::string address = url;
        // The query is cut off before asking: "/catalog/export-snapshot?mode=compact" checks
        // "/catalog/export-snapshot". Without "?", find gives npos and the whole address is
        // checked.
        if (serves(address.substr(0, address.find('?'))))
            links.push_back({{"label", label}, {"url", address}});
    }
    std::string contribute;
    // Carries the current search text to the contribute page; stays "" when that page is not
    // served.
    if (serves("/catalog/contribute")) contribute = "/catalog/contribute?q=" + base::url_encode(q);
    return {{"catalog_links", std::move(links)}, {"contribute_url", contribute}};
}

void register_catalogue_routes(web::Router& router) {
    // The handler holds the router by reference, so the router must outlive every request it
    // serves.
    router.get("/catalog", web::Access::reading,
               [&router](const web::Request& request, web::Response& response) {
                   show_catalog(router, request, response);
               });
    router.get("/catalog/stats", web::Access::reading, show_catalog_stats);
    // The segment cannot contain "/"; parse_catalog_id then rejects anything that is not a
    // positive whole number.
    router.get(R"(/catalog/add/([^/]+))", web::Access::reading, show_add_form);
    router.post(R"(/catalog/add/([^/]+))", add_from_catalog);
    router.post("/catalog/notice/dismiss", dismiss_notice);
    // The captured name may contain "/", but serve_catalog_photo refuses any name that is not a
    // bare file name.
    router.get(R"(/catalog-photos/(.+))", web::Access::reading, serve_catalog_photo);
    // Sends this address on to the online bulk upload preview, which shows what would be uploaded.
    router.get("/catalog/upload-online", web::Access::reading,
               [](const web::Request&, web::Response& response) {
                   web::redirect(response, "/online-bulk-catalogue-upload-preview");
               });
}

}  // namespace quorlin
