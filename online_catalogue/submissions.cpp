/*
 * Builds and sends one bag's submission to the online catalogue's review queue.
 * submit_local_bag_to_online_catalogue loads the bag from the collection database and uploads its
 * picture through local_submission_image_url. It then runs
 * check_online_submission_duplicate_candidates and inserts one row built by submission_row into
 * bag_submissions. That row's notes gather the duplicate warning, the submitter's notes, the local
 * ID and any image failure. The picture upload and the duplicate check can each fail without
 * stopping the submission; a failure of the client, the bag lookup or the insert turns the result
 * into ok=false with the error text as message.
 */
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

// Row limits for the two duplicate-check reads: the name search asks for up to 25 candidates, and
// the franchise/character fallback for up to 50.
constexpr long long kNameCandidates = 25;
constexpr long long kThemeCandidates = 50;
// The warning text names at most 3 matched bags, while the check keeps up to 5 matching rows.
constexpr size_t kWarningNames = 3;
constexpr size_t kWarningMatches = 5;

// The file-name form of a text: lower case, each run of other characters than a-z and 0-9 one
// "_", trimmed of "_".
std::string file_name_form(std::string_view text) {
    std::string out;
    for (char c : base::to_lower_ascii(text)) {
        // Each character other than a-z and 0-9 adds at most one "_", and none at the start; e.g.
        // "Hello Kitty: Cafe!" gives "hello", then "_", "kitty", one "_" for ": ", "cafe", then
        // "_" for "!", which the loop below trims, so "hello_kitty_cafe".
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

// Lines are joined with "\n" between them, with no trailing newline; no lines give "".
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

// A blank or all-space brand becomes kDefaultBrand; any other brand is sent trimmed.
std::string brand_or_default(const std::string& brand) {
    const std::string trimmed = base::trim(brand);
    return trimmed.empty() ? std::string(kDefaultBrand) : trimmed;
}

}  // namespace

// Only catalogue-style fields go into the row: sku and upc are blank, release_year and msrp are
// null, and edition_type is fixed. estimated_value is the bag's value text parsed as a decimal, or
// null when it does not parse. Every row starts with review_status "pending".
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

// The insert asks for return=representation, so the answer lists the inserted rows; the id of the
// first one is used, or "" when the answer is not a non-empty array.
std::string first_inserted_id(const json& rows) {
    if (!rows.is_array() || rows.empty()) return "";
    return record_text(rows.front(), "id");
}

namespace {

// Joins the bag names of the first kWarningNames rows with "; "; five matches A to E give "A; B;
// C".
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
    // The collection database is opened for each call. An empty result from find_bag is reported
    // by the caller as "Local bag was not found."
    SQLite::Database db = open_collection(collection);
    return find_bag(db, bag_id);
}

std::optional<fs::path> submission_image_file(const Bag& bag) {
    const std::string name = bag.image_filename;
    // A blank or all-space file name means no picture; whether the name is a bare file directly in
    // photos_folder() is left to base::file_directly_in.
    if (base::trim(name).empty()) return std::nullopt;
    return base::file_directly_in(photos_folder(), name);
}

std::string local_submission_image_url(const SupabaseClient& client, const Bag& bag) {
    auto file = submission_image_file(bag);
    if (!file) return "";
    std::error_code error;
    // The size is read with an error code, so a missing or unreadable file becomes a ServiceError
    // whose text names no path.
    const auto size = fs::file_size(*file, error);
    if (error) throw ServiceError("The bag's image could not be read.");
    // The size is checked before reading, so a picture over kMaxImageBytes is never loaded.
    if (size > kMaxImageBytes)
        throw ServiceError("The bag's image is larger than 25 MB, so it was not uploaded.");
    auto content = base::read_file(*file);
    if (!content) throw ServiceError("The bag's image could not be read.");
    // Re-encoding both proves the picture decodes and drops its metadata; the uploaded bytes are
    // the re-encoded ones, not the file's.
    auto clean = base::reencode_without_metadata(*content);
    if (!clean)
        throw ServiceError("The bag's image is not a JPEG, PNG or WebP picture that opens.");
    // The storage name falls back from the bag name to the bag ID to "bag". A bag named "Mini
    // Pack!" gives "submissions/<today>_mini_pack_<8 random hex>" plus the extension that fits the
    // re-encoded format.
    std::string name_part = file_name_form(bag.name);
    if (name_part.empty()) name_part = file_name_form(bag.id);
    if (name_part.empty()) name_part = "bag";
    const std::string path = "submissions/" + today_string() + "_" + name_part + "_" +
                             base::random_hex(8) +
                             base::picture_extension(clean->format, file->extension().string());
    // With overwrite false, the upload is sent with x-upsert "false", so an object already at that
    // path is not replaced.
    client.upload(path, clean->bytes, base::picture_content_type(clean->format), false);
    return client.public_url(path);
}

std::string quick_check_text(std::string_view text) {
    std::string out;
    // "50% Off*" loses "%" and "*" and becomes "50 Off"; the result is trimmed after the removal.
    for (char c : text)
        if (c != '\'' && c != '%' && c != '*') out += c;
    return base::trim(out);
}

DuplicateCheck check_online_submission_duplicate_candidates(const Bag& bag) {
    DuplicateCheck check;
    // A bag with no name gets an empty check: no warning and not marked unavailable.
    if (base::trim(bag.name).empty()) return check;
    json candidates = json::array();
    try {
        SupabaseClient client = get_supabase_client();
        const std::string name = quick_check_text(bag.name);
        // A name made only of the removed characters would match every record.
        if (!name.empty()) {
            Query query;
            query.table = "bags_master";
            query.select = kDuplicateCheckColumns;
            // This is a case-insensitive substring match on bag_name. like_literal escapes "\",
            // "%", "_" and "*", so the name's own characters match literally. Ordering by name,
            // then id, keeps the first 25 the same from one call to the next.
            query.filters.push_back(ilike("bag_name", "%" + like_literal(name) + "%"));
            query.order = {"bag_name.asc", "id.asc"};
            query.limit = kNameCandidates;
            candidates = client.select(query).rows;
        }
        // The theme read runs only when the name read found nothing or was skipped. Franchise and
        // character go in one or=(...) group, so either one matching is enough.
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
                query.select = kDuplicateCheckColumns;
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

    // The submitted bag is put in the shape of an online row, with sku and upc blank as in
    // submission_row, so submission_duplicate_key reads both sides the same way.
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
    // Each candidate lands in at most one list. It is exact when its key equals the submitted key.
    // Otherwise it is possible when the normalized names are equal, one contains the other, or
    // their similarity ratio is at least 0.88.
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
    // Exact matches take over: when there is any, the possible ones are not reported, and severity
    // and message follow the list that was used.
    const std::vector<json>& found = exact.empty() ? possible : exact;
    if (found.empty()) return check;
    check.has_warning = true;
    check.severity = exact.empty() ? "possible" : "exact";
    check.message =
        (exact.empty() ? "Possible duplicate found in online master catalogue: "
                       : "Exact possible duplicate found in online master catalogue: ") +
        names_of(found);
    // matches holds at most kWarningMatches rows, in the order the read returned them.
    for (size_t i = 0; i < found.size() && i < kWarningMatches; ++i)
        check.matches.push_back(found[i]);
    return check;
}

json SubmitResult::to_json() const {
    // Only an ok result carries the bag, submission, image and duplicate fields; a failure has
    // just ok and message.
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
        // The bag-name check uses the trimmed name, so a name of spaces counts as none.
        const std::string name = base::trim(bag->name);
        if (name.empty()) {
            result.message = "This bag does not have a bag name.";
            return result;
        }
        // An image failure is caught here, so the submission still goes out without a picture; the
        // error text is kept for the notes and the image warning.
        std::string image_url, image_error;
        try {
            image_url = local_submission_image_url(client, *bag);
        } catch (const std::exception& error) {
            image_error = error.what();
            log_failure("uploading a submission picture", image_error);
        }
        // The check does not throw; an unavailable check is only logged and noted, never a reason
        // to stop.
        const DuplicateCheck check = check_online_submission_duplicate_candidates(*bag);
        if (check.unavailable) log_failure("checking a submission for duplicates", check.message);

        // The notes are built in this order: the duplicate warning, the submitter's notes, the
        // local ID, the private-notes line and the image failure. The bag's own notes are never
        // copied; at most a line says they were not uploaded.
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

        // Submitter name and email are trimmed before they go into the row.
        json inserted =
            client.insert("bag_submissions", submission_row(*bag, base::trim(submitter_name),
                                                            base::trim(submitter_email), image_url,
                                                            joined_lines(lines)));
        result.ok = true;
        result.bag_name = name;
        result.submission_id = first_inserted_id(inserted);
        result.image_url = image_url;
        if (!image_error.empty()) result.image_warning = " Image upload failed: " + image_error;
        if (check.has_warning) result.duplicate_warning = check.message;
        if (check.unavailable) result.screening_note = check.message;
        result.message = "Submission received.";
        // The message carries the duplicate warning or the screening note as well, so one text
        // tells the whole outcome.
        if (check.has_warning) result.message += " Duplicate warning: " + check.message;
        if (check.unavailable) result.message += " " + check.message;
    } catch (const std::exception& error) {
        log_failure("submitting a bag to the online catalogue", error.what());
        // The result is reset so a failure carries only ok=false and the error text, whatever was
        // set before the throw.
        result = {};
        result.message = error.what();
    }
    return result;
}

}  // namespace quorlin::online
