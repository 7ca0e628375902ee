/*
 * Screens local catalogue entries against the online master catalogue and uploads the ones judged
 * new. Screening reads the whole online catalogue into a Screen, which finds exact duplicates
 * through the shared SKU, UPC and key indexes and, failing those, similar names within brand and
 * franchise groups; each local entry is then filed as new, exact duplicate, possible duplicate,
 * blank or starter seed. Uploading redoes that analysis under a process-wide lock, sends the
 * selected new entries one at a time, screens each against those already sent in the same run, and
 * finally marks the sent entries published in the local catalogue. Results carry per-entry
 * outcomes and a summary message.
 */
#include "online_catalogue/bulk_upload.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/files.h"
#include "base/ids.h"
#include "base/images.h"
#include "base/similarity.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "catalogue/catalogue_images.h"
#include "ground/log.h"
#include "inventory/photos.h"
#include "online_catalogue/admin_tools.h"
#include "online_catalogue/duplicate_scoring.h"
#include "online_catalogue/online_catalogue.h"
#include "store/schema.h"

namespace quorlin::online {

using nlohmann::json;

namespace {

// Lowered before the bounded ratio is asked, so that no rounding in its arithmetic can drop a
// pair; the final decision is made on the score itself.
constexpr double kThresholdSlack = 1e-9;

// Reasons attached to exact and fuzzy duplicates in the analysis lists.
constexpr const char* kExactReason = "Exact SKU/UPC/name-key match";
constexpr const char* kFuzzyReason = "Similar online record found";
// Given for any selected id not among the analysis's new rows, whether it is a duplicate, a blank
// or seed entry, or an id with no entry.
constexpr const char* kNotNewReason =
    "Not currently classified as a new upload candidate. It may be a duplicate or possible "
    "duplicate.";

// The comparison fields plus what a review list shows; id is needed to merge repeated exact
// matches.
const char* const kPreviewColumns =
    "id,brand,bag_name,franchise,character_theme,sku,upc,exclusive_to,image_url,estimated_value,"
    "created_at";

// Keeps three decimals; for example 0.87349 becomes 0.873.
double rounded_score(double score) {
    return std::round(score * 1000.0) / 1000.0;
}

// The online records (and, during an upload, the entries sent so far) a candidate is screened
// against. Records are grouped by the key texts of brand, franchise and character, so a
// candidate is compared only with the groups its brand and franchise allow, and a group's names
// are scored against it in one pass.
class Screen {
  public:
    // Adds a record at the next position, filing it both in the exact indexes and in the group for
    // its brand and franchise key texts. Within a group, slot i holds the record's prepared name
    // text, its position and its character key, and by_character lists the slots for each
    // non-empty character key. Positions in exact_ match positions in rows_ because every add
    // appends to both.
    void add(json row) {
        const size_t position = rows_.size();
        BulkCandidate shape = online_master_row_to_duplicate_candidate(row);
        const std::string name_key = bulk_catalogue_normalize(shape.bag_name);
        const std::string brand_key = bulk_catalogue_normalize(shape.brand);
        const std::string franchise_key = bulk_catalogue_normalize(shape.franchise);
        const std::string character_key = bulk_catalogue_normalize(shape.character_theme);
        add_to_bulk_duplicate_indexes(exact_, std::move(shape));
        Group& group = groups_[brand_key][franchise_key];
        const size_t slot = group.texts.size();
        group.texts.push_back(base::prepare_similarity_text(name_key));
        group.rows.push_back(position);
        group.character_keys.push_back(character_key);
        if (!character_key.empty()) group.by_character[character_key].push_back(slot);
        rows_.push_back(std::move(row));
    }

    size_t size() const { return rows_.size(); }

    // Exact matches first (SKU, UPC, then bulk key, each online id once); otherwise the fuzzy
    // matches, best first, equal scores in the records' order.
    struct Verdict {
        bool exact = false;
        std::vector<BulkMatch> matches;
    };

    // Exact matches end the search: repeats of an online id are dropped, records without an id are
    // all kept, and at most kBulkMatchesKept are returned, without scores. Only when there is no
    // exact match are names scored within the allowed groups, and those matches carry a rounded
    // score.
    Verdict judge(const BulkCandidate& candidate) const {
        Verdict verdict;
        std::set<std::string> ids;
        for (size_t position : bulk_duplicate_matches(exact_, candidate)) {
            const std::string id = record_text(rows_[position], "id");
            if (!id.empty() && !ids.insert(id).second) continue;
            verdict.matches.push_back({rows_[position], std::nullopt});
        }
        if (!verdict.matches.empty()) {
            verdict.exact = true;
            if (verdict.matches.size() > kBulkMatchesKept) verdict.matches.resize(kBulkMatchesKept);
            return verdict;
        }

        const base::SimilarityText name =
            base::prepare_similarity_text(bulk_catalogue_normalize(candidate.bag_name));
        const std::string brand_key = bulk_catalogue_normalize(candidate.brand);
        const std::string franchise_key = bulk_catalogue_normalize(candidate.franchise);
        const std::string character_key = bulk_catalogue_normalize(candidate.character_theme);
        struct Hit {
            size_t position;
            double score;
        };
        std::vector<Hit> hits;
        // Scores one group in two passes. The first takes every name at or above the threshold and
        // adds the character bonus when the keys are equal, capped at 1. seen marks those slots
        // and is allocated only once the group has a hit, so the second pass over same-character
        // slots never counts a record twice.
        auto score_group = [&](const Group& group) {
            std::vector<char> seen;
            for (const auto& match :
                 base::similarity_matches_at_least(name, group.texts, kBulkFuzzyThreshold)) {
                const double bonus = bonus_for(character_key, group.character_keys[match.index]);
                hits.push_back({group.rows[match.index], std::min(1.0, match.ratio + bonus)});
                if (seen.empty()) seen.assign(group.texts.size(), 0);
                seen[match.index] = 1;
            }
            // An equal character lifts a lower ratio over the threshold.
            if (character_key.empty()) return;
            auto same = group.by_character.find(character_key);
            if (same == group.by_character.end()) return;
            for (size_t slot : same->second) {
                if (!seen.empty() && seen[slot]) continue;
                // The bar is lowered by the bonus so a ratio that reaches the threshold only with
                // the bonus is found; if the threshold were 0.85 and the bonus 0.05, a ratio of
                // 0.82 would pass here and score 0.87.
                auto ratio = base::similarity_ratio_at_least(
                    name, group.texts[slot],
                    kBulkFuzzyThreshold - kBulkCharacterBonus - kThresholdSlack);
                if (!ratio) continue;
                const double score = std::min(1.0, *ratio + kBulkCharacterBonus);
                // Checked again because the bounded ratio was asked with slack below the true bar.
                if (score >= kBulkFuzzyThreshold) hits.push_back({group.rows[slot], score});
            }
        };
        // Groups whose brand and franchise do not rule the pair out: the same key text, or
        // either side unknown.
        auto each_allowed = [](const auto& map, const std::string& key, auto&& visit) {
            // An empty key on the candidate's side visits every group; a known key visits its own
            // group and the empty-key group, so a blank brand or franchise on either side never
            // rules a pair out.
            if (key.empty()) {
                for (const auto& [_, value] : map) visit(value);
                return;
            }
            if (auto same = map.find(key); same != map.end()) visit(same->second);
            if (auto unknown = map.find(""); unknown != map.end()) visit(unknown->second);
        };
        // Brand picks groups first, then franchise within each; a record lives in one group and
        // each_allowed visits each map entry at most once, so no record is scored twice.
        each_allowed(groups_, brand_key, [&](const FranchiseGroups& franchises) {
            each_allowed(franchises, franchise_key, score_group);
        });
        // Best score first, ties by position, which is the order records were added, so the result
        // does not depend on the order groups are visited.
        std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
            return a.score != b.score ? a.score > b.score : a.position < b.position;
        });
        for (size_t i = 0; i < hits.size() && i < kBulkMatchesKept; ++i)
            verdict.matches.push_back({rows_[hits[i].position], rounded_score(hits[i].score)});
        return verdict;
    }

  private:
    // Only equal non-empty character keys earn the bonus; two blank characters do not.
    static double bonus_for(const std::string& a, const std::string& b) {
        return !a.empty() && a == b ? kBulkCharacterBonus : 0.0;
    }

    // Parallel vectors indexed by slot within the group; by_character maps a character key text to
    // its slots.
    struct Group {
        std::vector<base::SimilarityText> texts;  // name key texts
        std::vector<size_t> rows;                 // the record of each text
        std::vector<std::string> character_keys;
        std::unordered_map<std::string, std::vector<size_t>> by_character;  // slots
    };
    using FranchiseGroups = std::map<std::string, Group>;

    std::vector<json> rows_;
    BulkDuplicateIndexes exact_;
    // Brand key text to franchise key text to group; std::map gives a fixed visiting order.
    std::map<std::string, FranchiseGroups> groups_;
};

std::string local_id_text(const std::string& id) {
    return base::trim(id);
}

// Selected ids trimmed, blanks dropped, repeats merged; numbers ascending, then the rest in the
// order given.
std::vector<std::string> upload_order(const std::vector<std::string>& selected) {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (const auto& raw : selected) {
        std::string id = local_id_text(raw);
        if (id.empty() || !seen.insert(id).second) continue;
        ids.push_back(std::move(id));
    }
    // Numbers sort before anything else and the stable sort keeps the rest in given order; for
    // example [" 10", "x", "2", "10", ""] becomes ["2", "10", "x"].
    std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
        const auto x = base::parse_whole_number(a);
        const auto y = base::parse_whole_number(b);
        if (x && y) return *x < *y;
        return x.has_value() && !y.has_value();
    });
    return ids;
}

// Text decimal_from_text cannot read becomes JSON null rather than 0.
json number_or_null(const std::string& text) {
    const std::optional<double> value = decimal_from_text(text);
    return value ? json(*value) : json(nullptr);
}

json whole_number_or_null(const std::string& text) {
    const std::optional<double> value = decimal_from_text(text);
    // Beyond this a double no longer holds every whole number, and the cast would be undefined.
    if (!value || std::fabs(*value) >= 9007199254740992.0) return nullptr;
    // Truncates toward zero, so a year given as 2019.7 is sent as 2019.
    return static_cast<long long>(std::trunc(*value));
}

std::string candidate_shape_id(const BulkCandidate& candidate) {
    // The prefix keeps local ids apart from online ids inside a screen; sent_local_ids maps it
    // back to the local id.
    return "local:" + candidate.local_catalog_id;
}

// The record a sent entry is screened as, with the fields online_master_row_to_duplicate_candidate
// reads back.
json upload_shape(const BulkCandidate& candidate) {
    return {{"id", candidate_shape_id(candidate)},
            {"brand", candidate.brand},
            {"bag_name", candidate.bag_name},
            {"franchise", candidate.franchise},
            {"character_theme", candidate.character_theme},
            {"exclusive_to", candidate.exclusive_to},
            {"sku", candidate.sku},
            {"upc", candidate.upc}};
}

BulkUploadResult failed_before_completion(const std::string& message, const std::string& error) {
    BulkUploadResult result;
    result.ok = false;
    result.message = message;
    result.error = error;
    return result;
}

// Uploads the given local ids. With none left after upload_order it returns at once with a
// message. The analysis and the admin client come first, and a failure there returns failure as
// the message with nothing sent. Each id then passes the new-row lookup, the blank-name check and
// the screen of this run's uploads before its image and record are sent; a failure on one entry is
// recorded and the loop goes on.
BulkUploadResult upload_selected(const std::vector<std::string>& selected, const char* failure) {
    const std::vector<std::string> ids = upload_order(selected);
    if (ids.empty()) {
        BulkUploadResult result;
        result.message = "No catalogue rows were selected.";
        return result;
    }
    // One upload at a time in this program: a second (a double click, another tab) waits, then
    // screens against what the first sent instead of sending the same entries again.
    static std::mutex one_upload;
    std::lock_guard<std::mutex> lock(one_upload);
    BulkAnalysis analysis;
    std::optional<SupabaseClient> admin;
    try {
        // Done under the lock, so the selection is judged against the online catalogue as it is
        // now, including what a previous run sent.
        analysis = analyze_local_catalogue_against_online_master();
        admin.emplace(get_supabase_admin_client());
    } catch (const std::exception& error) {
        log_failure("bulk catalogue upload", error.what());
        return failed_before_completion(failure, error.what());
    }
    std::unordered_map<std::string, const BulkCandidate*> new_by_id;
    // Pointers into analysis.new_rows stay valid because that vector is not changed after this
    // point.
    for (const auto& candidate : analysis.new_rows)
        new_by_id.emplace(candidate.local_catalog_id, &candidate);

    BulkUploadResult result;
    // What this run has sent, screened like online records: a second entry of the same design
    // is held back instead of becoming a second online record.
    Screen sent;
    std::unordered_map<std::string, std::string> sent_local_ids;  // shape id -> local id
    std::vector<std::string> published;
    for (const std::string& id : ids) {
        auto found = new_by_id.find(id);
        if (found == new_by_id.end()) {
            result.skipped.push_back({id, kNotNewReason});
            continue;
        }
        const BulkCandidate& candidate = *found->second;
        if (base::trim(candidate.bag_name).empty()) {
            result.skipped.push_back({id, "Blank bag name."});
            continue;
        }
        // An empty screen can match nothing, so judging waits until something has been sent.
        if (sent.size() > 0) {
            const Screen::Verdict verdict = sent.judge(candidate);
            if (!verdict.matches.empty()) {
                // The best match's id is an upload shape id, which the map turns back into the
                // local id sent earlier.
                const std::string earlier =
                    sent_local_ids[record_text(verdict.matches.front().row, "id")];
                result.skipped.push_back(
                    {id,
                     std::string(verdict.exact ? "Same SKU, UPC or name key as" : "Similar to") +
                         " local ID " + earlier +
                         ", uploaded earlier in this run; held for duplicate review."});
                continue;
            }
        }
        try {
            // The image goes up first so the record can carry its URL; an exception from either
            // step puts the entry in failed.
            const std::string image_url =
                upload_bulk_catalogue_image_if_available(*admin, candidate);
            const json inserted = admin->insert(
                "bags_master", bulk_candidate_to_supabase_payload(candidate, image_url));
            // A reply with no rows counts as a failure, since there is no online id to report.
            if (inserted.empty())
                throw ServiceError("The online catalogue did not confirm the new record.");
            result.uploaded.push_back(
                {id, candidate.bag_name, record_text(inserted.front(), "id"), image_url});
            published.push_back(id);
            // Recorded only after a confirmed insert, so a failed entry does not hold back a later
            // similar one.
            sent_local_ids[candidate_shape_id(candidate)] = id;
            sent.add(upload_shape(candidate));
        } catch (const std::exception& error) {
            result.failed.push_back({id, candidate.bag_name, error.what()});
        }
    }
    // The online records exist now whatever happens here, so a local failure is reported beside
    // them rather than in place of them.
    std::string marking_error;
    try {
        // published holds only confirmed inserts; ids among them that are not whole numbers are
        // ignored by the marking step.
        result.local_sync_rows_updated = mark_local_catalogue_rows_as_published_online(published);
    } catch (const std::exception& error) {
        log_failure("bulk catalogue upload, marking local entries", error.what());
        marking_error = error.what();
    }
    // Skipped entries do not make the result false; a failed upload or a marking error does.
    result.ok = result.failed.empty() && marking_error.empty();
    result.message = "Uploaded " + std::to_string(result.uploaded.size()) +
                     " selected catalogue records. Updated local sync flags for " +
                     std::to_string(result.local_sync_rows_updated) + ". Skipped " +
                     std::to_string(result.skipped.size()) + ". Failed " +
                     std::to_string(result.failed.size()) + ".";
    if (!marking_error.empty())
        result.error =
            "The uploaded entries could not be marked published in the local "
            "catalogue: " +
            marking_error;
    return result;
}

}  // namespace

// ---- Screening ----

json BulkAnalysis::counts() const {
    // The sizes of the analysis lists; missing_images overlaps the others, since it also lists
    // entries filed elsewhere.
    return {{"new", new_rows.size()},
            {"exact_duplicates", exact_duplicates.size()},
            {"possible_duplicates", possible_duplicates.size()},
            {"missing_images", missing_images.size()},
            {"skipped_blank", skipped_blank.size()},
            {"starter_seed", skipped_starter_seed.size()}};
}

// Reads every online record for screening, ordered by bag_name then id so that paging is stable. A
// first request for the exact count over the range 0 to 0 lets an oversized catalogue be refused
// before paging; a partial read is refused too, because records left out would make duplicates
// look new.
json get_online_master_rows_for_bulk_preview(const SupabaseClient& client, long long limit) {
    Query query;
    query.table = "bags_master";
    query.select = kPreviewColumns;
    query.order = {"bag_name.asc", "id.asc"};
    // The count comes with the first page; a catalogue beyond the limit is refused before the
    // rest is read.
    Query first = query;
    first.count_exact = true;
    first.range = {0, 0};
    const Rows counted = client.select(first);
    // A reply without a total skips the limit check and paging goes ahead.
    if (counted.total && *counted.total > limit)
        throw ServiceError("The online master catalogue holds " + std::to_string(*counted.total) +
                           " records, more than the " + std::to_string(limit) +
                           " a screening reads; nothing was screened.");
    PagedRows all = client.select_all(query);
    if (!all.complete)
        throw ServiceError("The online master catalogue could not be read whole (" +
                           std::to_string(all.rows.size()) + " of " + std::to_string(all.total) +
                           " records arrived); nothing was screened.");
    return std::move(all.rows);
}

// Builds a Screen from all online rows, sets aside blank names and starter seeds, judges the rest
// in parallel and files each verdict. An entry with a blank image file name goes into
// missing_images and also into one of the verdict lists.
BulkAnalysis analyze_bulk_candidates(const std::vector<BulkCandidate>& local,
                                     const json& online_rows) {
    BulkAnalysis analysis;
    analysis.local_total = static_cast<long long>(local.size());
    analysis.online_total = static_cast<long long>(online_rows.size());
    Screen screen;
    for (const auto& row : online_rows) screen.add(row);

    std::vector<size_t> judged;  // candidates to compare, in order
    for (size_t i = 0; i < local.size(); ++i) {
        const BulkCandidate& candidate = local[i];
        if (base::trim(candidate.bag_name).empty())
            analysis.skipped_blank.push_back({candidate, "Blank bag name"});
        else if (is_starter_seed_catalogue_row(candidate))
            analysis.skipped_starter_seed.push_back(
                {candidate, "Starter seed row skipped; not eligible for online upload"});
        else
            judged.push_back(i);
    }
    // The screen only reads once built, so candidates are judged side by side, one share per
    // core; each verdict lands in its own slot and the lists keep the local order.
    std::vector<Screen::Verdict> verdicts(judged.size());
    // Between 1 and 4 workers; hardware_concurrency may return 0, which the clamp lifts to 1.
    const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<std::exception_ptr> failures(workers);
    // Worker w judges candidates w, w + workers, w + 2 * workers and so on; with 3 workers and 7
    // candidates, worker 1 judges 1 and 4. An exception stops only that worker and is kept in its
    // own slot until every thread has joined.
    auto work = [&](size_t first) {
        try {
            for (size_t k = first; k < judged.size(); k += workers)
                verdicts[k] = screen.judge(local[judged[k]]);
        } catch (...) {
            failures[first] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    // Threads are started only for workers that have at least one candidate; the calling thread
    // does share 0 itself.
    for (size_t w = 1; w < workers && w < judged.size(); ++w) threads.emplace_back(work, w);
    work(0);
    for (auto& thread : threads) thread.join();
    // The first stored failure in worker order is rethrown and the others are dropped.
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);

    // Filed in local order after the join, so the lists never depend on thread timing.
    for (size_t k = 0; k < judged.size(); ++k) {
        const BulkCandidate& candidate = local[judged[k]];
        if (base::trim(candidate.image_filename).empty())
            analysis.missing_images.push_back(candidate);
        Screen::Verdict& verdict = verdicts[k];
        if (verdict.matches.empty())
            analysis.new_rows.push_back(candidate);
        else if (verdict.exact)
            analysis.exact_duplicates.push_back(
                {candidate, std::move(verdict.matches), kExactReason});
        else
            analysis.possible_duplicates.push_back(
                {candidate, std::move(verdict.matches), kFuzzyReason});
    }
    return analysis;
}

// The local read sits in its own scope so the database connection closes before the online
// catalogue is read.
BulkAnalysis analyze_local_catalogue_against_online_master() {
    ensure_catalogue_tables();
    std::vector<BulkCandidate> local;
    {
        SQLite::Database db = get_catalog_connection();
        local = load_local_bulk_candidates(db);
    }
    const json online = get_online_master_rows_for_bulk_preview(get_supabase_client());
    return analyze_bulk_candidates(local, online);
}

// Gives nullopt when no entry has that id.
std::optional<BulkCandidate> get_local_catalogue_row_by_id(long long catalog_id) {
    ensure_catalogue_tables();
    SQLite::Database db = get_catalog_connection();
    auto entry = get_catalog_bag(db, catalog_id);
    if (!entry) return std::nullopt;
    return local_catalog_row_to_bulk_candidate(*entry);
}

// ---- Uploading ----

json bulk_candidate_to_supabase_payload(const BulkCandidate& c, const std::string& image_url) {
    // Blank brand, edition type and status take the defaults, and numbers that cannot be read are
    // sent as null; rarity_notes fills both rarity_notes and notes.
    auto text_or = [](const std::string& value, const char* fallback) {
        return base::trim(value).empty() ? std::string(fallback) : value;
    };
    return {{"brand", text_or(c.brand, kBulkDefaultBrand)},
            {"bag_name", c.bag_name},
            {"franchise", c.franchise},
            {"character_theme", c.character_theme},
            {"sku", c.sku},
            {"upc", c.upc},
            {"release_year", whole_number_or_null(c.release_year)},
            {"exclusive_to", c.exclusive_to},
            {"edition_type", text_or(c.edition_type, kBulkDefaultEditionType)},
            {"msrp", number_or_null(c.msrp)},
            {"estimated_value", number_or_null(c.estimated_value)},
            {"source_url", c.source_url},
            {"rarity_notes", c.rarity_notes},
            {"catalog_status", text_or(c.catalog_status, kBulkDefaultStatus)},
            {"notes", c.rarity_notes},
            {"image_url", image_url}};
}

// Returns the public URL of the uploaded picture, or empty when there is no file name, no such
// file, or its size cannot be read, in which case the record goes up without an image. A file that
// is too large, unreadable or not a recognised picture throws, so the entry fails instead.
std::string upload_bulk_catalogue_image_if_available(const SupabaseClient& client,
                                                     const BulkCandidate& candidate) {
    const std::string image_name = base::trim(candidate.image_filename);
    if (image_name.empty()) return "";
    const std::optional<fs::path> file = catalog_image_file(image_name);
    if (!file) return "";
    std::error_code error;
    const auto size = fs::file_size(*file, error);
    if (error) return "";
    if (size > kMaxImageBytes)
        throw ServiceError("The catalogue image " + image_name + " is larger than " +
                           std::to_string(kMaxImageBytes >> 20) + " MB, so it was not uploaded.");
    const std::optional<std::string> bytes = base::read_file(*file);
    if (!bytes) throw ServiceError("The catalogue image " + image_name + " could not be read.");
    // The file may have come from someone else's catalogue snapshot: only a real picture goes
    // to the public bucket, labelled as what it is.
    const std::optional<std::string> format = base::sniff_image_format(*bytes);
    if (!format)
        throw ServiceError("The catalogue image " + image_name +
                           " is not a JPEG, PNG or WebP picture, so it was not uploaded.");

    std::string extension = base::to_lower_ascii(file->extension().string());
    // An unrecognised extension is sent as .jpg; the content type comes from the sniffed format
    // either way.
    if (!base::is_picture_extension(extension)) extension = ".jpg";
    std::string name_part = normalize_filename_text(candidate.bag_name);
    // Capped at 80 characters with trailing underscores removed, then falling back to the id, then
    // to "bag".
    if (name_part.size() > 80) name_part.resize(80);
    while (!name_part.empty() && name_part.back() == '_') name_part.pop_back();
    if (name_part.empty()) name_part = normalize_filename_text(candidate.local_catalog_id);
    if (name_part.empty()) name_part = "bag";
    std::string id_part = normalize_filename_text(candidate.local_catalog_id);
    // An entry without a usable id still gets a distinct prefix.
    if (id_part.empty()) id_part = base::random_hex(4);
    // Local ids repeat from one computer to the next; the random part keeps two moderators'
    // pictures apart, and the upload never replaces an object that is already there.
    const std::string path =
        "catalogue/" + id_part + "_" + name_part + "_" + base::random_hex(8) + extension;
    client.upload(path, *bytes, base::picture_content_type(*format), /*overwrite=*/false);
    return client.public_url(path);
}

// Marks the given ids approved and publicly visible, stamped with the current local time, in one
// transaction; ids that are not whole numbers are ignored. Returns the rows changed, so an id with
// no entry adds 0.
long long mark_local_catalogue_rows_as_published_online(const std::vector<std::string>& ids) {
    std::vector<long long> numbers;
    for (const auto& id : ids)
        if (auto number = base::parse_whole_number(id)) numbers.push_back(*number);
    if (numbers.empty()) return 0;
    ensure_catalogue_tables();
    SQLite::Database db = get_catalog_connection();
    SQLite::Transaction transaction(db);
    SQLite::Statement update(db,
                             "UPDATE catalog_bags SET catalog_status = 'approved', "
                             "public_visible = 1, updated_at = ? WHERE catalog_id = ?");
    const std::string now = base::local_iso_now();
    long long changed = 0;
    for (long long number : numbers) {
        update.bind(1, now);
        update.bind(2, static_cast<int64_t>(number));
        changed += update.exec();
        // reset lets the prepared statement run again with new bindings.
        update.reset();
    }
    // If any update throws first, the transaction is rolled back when it goes out of scope, so
    // none of the entries is marked.
    transaction.commit();
    return changed;
}

// error and analysis_counts appear only when set.
json BulkUploadResult::to_json() const {
    json out = {{"ok", ok},
                {"uploaded", json::array()},
                {"skipped", json::array()},
                {"failed", json::array()},
                {"local_sync_rows_updated", local_sync_rows_updated},
                {"message", message}};
    for (const auto& row : uploaded)
        out["uploaded"].push_back({{"local_id", row.local_id},
                                   {"bag_name", row.bag_name},
                                   {"online_id", row.online_id},
                                   {"image_url", row.image_url}});
    for (const auto& row : skipped)
        out["skipped"].push_back({{"local_id", row.local_id}, {"reason", row.reason}});
    for (const auto& row : failed)
        out["failed"].push_back(
            {{"local_id", row.local_id}, {"bag_name", row.bag_name}, {"error", row.error}});
    if (!error.empty()) out["error"] = error;
    if (analysis_counts) out["analysis_counts"] = *analysis_counts;
    return out;
}

BulkUploadResult upload_selected_bulk_catalogue_candidates(const std::vector<std::string>& ids) {
    return upload_selected(ids, "Bulk upload failed before completion.");
}

// Runs the analysis once to find the new rows and hands their ids to upload_selected, which
// analyses again under the lock. With no new rows it returns ok with the counts and sends nothing.
BulkUploadResult upload_all_new_bulk_catalogue_candidates() {
    constexpr const char* kFailure = "Bulk upload-all failed before completion.";
    BulkAnalysis analysis;
    try {
        analysis = analyze_local_catalogue_against_online_master();
    } catch (const std::exception& error) {
        log_failure("bulk catalogue upload", error.what());
        return failed_before_completion(kFailure, error.what());
    }
    std::vector<std::string> ids;
    for (const auto& candidate : analysis.new_rows) ids.push_back(candidate.local_catalog_id);
    if (ids.empty()) {
        BulkUploadResult result;
        result.ok = true;
        result.analysis_counts = analysis.counts();
        result.message = "Bulk upload screened " + std::to_string(analysis.local_total) +
                         " local catalogue rows. Uploaded 0 safe new records. Skipped 0. Failed "
                         "0. Exact duplicates: " +
                         std::to_string(analysis.exact_duplicates.size()) +
                         ". Possible duplicates held for review: " +
                         std::to_string(analysis.possible_duplicates.size()) + ".";
        return result;
    }
    BulkUploadResult result = upload_selected(ids, kFailure);
    // An error with no per-entry outcome at all means upload_selected failed before completion,
    // and that result is returned with its own message.
    if (!result.error.empty() && result.uploaded.empty() && result.skipped.empty() &&
        result.failed.empty())
        return result;
    result.analysis_counts = analysis.counts();
    // The message is rebuilt to add the analysis's duplicate counts to the upload counts.
    result.message = "Bulk upload screened " + std::to_string(analysis.local_total) +
                     " local catalogue rows. Uploaded " + std::to_string(result.uploaded.size()) +
                     " safe new records. Skipped " + std::to_string(result.skipped.size()) +
                     ". Failed " + std::to_string(result.failed.size()) +
                     ". Exact duplicates: " + std::to_string(analysis.exact_duplicates.size()) +
                     ". Possible duplicates held for review: " +
                     std::to_string(analysis.possible_duplicates.size()) + ".";
    return result;
}

}  // namespace quorlin::online
