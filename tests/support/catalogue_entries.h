#pragma once
// Catalogue entries written straight into the catalogue file, as another program or an older
// version may have left them: only the named columns, every value as given.

#include <SQLiteCpp/SQLiteCpp.h>

#include <map>
#include <string>

namespace quorlin::testing {

using CatalogueRow = std::map<std::string, std::string>;

// Inserts one catalogue entry; columns not named keep their defaults. Its catalog_id.
inline long long add_catalogue_entry(SQLite::Database& db, const CatalogueRow& row) {
    std::string columns, marks;
    for (const auto& [column, value] : row) {
        columns += (columns.empty() ? "" : ", ") + ("\"" + column + "\"");
        marks += marks.empty() ? "?" : ", ?";
    }
    SQLite::Statement insert(db,
                             "INSERT INTO catalog_bags (" + columns + ") VALUES (" + marks + ")");
    int index = 0;
    for (const auto& [column, value] : row) insert.bind(++index, value);
    insert.exec();
    return db.getLastInsertRowid();
}

}  // namespace quorlin::testing
