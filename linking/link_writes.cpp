// Writing the links the user chose, each checked again and written in one batch.

#include "linking/linking.h"

#include <optional>
#include <unordered_map>

#include <sqlite3.h>

#include "base/database.h"
#include "base/ids.h"
#include "base/text.h"
#include "store/bag_rows.h"
#include "store/schema.h"

namespace quorlin::linking {

using nlohmann::json;

// Turns the links a user picked into rows of the local collection.
// apply_catalog_link_sync_selection reads each bag's identity key from its stored row. It then
// drops picks that put one catalogue id on two bag groups, and automatic picks scored below 90.
// The rest go to import_qllinks_into_collection, which opens the collection and calls write_links.
// write_links runs the batch in one immediate transaction, checks each link against the stored
// row, and writes each inside its own savepoint, so a failed link is undone alone before a single
// commit. LinkResult gathers the linked, skipped and error entries, and to_json adds their counts.
json LinkResult::to_json() const {
    return {{"linked", linked},
            {"skipped", skipped},
            {"errors", errors},
            {"linked_count", linked.size()},
            {"skipped_count", skipped.size()},
            {"error_count", errors.size()}};
}

namespace {

// Both ids are reported trimmed, the same form that the checks and writes use; the reason text is
// passed to the user unchanged.
json skip(const LinkItem& item, const std::string& reason) {
    return {{"local_bag_id", base::trim(item.local_bag_id)},
            {"catalog_id", base::trim(item.catalog_id)},
            {"reason", reason}};
}

// The posted score cut to a whole number; 0 when it is no number.
int posted_score(const std::string& text) {
    const std::string trimmed = base::trim(text);
    if (trimmed.empty()) return 0;
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    // strtod must consume the whole trimmed text, so "95%" counts as 0, and so do "inf" and "nan",
    // which parse but are not finite. For example "92.7" truncates to 92 and "1e9" clamps to 1000.
    if (end == trimmed.c_str() || *end != '\0' || !std::isfinite(value)) return 0;
    return static_cast<int>(std::clamp(std::trunc(value), -1000.0, 1000.0));
}

// A case-insensitive substring test: "Manual", "needs_review" and "manual review" all count as
// picked by hand, while an empty status does not.
bool manual_review(const std::string& status) {
    const std::string lower = base::to_lower_ascii(status);
    return lower.find("manual") != std::string::npos || lower.find("review") != std::string::npos;
}

}  // namespace

LinkResult apply_catalog_link_sync_selection(const Collection& collection,
                                             const std::vector<LinkItem>& items) {
    // init_database and the import below work on this copy, not on the caller's const collection.
    Collection current = collection;
    init_database(current);
    // The identity key of each bag comes from the stored row, never from the form.
    std::unordered_map<std::string, std::string> stored_keys;
    {
        // The connection lives only in this block, so it is closed before
        // import_qllinks_into_collection opens its own for the write transaction.
        SQLite::Database db = open_collection(current);
        for (const LinkItem& item : items) {
            const std::string id = base::trim(item.local_bag_id);
            // Each bag is read once, however often it appears in the batch. A bag whose row is not
            // found keeps an empty key, and that empty key is stored too.
            if (id.empty() || stored_keys.count(id)) continue;
            std::string key;
            read_bag_row(db, id, [&](SQLite::Statement& row) {
                LocalBag bag;
                bag.name = base::column_text(row, "bag_name");
                bag.brand = base::column_text(row, "bag_brand");
                bag.franchise = base::column_text(row, "franchise");
                bag.character = base::column_text(row, "character");
                bag.exclusive = base::column_text(row, "exclusive");
                key = catalog_sync_identity_key(bag);
            });
            stored_keys.emplace(id, key);
        }
    }

    std::vector<LinkItem> links;
    json skipped = json::array();
    std::unordered_map<std::string, std::string> taken;  // catalogue id -> identity key
    for (const LinkItem& item : items) {
        const std::string bag_id = base::trim(item.local_bag_id);
        const std::string catalog_id = base::trim(item.catalog_id);
        if (bag_id.empty() || catalog_id.empty()) continue;
        // Every non-blank bag id was put in stored_keys above, so this only reads; the key is
        // empty when the row was missing.
        const std::string key = stored_keys[bag_id];
        // One catalogue id may repeat in a batch only for bags with the same key. An empty key
        // never conflicts, so a missing bag passes here and is skipped later by write_links.
        // Example: bags A and B with key k both pick X and both go on, while C with key m picking
        // X is skipped.
        if (auto found = taken.find(catalog_id);
            found != taken.end() && !key.empty() && found->second != key) {
            skipped.push_back(skip(item,
                                   "Skipped because this online catalog ID was selected for a "
                                   "different local bag group in the same batch."));
            continue;
        }
        // The id is claimed before the score check, so a pick skipped below as low-confidence
        // still holds the id against a different group later in the batch.
        taken.emplace(catalog_id, key);
        const int score = posted_score(item.match_score);
        // A blank or unreadable score is no confidence at all: only a link the user picked by
        // hand may go in below 90.
        if (score < 90 && !manual_review(item.match_status)) {
            skipped.push_back(
                skip(item, "Skipped low-confidence automatic match (" + std::to_string(score) +
                               "%). Use Review Matches / View Possible Matches to manually approve "
                               "low-confidence links."));
            continue;
        }
        LinkItem link = item;
        link.identity_key = key;
        // A blank status becomes "synced" here, so write_links' own default of "linked" is reached
        // only by callers that pass links to it directly.
        if (base::trim(link.match_status).empty()) link.match_status = "synced";
        links.push_back(std::move(link));
    }
    // Skips found by write_links come first in result.skipped, followed by the ones found here.
    LinkResult result = import_qllinks_into_collection(current, links);
    for (auto& entry : skipped) result.skipped.push_back(std::move(entry));
    return result;
}

namespace {

// A blank bag id is reported as "Unknown"; the catalogue id is reported even when blank.
json link_error(const std::string& bag_id, const std::string& catalog_id,
                const std::string& message) {
    return {{"local_bag_id", bag_id.empty() ? "Unknown" : bag_id},
            {"catalog_id", catalog_id},
            {"error", message}};
}

// Why a link cannot be written whatever the collection holds.
std::optional<std::string> id_problem(const std::string& bag_id, const std::string& catalog_id) {
    if (bag_id.empty() || catalog_id.empty()) return "Missing local_bag_id or catalog_id.";
    if (!base::is_hyphenated_uuid(catalog_id))
        return "The online catalog ID is not a valid catalogue record ID.";
    return std::nullopt;
}

// Undoes the link written since its savepoint, if one is open. False when that is impossible,
// which leaves nothing of the batch that could be trusted.
bool undo_link(SQLite::Database& db, bool in_savepoint) {
    if (sqlite3_get_autocommit(db.getHandle()) != 0) return false;  // SQLite gave up the batch
    // A failure before the savepoint, such as reading the row, wrote nothing for this link, so the
    // batch can go on.
    if (!in_savepoint) return true;
    try {
        // ROLLBACK TO leaves the savepoint open, so RELEASE removes it before the next link opens
        // one under the same name.
        db.exec("ROLLBACK TO link");
        db.exec("RELEASE link");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

LinkResult import_qllinks_into_collection(const Collection& collection,
                                          const std::vector<LinkItem>& links) {
    Collection current = collection;
    init_database(current);
    SQLite::Database db = open_collection(current);
    return write_links(db, links);
}

LinkResult write_links(SQLite::Database& db, const std::vector<LinkItem>& links) {
    LinkResult result;
    // IMMEDIATE takes the write lock at once, so no other connection can write between the row
    // checks and the writes below.
    db.exec("BEGIN IMMEDIATE");
    // Some failures (a full disk, an interrupted write) make SQLite give up the whole
    // transaction, not just the statement: the batch stops there and nothing of it is kept.
    std::optional<std::string> batch_failure;
    // Left at links.size() when the loop runs to the end, so the tail loop after a failed commit
    // reports nothing extra.
    size_t stopped_at = links.size();
    for (size_t at = 0; at < links.size(); ++at) {
        const LinkItem& link = links[at];
        const std::string bag_id = base::trim(link.local_bag_id);
        const std::string catalog_id = base::trim(link.catalog_id);
        std::string status = base::trim(link.match_status);
        if (status.empty()) status = "linked";
        const std::string score = base::trim(link.match_score);
        // Links with bad ids are skipped before any database work and never open a savepoint.
        if (auto problem = id_problem(bag_id, catalog_id)) {
            result.skipped.push_back(skip(link, *problem));
            continue;
        }
        bool in_savepoint = false;
        try {
            std::string name, existing;
            const bool found = read_bag_row(db, bag_id, [&](SQLite::Statement& row) {
                name = base::column_text(row, "bag_name");
                existing = base::trim(base::column_text(row, "catalog_id"));
            });
            if (!found) {
                result.skipped.push_back(
                    skip(link, "Local bag ID was not found in this active collection."));
                continue;
            }
            // A bag already linked to this same id is written again rather than skipped.
            if (!existing.empty() && existing != catalog_id) {
                result.skipped.push_back(
                    skip(link, "This local bag is already linked to a different catalog ID: " +
                                   existing + "."));
                continue;
            }
            db.exec("SAVEPOINT link");
            in_savepoint = true;
            write_catalogue_link(db, bag_id, catalog_id, status,
                                 score.empty() ? "website_match" : "website_match:" + score);
            db.exec("RELEASE link");
            in_savepoint = false;
            result.linked.push_back({{"local_bag_id", bag_id},
                                     {"bag_name", name},
                                     {"catalog_id", catalog_id},
                                     {"match_status", status}});
        } catch (const std::exception& failure) {
            if (undo_link(db, in_savepoint)) {
                result.errors.push_back(link_error(bag_id, catalog_id, failure.what()));
                continue;
            }
            // The links from stopped_at on were never tried; the code below reports them.
            batch_failure = failure.what();
            stopped_at = at;
            break;
        }
    }
    if (!batch_failure) {
        try {
            db.exec("COMMIT");
            return result;
        } catch (const std::exception& failure) {
            batch_failure = failure.what();
        }
    }
    // Roll back only while a transaction is still open, because after SQLite has given it up a
    // ROLLBACK would fail as well.
    if (sqlite3_get_autocommit(db.getHandle()) == 0) {
        try {
            db.exec("ROLLBACK");
        } catch (const std::exception&) {
            // The connection closes without committing, which rolls back as well.
        }
    }
    // Nothing was written: no link may be reported as made, and the links the batch never
    // reached were not made either.
    const std::string message = "The links could not be saved: " + *batch_failure;
    // Example: links 0 and 1 were written, then link 2 hit a full disk. Links 0 and 1 move from
    // linked to errors, and links 2 onward become errors or skips.
    for (const auto& entry : result.linked)
        result.errors.push_back(link_error(entry["local_bag_id"], entry["catalog_id"], message));
    result.linked = json::array();
    for (size_t at = stopped_at; at < links.size(); ++at) {
        const std::string bag_id = base::trim(links[at].local_bag_id);
        const std::string catalog_id = base::trim(links[at].catalog_id);
        // Links never reached get the same id checks the loop would have applied, so a bad id
        // still shows as a skip rather than a save failure.
        if (auto problem = id_problem(bag_id, catalog_id))
            result.skipped.push_back(skip(links[at], *problem));
        else
            result.errors.push_back(link_error(bag_id, catalog_id, message));
    }
    return result;
}

}  // namespace quorlin::linking
