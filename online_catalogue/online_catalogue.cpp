/*
 * Reads the online bags_master catalogue through the Supabase client: searches, paged searches,
 * filter lists, a preview, single records and the latest catalogue version. It also adds one
 * online record to a local collection as a new bag. Adding first answers a duplicate quickly. It
 * then brings a picture into photos/: a copy of a matching local catalogue picture when one
 * exists, else a download verified as JPEG, PNG or WebP. Finally it inserts the bag in an
 * immediate transaction that checks for a duplicate again, and removes the new picture whenever no
 * bag is saved. record_text is how every part reads a field of an online row.
 */
#include "online_catalogue/online_catalogue.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "base/files.h"
#include "base/http_client.h"
#include "base/images.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_images.h"
#include "ground/data_folder.h"
#include "ground/log.h"
#include "inventory/bag_ids.h"
#include "inventory/bags.h"
#include "inventory/values.h"
#include "online_catalogue/record_pictures.h"
#include "store/bag_rows.h"
#include "store/schema.h"

namespace quorlin::online {

using nlohmann::json;

namespace {

// Each search word must match at least one of these columns.
const char* const kSearchColumns[] = {"bag_name", "brand",        "franchise", "character_theme",
                                      "sku",      "exclusive_to", "notes"};
// Order matters: the first key whose value is filled gives the picture address.
const char* const kImageUrlKeys[] = {"image_url", "public_image_url", "catalogue_image_url",
                                     "photo_url"};
// In a public bag-images address, the text after this segment is the object's path in storage.
const char* const kStoragePublicPath = "/storage/v1/object/public/bag-images/";

// The URL's own extension when it names the picture's real format, else the format's.
std::string stored_extension(const std::string& url, const std::string& format) {
    return base::picture_extension(format, file_extension_from_url(url));
}

// Verifies a downloaded file and gives it its final name in photos/ (never replacing a file).
DownloadedImage place_downloaded(const fs::path& temporary, const std::string& url,
                                 const std::string& base_name) {
    std::error_code ignored;
    auto content = base::read_file(temporary);
    auto format = content ? base::verified_image_format(*content) : std::nullopt;
    if (!format) {
        fs::remove(temporary, ignored);
        return {"", "the download is not a JPEG, PNG or WebP picture"};
    }
    const std::string name = base::safe_upload_name(base_name + stored_extension(url, *format));
    auto placed = base::place_at_free_name(temporary, photos_folder() / name);
    if (!placed) return {"", "the picture could not be written in photos/"};
    return {placed->filename().string(), ""};
}

// Creates photos/ first, so this works in a fresh data folder. The temporary is made in photos/
// itself, beside where place_downloaded will put the picture.
fs::path new_temporary_in_photos() {
    std::error_code ignored;
    fs::create_directories(photos_folder(), ignored);
    return base::temporary_sibling(photos_folder() / "online_download");
}

}  // namespace

// ---- Reading ----

long long search_limit_from_text(std::string_view text) {
    // Text that is not a whole number gives kDefaultSearchLimit. A number is held to 1 through
    // kServicePageRows, so 0 or -5 gives 1.
    auto number = base::parse_whole_number(text);
    if (!number) return kDefaultSearchLimit;
    return std::clamp<long long>(*number, 1, kServicePageRows);
}

// Splits the query on white space into ILIKE patterns, one per distinct word. % and * are dropped,
// so a query cannot add wildcards of its own, and ASCII characters go through like_literal.
// Duplicates are found case-insensitively through key, so "Mickey mickey Ears" gives "%Mickey%"
// and "%Ears%".
std::vector<std::string> search_word_patterns(std::string_view query) {
    std::vector<std::string> patterns;
    std::set<std::string> seen;
    std::string pattern, key;
    auto end_word = [&] {
        if (!pattern.empty() && seen.insert(key).second) patterns.push_back("%" + pattern + "%");
        pattern.clear();
        key.clear();
    };
    for (size_t i = 0; i < query.size();) {
        const unsigned char c = static_cast<unsigned char>(query[i]);
        if (c == '%' || c == '*') {
            ++i;
            continue;
        }
        if (std::isspace(c)) {
            end_word();
            ++i;
            continue;
        }
        if (c < 0x80) {
            pattern += like_literal(std::string_view(&query[i], 1));
            key += static_cast<char>(std::tolower(c));
            ++i;
            continue;
        }
        // One whole UTF-8 character. Latin letters with accents (U+00C0 to U+024F, but for the
        // multiplication and division signs) stand for any one character; others are literal.
        size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        length = std::min(length, query.size() - i);
        const std::string character(query.substr(i, length));
        const unsigned code =
            length == 2 ? ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(query[i + 1]) & 0x3Fu)
                        : 0;
        const bool accented_latin = code >= 0xC0 && code <= 0x24F && code != 0xD7 && code != 0xF7;
        pattern += accented_latin ? "_" : character;
        // The key uses _ as well, so "café" and "cafè" count as the same word.
        key += accented_latin ? "_" : character;
        i += length;
    }
    end_word();
    return patterns;
}

namespace {

// Brand and franchise are exact filters after trimming. Each word becomes a group of ILIKE filters
// OR-ed across kSearchColumns, and the groups are AND-ed together. An empty query adds no groups
// and matches every row the filters allow. Ordering by bag_name, then id, keeps page boundaries
// stable when names repeat.
Query search_query(const std::string& query, const std::string& brand,
                   const std::string& franchise) {
    Query select;
    select.table = "bags_master";
    const std::string brand_text = base::trim(brand);
    const std::string franchise_text = base::trim(franchise);
    if (!brand_text.empty()) select.filters.push_back(eq("brand", brand_text));
    if (!franchise_text.empty()) select.filters.push_back(eq("franchise", franchise_text));
    // Every word must be found, each in any of the columns.
    for (const auto& pattern : search_word_patterns(query)) {
        std::vector<Filter> any;
        for (const char* column : kSearchColumns) any.push_back(ilike(column, pattern));
        select.any_of.push_back(std::move(any));
    }
    select.order = {"bag_name.asc", "id.asc"};
    return select;
}

}  // namespace

json search_online_bags(const std::string& query, const std::string& brand,
                        const std::string& franchise, long long limit) {
    SupabaseClient client = get_supabase_client();
    Query select = search_query(query, brand, franchise);
    // The service gives at most kServicePageRows rows to one request, and a limit below 1 is
    // raised to 1.
    select.limit = std::clamp<long long>(limit, 1, kServicePageRows);
    return client.select(select).rows;
}

SearchPage search_online_bags_page(const std::string& query, const std::string& brand,
                                   const std::string& franchise, long long page,
                                   long long page_rows) {
    SupabaseClient client = get_supabase_client();
    page_rows = std::clamp<long long>(page_rows, 1, kServicePageRows);
    Query select = search_query(query, brand, franchise);
    select.count_exact = true;
    auto read = [&](long long wanted) {
        // The page number comes from the address: kept where its first row stays a number.
        wanted = std::clamp<long long>(wanted, 1, 1000000000LL / page_rows);
        select.range = {(wanted - 1) * page_rows, wanted * page_rows - 1};
        SearchPage out;
        Rows rows = client.select(select);
        out.rows = std::move(rows.rows);
        // A missing or negative total reads as 0.
        out.total = std::max<long long>(rows.total.value_or(0), 0);
        out.page = wanted;
        return out;
    };
    SearchPage out;
    try {
        out = read(page);
    } catch (const ServiceError& error) {
        // The service refuses a range past the last row; it is asked once more, for the last page.
        if (error.status != 416 || page <= 1) throw;
        // A range of 0 to 0 asks for one row only, to learn the exact total. With 95 rows at 20 a
        // page, (95 + 19) / 20 gives 5 as the last page.
        select.range = {0, 0};
        const long long total = client.select(select).total.value_or(0);
        out = read(std::max<long long>(1, (total + page_rows - 1) / page_rows));
    }
    // A page past the end that the service answered with no rows, rather than with 416, is moved
    // to the last page as well.
    if (out.rows.empty() && out.total > 0 && out.page > 1)
        out = read((out.total + page_rows - 1) / page_rows);
    // first is the 1-based number of the page's first row, so page 3 at 20 rows gives 41; it is
    // left unset on an empty page.
    if (!out.rows.empty()) out.first = (out.page - 1) * page_rows + 1;
    return out;
}

// Any failure, including a paged read that stopped short, gives empty lists with the error text.
// The page therefore never offers a partial list of brands or franchises.
FilterOptions get_online_catalogue_filter_options() {
    FilterOptions options;
    try {
        SupabaseClient client = get_supabase_client();
        Query select;
        select.table = "bags_master";
        select.select = "brand,franchise";
        // Only the two names of each record are kept, however much the service sends.
        std::set<std::string> brands, franchises;
        const PagedRead read = client.read_pages(select, [&](json& rows) {
            for (const auto& row : rows) {
                const std::string b = base::trim(record_text(row, "brand"));
                const std::string f = base::trim(record_text(row, "franchise"));
                if (!b.empty()) brands.insert(b);
                if (!f.empty()) franchises.insert(f);
            }
        });
        if (!read.complete()) throw ServiceError(read.shortfall());
        options.brands.assign(brands.begin(), brands.end());
        options.franchises.assign(franchises.begin(), franchises.end());
    } catch (const std::exception& error) {
        options = {};
        options.error = error.what();
    }
    return options;
}

// Newest records first, with id breaking ties between equal creation times.
json get_online_bags_preview(long long limit) {
    SupabaseClient client = get_supabase_client();
    Query select;
    select.table = "bags_master";
    select.order = {"created_at.desc", "id.desc"};
    select.limit = std::clamp<long long>(limit, 1, kServicePageRows);
    return client.select(select).rows;
}

// A blank id gives nothing without asking the service.
std::optional<json> get_online_bag_by_id(const std::string& online_id) {
    const std::string id = base::trim(online_id);
    if (id.empty()) return std::nullopt;
    SupabaseClient client = get_supabase_client();
    Query select;
    select.table = "bags_master";
    select.filters.push_back(eq("id", id));
    select.limit = 1;
    json rows = client.select(select).rows;
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

// The row with the highest id counts as the latest version.
std::optional<json> get_latest_catalogue_version() {
    SupabaseClient client = get_supabase_client();
    Query select;
    select.table = "catalogue_versions";
    select.order = {"id.desc"};
    select.limit = 1;
    json rows = client.select(select).rows;
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

json CatalogueVersionCheck::to_json() const {
    return {{"success", success},
            {"local_version", local_version},
            {"online_version", online_version},
            {"update_available", update_available},
            {"message", message}};
}

// Any difference between the version texts sets update_available, not only a newer online one.
// Finding no version at all, or an exception, leaves success false and puts the reason in message.
CatalogueVersionCheck check_catalogue_update(const std::string& local_version) {
    CatalogueVersionCheck check;
    check.local_version = local_version;
    try {
        auto latest = get_latest_catalogue_version();
        if (!latest) {
            check.message = "No online catalogue version found.";
            return check;
        }
        check.success = true;
        check.online_version = record_text(*latest, "version");
        check.update_available = check.online_version != local_version;
        check.message = record_text(*latest, "notes");
    } catch (const std::exception& error) {
        check.message = error.what();
    }
    return check;
}

// Numbers and booleans come back in JSON form, so 12.5 gives "12.5" and true gives "true". Null,
// an absent key, an array or an object gives "".
std::string record_text(const json& record, const char* key) {
    if (!record.is_object()) return "";
    auto found = record.find(key);
    if (found == record.end() || found->is_null()) return "";
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number() || found->is_boolean()) return found->dump();
    return "";
}

// ---- Pictures ----

std::string get_online_master_image_url(const json& record) {
    for (const char* key : kImageUrlKeys) {
        std::string url = base::trim(record_text(record, key));
        if (!url.empty()) return url;
    }
    return "";
}

// Gives the object path inside the bag-images bucket, percent-decoded: a path ending
// /storage/v1/object/public/bag-images/a%20b.jpg gives "a b.jpg". Any other address, or a path
// that does not decode, gives "".
std::string storage_path_from_public_bag_image_url(const std::string& url) {
    const base::UrlParts parts = base::parse_url(url);
    if (!parts.ok) return "";
    auto at = parts.path.find(kStoragePublicPath);
    if (at == std::string::npos) return "";
    auto decoded =
        base::percent_decode(parts.path.substr(at + std::string(kStoragePublicPath).size()));
    return decoded.value_or("");
}

// Looks only at the address's path, lowercased, so a query string does not count. It falls back to
// .jpg when the address does not parse or the extension is not a picture's.
std::string file_extension_from_url(const std::string& url) {
    const base::UrlParts parts = base::parse_url(url);
    if (!parts.ok) return ".jpg";
    const std::string extension = base::to_lower_ascii(fs::path(parts.path).extension().string());
    return base::is_picture_extension(extension) ? extension : ".jpg";
}

// Lowercases online_<id>_<name>, keeps only a–z and 0–9, turns each run of other characters into
// one _, and trims _ from both ends. Id 7 with the name "Stitch & Angel!" gives
// online_7_stitch_angel.
std::string online_image_base_name(const std::string& bag_id, const std::string& bag_name) {
    const std::string source = base::to_lower_ascii("online_" + bag_id + "_" + bag_name);
    std::string out;
    for (char c : source) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep)
            out += c;
        else if (out.empty() || out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    while (!out.empty() && out.front() == '_') out.erase(out.begin());
    return out.empty() ? "online_" + base::safe_upload_name(bag_id) : out;
}

// Tries these in order: the entry linked to the online id; then a trimmed, case-insensitive SKU
// match; then UPC; then name, brand (a blank brand reads as kDefaultBrand) and franchise together.
// Each try takes the lowest catalog_id. The answer counts only when catalog_image_file finds its
// file. Any error is logged and gives "", so adding a bag falls back to downloading.
std::string find_cached_catalogue_image_for_online_bag(const json& record) {
    try {
        ensure_catalogue_tables();
        SQLite::Database db = get_catalog_connection();
        auto first = [&](const std::string& sql,
                         const std::vector<std::string>& values) -> std::optional<std::string> {
            SQLite::Statement statement(db, sql);
            for (size_t i = 0; i < values.size(); ++i)
                statement.bind(static_cast<int>(i + 1), values[i]);
            if (!statement.executeStep()) return std::nullopt;
            return statement.getColumn(0).getString();
        };
        std::optional<std::string> image;
        const std::string id = base::trim(record_text(record, "id"));
        const std::string sku = base::trim(record_text(record, "sku"));
        const std::string upc = base::trim(record_text(record, "upc"));
        const std::string name = base::trim(record_text(record, "bag_name"));
        // This try also matches any source_url that merely contains the id, and, unlike the
        // others, it accepts a blank image name. A linked entry with no picture therefore settles
        // the answer as none, and the later tries are skipped.
        if (!id.empty())
            image = first(
                "SELECT coalesce(image_filename, '') FROM catalog_bags WHERE source_url = ? OR "
                "instr(coalesce(source_url, ''), ?) > 0 ORDER BY catalog_id LIMIT 1",
                {"online:" + id, id});
        if (!image && !sku.empty())
            image = first(
                "SELECT image_filename FROM catalog_bags WHERE lower(trim(sku)) = "
                "lower(?) AND trim(coalesce(image_filename, '')) <> '' "
                "ORDER BY catalog_id LIMIT 1",
                {sku});
        if (!image && !upc.empty())
            image = first(
                "SELECT image_filename FROM catalog_bags WHERE lower(trim(upc)) = "
                "lower(?) AND trim(coalesce(image_filename, '')) <> '' "
                "ORDER BY catalog_id LIMIT 1",
                {upc});
        if (!image && !name.empty()) {
            std::string brand = base::trim(record_text(record, "brand"));
            if (brand.empty()) brand = kDefaultBrand;
            image = first(
                "SELECT image_filename FROM catalog_bags WHERE lower(trim(bag_name)) = lower(?) "
                "AND lower(trim(coalesce(bag_brand, ''))) = lower(?) AND "
                "lower(trim(coalesce(franchise, ''))) = lower(?) AND "
                "trim(coalesce(image_filename, '')) <> '' ORDER BY catalog_id LIMIT 1",
                {name, brand, base::trim(record_text(record, "franchise"))});
        }
        if (!image || image->empty() || !catalog_image_file(*image)) return "";
        return *image;
    } catch (const std::exception& error) {
        log_failure("looking for a cached catalogue picture", error.what());
        return "";
    }
}

// Refuses a file above kMaxImageBytes or one whose bytes are not a JPEG, PNG or WebP. The copy is
// a new file in photos/, named from the inventory bag id and name, and keeps the source's
// modification time. Any failure gives "".
std::string copy_cached_catalogue_image_to_inventory_photos(const std::string& image_name,
                                                            const std::string& bag_name,
                                                            const std::string& bag_id) {
    if (base::trim(image_name).empty()) return "";
    auto source = catalog_image_file(image_name);
    if (!source) return "";
    std::error_code error;
    if (fs::file_size(*source, error) > kMaxImageBytes || error) return "";
    auto content = base::read_file(*source);
    auto format = content ? base::verified_image_format(*content) : std::nullopt;
    if (!format) return "";
    const std::string extension = base::picture_extension(*format, source->extension().string());
    const std::string name =
        base::safe_upload_name(online_image_base_name(bag_id, bag_name) + extension);
    fs::create_directories(photos_folder(), error);
    auto written = base::write_new_file(photos_folder() / name, *content);
    if (!written) return "";
    base::copy_modification_time(*source, *written);
    return written->filename().string();
}

// Prefers copying a local catalogue picture, and fetches the record's address only when no copy
// can be made. A ServiceError while loading the service settings is ignored, and the fetch still
// runs. Every failure is logged and gives "", so the bag is still added, without a picture.
std::string download_online_catalogue_image_to_local(const json& record,
                                                     const std::string& bag_name,
                                                     const std::string& bag_id) {
    try {
        const std::string cached = find_cached_catalogue_image_for_online_bag(record);
        if (!cached.empty()) {
            std::string copied =
                copy_cached_catalogue_image_to_inventory_photos(cached, bag_name, bag_id);
            if (!copied.empty()) return copied;
        }
        const std::string url = get_online_master_image_url(record);
        if (url.empty()) return "";
        const std::string base_name = online_image_base_name(bag_id, bag_name);
        RecordPictureFetch fetch;
        fetch.url = url;
        fetch.target = new_temporary_in_photos();
        try {
            fetch.service = load_supabase_config();
        } catch (const ServiceError&) {
        }
        fetch.try_older_agent = true;
        const std::string error = fetch_record_picture(fetch);
        if (!error.empty()) {
            log_failure("bringing an online catalogue picture", error);
            return "";
        }
        DownloadedImage placed = place_downloaded(fetch.target, url, base_name);
        if (placed.filename.empty())
            log_failure("bringing an online catalogue picture", placed.error);
        return placed.filename;
    } catch (const std::exception& error) {
        log_failure("bringing an online catalogue picture", error.what());
        return "";
    }
}

// ---- Adding ----

std::optional<LinkedBag> local_collection_has_catalog_id(SQLite::Database& db,
                                                         const std::string& online_id) {
    // Looks through all bags, sold or not, in stored order, for the first one linked to the online
    // id.
    auto linked = first_bag_linked_to(db, online_id, /*unsold_only=*/false, /*stored_order=*/true);
    if (!linked) return std::nullopt;
    return LinkedBag{linked->bag_id, linked->bag_name};
}

// The duplicate fields appear only on a failure that was caused by a duplicate.
json AddResult::to_json() const {
    json out = {{"ok", ok}};
    if (ok) {
        out["bag_id"] = bag_id;
        out["bag_name"] = bag_name;
        out["image_filename"] = image_filename;
    } else {
        out["message"] = message;
        if (duplicate) {
            out["duplicate"] = true;
            out["existing_bag_id"] = existing_bag_id;
            out["existing_bag_name"] = existing_bag_name;
        }
    }
    return out;
}

namespace {

AddResult duplicate_result(const LinkedBag& linked) {
    AddResult result;
    result.duplicate = true;
    result.existing_bag_id = linked.bag_id;
    result.existing_bag_name = linked.bag_name;
    result.message = "This online catalogue bag is already linked in your local collection as " +
                     linked.bag_id + ": " + linked.bag_name + ".";
    return result;
}

// Starts with a fixed line, then adds one line for each filled field, in this order; rarity_notes
// is used when filled, else notes. A record with SKU "ABC1" and id 42 and nothing else gives the
// fixed line, "SKU: ABC1" and "Online Catalogue ID: 42".
std::string notes_for(const json& record, const std::string& id) {
    std::vector<std::string> lines = {"Added from Quorlin Online Catalogue."};
    auto add = [&](const std::string& label, const std::string& value) {
        const std::string text = base::trim(value);
        if (!text.empty()) lines.push_back(label + text);
    };
    add("SKU: ", record_text(record, "sku"));
    add("UPC: ", record_text(record, "upc"));
    add("Release Year: ", record_text(record, "release_year"));
    add("MSRP: ", record_text(record, "msrp"));
    std::string catalogue_notes = base::trim(record_text(record, "rarity_notes"));
    if (catalogue_notes.empty()) catalogue_notes = record_text(record, "notes");
    add("Catalogue Notes: ", catalogue_notes);
    add("Online Catalogue ID: ", id);
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

}  // namespace

AddResult add_online_catalogue_bag_to_local_collection(const Collection& collection,
                                                       const std::optional<json>& record) {
    AddResult result;
    // A missing record, or one without a bag name, is refused before the collection is opened.
    if (!record || !record->is_object()) {
        result.message = "Online catalogue bag was not found.";
        return result;
    }
    const std::string name = base::trim(record_text(*record, "bag_name"));
    if (name.empty()) {
        result.message = "Online catalogue record does not have a bag name.";
        return result;
    }
    const std::string id = base::trim(record_text(*record, "id"));

    // A quick answer for a record that is already linked, before any download.
    std::string first_id;
    {
        // This first duplicate check runs in a short connection of its own, and an error while
        // checking is ignored. first_id only names the picture file, because the bag's own id is
        // picked again inside the transaction.
        SQLite::Database db = open_collection(collection);
        if (!id.empty()) {
            std::optional<LinkedBag> linked;
            try {
                linked = local_collection_has_catalog_id(db, id);
            } catch (const std::exception&) {
            }
            if (linked) return duplicate_result(*linked);
        }
        first_id = next_inventory_bag_id(db);
    }

    // Fetched outside any transaction, so the collection is not locked during the download.
    const std::string image = download_online_catalogue_image_to_local(*record, name, first_id);
    auto remove_image = [&] {
        if (image.empty()) return;
        std::error_code ignored;
        fs::remove(photos_folder() / image, ignored);
    };

    Bag bag;
    bag.name = name;
    bag.brand = base::trim(record_text(*record, "brand"));
    if (bag.brand.empty()) bag.brand = kDefaultBrand;
    bag.franchise = record_text(*record, "franchise");
    bag.character = record_text(*record, "character_theme");
    bag.exclusive = record_text(*record, "exclusive_to");
    bag.value = record_text(*record, "estimated_value");
    bag.image_filename = image;
    bag.notes = notes_for(*record, id);
    bag.status = kStatusPersonal;
    bag.quantity = "1";
    bag.date_added = today_string();
    bag.is_grail = false;
    // Catalogue link fields are set only when there is an online id. A record without one is added
    // unlinked and is never found as a duplicate.
    if (!id.empty()) {
        bag.catalog_id = id;
        bag.catalog_match_status = "imported";
        bag.catalog_last_sync = base::local_iso_now();
        bag.catalog_source = "online_import";
    }
    try {
        SQLite::Database db = open_collection(collection);
        // IMMEDIATE takes the write lock at the start, so the second duplicate check and the
        // insert cannot interleave with another add of the same record.
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        if (!id.empty())
            if (auto linked = local_collection_has_catalog_id(db, id)) {
                remove_image();
                return duplicate_result(*linked);
            }
        // next_inventory_bag_id gives the starting id; insert_bag_with_free_id returns the id the
        // bag was actually saved under.
        bag.id = insert_bag_with_free_id(db, bag, next_inventory_bag_id(db));
        transaction.commit();
    } catch (...) {
        remove_image();
        throw;
    }
    result.ok = true;
    result.bag_id = bag.id;
    result.bag_name = name;
    result.image_filename = image;
    return result;
}

}  // namespace quorlin::online
