/*
 * Brings a collection file to the layout this program writes (the ensure step) and provides the
 * store's schema helpers. init_database opens the file, creating it only for the active
 * collection, and refuses views, triggers and virtual tables. run_schema_migrations then applies
 * numbered steps, starting from the version stored in app_metadata or inferred from the bags
 * columns. It does this in one immediate transaction, after a backup copy when the version rises.
 * schema_is_current lets a current file through with reads only, and the seller tables, the
 * collection id and the catalogue tables follow in that order.
 */
#include "store/schema.h"

#include <span>

#include "base/database.h"
#include "base/files.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "ground/data_folder.h"
#include "ground/identity.h"
#include "store/collection_metadata.h"
#include "store/collections.h"

namespace quorlin {

namespace {

// ---- The layout, as data: the check and the migration read the same lists ----

constexpr const char* kCreateBags = R"(CREATE TABLE IF NOT EXISTS bags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    bag_id TEXT UNIQUE,
    bag_name TEXT,
    bag_brand TEXT DEFAULT 'Loungefly',
    franchise TEXT,
    character TEXT,
    exclusive TEXT,
    condition TEXT,
    purchase_price TEXT,
    estimated_value TEXT,
    storage_location TEXT,
    image_filename TEXT,
    notes TEXT,
    status TEXT DEFAULT 'Personal Collection',
    quantity INTEGER DEFAULT 1,
    date_added TEXT,
    date_sold TEXT,
    sale_price TEXT,
    sales_location TEXT DEFAULT '',
    is_grail INTEGER DEFAULT 0,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP,
    catalog_id TEXT DEFAULT '',
    catalog_match_status TEXT DEFAULT '',
    catalog_last_sync TEXT DEFAULT '',
    catalog_source TEXT DEFAULT ''
))";

constexpr const char* kCreatePersonalPhotos = R"(CREATE TABLE IF NOT EXISTS bag_personal_photos (
    photo_id TEXT PRIMARY KEY,
    bag_id TEXT NOT NULL,
    filename TEXT NOT NULL,
    caption TEXT DEFAULT '',
    sort_order INTEGER DEFAULT 0,
    is_display_image INTEGER DEFAULT 0,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
))";

// record_sync_id is UNIQUE, though SQLite lets any number of rows hold NULL in it.
constexpr const char* kCreateWishlist = R"(CREATE TABLE IF NOT EXISTS wishlist_items (
    wishlist_id TEXT PRIMARY KEY,
    record_sync_id TEXT UNIQUE,
    catalog_id TEXT DEFAULT '',
    bag_name TEXT NOT NULL,
    bag_brand TEXT DEFAULT 'Loungefly',
    franchise TEXT DEFAULT '',
    character TEXT DEFAULT '',
    exclusive TEXT DEFAULT '',
    estimated_value TEXT DEFAULT '',
    image_filename TEXT DEFAULT '',
    personal_notes TEXT DEFAULT '',
    priority TEXT DEFAULT 'Normal',
    date_added TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
))";

constexpr const char* kCreateSyncRules = R"(CREATE TABLE IF NOT EXISTS metadata_sync_rules (
    rule_id INTEGER PRIMARY KEY AUTOINCREMENT,
    bag_id TEXT NOT NULL,
    catalog_id TEXT DEFAULT '',
    field_name TEXT NOT NULL,
    sync_mode TEXT NOT NULL DEFAULT 'keep_local_until_catalog_changes',
    local_signature TEXT DEFAULT '',
    online_signature TEXT DEFAULT '',
    local_display TEXT DEFAULT '',
    online_display TEXT DEFAULT '',
    catalog_updated_at TEXT DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(bag_id, field_name)
))";

struct Column {
    const char* name;
    const char* definition;
};

// Columns that steps 2, 3 and 4 append to an older `bags` table.
const Column kStep2Columns[] = {{"quantity", "INTEGER DEFAULT 1"},
                                {"date_added", "TEXT"},
                                {"date_sold", "TEXT"},
                                {"sale_price", "TEXT"},
                                {"sales_location", "TEXT DEFAULT ''"}};
// sales_location repeats step 2's column. add_column_if_missing skips a column that is already
// there, so the repeat costs only a read of the column list.
const Column kStep3Columns[] = {{"bag_brand", "TEXT DEFAULT 'Loungefly'"},
                                {"is_grail", "INTEGER DEFAULT 0"},
                                {"created_at", "TEXT"},
                                {"updated_at", "TEXT"},
                                {"sales_location", "TEXT DEFAULT ''"}};
const Column kStep4Columns[] = {{"catalog_id", "TEXT DEFAULT ''"},
                                {"catalog_match_status", "TEXT DEFAULT ''"},
                                {"catalog_last_sync", "TEXT DEFAULT ''"},
                                {"catalog_source", "TEXT DEFAULT ''"}};

struct Index {
    const char* name;
    const char* create;
};
const Index kStep5Indexes[] = {
    {"idx_bag_personal_photos_bag_id",
     "CREATE INDEX IF NOT EXISTS idx_bag_personal_photos_bag_id ON bag_personal_photos(bag_id)"}};
const Index kStep6Indexes[] = {
    {"idx_wishlist_catalog_id",
     "CREATE INDEX IF NOT EXISTS idx_wishlist_catalog_id ON wishlist_items(catalog_id)"},
    {"idx_wishlist_record_sync_id",
     "CREATE INDEX IF NOT EXISTS idx_wishlist_record_sync_id ON wishlist_items(record_sync_id)"}};
const Index kStep7Indexes[] = {
    {"idx_metadata_sync_rules_bag",
     "CREATE INDEX IF NOT EXISTS idx_metadata_sync_rules_bag ON metadata_sync_rules(bag_id)"},
    {"idx_metadata_sync_rules_catalog",
     "CREATE INDEX IF NOT EXISTS idx_metadata_sync_rules_catalog ON "
     "metadata_sync_rules(catalog_id)"}};

// Step 3 normalises old data. Each repair is an update and the condition that selects the rows
// it would change, so the ensure step can tell without writing whether any is due.
struct Repair {
    const char* set;
    // This text is also pasted into the partial index condition, so it must stay an expression
    // SQLite accepts there: bags columns and deterministic functions only.
    const char* where;
};
// Order matters: an empty or NULL quantity becomes 1 first, then only integer or real negatives
// become 0. So -2 becomes 0, while a text value is left alone. The brand trim strips spaces, tabs,
// CR and LF, so '  ' becomes 'Loungefly'.
const Repair kStep3Repairs[] = {
    {"bag_brand = 'Loungefly'", "bag_brand IS NULL OR TRIM(bag_brand, ' \t\r\n') = ''"},
    {"quantity = 1", "quantity IS NULL OR quantity = ''"},
    {"quantity = 0", "typeof(quantity) IN ('integer', 'real') AND quantity < 0"},
    {"status = 'Listed / In Store'", "status = 'Listed'"},
    {"status = 'Reserved For Show'", "status = 'Marked For Show'"},
};

// Rows that any repair would change. A partial index over exactly these rows is empty in a
// repaired file, so the ensure step learns that nothing is due without reading every bag.
const std::string& rows_needing_repair() {
    // Built once: each condition goes in parentheses, joined with OR, as '(bag_brand IS NULL OR
    // ...) OR (quantity IS NULL OR quantity = '') OR ...'. This keeps the ORs inside one condition
    // from mixing with its neighbours.
    static const std::string condition = [] {
        std::string text;
        for (const Repair& repair : kStep3Repairs)
            text += (text.empty() ? "(" : " OR (") + std::string(repair.where) + ")";
        return text;
    }();
    return condition;
}
constexpr const char* kRepairIndexName = "idx_bags_needing_repair";

void create_repair_index(SQLite::Database& db) {
    // The index condition is the very text schema_is_current queries with. SQLite uses a partial
    // index only when the query's WHERE implies its condition, and INDEXED BY makes an unusable
    // index an error rather than a scan.
    db.exec(std::string("CREATE INDEX IF NOT EXISTS ") + kRepairIndexName + " ON bags(id) WHERE " +
            rows_needing_repair());
}

bool index_exists(SQLite::Database& db, const char* name) {
    SQLite::Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?");
    query.bind(1, name);
    return query.executeStep();
}

std::string quoted(const std::string& identifier) {
    // Doubles any double quote inside, so a"b becomes "a""b".
    return "\"" + base::replace_all(identifier, "\"", "\"\"") + "\"";
}

void add_columns(SQLite::Database& db, std::span<const Column> columns) {
    for (const Column& column : columns) {
        bool added = add_column_if_missing(db, "bags", column.name, column.definition);
        // SQLite takes no CURRENT_TIMESTAMP default on an added column: a foreign file that
        // lacks the time stamps gets them without a default and its rows get the time of now.
        if (added && (std::string_view(column.name) == "created_at" ||
                      std::string_view(column.name) == "updated_at"))
            db.exec("UPDATE bags SET " + std::string(column.name) + " = CURRENT_TIMESTAMP");
    }
}

void create_indexes(SQLite::Database& db, std::span<const Index> indexes) {
    for (const Index& index : indexes) db.exec(index.create);
}

// Each statement of a step either checks before it changes or touches only rows still in need, so
// running a step twice leaves the file as running it once. Steps 1 to 5 start with the full bags
// table, so a file without one gets the whole current layout and add_columns then adds nothing. A
// number with no case does nothing.
void apply_step(SQLite::Database& db, int step) {
    switch (step) {
        case 1:
            db.exec(kCreateBags);
            break;
        case 2:
            db.exec(kCreateBags);
            add_columns(db, kStep2Columns);
            break;
        case 3:
            db.exec(kCreateBags);
            add_columns(db, kStep3Columns);
            for (const Repair& repair : kStep3Repairs)
                db.exec(std::string("UPDATE bags SET ") + repair.set + " WHERE " + repair.where);
            create_repair_index(db);
            break;
        case 4:
            db.exec(kCreateBags);
            add_columns(db, kStep4Columns);
            break;
        case 5:
            db.exec(kCreateBags);
            db.exec(kCreatePersonalPhotos);
            create_indexes(db, kStep5Indexes);
            break;
        case 6:
            db.exec(kCreateWishlist);
            create_indexes(db, kStep6Indexes);
            break;
        case 7:
            db.exec(kCreateSyncRules);
            create_indexes(db, kStep7Indexes);
            break;
    }
}

// True when the file is exactly what a migration would leave: then the ensure step only reads.
bool schema_is_current(SQLite::Database& db) {
    // The cheapest checks come first. A file last opened by another APP_VERSION, or one without
    // created_by_version, fails here, so the migration rewrites its version keys.
    if (!table_exists(db, "app_metadata")) return false;
    if (metadata_get(db, "schema_version") != std::to_string(CURRENT_SCHEMA_VERSION) ||
        metadata_get(db, "app_version") != APP_VERSION ||
        metadata_get(db, "last_opened_by_version") != APP_VERSION ||
        metadata_get(db, "created_by_version").empty())
        return false;
    std::set<std::string> columns = get_table_columns(db, "bags");
    // A missing bags table gives an empty set, so such a file always migrates. Only the columns of
    // steps 3 and 4 are looked for below.
    if (columns.empty()) return false;
    for (auto list :
         {std::span<const Column>(kStep3Columns), std::span<const Column>(kStep4Columns)})
        for (const Column& column : list)
            if (!columns.contains(column.name)) return false;
    for (const char* table : {"bag_personal_photos", "wishlist_items", "metadata_sync_rules"})
        if (!table_exists(db, table)) return false;
    for (auto list : {std::span<const Index>(kStep5Indexes), std::span<const Index>(kStep6Indexes),
                      std::span<const Index>(kStep7Indexes)})
        for (const Index& index : list)
            if (!index_exists(db, index.name)) return false;
    // Checked first because the query below names this index with INDEXED BY and cannot be
    // prepared without it.
    if (!index_exists(db, kRepairIndexName)) return false;
    // Reads only the partial index, which holds no entries in a repaired file. Any row still
    // needing a repair sends the file through the migration.
    return db.execAndGet(std::string("SELECT EXISTS (SELECT 1 FROM bags INDEXED BY ") +
                         kRepairIndexName + " WHERE " + rows_needing_repair() + ")")
               .getInt() == 0;
}

}  // namespace

// ---- Schema operations ----

bool table_exists(SQLite::Database& db, const std::string& table_name) {
    SQLite::Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    query.bind(1, table_name);
    return query.executeStep();
}

std::set<std::string> get_table_columns(SQLite::Database& db, const std::string& table_name) {
    std::set<std::string> columns;
    SQLite::Statement query(db, "SELECT name FROM pragma_table_info(?)");
    query.bind(1, table_name);
    while (query.executeStep()) columns.insert(query.getColumn(0).getString());
    return columns;
}

bool add_column_if_missing(SQLite::Database& db, const std::string& table_name,
                           const std::string& column_name, const std::string& column_definition) {
    // Returns true only when the ALTER ran; add_columns relies on that to fill time stamps once.
    if (get_table_columns(db, table_name).contains(column_name)) return false;
    db.exec("ALTER TABLE " + quoted(table_name) + " ADD COLUMN " + quoted(column_name) + " " +
            column_definition);
    return true;
}

// A missing app_metadata table or any other SQLite error, a missing key and a NULL value all give
// the fallback. Other exceptions pass through.
std::string metadata_get(SQLite::Database& db, const std::string& key,
                         const std::string& fallback) {
    try {
        SQLite::Statement query(db, "SELECT value FROM app_metadata WHERE key = ?");
        query.bind(1, key);
        if (!query.executeStep()) return fallback;
        SQLite::Column value = query.getColumn(0);
        return value.isNull() ? fallback : value.getString();
    } catch (const SQLite::Exception&) {
        return fallback;
    }
}

// Needs app_metadata, which run_schema_migrations creates first. The upsert's WHERE skips an
// unchanged value, so setting the same value again writes nothing and keeps updated_at.
void metadata_set(SQLite::Database& db, const std::string& key, const std::string& value) {
    SQLite::Statement upsert(db,
                             "INSERT INTO app_metadata (key, value, updated_at) "
                             "VALUES (?, ?, CURRENT_TIMESTAMP) "
                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                             "updated_at = CURRENT_TIMESTAMP WHERE value IS NOT excluded.value");
    upsert.bind(1, key);
    upsert.bind(2, value);
    upsert.exec();
}

// Checks the newest layout first: catalog_id with catalog_match_status gives 4, bag_brand with
// is_grail 3, and quantity, date_added and sale_price 2. Any other bags table gives 1, and no bags
// table gives 0. A file with the catalogue columns but no bag_brand still counts as 4.
int infer_schema_version(SQLite::Database& db) {
    std::set<std::string> columns = get_table_columns(db, "bags");
    if (columns.empty()) return 0;
    if (columns.contains("catalog_id") && columns.contains("catalog_match_status")) return 4;
    if (columns.contains("bag_brand") && columns.contains("is_grail")) return 3;
    if (columns.contains("quantity") && columns.contains("date_added") &&
        columns.contains("sale_price"))
        return 2;
    return 1;
}

// Refuses a path that is not a regular file. Otherwise it asks for a copy such as
// Mine_before_schema_2_to_N_<stamp>.lfi for Mine.lfi. The folder creation error is not checked;
// the copy's result is what the caller sees.
base::CopyResult create_schema_backup(const fs::path& file, const std::string& reason) {
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return {false, "The collection file does not exist.", {}};
    fs::create_directories(schema_upgrades_folder(), error);
    return base::copy_database_file_to_free_name(
        file, schema_upgrades_folder() /
                  (file.stem().string() + "_" + reason + "_" + base::local_file_stamp() + ".lfi"));
}

void run_schema_migrations(SQLite::Database& db, const fs::path& db_file) {
    if (schema_is_current(db)) return;

    // Only one connection migrates at a time; a second one waits here and then finds the work done.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    // Created first so the metadata_set calls below have a table to write to.
    db.exec(
        "CREATE TABLE IF NOT EXISTS app_metadata (key TEXT PRIMARY KEY, value TEXT, "
        "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)");

    // A stored number above CURRENT_SCHEMA_VERSION is lowered to it, so such a file gets no backup
    // and no pass of the first loop, only the second. Text that is not a whole number falls back
    // to infer_schema_version.
    std::optional<long long> stored = base::parse_whole_number(metadata_get(db, "schema_version"));
    int version = stored ? static_cast<int>(std::min<long long>(*stored, CURRENT_SCHEMA_VERSION))
                         : infer_schema_version(db);
    if (version < CURRENT_SCHEMA_VERSION) {
        // The copy is the way back from an upgrade that goes wrong: without it, no upgrade. The
        // transaction rolls back, so the file stays exactly as it was.
        base::CopyResult copy =
            create_schema_backup(db_file, "before_schema_" + std::to_string(version) + "_to_" +
                                              std::to_string(CURRENT_SCHEMA_VERSION));
        if (!copy.ok)
            throw std::runtime_error(
                "A safety copy could not be made before upgrading it, so it was not upgraded (" +
                copy.error + ")");
    }

    // Example: version 2 runs steps 3 through CURRENT_SCHEMA_VERSION, recording each number as it
    // goes. A negative stored number starts at step 1.
    for (int step = std::max(version, 0) + 1; step <= CURRENT_SCHEMA_VERSION; ++step) {
        apply_step(db, step);
        metadata_set(db, "schema_version", std::to_string(step));
    }
    // Steps 3 onwards run again whatever the version. A file whose stored version is already
    // current skips the loop above, yet schema_is_current found a column, table, index or row to
    // repair. This same pass also gives a file inferred as 4 its bag_brand.
    for (int step = 3; step <= CURRENT_SCHEMA_VERSION; ++step) apply_step(db, step);

    metadata_set(db, "schema_version", std::to_string(CURRENT_SCHEMA_VERSION));
    metadata_set(db, "app_version", APP_VERSION);
    metadata_set(db, "last_opened_by_version", APP_VERSION);
    if (metadata_get(db, "created_by_version").empty())
        metadata_set(db, "created_by_version", APP_VERSION);
    transaction.commit();
}

CollectionUnavailable::CollectionUnavailable(const fs::path& file, const std::string& reason)
    : base::UserError(500, "This collection cannot be opened",
                      "Quorlin could not open the collection file " + file.filename().string() +
                          " (" + file.string() + "): " + reason +
                          (reason.ends_with('.') ? "" : ".") +
                          " The file has not been changed. Open another collection, import one or "
                          "restore a backup from the collections manager.",
                      {{"Open the collections manager", "/collections"}}),
      file(file) {}

namespace {

// The file of `collection`, opened for the ensure step. Only the active collection's file is
// created when missing, and only while the pointer still names it: a request that resolved a
// collection just before it was renamed, deleted or switched away from must not bring back an
// empty file under the old name.
SQLite::Database open_for_ensure(const Collection& collection) {
    if (collection_exists(collection)) return base::open_database(collection.file, false);
    // The lock is held until the return. The file is checked again under it because it may have
    // been renamed or deleted since the unlocked check.
    auto lock = lock_collection_set();
    if (!collection_exists(collection) && get_active_collection_name() != collection.name)
        throw CollectionUnavailable(
            collection.file,
            "The collection is no longer there under this name: it was renamed, deleted or "
            "another collection was opened meanwhile. Open the collection again from the "
            "collections manager");
    return base::open_database(collection.file, true);
}

}  // namespace

// Names the first view, trigger or table whose SQL starts with CREATE VIRTUAL (leading spaces and
// case ignored), calling the last a 'virtual table'. ORDER BY uses sqlite_master's type, so a
// virtual table is named before a trigger and a trigger before a view. Returns nullopt when there
// is none.
std::optional<std::string> foreign_schema_objects(SQLite::Database& db) {
    SQLite::Statement query(db,
                            "SELECT CASE WHEN type = 'table' THEN 'virtual table' ELSE type END, "
                            "name FROM sqlite_master WHERE type NOT IN ('table', 'index') OR "
                            "(type = 'table' AND upper(ltrim(sql)) LIKE 'CREATE VIRTUAL%') "
                            "ORDER BY type, name LIMIT 1");
    if (!query.executeStep()) return std::nullopt;
    return "it holds a " + query.getColumn(0).getString() + " named \"" +
           query.getColumn(1).getString() + "\", which Quorlin never makes";
}

// collection.id is set only when every step on the file succeeded. Failures reach the caller as
// CollectionUnavailable: one of that kind is passed on unchanged, and any other exception is
// wrapped with failure_cause.
void init_database(Collection& collection) {
    const fs::path& file = collection.file;
    try {
        {
            // The inner block closes this connection before ensure_collection_id, which is given
            // only the path.
            SQLite::Database db = open_for_ensure(collection);
            // Views and triggers arrive only in files made elsewhere; one can make every read
            // of the file endless or grow it with each of the program's writes.
            if (auto foreign = foreign_schema_objects(db))
                throw CollectionUnavailable(file,
                                            "This collection file cannot be used: " + *foreign);
            run_schema_migrations(db, file);
            ensure_seller_tables(db);
        }
        collection.id = ensure_collection_id(file);
    } catch (const CollectionUnavailable&) {
        throw;
    } catch (const std::exception& e) {
        throw CollectionUnavailable(file, failure_cause(e, "The collection file"));
    }
    try {
        ensure_catalogue_tables();
    } catch (const std::exception&) {
        // The catalogue is a separate file: when it cannot be opened, the catalogue pages say so,
        // and the collection stays usable.
    }
}

// Resolves the active collection once and ensures that copy, so the returned value carries its id.
Collection ready_collection() {
    Collection collection = active_collection();
    init_database(collection);
    return collection;
}

}  // namespace quorlin
