#pragma once
// Growing the online master catalogue from a collection: submitting one bag (with its picture)
// to the moderators' queue, reporting wrong catalogue data, the quick duplicate check before a
// submission, and the contribution page that screens a whole collection against the catalogue
// and sends the bags that may be missing.
//
// Only public catalogue-style fields leave the computer: name, brand, franchise, character,
// retailer, estimated value, the submitter's own notes and the picture, re-encoded without its
// metadata (a phone photo's EXIF block carries where it was taken). Purchase price, storage,
// quantity, sale data, the collection's name and the bag's private notes are never sent, and no
// text sent names a file or folder of this computer.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "inventory/bags.h"
#include "online_catalogue/supabase_client.h"
#include "store/collections.h"

namespace quorlin::online {

inline constexpr int kPossibleDuplicateScore = 74;
inline constexpr const char* kSubmissionEditionType = "Mini Backpack";

// ---- One bag ----

std::optional<Bag> get_local_bag_for_submission(const Collection& collection,
                                                const std::string& bag_id);

// The bag's main image when it is a bare file name of a file directly in photos/; nothing
// otherwise (a name with a folder, or one that leads elsewhere, is not sent).
std::optional<std::filesystem::path> submission_image_file(const Bag& bag);

// Uploads the bag's main image (at most 25 MB, a verified JPEG, PNG or WebP, re-encoded without
// metadata) under "submissions/" and returns its public URL; "" when the bag has no image.
// Throws ServiceError with a text that names no local file.
std::string local_submission_image_url(const SupabaseClient& client, const Bag& bag);

struct DuplicateCheck {
    bool has_warning = false;
    std::string severity;  // "exact", "possible" or ""
    std::string message;   // the warning, or why the check could not be made
    bool unavailable = false;
    nlohmann::json matches = nlohmann::json::array();  // up to 5 online rows
};
// The quick check before one bag is submitted: at most two reads of at most 25 and 50 online
// rows. Never throws; a failed read gives `unavailable` with "Duplicate screening unavailable:
// ..." and no warning, so it never blocks a submission.
DuplicateCheck check_online_submission_duplicate_candidates(const Bag& bag);

// The text of a bag name for the quick check's pattern: "'", "%" and "*" removed, trimmed.
std::string quick_check_text(std::string_view text);

struct SubmitResult {
    bool ok = false;
    std::string message;
    std::string bag_name;
    std::string submission_id;
    std::string image_url;
    std::string image_warning;      // " Image upload failed: ..." (with its leading blank)
    std::string duplicate_warning;  // the quick check's warning
    std::string screening_note;     // "Duplicate screening unavailable: ..." when it was
    nlohmann::json to_json() const;
};
// Sends the bag to the review queue as a pending submission. Service failures come back as a
// result with the error as message, never as an exception.
SubmitResult submit_local_bag_to_online_catalogue(const Collection& collection,
                                                  const std::string& bag_id,
                                                  const std::string& submitter_name,
                                                  const std::string& submitter_email,
                                                  const std::string& submission_notes);

// ---- Catalogue issue reports ----

inline const std::vector<std::string>& dispute_issue_types() {
    static const std::vector<std::string> types = {"Wrong Image",
                                                   "Wrong Bag Name",
                                                   "Wrong Brand",
                                                   "Wrong Franchise",
                                                   "Wrong Character / Theme",
                                                   "Wrong Exclusive / Retailer",
                                                   "Wrong SKU / UPC",
                                                   "Wrong Value / MSRP",
                                                   "Duplicate Catalog Entry",
                                                   "Missing Information",
                                                   "Other"};
    return types;
}

struct DisputeResult {
    bool ok = false;
    std::string message;
    std::string dispute_id;
    nlohmann::json to_json() const;
};
DisputeResult submit_catalog_dispute_to_online(const std::string& catalog_id_text,
                                               const std::string& bag_name,
                                               const std::string& issue_type,
                                               const std::string& issue_details,
                                               const std::string& suggested_correction,
                                               const std::string& local_bag_id);

// ---- The contribution page ----

struct ContributionFilters {
    std::string brand, franchise, character, status;
};

struct ContributionRow {
    Bag bag;
    std::string status;  // "ready", "possible_duplicate", "already_online", "needs_screening"
    std::string reason;
    std::string match_name;
    bool will_include_photo = false;
    std::string sent_id;  // the submission this page already made for the bag, if any
    bool sent = false;
};

struct ContributionScreening {
    std::vector<std::string> brands, franchises, characters, statuses;  // filter options
    std::vector<ContributionRow> rows;  // every kept bag, in bag ID order
    bool available = false;
    std::string error;
    long long online_records = 0;
    size_t checked = 0, already_online = 0, ready = 0, needs_review = 0;
    // Indexes into rows.
    std::vector<size_t> to_submit;  // ready and possible duplicates
    std::vector<size_t> override_candidates;
};

// Screens the collection's bags that are not sold and have a quantity above 0 (kept by the
// filters) against every online record. A read that is not whole (the service stopped paging)
// makes the screening unavailable, so nothing is sent on a partial view.
ContributionScreening screen_collection_for_contribution(const Collection& collection,
                                                         const ContributionFilters& filters,
                                                         bool include_photo);

struct ContributionResult {
    long long attempted = 0, submitted = 0, failed = 0, skipped = 0;
    bool override_rows = false;
    bool ok = false;
    std::vector<std::string> messages;
};

// A contribution page's form: what it sent for which bag. The same form sent again (a double
// click, a reload, a retry after some rows failed) sends each bag at most once; the token keeps
// a page's record apart from another page's.
std::string new_contribution_token();
// The token as posted when it has the form of one; a new one otherwise.
std::string contribution_token_or_new(const std::string& posted);

enum class ContributionAction { submit_contribution, submit_selected_overrides };

// Screens afresh and sends the rows the action names, each row with its own outcome; rows this
// token already sent count as submitted and are not sent again. `screening` receives the
// screening the submission ran on (with the rows sent marked).
ContributionResult submit_contribution(const Collection& collection,
                                       const ContributionFilters& filters, bool include_photo,
                                       const std::string& contributor_name,
                                       ContributionAction action,
                                       const std::set<std::string>& override_bag_ids,
                                       const std::string& token, ContributionScreening& screening);

// Marks the rows this token already sent (for a page drawn without a submission).
void mark_sent_rows(const Collection& collection, const std::string& token,
                    ContributionScreening& screening);

}  // namespace quorlin::online
