#pragma once
// Bag IDs: ordinary IDs "LF-0001", "LF-0002", ... (past 9999 the number simply grows), and the
// derived IDs of rows split off an ordinary row for a seller show ("LF-0007-SHOW3") or a
// Facebook sales list ("LF-0007-FB2"), which stand for the same bag design as their source.

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <string_view>

namespace quorlin {

// "LF-" and the number zero-padded to at least four digits.
std::string format_bag_id(long long number);

// The number a page sorts bags by: the digits right after "LF-" (LF-0007-SHOW3 gives 7); 0 for
// an ID without them.
long long bag_id_number(std::string_view bag_id);

std::string make_show_reserved_bag_id(std::string_view source_bag_id, long long show_id);
// The text before the first "-SHOW"; an ID without it is its own source.
std::string source_bag_id_from_show_reserved_bag_id(std::string_view bag_id);
bool is_show_reserved_bag_id(std::string_view bag_id);

std::string make_facebook_listed_bag_id(std::string_view source_bag_id, long long list_id);
// The text before the first "-FB"; an ID without it is its own source.
std::string source_bag_id_from_facebook_bag_id(std::string_view bag_id);
bool is_facebook_listed_bag_id(std::string_view bag_id);

struct DerivedIdentity {
    bool is_derived = false;
    std::string source_bag_id;  // "" for an empty ID
    std::string derived_type;   // "show", "facebook" or ""
};
DerivedIdentity derived_inventory_identity(std::string_view bag_id);

// The next ordinary bag ID of the open collection, for bags made from the catalogue, the
// wishlist, a merge, a phone change or an import: one above the highest ordinary ID; derived IDs
// are not considered. "LF-0001" for a collection without ordinary IDs.
std::string next_inventory_bag_id(SQLite::Database& db);

// The ID the add form gives a new bag: like next_inventory_bag_id, but derived IDs count with
// their source's number, so a number whose ordinary bag was deleted while a show or sales-list
// row of it remains is not given out again.
std::string next_added_bag_id(SQLite::Database& db);

// True when `error` is the bag_id uniqueness constraint refusing an insert: another request took
// the same ID first, and the insert may try the next one.
bool is_bag_id_clash(const SQLite::Exception& error);

}  // namespace quorlin
