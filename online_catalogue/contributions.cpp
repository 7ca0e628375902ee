/*
 * Screens a collection's active bags against every online catalogue record and sends the chosen
 * ones as pending submissions. Screening gathers filter options, keeps the filtered bags, clears
 * exact and loose key matches by lookup, and hands the rest to best_online_duplicates to sort them
 * into ready, possible duplicate and already online. A process-wide ledger keyed by form token and
 * collection remembers each bag a form has sent; submit_contribution holds that record's lock
 * while it re-screens and sends, and mark_sent_rows takes the same lock, so sends of one form
 * never overlap and a page sees finished results.
 */
#include "online_catalogue/contributions.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/files.h"
#include "base/ids.h"
#include "base/similarity.h"
#include "base/text.h"
#include "catalogue/catalogue_keys.h"
#include "ground/data_folder.h"
#include "ground/log.h"
#include "inventory/values.h"
#include "online_catalogue/duplicate_scoring.h"
#include "online_catalogue/online_catalogue.h"
#include "online_catalogue/submissions.h"
#include "online_catalogue/supabase_client.h"

namespace quorlin::online {

using nlohmann::json;

namespace {

// Lines are separated by single newlines with none at the end; an empty list gives an empty
// string.
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

// What each contribution form has sent. A form's token and collection name one record; the
// record's lock is held while its form is being sent, so the same form sent twice at once runs
// one after the other and the second sees what the first sent.
struct SentRecord {
    std::mutex sending;
    std::map<std::string, std::string> sent;  // bag ID -> submission id
};

class ContributionLedger {
  public:
    // A lookup stamps the record with the next clock value, so the smallest stamp always marks the
    // page used longest ago.
    std::shared_ptr<SentRecord> record(const std::string& token, const std::string& collection) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string key = token + "\n" + collection;
        auto found = records_.find(key);
        if (found != records_.end()) {
            found->second.used = ++clock_;
            return found->second.record;
        }
        // Eviction scans every kept entry for the oldest stamp. Once a record is dropped, a later
        // post with the same token and collection gets a fresh, empty record and no longer sees
        // what that form had sent.
        if (records_.size() >= kKeptRecords) {
            // The page used longest ago is forgotten; one being sent stays alive through its
            // sender's reference.
            auto oldest = std::min_element(
                records_.begin(), records_.end(),
                [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
            records_.erase(oldest);
        }
        // The map and the caller share the record, so it outlives eviction while any sender still
        // holds it.
        Entry entry{std::make_shared<SentRecord>(), ++clock_};
        records_.emplace(key, entry);
        return entry.record;
    }

  private:
    // Caps how many form records are kept across all pages and collections.
    static constexpr size_t kKeptRecords = 512;
    struct Entry {
        std::shared_ptr<SentRecord> record;
        // The clock value of the last lookup; higher means used more recently.
        unsigned long long used = 0;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> records_;
    // Grows by one on each lookup or insertion, always under mutex_.
    unsigned long long clock_ = 0;
};

// One ledger for the whole process; a function-local static is initialised once, even when first
// calls happen at the same time.
ContributionLedger& ledger() {
    static ContributionLedger instance;
    return instance;
}

// The set already orders and de-duplicates the values, so this only copies them out in ascending
// byte order.
std::vector<std::string> sorted_distinct(std::set<std::string> values) {
    return {values.begin(), values.end()};
}

// An empty filter keeps every bag; otherwise only an exact, case-sensitive match is kept.
bool kept_by(const std::string& value, const std::string& filter) {
    return filter.empty() || value == filter;
}

// Shared by the key-lookup and scored paths so both already-online outcomes read the same.
constexpr const char* kAlreadyOnlineReason = "Already found in Orvane Web. No action needed.";

}  // namespace

std::string new_contribution_token() {
    return base::random_hex(16);
}

// Only exactly 32 lowercase hexadecimal characters are taken as a token; an empty, uppercase or
// otherwise malformed value gets a new token and so a new, empty sent record.
std::string contribution_token_or_new(const std::string& posted) {
    if (posted.size() == 32 && std::all_of(posted.begin(), posted.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }))
        return posted;
    return new_contribution_token();
}

ContributionScreening screen_collection_for_contribution(const Collection& collection,
                                                         const ContributionFilters& filters,
                                                         bool include_photo) {
    ContributionScreening screening;
    // Filter options are gathered from every active bag before filtering, so choosing one filter
    // does not narrow the options offered for the others.
    std::vector<Bag> bags = load_bags(collection, BagList::active);
    std::set<std::string> brands, franchises, characters, statuses;
    for (const Bag& bag : bags) {
        const std::string brand = display_brand(bag);
        if (!brand.empty()) brands.insert(brand);
        if (!bag.franchise.empty()) franchises.insert(bag.franchise);
        if (!bag.character.empty()) characters.insert(bag.character);
        if (!bag.status.empty()) statuses.insert(bag.status);
    }
    screening.brands = sorted_distinct(std::move(brands));
    screening.franchises = sorted_distinct(std::move(franchises));
    screening.characters = sorted_distinct(std::move(characters));
    screening.statuses = sorted_distinct(std::move(statuses));
    // Each kept bag is moved into its row, leaving the entries of bags moved-from; bags is not
    // read after this loop.
    for (Bag& bag : bags) {
        if (!kept_by(display_brand(bag), filters.brand) ||
            !kept_by(bag.franchise, filters.franchise) ||
            !kept_by(bag.character, filters.character) || !kept_by(bag.status, filters.status))
            continue;
        ContributionRow row;
        row.bag = std::move(bag);
        screening.rows.push_back(std::move(row));
    }
    // checked counts the bags the filters kept, before any online lookup.
    screening.checked = screening.rows.size();

    json online;
    try {
        SupabaseClient client = get_supabase_client();
        Query query;
        query.table = "bags_master";
        query.select = kDuplicateCheckColumns;
        PagedRows all = client.select_all(query);
        // A partial read is turned into an error so the whole screening becomes unavailable
        // instead of judging rows against part of the catalogue.
        if (!all.complete)
            throw ServiceError("Only " + std::to_string(all.rows.size()) + " of " +
                               std::to_string(all.total) +
                               " online records could be read, so the screening would be "
                               "incomplete.");
        online = std::move(all.rows);
        screening.online_records = all.total;
        screening.available = true;
    } catch (const std::exception& error) {
        screening.error = error.what();
        log_failure("screening the collection against the online catalogue", screening.error);
    }

    // With no online view every row is needs_screening, which counts toward none of the totals and
    // is never offered for sending.
    if (!screening.available) {
        for (auto& row : screening.rows) {
            row.status = "needs_screening";
            row.reason = "Orvane Web screening is unavailable right now. Try again later.";
        }
    } else {
        std::vector<DuplicateFields> online_fields;
        online_fields.reserve(online.size());
        std::unordered_map<std::string, std::string> match_keys, loose_keys;
        for (const auto& record : online) {
            DuplicateFields fields = online_duplicate_fields(record);
            // try_emplace keeps the first online record's name for a key, so when several records
            // share a key the earliest one read is reported as the match.
            match_keys.try_emplace(
                catalog_match_key_from_values(fields.name, fields.brand, fields.franchise,
                                              fields.character, fields.exclusive),
                fields.name);
            loose_keys.try_emplace(
                duplicate_loose_key_from_values(fields.name, fields.brand, fields.franchise,
                                                fields.character),
                fields.name);
            online_fields.push_back(std::move(fields));
        }
        std::vector<DuplicateFields> to_score;
        std::vector<size_t> scored_rows;
        for (size_t i = 0; i < screening.rows.size(); ++i) {
            ContributionRow& row = screening.rows[i];
            const Bag& bag = row.bag;
            // The loose key, which leaves out the exclusive, is tried only when the full match key
            // misses; a hit on either marks the row already online without scoring. Both sides use
            // their stored brand as is here.
            auto by_match = match_keys.find(catalog_match_key_from_values(
                bag.name, bag.brand, bag.franchise, bag.character, bag.exclusive));
            auto by_loose = by_match != match_keys.end()
                                ? loose_keys.end()
                                : loose_keys.find(duplicate_loose_key_from_values(
                                      bag.name, bag.brand, bag.franchise, bag.character));
            if (by_match != match_keys.end() || by_loose != loose_keys.end()) {
                row.status = "already_online";
                row.match_name = by_match != match_keys.end() ? by_match->second : by_loose->second;
                row.reason = kAlreadyOnlineReason;
                continue;
            }
            // to_score and scored_rows grow together, so entry k of the answer belongs to
            // screening.rows[scored_rows[k]].
            to_score.push_back(duplicate_fields_from_bag(bag));
            scored_rows.push_back(i);
        }
        // best holds one entry per scored bag, empty when no online record reaches
        // kPossibleDuplicateScore.
        auto best = best_online_duplicates(to_score, online_fields, kPossibleDuplicateScore);
        for (size_t k = 0; k < scored_rows.size(); ++k) {
            ContributionRow& row = screening.rows[scored_rows[k]];
            if (!best[k]) {
                row.status = "ready";
                row.reason = "This bag was not found in Orvane Web and may help grow the catalog.";
            } else if (best[k]->score.score >= 100) {
                row.status = "already_online";
                row.match_name = online_fields[best[k]->index].name;
                row.reason = kAlreadyOnlineReason;
            } else {
                row.status = "possible_duplicate";
                row.match_name = online_fields[best[k]->index].name;
                row.reason =
                    "Similar Orvane Web record found. Review recommended before approval. " +
                    best[k]->score.reason + ".";
            }
        }
    }

    for (size_t i = 0; i < screening.rows.size(); ++i) {
        ContributionRow& row = screening.rows[i];
        const bool wanted = row.status == "ready" || row.status == "possible_duplicate";
        // Only rows that would be sent plan a photo, and only when the caller asked for photos and
        // the bag names a non-blank image file.
        row.will_include_photo =
            include_photo && !base::trim(row.bag.image_filename).empty() && wanted;
        // to_submit and override_candidates hold row indexes, so they stay valid only while rows
        // is not reordered.
        if (wanted) screening.to_submit.push_back(i);
        if (row.status == "already_online") {
            screening.override_candidates.push_back(i);
            ++screening.already_online;
        }
        if (row.status == "ready") ++screening.ready;
        if (row.status == "possible_duplicate") ++screening.needs_review;
    }
    return screening;
}

namespace {

// The possible-duplicate header wins over the override one, and the match name is written only in
// those two cases, so a ready row sent normally carries just the fixed lines, the contributor name
// and the photo note.
std::string contribution_notes(const ContributionRow& row, bool as_override,
                               const std::string& contributor_name, bool photo_missing) {
    std::vector<std::string> lines;
    if (row.status == "possible_duplicate")
        lines.push_back(
            "REVIEW SIMILAR: Similar Orvane Web catalog record found during app screening.");
    else if (as_override)
        lines.push_back(
            "OVERRIDE SUBMISSION: The app detected this as already online, but the user chose to "
            "submit it for moderator review anyway.");
    lines.push_back("Community catalog contribution from Quorlin Pro.");
    lines.push_back("Local Quorlin ID: " + row.bag.id);
    lines.push_back("Private collection fields were intentionally not uploaded.");
    if (!row.match_name.empty()) {
        if (row.status == "possible_duplicate")
            lines.push_back("Possible online match: " + row.match_name);
        else if (as_override)
            lines.push_back("Detected online match: " + row.match_name);
    }
    if (!contributor_name.empty()) lines.push_back("Contributor display name: " + contributor_name);
    if (photo_missing)
        lines.push_back(
            "Contributor opted to include a photo, but no photo URL was uploaded for this row.");
    return joined_lines(lines);
}

// Every row is rewritten, so a row whose bag is not in the record is cleared rather than keeping
// an older mark.
void mark_from(const SentRecord& record, ContributionScreening& screening) {
    for (auto& row : screening.rows) {
        auto found = record.sent.find(row.bag.id);
        row.sent = found != record.sent.end();
        row.sent_id = row.sent ? found->second : "";
    }
}

}  // namespace

// Waiting on the record's sending lock means a page drawn while the same form is being sent shows
// the rows that send made.
void mark_sent_rows(const Collection& collection, const std::string& token,
                    ContributionScreening& screening) {
    auto record = ledger().record(token, collection.name);
    std::lock_guard<std::mutex> lock(record->sending);
    mark_from(*record, screening);
}

ContributionResult submit_contribution(const Collection& collection,
                                       const ContributionFilters& filters, bool include_photo,
                                       const std::string& contributor_name,
                                       ContributionAction action,
                                       const std::set<std::string>& override_bag_ids,
                                       const std::string& token, ContributionScreening& screening) {
    // The record's lock is held across the fresh screening and every insert, so a second post of
    // the same form waits and then finds its bags in record->sent; forms with other tokens or
    // collections are not held up.
    auto record = ledger().record(token, collection.name);
    std::lock_guard<std::mutex> sending(record->sending);
    // The page's earlier screening is not reused; rows are chosen from this fresh one, which also
    // becomes the caller's view.
    screening = screen_collection_for_contribution(collection, filters, include_photo);

    const bool overrides = action == ContributionAction::submit_selected_overrides;
    std::vector<size_t> rows;
    // Only bags that are still already online and whose IDs the user ticked are sent; ticked IDs
    // that now screen differently are ignored.
    if (overrides) {
        for (size_t i : screening.override_candidates)
            if (override_bag_ids.count(screening.rows[i].bag.id)) rows.push_back(i);
    } else {
        rows = screening.to_submit;
    }
    ContributionResult result;
    result.attempted = static_cast<long long>(rows.size());
    // Already-online rows count as skipped only in a normal send; in an override send they are the
    // very rows chosen.
    result.skipped = overrides ? 0 : static_cast<long long>(screening.already_online);
    result.override_rows = overrides;

    const std::string contributor = base::trim(contributor_name);
    // Each early return still marks the rows, so the page shows what this form sent before.
    if (!screening.available) {
        result.messages.push_back(
            "Submission blocked because Orvane Web duplicate screening is unavailable.");
        mark_from(*record, screening);
        return result;
    }
    std::optional<SupabaseClient> client;
    try {
        client = get_supabase_client();
    } catch (const std::exception&) {
        result.messages.push_back("Submission blocked because Supabase is not configured.");
        mark_from(*record, screening);
        return result;
    }
    if (rows.empty()) {
        result.messages.push_back(
            overrides ? "No individual already-online rows were selected for moderator review."
                      : "No new or review-needed bags are available to submit.");
        mark_from(*record, screening);
        return result;
    }

    std::vector<std::string> row_messages;
    long long resent = 0;
    size_t done = 0;
    try {
        for (; done < rows.size(); ++done) {
            const ContributionRow& row = screening.rows[rows[done]];
            const std::string name = base::trim(row.bag.name);
            // Counted as submitted, so a retry after a partial failure can end ok. Example: 3
            // rows, 1 sent before and 2 inserted now give submitted 3 and resent 1.
            if (record->sent.count(row.bag.id)) {
                // Sent by an earlier post of this same form: it is in the queue already.
                ++result.submitted;
                ++resent;
                continue;
            }
            if (name.empty()) {
                ++result.failed;
                row_messages.push_back("Skipped one row because it did not have a bag name.");
                continue;
            }
            // will_include_photo is false for already-online rows, so an override send works the
            // choice out again from the photo option and the image file name.
            const bool with_photo =
                overrides ? include_photo && !base::trim(row.bag.image_filename).empty()
                          : row.will_include_photo;
            std::string image_url;
            // A failed photo upload does not stop the row; it is sent without an image and its
            // notes say the photo is missing.
            if (with_photo) {
                try {
                    image_url = local_submission_image_url(*client, row.bag);
                } catch (const std::exception& error) {
                    row_messages.push_back("Photo upload failed for " + name + ": " + error.what());
                }
            }
            const std::string notes =
                contribution_notes(row, overrides, contributor, with_photo && image_url.empty());
            try {
                json inserted = client->insert(
                    "bag_submissions", submission_row(row.bag, contributor, "", image_url, notes));
                // The id is recorded only after the insert returns, so a failed insert leaves the
                // bag free to be sent by a later post.
                record->sent[row.bag.id] = first_inserted_id(inserted);
                ++result.submitted;
            } catch (const std::exception& error) {
                ++result.failed;
                row_messages.push_back("Failed to submit " + name + ": " + error.what());
            }
        }
    } catch (const std::exception& error) {
        // Rows already sent keep their outcome; only the rows not reached count as failed.
        log_failure("sending a catalogue contribution", error.what());
        // done is the index of the row being worked on when the throw happened: with 5 rows and a
        // throw on index 2, failed grows by 3, that row and the two after it.
        result.failed += static_cast<long long>(rows.size() - done);
        row_messages.push_back(std::string("Submission failed before completion: ") + error.what());
    }

    if (result.submitted > 0)
        result.messages.push_back("Submitted " + std::to_string(result.submitted) +
                                  " bag(s) to the review queue.");
    if (resent > 0)
        result.messages.push_back(std::to_string(resent) +
                                  " bag(s) had already been sent from this page and were not "
                                  "sent again.");
    for (auto& message : row_messages) result.messages.push_back(std::move(message));
    if (result.skipped > 0)
        result.messages.push_back("Ignored " + std::to_string(result.skipped) +
                                  " bag(s) that were already in Orvane Web.");
    // ok needs at least one row counted as submitted, resent ones included, and no failure; a
    // failed photo upload alone does not clear it.
    result.ok = result.submitted > 0 && result.failed == 0;
    // Marking last lets the page show each bag's submission id, including those made just now.
    mark_from(*record, screening);
    return result;
}

}  // namespace quorlin::online
