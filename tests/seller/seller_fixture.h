/*
 * Gives each seller test a fresh, initialised collection, with helpers that write bags, shows and
 * bottom bags straight into its database and read values back. Every helper opens its own
 * connection through db(), so each write is complete when the helper returns, before any server
 * request in the test reads it. Reads return markers instead of failing when no row matches: -1
 * for numbers and "(no row)" for text. Numeric reads take the key as a bound string, while show
 * ids in SQL are written into the text.
 */
#pragma once
// A fresh collection for the seller tests, with helpers that write bags, shows and bottom bags
// straight into it and read back what the stock rows hold.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/database.h"
#include "store/collections.h"
#include "store/schema.h"
#include "tests/support/test_home.h"

namespace quorlin::testing {

class SellerTest : public ::testing::Test {
  protected:
    // home_ is declared before collection_, so it is constructed before active_collection() is
    // called here. Keep that declaration order.
    SellerTest() : collection_(active_collection()) { init_database(collection_); }

    // Each call opens a new connection, which closes when the returned object goes out of scope.
    SQLite::Database db() { return open_collection(collection_); }

    // A bag row; `quantity` is written as given (text or number), so old forms can be tried.
    void add_bag(const std::string& bag_id, const std::string& quantity,
                 const std::string& status = "General Inventory",
                 const std::string& extra_sql = "") {
        SQLite::Database connection = db();
        SQLite::Statement insert(
            connection,
            "INSERT INTO bags (bag_id, bag_name, status, quantity, notes, "
            "estimated_value, storage_location) VALUES (?, ?, ?, ?, 'own notes', "
            "'$10', 'Bin A')");
        insert.bind(1, bag_id);
        insert.bind(2, "Bag " + bag_id);
        insert.bind(3, status);
        // A quantity such as "5" or "-3" is bound as an integer. Anything else, for example "2.5"
        // or "", is stored as text exactly as given.
        if (auto whole = base_whole(quantity))
            insert.bind(4, static_cast<int64_t>(*whole));
        else
            insert.bind(4, quantity);
        insert.exec();
        // extra_sql is a raw SET clause, for example "is_grail = 1", applied to the new row after
        // the insert.
        if (!extra_sql.empty()) {
            SQLite::Statement update(connection,
                                     "UPDATE bags SET " + extra_sql + " WHERE bag_id = ?");
            update.bind(1, bag_id);
            update.exec();
        }
    }

    long long add_show(const std::string& name = "Friday", const std::string& status = "Planning") {
        SQLite::Database connection = db();
        SQLite::Statement insert(connection,
                                 "INSERT INTO shows (show_name, show_status) VALUES (?, ?)");
        insert.bind(1, name);
        insert.bind(2, status);
        insert.exec();
        // The new row's rowid, which the tests use as its show_id.
        return connection.getLastInsertRowid();
    }

    void set_show_status(long long show_id, const std::string& status) {
        exec("UPDATE shows SET show_status = '" + status +
             "' WHERE show_id = " + std::to_string(show_id));
    }

    long long add_bottom(const std::string& title, long long quantity) {
        SQLite::Database connection = db();
        SQLite::Statement insert(connection,
                                 "INSERT INTO bottom_bags (title, quantity, estimated_value) "
                                 "VALUES (?, ?, '$3')");
        insert.bind(1, title);
        insert.bind(2, static_cast<int64_t>(quantity));
        insert.exec();
        return connection.getLastInsertRowid();
    }

    void exec(const std::string& sql) {
        SQLite::Database connection = db();
        connection.exec(sql);
    }

    // The stored quantity of a bag row as an integer; -1 when the row is missing.
    long long qty(const std::string& bag_id) {
        return number("SELECT quantity FROM bags WHERE bag_id = ?", bag_id);
    }
    std::string text(const std::string& bag_id, const std::string& column) {
        SQLite::Database connection = db();
        SQLite::Statement query(connection, "SELECT " + column + " FROM bags WHERE bag_id = ?");
        query.bind(1, bag_id);
        // A missing row gives "(no row)", while a NULL value gives "", so a test can tell the two
        // apart.
        if (!query.executeStep()) return "(no row)";
        return query.getColumn(0).isNull() ? "" : query.getColumn(0).getString();
    }
    long long item_qty(long long show_id, const std::string& bag_id) {
        // The show id is written into the SQL, and the bag id is bound as the single parameter
        // number() expects.
        return number("SELECT quantity FROM show_items WHERE show_id = " + std::to_string(show_id) +
                          " AND bag_id = ?",
                      bag_id);
    }
    long long bottom_qty(long long bottom_bag_id) {
        // The id is passed as a string because number() binds only strings.
        return number("SELECT quantity FROM bottom_bags WHERE bottom_bag_id = ?",
                      std::to_string(bottom_bag_id));
    }
    // Returns the first column of the first row as an integer. Tests also use it for MAX() or for
    // a single id, not only for COUNT().
    long long count(const std::string& sql) {
        SQLite::Database connection = db();
        return connection.execAndGet(sql).getInt64();
    }

    TestHome home_;
    Collection collection_;

  private:
    // Only strings made up entirely of digits and '-' are parsed. Any other character, and the
    // empty string, keep the value as text.
    static std::optional<long long> base_whole(const std::string& text) {
        if (text.empty()) return std::nullopt;
        for (char c : text)
            if ((c < '0' || c > '9') && c != '-') return std::nullopt;
        return std::stoll(text);
    }
    long long number(const std::string& sql, const std::string& key) {
        SQLite::Database connection = db();
        SQLite::Statement query(connection, sql);
        query.bind(1, key);
        // No matching row gives -1, which no test treats as a real quantity.
        if (!query.executeStep()) return -1;
        return query.getColumn(0).getInt64();
    }
};

}  // namespace quorlin::testing
