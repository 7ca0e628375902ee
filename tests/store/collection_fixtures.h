/*
 * Builds collection files on disk and reads them back for tests, with each helper opening its own
 * SQLite connection and letting it close before returning, so calls can be freely mixed with
 * server requests. make_collection has to run first for a name: it creates the folder, runs the
 * migrations and seller tables, and stamps the collection id. insert_bag and add_personal_photo
 * then write single rows into that file. query_text reads results through a read-only connection.
 * raw_zip builds archives with libzip inside a temporary folder and returns their bytes.
 */
#pragma once
// Collection files with bags and photos, written straight into SQLite the way the bag pages
// store them, for the collections manager's tests.

#include <filesystem>
#include <string>

#include "base/database.h"
#include "base/files.h"
#include "base/text.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "store/schema.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_home.h"

namespace quorlin::testing {

// folder is declared before file because members are built in declaration order, and file's
// initializer reads folder.path(); swapping the two would use a folder that does not exist yet.
struct TemporaryZipPath {
    TemporaryZipPath() : folder("quorlin-test-zip"), file(folder.path() / "archive.zip") {}
    base::TemporaryFolder folder;
    fs::path file;
};

// A current collection file named `name` (not made active).
inline fs::path make_collection(const std::string& name) {
    const fs::path file = collection_file(name);
    fs::create_directories(file.parent_path());
    {
        SQLite::Database db = base::open_database(file);
        run_schema_migrations(db, file);
        ensure_seller_tables(db);
    }
    // The inner block has already destroyed the migration connection, so only one connection to
    // the file is open here.
    ensure_collection_id(file);
    return file;
}

// The defaults let tests name only the fields that matter through designated initializers, for
// example {.bag_id = "LF-0001", .name = "Kept"}.
struct BagRow {
    std::string bag_id;
    std::string name;
    std::string value = "";
    std::string quantity = "1";  // as text, so odd stored values can be written
    std::string status = "Personal Collection";
    int grail = 0;
    std::string image = "";
};

inline void insert_bag(const fs::path& file, const BagRow& bag) {
    SQLite::Database db = base::open_database(file, false);
    SQLite::Statement insert(db,
                             "INSERT INTO bags (bag_id, bag_name, estimated_value, quantity, "
                             "status, is_grail, image_filename) VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, bag.bag_id);
    insert.bind(2, bag.name);
    insert.bind(3, bag.value);
    // The text "NULL" stores SQL NULL, text the parser accepts as a whole number is stored as an
    // integer, and anything else, such as "two", is stored as text, so tests can reproduce odd
    // stored quantities.
    if (bag.quantity == "NULL")
        insert.bind(4);
    else if (auto whole = base::parse_whole_number(bag.quantity))
        insert.bind(4, static_cast<int64_t>(*whole));
    else
        insert.bind(4, bag.quantity);
    insert.bind(5, bag.status);
    insert.bind(6, bag.grail);
    insert.bind(7, bag.image);
    insert.exec();
}

inline void add_personal_photo(const fs::path& file, const std::string& photo_id,
                               const std::string& bag_id, const std::string& relative) {
    SQLite::Database db = base::open_database(file, false);
    SQLite::Statement insert(
        db, "INSERT INTO bag_personal_photos (photo_id, bag_id, filename) VALUES (?, ?, ?)");
    insert.bind(1, photo_id);
    insert.bind(2, bag_id);
    insert.bind(3, relative);
    insert.exec();
}

// Rows are joined by newlines and columns by "|", so two one-column rows "A" and "B" give "A\nB",
// and no rows give an empty string.
inline std::string query_text(const fs::path& file, const std::string& sql) {
    SQLite::Database db = base::open_database_read_only(file);
    SQLite::Statement query(db, sql);
    std::string out;
    while (query.executeStep()) {
        if (!out.empty()) out += "\n";
        for (int i = 0; i < query.getColumnCount(); ++i)
            out += (i ? "|" : "") + query.getColumn(i).getString();
    }
    return out;
}

}  // namespace quorlin::testing

#include <sys/stat.h>
#include <zip.h>

namespace quorlin::testing {

// link marks the member as a Unix symbolic link, whose content serves as its target.
struct RawMember {
    std::string name;
    std::string content;
    bool link = false;
};

// An archive written by hand (members stored uncompressed, so a test can damage their bytes),
// holding what no careful writer would put there.
inline std::string raw_zip(const std::vector<RawMember>& members) {
    TemporaryZipPath path;
    int error = 0;
    zip_t* archive = zip_open(path.file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const RawMember& member : members) {
        // The buffer is not copied or freed (freep 0), so members must stay alive until zip_close
        // reads them.
        zip_source_t* source =
            zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
        zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("zip_file_add failed for " + member.name);
        // ZIP_CM_STORE keeps each member's bytes unchanged inside the archive.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        // Unix mode bits live in the upper 16 bits of the external attributes, so S_IFLNK | 0777
        // shifted left by 16 flags the entry as a symbolic link.
        if (member.link)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    }
    // The returned string holds the bytes before path goes out of scope and its temporary folder
    // disappears.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    return *base::read_file(path.file);
}

}  // namespace quorlin::testing
