#include "online_catalogue/master_download.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/database.h"
#include "base/files.h"
#include "base/ids.h"
#include "base/images.h"
#include "base/mapped_file.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_images.h"
#include "ground/data_folder.h"
#include "ground/log.h"
#include "inventory/bags.h"
#include "online_catalogue/bulk_candidates.h"
#include "online_catalogue/online_catalogue.h"
#include "online_catalogue/record_pictures.h"
#include "online_catalogue/supabase_client.h"
#include "store/schema.h"

namespace quorlin::online {

using nlohmann::json;

namespace {

constexpr const char* kStagingFolderName = ".online_master_staging";
constexpr const char* kLockFileName = ".lock";
constexpr const char* kDefaultItemType = "Mini Backpack";
// Long names are cut so that a picture's file name stays well inside every file system's limit.
constexpr size_t kMaxImageBaseLength = 150;

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

// Lower-cased; every run of characters other than a-z and 0-9 one "_"; trimmed of "_".
std::string file_name_form(std::string_view text) {
    std::string out;
    for (char raw : text) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

std::string lower_trim(std::string_view text) {
    return base::to_lower_ascii(base::trim(text));
}

std::string brand_or_default(const std::string& brand) {
    const std::string trimmed = base::trim(brand);
    return trimmed.empty() ? std::string(kDefaultBrand) : trimmed;
}

void add_error(DownloadResult& result, const std::string& text) {
    ++result.error_count;
    if (result.errors.size() < kShownDownloadErrors) result.errors.push_back(text);
}

// The URL's own extension when it names the picture's real format, else the format's, so a file
// is never named as something it is not.
std::string picture_extension(const std::string& url, const std::string& format) {
    return base::picture_extension(format, file_extension_from_url(url));
}

// The format of a finished download, or nothing when it is no picture the program keeps.
std::optional<std::string> verified_format_of_file(const fs::path& file) {
    base::MappedFile mapped(file);
    if (!mapped.ok()) return std::nullopt;
    return base::verified_image_format(mapped.view());
}

std::optional<SupabaseConfig> service_config() {
    try {
        return load_supabase_config();
    } catch (const ServiceError&) {
        return std::nullopt;
    }
}

// Fetches the record's picture into the new file `target`: through the service's storage when
// the address is one of its public bag-images addresses, else (or when that gave nothing) from
// the address itself. "" when written, else why not (nothing is left at `target`).
std::string fetch_picture(const MasterRecord& record, const fs::path& target,
                          const std::optional<SupabaseConfig>& service,
                          const std::atomic<bool>* cancel) {
    RecordPictureFetch fetch;
    fetch.url = record.image_url;
    fetch.target = target;
    fetch.service = service;
    fetch.cancel = cancel;
    return fetch_record_picture(fetch);
}

// ---- Staging ----

// The staged picture's name part for an online id: the id itself when it is a UUID, else its
// bytes in hexadecimal; "" for an id that is blank or too long to key a file.
std::string staging_key(const std::string& online_id) {
    const std::string id = base::trim(online_id);
    if (base::is_hyphenated_uuid(id)) return base::to_lower_ascii(id);
    if (id.empty() || id.size() > 100) return "";
    static const char* digits = "0123456789abcdef";
    std::string out = "x";
    for (unsigned char c : id) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The extension of the picture staged under `key`, or "" when there is none.
std::string staged_extension(const fs::path& staging, const std::string& key) {
    if (key.empty()) return "";
    for (std::string_view extension : base::kPictureExtensions) {
        std::error_code error;
        const std::string name = key + std::string(extension);
        if (fs::is_regular_file(fs::symlink_status(staging / name, error)))
            return std::string(extension);
    }
    return "";
}

// Holds the download lock for as long as it lives: one run at a time on this computer, whichever
// process starts it.
class DownloadLock {
  public:
    // `create`: make the lock file when it is missing (a run does; a mere look does not).
    explicit DownloadLock(const fs::path& folder, bool create = true) {
        const fs::path file = folder / kLockFileName;
        fd_ = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0644);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~DownloadLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    DownloadLock(const DownloadLock&) = delete;
    DownloadLock& operator=(const DownloadLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Gives the staged picture a name in catalog_images/ without giving up the staged copy (a hard
// link; a copy where the file system has no links), at `wanted` or its first free numbered name.
// A file already there under one of those names that no entry uses and that holds the same
// bytes (left by a run that stopped between placing and saving) is taken instead of a "_2" copy.
struct Placed {
    std::string name;
    bool created = false;  // false when an existing file was taken
};
std::optional<Placed> place_staged_picture(const fs::path& staged, const fs::path& wanted,
                                           const std::unordered_set<std::string>& used_names) {
    for (int n = 1; n < 10000; ++n) {
        const fs::path target = base::numbered_path(wanted, n);
        if (::link(staged.c_str(), target.c_str()) == 0) return Placed{target.filename(), true};
        if (errno == EEXIST) {
            std::error_code error;
            const std::string name = target.filename().string();
            if (!used_names.count(name) && fs::is_regular_file(fs::symlink_status(target, error)) &&
                base::files_have_same_content(staged, target))
                return Placed{name, false};
            continue;
        }
        // No hard links here: a copy under a temporary name, placed without replacing.
        const fs::path temporary = base::temporary_sibling(wanted);
        std::error_code error;
        if (!fs::copy_file(staged, temporary, error) || error) {
            fs::remove(temporary, error);
            return std::nullopt;
        }
        auto placed = base::place_at_free_name(temporary, wanted);
        if (!placed) return std::nullopt;
        return Placed{placed->filename().string(), true};
    }
    return std::nullopt;
}

// ---- What the catalogue holds ----

struct LocalEntry {
    long long catalog_id = 0;
    std::string image_filename;
    bool handled_in_run = false;  // added or given its picture by this run
};

// The entries that are not hidden, found the ways an online record names its local entry; the
// first entry in catalog_id order wins each key.
class LocalLookup {
  public:
    void add(const LocalEntry& entry, const std::string& source_url, const std::string& sku,
             const std::string& upc, const std::string& name, const std::string& brand,
             const std::string& franchise) {
        const size_t index = entries_.size();
        entries_.push_back(entry);
        if (!source_url.empty()) by_source_.emplace(source_url, index);
        if (!sku.empty()) by_sku_.emplace(lower_trim(sku), index);
        if (!upc.empty()) by_upc_.emplace(lower_trim(upc), index);
        if (!base::trim(name).empty())
            by_name_.emplace(name_key(name, lower_trim(brand), franchise), index);
    }
    void add_new(const MasterRecord& record, const LocalEntry& entry) {
        add(entry, record.id.empty() ? "" : "online:" + base::trim(record.id),
            base::trim(record.sku), base::trim(record.upc), record.bag_name,
            brand_or_default(record.brand), record.franchise);
    }
    LocalEntry* find(const MasterRecord& record) {
        const std::string id = base::trim(record.id);
        if (!id.empty())
            if (auto found = by_source_.find("online:" + id); found != by_source_.end())
                return &entries_[found->second];
        if (const std::string sku = lower_trim(record.sku); !sku.empty())
            if (auto found = by_sku_.find(sku); found != by_sku_.end())
                return &entries_[found->second];
        if (const std::string upc = lower_trim(record.upc); !upc.empty())
            if (auto found = by_upc_.find(upc); found != by_upc_.end())
                return &entries_[found->second];
        const std::string name = lower_trim(record.bag_name);
        if (name.empty()) return nullptr;
        auto found = by_name_.find(
            name_key(name, lower_trim(brand_or_default(record.brand)), record.franchise));
        return found == by_name_.end() ? nullptr : &entries_[found->second];
    }

  private:
    static std::string name_key(const std::string& name, const std::string& brand,
                                const std::string& franchise) {
        return lower_trim(name) + '\x1f' + brand + '\x1f' + lower_trim(franchise);
    }
    std::vector<LocalEntry> entries_;
    std::unordered_map<std::string, size_t> by_source_, by_sku_, by_upc_, by_name_;
};

// The fields of an online row that decide whether it is already in the local catalogue.
json comparison_row(const MasterRecord& record) {
    return {{"brand", record.brand},
            {"bag_name", record.bag_name},
            {"franchise", record.franchise},
            {"character_theme", record.character_theme},
            {"exclusive_to", record.exclusive_to},
            {"sku", record.sku},
            {"upc", record.upc}};
}

struct LocalState {
    // Entries that are not hidden, and the records this run adds, by SKU, UPC and bulk key.
    BulkDuplicateIndexes existing;
    LocalLookup lookup;
    std::unordered_set<std::string> used_image_names;  // by any entry, hidden ones too

    bool exists(const MasterRecord& record) const {
        return online_master_record_exists_locally(comparison_row(record), existing);
    }
    void add(const MasterRecord& record, const LocalEntry& entry) {
        add_to_bulk_duplicate_indexes(
            existing, online_master_row_to_duplicate_candidate(comparison_row(record)));
        lookup.add_new(record, entry);
    }
};

// One read of the catalogue.
LocalState load_local_state(SQLite::Database& db) {
    LocalState state;
    std::vector<BulkCandidate> candidates = load_local_bulk_candidates(db);
    for (const auto& candidate : candidates)
        state.lookup.add({base::parse_whole_number(candidate.local_catalog_id).value_or(0),
                          candidate.image_filename, false},
                         candidate.source_url, base::trim(candidate.sku), base::trim(candidate.upc),
                         candidate.bag_name, candidate.brand, candidate.franchise);
    state.existing = local_catalogue_duplicate_indexes(std::move(candidates));
    SQLite::Statement names(db,
                            "SELECT DISTINCT image_filename FROM catalog_bags WHERE "
                            "trim(coalesce(image_filename, '')) <> ''");
    while (names.executeStep()) state.used_image_names.insert(names.getColumn(0).getString());
    return state;
}

// The regular files directly in catalog_images/, read once: a run asks about thousands of
// entries' pictures, and one listing costs less than resolving each name on its own.
std::unordered_set<std::string> picture_files_present() {
    std::unordered_set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(catalog_images_folder(), error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (fs::is_regular_file(it->symlink_status(ignored)))
            names.insert(it->path().filename().string());
    }
    return names;
}

bool picture_present(const std::unordered_set<std::string>& present, const std::string& name) {
    const std::string bare = base::trim(name);
    return !bare.empty() && bare.find('/') == std::string::npos && present.count(bare) > 0;
}

// What a run does with one record, judged on the catalogue as `local` holds it. Both the
// planning of the pictures and the saving ask this, so they cannot disagree.
struct Decision {
    enum Kind { blank, add, repair_picture, keep } kind = keep;
    LocalEntry* entry = nullptr;  // for repair_picture
};
Decision decide(LocalState& local, const std::unordered_set<std::string>& present,
                const MasterRecord& record) {
    if (base::trim(record.bag_name).empty()) return {Decision::blank};
    if (!local.exists(record)) return {Decision::add};
    LocalEntry* entry = local.lookup.find(record);
    if (!entry || entry->handled_in_run || picture_present(present, entry->image_filename) ||
        base::trim(record.image_url).empty())
        return {Decision::keep};
    // One picture per entry, however many records lead to it.
    entry->handled_in_run = true;
    return {Decision::repair_picture, entry};
}

// Gives an entry its picture and makes it a visible, approved entry; the number of rows changed.
int set_entry_picture(SQLite::Database& db, long long catalog_id, const std::string& name) {
    SQLite::Statement update(db,
                             "UPDATE catalog_bags SET image_filename = ?, catalog_status = "
                             "'approved', public_visible = 1, updated_at = ? WHERE catalog_id = ?");
    update.bind(1, name);
    update.bind(2, base::local_iso_now());
    update.bind(3, static_cast<int64_t>(catalog_id));
    return update.exec();
}

// ---- One run's pictures ----

// The workers write only short texts into a job (an extension fits in the string itself, and an
// error is rare): memory they kept for every picture would stay scattered between the transfers'
// freed buffers, and the run's peak would grow with each picture.
struct ImageJob {
    size_t record = 0;      // index into the rows
    std::string key;        // staging key
    std::string extension;  // of the verified picture staged under the key; "" while none
    bool fetched = false;   // staged by this run (its own file to remove on failure)
    std::string error;      // why there is none
    fs::path staged(const fs::path& staging) const { return staging / (key + extension); }
};

// Fetches the pictures of jobs[i] for every i in `wanted`, kMaxImageDownloadsAtOnce at a time.
void run_image_jobs(const std::vector<MasterRecord>& rows, std::vector<ImageJob>& jobs,
                    const std::vector<size_t>& wanted, const fs::path& staging,
                    const DownloadOptions& options) {
    const std::optional<SupabaseConfig> service = service_config();
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (;;) {
            if (cancelled(options.cancel)) return;
            const size_t index = next++;
            if (index >= wanted.size()) return;
            ImageJob& job = jobs[wanted[index]];
            const MasterRecord& record = rows[job.record];
            const fs::path partial = base::temporary_sibling(staging / (job.key + ".part"));
            std::string error = fetch_picture(record, partial, service, options.cancel);
            if (error.empty()) {
                auto format = verified_format_of_file(partial);
                if (!format) {
                    error = "the download is not a JPEG, PNG or WebP picture";
                } else {
                    const std::string extension = picture_extension(record.image_url, *format);
                    std::error_code failure;
                    fs::rename(partial, staging / (job.key + extension), failure);
                    if (failure) {
                        error = "the picture could not be written";
                    } else {
                        job.extension = extension;
                        job.fetched = true;
                    }
                }
            }
            if (!error.empty()) {
                std::error_code ignored;
                fs::remove(partial, ignored);
                job.error = error;
                if (options.progress) ++options.progress->image_failures;
            }
            if (options.progress) ++options.progress->images_done;
        }
    };
    const size_t workers = std::min(kMaxImageDownloadsAtOnce, wanted.size());
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers; ++i) threads.emplace_back(work);
    if (workers > 0) work();
    for (auto& thread : threads) thread.join();
}

void remove_files(const std::vector<fs::path>& files) {
    std::error_code ignored;
    for (const auto& file : files) fs::remove(file, ignored);
}

// Leaves only the lock in the staging folder: after a successful run nothing staged is needed.
void clear_staging(const fs::path& staging) {
    std::error_code error;
    for (fs::directory_iterator it(staging, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename() == kLockFileName) continue;
        std::error_code ignored;
        if (fs::is_regular_file(it->symlink_status(ignored))) fs::remove(it->path(), ignored);
    }
}

// Temporary files of a run that stopped while fetching: never complete pictures.
void remove_partial_downloads(const fs::path& staging) {
    std::error_code error;
    for (fs::directory_iterator it(staging, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find(".part") == std::string::npos) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

std::string record_label(const MasterRecord& record) {
    const std::string name = base::trim(record.bag_name);
    return name.empty() ? "Online record " + record.id : name;
}

DownloadResult failed_run(DownloadResult result, const std::string& message) {
    result.ok = false;
    result.message = message;
    result.errors = {message};
    result.error_count = 1;
    return result;
}

}  // namespace

// ---- Reading the master catalogue ----

long long online_master_catalogue_count() {
    SupabaseClient client = get_supabase_client();
    Query query;
    query.table = "bags_master";
    query.select = "id";
    query.range = std::make_pair(0LL, 0LL);
    query.count_exact = true;
    return client.select(query).total.value_or(0);
}

MasterRecord master_record_from_row(const json& row) {
    MasterRecord record;
    std::pair<std::string*, const char*> fields[] = {{&record.id, "id"},
                                                     {&record.brand, "brand"},
                                                     {&record.bag_name, "bag_name"},
                                                     {&record.franchise, "franchise"},
                                                     {&record.character_theme, "character_theme"},
                                                     {&record.exclusive_to, "exclusive_to"},
                                                     {&record.edition_type, "edition_type"},
                                                     {&record.sku, "sku"},
                                                     {&record.upc, "upc"},
                                                     {&record.release_year, "release_year"},
                                                     {&record.msrp, "msrp"},
                                                     {&record.estimated_value, "estimated_value"},
                                                     {&record.rarity_notes, "rarity_notes"},
                                                     {&record.notes, "notes"}};
    for (auto& [field, key] : fields) *field = record_text(row, key);
    record.image_url = get_online_master_image_url(row);
    return record;
}

json master_record_to_row(const MasterRecord& record) {
    return {{"id", record.id},
            {"brand", record.brand},
            {"bag_name", record.bag_name},
            {"franchise", record.franchise},
            {"character_theme", record.character_theme},
            {"exclusive_to", record.exclusive_to},
            {"edition_type", record.edition_type},
            {"sku", record.sku},
            {"upc", record.upc},
            {"release_year", record.release_year},
            {"msrp", record.msrp},
            {"estimated_value", record.estimated_value},
            {"rarity_notes", record.rarity_notes},
            {"notes", record.notes},
            {"image_url", record.image_url}};
}

MasterRows fetch_all_online_master_catalogue_rows(const std::atomic<bool>* cancel) {
    SupabaseClient client = get_supabase_client();
    Query query;
    query.table = "bags_master";
    // Ended by id, so records with the same name keep one order across pages.
    query.order = {"bag_name.asc", "id.asc"};
    PagedLimits limits;
    limits.page_rows = kMasterPageRows;
    limits.max_rows = kMaxMasterRows;
    limits.cancel = cancel;
    MasterRows out;
    const PagedRead read = client.read_pages(
        query,
        [&](json& rows) {
            for (const auto& row : rows) out.rows.push_back(master_record_from_row(row));
        },
        limits);
    out.online_total = read.total;
    // More records than one download takes is not a failure: the first ones by name are saved.
    out.complete = read.complete() || read.end == PagedEnd::row_cap;
    if (read.end == PagedEnd::row_cap)
        out.warning = "The online master catalogue holds " + std::to_string(out.online_total) +
                      " records; one download takes the first " + std::to_string(kMaxMasterRows) +
                      " of them by name.";
    else if (!out.complete)
        out.shortfall = read.shortfall();
    return out;
}

// ---- The local side ----

std::optional<LocalMatch> find_local_catalogue_row_for_online_master(SQLite::Database& db,
                                                                     const MasterRecord& record) {
    LocalState local = load_local_state(db);
    const LocalEntry* entry = local.lookup.find(record);
    if (!entry) return std::nullopt;
    return LocalMatch{entry->catalog_id, entry->image_filename};
}

bool local_catalogue_image_file_exists(const std::string& image_filename) {
    const std::string name = base::trim(image_filename);
    return !name.empty() && catalog_image_file(name).has_value();
}

json LocalCatalogueCounts::to_json() const {
    return {{"total", total},
            {"published_online", published_online},
            {"awaiting_sync_review", awaiting_sync_review},
            {"missing_images", missing_images},
            {"local_only", awaiting_sync_review},
            {"public_visible", published_online}};
}

LocalCatalogueCounts local_catalogue_record_count() {
    LocalCatalogueCounts counts;
    try {
        ensure_catalogue_tables();
        SQLite::Database db = get_catalog_connection();
        SQLite::Statement statement(
            db,
            "SELECT count(*), "
            "coalesce(sum(coalesce(catalog_status, '') = 'approved' AND public_visible = 1), 0), "
            "coalesce(sum(trim(coalesce(image_filename, '')) = ''), 0) FROM catalog_bags "
            "WHERE coalesce(catalog_status, '') NOT IN ('deleted', 'merged', 'rejected')");
        statement.executeStep();
        counts.total = statement.getColumn(0).getInt64();
        counts.published_online = statement.getColumn(1).getInt64();
        counts.missing_images = statement.getColumn(2).getInt64();
        counts.awaiting_sync_review = std::max(0LL, counts.total - counts.published_online);
    } catch (const std::exception& error) {
        log_failure("counting the local catalogue", error.what());
        counts = {};
    }
    return counts;
}

long long insert_online_master_row_into_local_catalogue(SQLite::Database& db,
                                                        const MasterRecord& record,
                                                        const std::string& image_filename) {
    SQLite::Statement insert(
        db,
        "INSERT INTO catalog_bags (bag_name, bag_brand, franchise, character, item_type, "
        "exclusive, sku, upc, release_year, msrp, estimated_value, rarity_notes, source_url, "
        "image_filename, catalog_status, public_visible, created_at, updated_at, aliases, "
        "variant_notes, review_flag, source_inventory_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, 'approved', 1, ?, ?, '', ?, '', '')");
    const std::string now = base::local_iso_now();
    const std::string item_type = base::trim(record.edition_type);
    const std::string rarity =
        base::trim(record.rarity_notes).empty() ? record.notes : record.rarity_notes;
    const std::string values[] = {base::trim(record.bag_name),
                                  brand_or_default(record.brand),
                                  record.franchise,
                                  record.character_theme,
                                  item_type.empty() ? std::string(kDefaultItemType) : item_type,
                                  record.exclusive_to,
                                  record.sku,
                                  record.upc,
                                  record.release_year,
                                  record.msrp,
                                  record.estimated_value,
                                  rarity,
                                  "online:" + base::trim(record.id),
                                  image_filename,
                                  now,
                                  now,
                                  record.notes};
    int index = 1;
    for (const auto& value : values) insert.bind(index++, value);
    insert.exec();
    return db.getLastInsertRowid();
}

std::string online_master_image_name(const MasterRecord& record, const std::string& extension) {
    std::string base = file_name_form("online_master_" + base::trim(record.id) + "_" +
                                      base::trim(record.bag_name));
    if (base.size() > kMaxImageBaseLength) base.resize(kMaxImageBaseLength);
    while (!base.empty() && base.back() == '_') base.pop_back();
    if (base.empty()) base = base::random_hex(8);
    return base::safe_upload_name(base + extension);
}

std::string download_online_master_image_to_catalog_folder(const MasterRecord& record,
                                                           std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::string();
    };
    if (base::trim(record.image_url).empty()) return fail("the record has no picture");
    std::error_code ignored;
    fs::create_directories(catalog_images_folder(), ignored);
    const fs::path temporary = base::temporary_sibling(catalog_images_folder() / ".download");
    const std::string fetch_error = fetch_picture(record, temporary, service_config(), nullptr);
    if (!fetch_error.empty()) return fail(fetch_error);
    auto format = verified_format_of_file(temporary);
    if (!format) {
        fs::remove(temporary, ignored);
        return fail("the download is not a JPEG, PNG or WebP picture");
    }
    const std::string name =
        online_master_image_name(record, picture_extension(record.image_url, *format));
    auto placed = base::place_at_free_name(temporary, catalog_images_folder() / name);
    if (!placed) return fail("the picture could not be written in catalog_images/");
    return placed->filename().string();
}

std::string repair_existing_local_catalogue_image_from_online(const MasterRecord& record) {
    ensure_catalogue_tables();
    std::optional<LocalMatch> match;
    {
        SQLite::Database db = get_catalog_connection();
        match = find_local_catalogue_row_for_online_master(db, record);
    }
    if (!match) return "no_local_match";
    if (local_catalogue_image_file_exists(match->image_filename)) return "already_present";
    if (base::trim(record.image_url).empty()) return "missing_online_image";
    const std::string name = download_online_master_image_to_catalog_folder(record);
    if (name.empty()) return "failed";
    try {
        SQLite::Database db = get_catalog_connection();
        if (set_entry_picture(db, match->catalog_id, name) == 1) return "repaired";
    } catch (const std::exception& error) {
        log_failure("repairing a catalogue picture", error.what());
    }
    std::error_code ignored;
    fs::remove(catalog_images_folder() / name, ignored);
    return "failed";
}

// ---- The whole run ----

json DownloadResult::to_json() const {
    json out = {{"ok", ok},
                {"online_total", online_total},
                {"inserted", inserted},
                {"skipped_existing", skipped_existing},
                {"skipped_blank", skipped_blank},
                {"image_downloaded", image_downloaded},
                {"existing_images_repaired", existing_images_repaired},
                {"image_failed_or_missing", image_failed_or_missing},
                {"errors", errors},
                {"error_count", error_count}};
    if (!ok) out["message"] = message;
    if (cancelled) out["cancelled"] = true;
    return out;
}

fs::path master_download_staging_folder() {
    return catalog_images_folder() / kStagingFolderName;
}

bool master_download_lock_held() {
    const fs::path lock_file = master_download_staging_folder() / kLockFileName;
    std::error_code error;
    if (!fs::is_regular_file(lock_file, error)) return false;
    DownloadLock probe(master_download_staging_folder(), false);
    return !probe.held();
}

DownloadResult sync_online_master_catalogue_to_local(bool download_images) {
    DownloadOptions options;
    options.download_images = download_images;
    return sync_online_master_catalogue_to_local(options);
}

namespace {

// The pictures a run needs, judged on the catalogue as it is now: one job for each new record
// and each entry missing its picture, where the record names one. Throws when the catalogue
// cannot be read.
std::vector<ImageJob> plan_picture_jobs(const std::vector<MasterRecord>& rows) {
    std::vector<ImageJob> jobs;
    SQLite::Database db = get_catalog_connection();
    LocalState local = load_local_state(db);
    const std::unordered_set<std::string> present = picture_files_present();
    for (size_t i = 0; i < rows.size(); ++i) {
        const MasterRecord& record = rows[i];
        const Decision decision = decide(local, present, record);
        if (decision.kind == Decision::add) local.add(record, {0, "", true});
        const bool wanted =
            decision.kind == Decision::repair_picture ||
            (decision.kind == Decision::add && !base::trim(record.image_url).empty());
        if (wanted) jobs.push_back({i, staging_key(record.id), {}, false, {}});
    }
    // Records without a usable key cannot be staged for a later run; they are fetched under a
    // name of their own.
    for (auto& job : jobs)
        if (job.key.empty()) job.key = "r" + base::random_hex(8);
    return jobs;
}

// Fetches the pictures that no earlier run staged, outside any transaction; answers the files
// this run staged.
std::vector<fs::path> stage_pictures(const std::vector<MasterRecord>& rows,
                                     std::vector<ImageJob>& jobs, const fs::path& staging,
                                     const DownloadOptions& options, DownloadProgress& progress) {
    std::vector<size_t> to_fetch;
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].extension = staged_extension(staging, jobs[i].key);
        if (jobs[i].extension.empty()) to_fetch.push_back(i);
    }
    progress.phase = 1;
    progress.images_total = static_cast<long long>(jobs.size());
    progress.images_done = static_cast<long long>(jobs.size() - to_fetch.size());
    run_image_jobs(rows, jobs, to_fetch, staging, options);
    std::vector<fs::path> fetched;
    for (const auto& job : jobs)
        if (job.fetched) fetched.push_back(job.staged(staging));
    return fetched;
}

// Saves the records in one short write transaction that decides again on what the catalogue
// holds at that moment: new records become entries, entries missing their picture get it. The
// counts go into `counted`; the pictures placed in catalog_images/ into `placed_files`. Throws
// when the catalogue cannot be saved (the transaction then changed nothing).
void save_records(const std::vector<MasterRecord>& rows, const std::vector<ImageJob>& jobs,
                  const fs::path& staging, const DownloadOptions& options,
                  DownloadProgress& progress, DownloadResult& counted,
                  std::vector<fs::path>& placed_files) {
    std::unordered_map<size_t, const ImageJob*> job_of_record;
    for (const auto& job : jobs) job_of_record[job.record] = &job;
    SQLite::Database db = get_catalog_connection();
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    LocalState local = load_local_state(db);
    const std::unordered_set<std::string> present = picture_files_present();
    // The staged picture of record i, placed in catalog_images/; "" and why not when it cannot be.
    auto place = [&](size_t i, std::string& why) -> std::string {
        auto found = job_of_record.find(i);
        const ImageJob* job = found == job_of_record.end() ? nullptr : found->second;
        if (!job || job->extension.empty()) {
            why = job ? job->error : "the picture was not fetched";
            return "";
        }
        auto placed = place_staged_picture(
            job->staged(staging),
            catalog_images_folder() / online_master_image_name(rows[i], job->extension),
            local.used_image_names);
        if (!placed) {
            why = "the picture could not be written in catalog_images/";
            return "";
        }
        if (placed->created) placed_files.push_back(catalog_images_folder() / placed->name);
        local.used_image_names.insert(placed->name);
        return placed->name;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const MasterRecord& record = rows[i];
        progress.records_done = static_cast<long long>(i + 1);
        const Decision decision = decide(local, present, record);
        switch (decision.kind) {
            case Decision::blank:
                ++counted.skipped_blank;
                continue;
            case Decision::keep:
                ++counted.skipped_existing;
                continue;
            case Decision::repair_picture: {
                ++counted.skipped_existing;
                if (!options.download_images) continue;
                std::string why;
                const std::string name = place(i, why);
                if (name.empty()) {
                    ++counted.image_failed_or_missing;
                    add_error(counted,
                              "Image repair failed for " + record_label(record) + ": " + why);
                    continue;
                }
                set_entry_picture(db, decision.entry->catalog_id, name);
                ++counted.existing_images_repaired;
                continue;
            }
            case Decision::add:
                break;
        }
        std::string image;
        try {
            if (options.download_images && !base::trim(record.image_url).empty()) {
                std::string why;
                image = place(i, why);
                if (image.empty()) {
                    ++counted.image_failed_or_missing;
                    add_error(counted,
                              "Image download failed for " + record_label(record) + ": " + why);
                } else {
                    ++counted.image_downloaded;
                }
            }
            const long long id = insert_online_master_row_into_local_catalogue(db, record, image);
            ++counted.inserted;
            local.add(record, {id, image, true});
        } catch (const std::exception& error) {
            add_error(counted, record_label(record) + ": " + error.what());
            // A picture placed for an entry that was not added belongs to nobody.
            if (!image.empty() && !placed_files.empty() &&
                placed_files.back().filename() == image) {
                std::error_code ignored;
                fs::remove(placed_files.back(), ignored);
                placed_files.pop_back();
                --counted.image_downloaded;
            }
        }
    }
    transaction.commit();
}

}  // namespace

DownloadResult sync_online_master_catalogue_to_local(const DownloadOptions& options) {
    DownloadResult result;
    DownloadProgress unused;
    DownloadProgress& progress = options.progress ? *options.progress : unused;
    auto stopped = [&] {
        DownloadResult out = failed_run(
            result,
            "The download was stopped before it finished. Nothing was changed; pictures already "
            "fetched are kept for the next run.");
        out.cancelled = true;
        return out;
    };

    const fs::path staging = master_download_staging_folder();
    try {
        ensure_catalogue_tables();
        fs::create_directories(staging);
    } catch (const std::exception& error) {
        log_failure("preparing the catalogue download", error.what());
        return failed_run(result,
                          std::string("The local catalogue could not be opened: ") + error.what());
    }
    DownloadLock lock(staging);
    if (!lock.held())
        return failed_run(result,
                          "Another master catalogue download is already running on this "
                          "computer.");
    remove_partial_downloads(staging);

    // 1. Every record, or nothing.
    progress.phase = 0;
    MasterRows master;
    try {
        master = fetch_all_online_master_catalogue_rows(options.cancel);
    } catch (const std::exception& error) {
        log_failure("reading the online master catalogue", error.what());
        return failed_run(result, error.what());
    }
    result.online_total = master.online_total;
    progress.online_total = master.online_total;
    progress.records_read = static_cast<long long>(master.rows.size());
    if (cancelled(options.cancel)) return stopped();
    if (!master.complete)
        return failed_run(
            result, "The download is incomplete. " + master.shortfall + " Nothing was changed.");
    if (!master.warning.empty()) add_error(result, master.warning);

    // 2. The pictures this run will need, fetched outside any transaction.
    std::vector<ImageJob> jobs;
    if (options.download_images) {
        try {
            jobs = plan_picture_jobs(master.rows);
        } catch (const std::exception& error) {
            log_failure("reading the local catalogue", error.what());
            return failed_run(
                result, std::string("The local catalogue could not be read: ") + error.what());
        }
    }
    const std::vector<fs::path> fetched_files =
        stage_pictures(master.rows, jobs, staging, options, progress);
    if (cancelled(options.cancel)) return stopped();

    // 3. One short write transaction.
    progress.phase = 2;
    std::vector<fs::path> placed_files;
    DownloadResult counted = result;
    try {
        save_records(master.rows, jobs, staging, options, progress, counted, placed_files);
    } catch (const std::exception& error) {
        log_failure("saving the online master catalogue", error.what());
        remove_files(placed_files);
        remove_files(fetched_files);
        return failed_run(result, std::string("The local catalogue could not be saved: ") +
                                      error.what() + ". Nothing was changed.");
    }
    result = counted;
    result.ok = true;
    progress.phase = 3;
    // Every staged picture is now either in catalog_images/ or not needed.
    clear_staging(staging);
    return result;
}

}  // namespace quorlin::online
