#include "online_catalogue/submissions.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/files.h"
#include "base/ids.h"
#include "base/images.h"
#include "base/similarity.h"
#include "base/text.h"
#include "catalogue/catalogue_keys.h"
#include "ground/data_folder.h"
#include "ground/log.h"
#include "inventory/values.h"
#include "online_catalogue/duplicate_scoring.h"
#include "online_catalogue/online_catalogue.h"

namespace quorlin::online {

using nlohmann::json;

namespace {

constexpr const char* kDuplicateColumns =
    "id,brand,bag_name,franchise,character_theme,exclusive_to,sku,upc";
constexpr long long kNameCandidates = 25;
constexpr long long kThemeCandidates = 50;
constexpr size_t kWarningNames = 3;
constexpr size_t kWarningMatches = 5;

// The file-name form of a text: lower case, each run of other characters than a-z and 0-9 one
// "_", trimmed of "_".
std::string file_name_form(std::string_view text) {
    std::string out;
    for (char c : base::to_lower_ascii(text)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

std::string brand_or_default(const std::string& brand) {
    const std::string trimmed = base::trim(brand);
    return trimmed.empty() ? std::string(kDefaultBrand) : trimmed;
}

// The columns every submission row shares, from the bag's public fields only.
json submission_row(const Bag& bag, const std::string& submitter_name,
                    const std::string& submitter_email, const std::string& image_url,
                    const std::string& notes) {
    auto value = decimal_from_text(bag.value);
    return {{"submitter_name", submitter_name},
            {"submitter_email", submitter_email},
            {"brand", brand_or_default(bag.brand)},
            {"bag_name", base::trim(bag.name)},
            {"franchise", base::trim(bag.franchise)},
            {"character_theme", base::trim(bag.character)},
            {"exclusive_to", base::trim(bag.exclusive)},
            {"sku", ""},
            {"upc", ""},
            {"release_year", nullptr},
            {"msrp", nullptr},
            {"edition_type", kSubmissionEditionType},
            {"estimated_value", value ? json(*value) : json(nullptr)},
            {"image_url", image_url},
            {"notes", notes},
            {"review_status", "pending"}};
}

std::string first_id(const json& rows) {
    if (!rows.is_array() || rows.empty()) return "";
    return record_text(rows.front(), "id");
}

std::string names_of(const std::vector<json>& rows) {
    std::string out;
    for (size_t i = 0; i < rows.size() && i < kWarningNames; ++i)
        out += (i ? "; " : "") + record_text(rows[i], "bag_name");
    return out;
}

}  // namespace

// ---- One bag ----

std::optional<Bag> get_local_bag_for_submission(const Collection& collection,
                                                const std::string& bag_id) {
    SQLite::Database db = open_collection(collection);
    return find_bag(db, bag_id);
}

std::optional<fs::path> submission_image_file(const Bag& bag) {
    const std::string name = bag.image_filename;
    if (base::trim(name).empty()) return std::nullopt;
    return base::file_directly_in(photos_folder(), name);
}

std::string local_submission_image_url(const SupabaseClient& client, const Bag& bag) {
    auto file = submission_image_file(bag);
    if (!file) return "";
    std::error_code error;
    const auto size = fs::file_size(*file, error);
    if (error) throw ServiceError("The bag's image could not be read.");
    if (size > kMaxImageBytes)
        throw ServiceError("The bag's image is larger than 25 MB, so it was not uploaded.");
    auto content = base::read_file(*file);
    if (!content) throw ServiceError("The bag's image could not be read.");
    auto clean = base::reencode_without_metadata(*content);
    if (!clean)
        throw ServiceError("The bag's image is not a JPEG, PNG or WebP picture that opens.");
    std::string name_part = file_name_form(bag.name);
    if (name_part.empty()) name_part = file_name_form(bag.id);
    if (name_part.empty()) name_part = "bag";
    const std::string path = "submissions/" + today_string() + "_" + name_part + "_" +
                             base::random_hex(8) +
                             base::picture_extension(clean->format, file->extension().string());
    client.upload(path, clean->bytes, base::picture_content_type(clean->format), false);
    return client.public_url(path);
}

std::string quick_check_text(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '\'' && c != '%' && c != '*') out += c;
    return base::trim(out);
}

DuplicateCheck check_online_submission_duplicate_candidates(const Bag& bag) {
    DuplicateCheck check;
    if (base::trim(bag.name).empty()) return check;
    json candidates = json::array();
    try {
        SupabaseClient client = get_supabase_client();
        const std::string name = quick_check_text(bag.name);
        // A name made only of the removed characters would match every record.
        if (!name.empty()) {
            Query query;
            query.table = "bags_master";
            query.select = kDuplicateColumns;
            query.filters.push_back(ilike("bag_name", "%" + like_literal(name) + "%"));
            query.order = {"bag_name.asc", "id.asc"};
            query.limit = kNameCandidates;
            candidates = client.select(query).rows;
        }
        if (candidates.empty()) {
            const std::string franchise = quick_check_text(bag.franchise);
            const std::string character = quick_check_text(bag.character);
            std::vector<Filter> any;
            if (!franchise.empty())
                any.push_back(ilike("franchise", "%" + like_literal(franchise) + "%"));
            if (!character.empty())
                any.push_back(ilike("character_theme", "%" + like_literal(character) + "%"));
            if (!any.empty()) {
                Query query;
                query.table = "bags_master";
                query.select = kDuplicateColumns;
                query.any_of.push_back(std::move(any));
                query.order = {"bag_name.asc", "id.asc"};
                query.limit = kThemeCandidates;
                candidates = client.select(query).rows;
            }
        }
    } catch (const std::exception& error) {
        // A check that could not be made is said so, never passed off as "no duplicates".
        check.unavailable = true;
        check.message = std::string("Duplicate screening unavailable: ") + error.what();
        return check;
    }

    json submitted = {{"brand", brand_or_default(bag.brand)},
                      {"bag_name", bag.name},
                      {"franchise", bag.franchise},
                      {"character_theme", bag.character},
                      {"exclusive_to", bag.exclusive},
                      {"sku", ""},
                      {"upc", ""}};
    const std::string submitted_key = submission_duplicate_key(submitted);
    const std::string submitted_name = submission_duplicate_normalize(bag.name);
    std::vector<json> exact, possible;
    for (const auto& row : candidates) {
        if (submission_duplicate_key(row) == submitted_key) {
            exact.push_back(row);
            continue;
        }
        const std::string name = submission_duplicate_normalize(record_text(row, "bag_name"));
        if (!name.empty() &&
            (name == submitted_name || name.find(submitted_name) != std::string::npos ||
             submitted_name.find(name) != std::string::npos)) {
            possible.push_back(row);
            continue;
        }
        if (!name.empty() && !submitted_name.empty() &&
            base::similarity_ratio_at_least(submitted_name, name, 0.88))
            possible.push_back(row);
    }
    const std::vector<json>& found = exact.empty() ? possible : exact;
    if (found.empty()) return check;
    check.has_warning = true;
    check.severity = exact.empty() ? "possible" : "exact";
    check.message =
        (exact.empty() ? "Possible duplicate found in online master catalogue: "
                       : "Exact possible duplicate found in online master catalogue: ") +
        names_of(found);
    for (size_t i = 0; i < found.size() && i < kWarningMatches; ++i)
        check.matches.push_back(found[i]);
    return check;
}

json SubmitResult::to_json() const {
    json out = {{"ok", ok}, {"message", message}};
    if (ok) {
        out["bag_name"] = bag_name;
        out["submission_id"] = submission_id;
        out["image_url"] = image_url;
        out["image_warning"] = image_warning;
        out["duplicate_warning"] = duplicate_warning;
        out["duplicate_screening"] = screening_note;
    }
    return out;
}

SubmitResult submit_local_bag_to_online_catalogue(const Collection& collection,
                                                  const std::string& bag_id,
                                                  const std::string& submitter_name,
                                                  const std::string& submitter_email,
                                                  const std::string& submission_notes) {
    SubmitResult result;
    try {
        SupabaseClient client = get_supabase_client();
        auto bag = get_local_bag_for_submission(collection, bag_id);
        if (!bag) {
            result.message = "Local bag was not found.";
            return result;
        }
        const std::string name = base::trim(bag->name);
        if (name.empty()) {
            result.message = "This bag does not have a bag name.";
            return result;
        }
        std::string image_url, image_error;
        try {
            image_url = local_submission_image_url(client, *bag);
        } catch (const std::exception& error) {
            image_error = error.what();
            log_failure("uploading a submission picture", image_error);
        }
        const DuplicateCheck check = check_online_submission_duplicate_candidates(*bag);
        if (check.unavailable) log_failure("checking a submission for duplicates", check.message);

        std::vector<std::string> lines;
        if (check.has_warning) lines.push_back("POSSIBLE DUPLICATE WARNING: " + check.message);
        const std::string notes = base::trim(submission_notes);
        if (!notes.empty()) lines.push_back("Submitter notes: " + notes);
        lines.push_back("Submitted from local Quorlin ID: " + bag->id);
        if (!base::trim(bag->notes).empty())
            lines.push_back(
                "Local notes were not uploaded. User entered notes remain private unless copied "
                "into submitter notes.");
        if (!image_error.empty()) lines.push_back("Image upload failed: " + image_error);

        json inserted =
            client.insert("bag_submissions", submission_row(*bag, base::trim(submitter_name),
                                                            base::trim(submitter_email), image_url,
                                                            joined_lines(lines)));
        result.ok = true;
        result.bag_name = name;
        result.submission_id = first_id(inserted);
        result.image_url = image_url;
        if (!image_error.empty()) result.image_warning = " Image upload failed: " + image_error;
        if (check.has_warning) result.duplicate_warning = check.message;
        if (check.unavailable) result.screening_note = check.message;
        result.message = "Submission received.";
        if (check.has_warning) result.message += " Duplicate warning: " + check.message;
        if (check.unavailable) result.message += " " + check.message;
    } catch (const std::exception& error) {
        log_failure("submitting a bag to the online catalogue", error.what());
        result = {};
        result.message = error.what();
    }
    return result;
}

// ---- Catalogue issue reports ----

json DisputeResult::to_json() const {
    json out = {{"ok", ok}, {"message", message}};
    if (ok) out["dispute_id"] = dispute_id;
    return out;
}

DisputeResult submit_catalog_dispute_to_online(const std::string& catalog_id_text,
                                               const std::string& bag_name,
                                               const std::string& issue_type,
                                               const std::string& issue_details,
                                               const std::string& suggested_correction,
                                               const std::string& local_bag_id) {
    DisputeResult result;
    const std::string catalog_id = base::trim(catalog_id_text);
    const std::string name = base::trim(bag_name);
    const std::string type = base::trim(issue_type);
    const std::string details = base::trim(issue_details);
    const std::string correction = base::trim(suggested_correction);
    const std::string local_id = base::trim(local_bag_id);
    try {
        SupabaseClient client = get_supabase_client();
        if (type.empty()) {
            result.message = "Issue type is required.";
            return result;
        }
        if (catalog_id.empty() && name.empty()) {
            result.message = "Please enter either an online catalog ID or a bag name.";
            return result;
        }
        if (details.empty() && correction.empty()) {
            result.message = "Please describe what is wrong or enter a suggested correction.";
            return result;
        }
        json row = {
            {"catalog_id", base::is_hyphenated_uuid(catalog_id) ? json(catalog_id) : json(nullptr)},
            {"catalog_id_text", catalog_id},
            {"bag_name", name},
            {"issue_type", type},
            {"issue_details", details},
            {"suggested_correction", correction},
            {"local_bag_id", local_id},
            {"submitted_from", "quorlin_app"},
            {"status", "open"}};
        result.dispute_id = first_id(client.insert("bag_disputes", row));
        result.ok = true;
        result.message = "Catalog issue report submitted.";
    } catch (const std::exception& error) {
        log_failure("reporting a catalogue issue", error.what());
        result = {};
        result.message = error.what();
    }
    return result;
}

// ---- The contribution page ----

namespace {

// What each contribution form has sent. A form's token and collection name one record; the
// record's lock is held while its form is being sent, so the same form sent twice at once runs
// one after the other and the second sees what the first sent.
struct SentRecord {
    std::mutex sending;
    std::map<std::string, std::string> sent;  // bag ID -> submission id
};

class ContributionLedger {
  public:
    std::shared_ptr<SentRecord> record(const std::string& token, const std::string& collection) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string key = token + "\n" + collection;
        auto found = records_.find(key);
        if (found != records_.end()) {
            found->second.used = ++clock_;
            return found->second.record;
        }
        if (records_.size() >= kKeptRecords) {
            // The page used longest ago is forgotten; one being sent stays alive through its
            // sender's reference.
            auto oldest = std::min_element(
                records_.begin(), records_.end(),
                [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
            records_.erase(oldest);
        }
        Entry entry{std::make_shared<SentRecord>(), ++clock_};
        records_.emplace(key, entry);
        return entry.record;
    }

  private:
    static constexpr size_t kKeptRecords = 512;
    struct Entry {
        std::shared_ptr<SentRecord> record;
        unsigned long long used = 0;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> records_;
    unsigned long long clock_ = 0;
};

ContributionLedger& ledger() {
    static ContributionLedger instance;
    return instance;
}

std::vector<std::string> sorted_distinct(std::set<std::string> values) {
    return {values.begin(), values.end()};
}

bool kept_by(const std::string& value, const std::string& filter) {
    return filter.empty() || value == filter;
}

constexpr const char* kAlreadyOnlineReason = "Already found in Orvane Web. No action needed.";

}  // namespace

std::string new_contribution_token() {
    return base::random_hex(16);
}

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
    for (Bag& bag : bags) {
        if (!kept_by(display_brand(bag), filters.brand) ||
            !kept_by(bag.franchise, filters.franchise) ||
            !kept_by(bag.character, filters.character) || !kept_by(bag.status, filters.status))
            continue;
        ContributionRow row;
        row.bag = std::move(bag);
        screening.rows.push_back(std::move(row));
    }
    screening.checked = screening.rows.size();

    json online;
    try {
        SupabaseClient client = get_supabase_client();
        Query query;
        query.table = "bags_master";
        query.select = kDuplicateColumns;
        PagedRows all = client.select_all(query);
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
            to_score.push_back(duplicate_fields_from_bag(bag));
            scored_rows.push_back(i);
        }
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
        row.will_include_photo =
            include_photo && !base::trim(row.bag.image_filename).empty() && wanted;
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

void mark_from(const SentRecord& record, ContributionScreening& screening) {
    for (auto& row : screening.rows) {
        auto found = record.sent.find(row.bag.id);
        row.sent = found != record.sent.end();
        row.sent_id = row.sent ? found->second : "";
    }
}

}  // namespace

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
    auto record = ledger().record(token, collection.name);
    std::lock_guard<std::mutex> sending(record->sending);
    screening = screen_collection_for_contribution(collection, filters, include_photo);

    const bool overrides = action == ContributionAction::submit_selected_overrides;
    std::vector<size_t> rows;
    if (overrides) {
        for (size_t i : screening.override_candidates)
            if (override_bag_ids.count(screening.rows[i].bag.id)) rows.push_back(i);
    } else {
        rows = screening.to_submit;
    }
    ContributionResult result;
    result.attempted = static_cast<long long>(rows.size());
    result.skipped = overrides ? 0 : static_cast<long long>(screening.already_online);
    result.override_rows = overrides;

    const std::string contributor = base::trim(contributor_name);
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
            const bool with_photo =
                overrides ? include_photo && !base::trim(row.bag.image_filename).empty()
                          : row.will_include_photo;
            std::string image_url;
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
                record->sent[row.bag.id] = first_id(inserted);
                ++result.submitted;
            } catch (const std::exception& error) {
                ++result.failed;
                row_messages.push_back("Failed to submit " + name + ": " + error.what());
            }
        }
    } catch (const std::exception& error) {
        // Rows already sent keep their outcome; only the rows not reached count as failed.
        log_failure("sending a catalogue contribution", error.what());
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
    result.ok = result.submitted > 0 && result.failed == 0;
    mark_from(*record, screening);
    return result;
}

}  // namespace quorlin::online
