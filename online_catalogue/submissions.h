#pragma once
// Growing the online master catalogue from a collection, one bag at a time: submitting a bag
// (with its picture) to the moderators' queue, after a quick duplicate check. Reporting wrong
// catalogue data lives in catalogue_issue_reports.h, the contribution page that screens a whole
// collection in contributions.h.
//
// Only public catalogue-style fields leave the computer: name, brand, franchise, character,
// retailer, estimated value, the submitter's own notes and the picture, re-encoded without its
// metadata (a phone photo's EXIF block carries where it was taken). Purchase price, storage,
// quantity, sale data, the collection's name and the bag's private notes are never sent, and no
// text sent names a file or folder of this computer.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "inventory/bags.h"
#include "online_catalogue/supabase_client.h"
#include "store/collections.h"

namespace quorlin::online {

inline constexpr int kPossibleDuplicateScore = 74;
inline constexpr const char* kSubmissionEditionType = "Mini Backpack";
// The online columns a duplicate check compares.
inline constexpr const char* kDuplicateCheckColumns =
    "id,brand,bag_name,franchise,character_theme,exclusive_to,sku,upc";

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

// The row of a pending submission, from the bag's public fields only (see above).
nlohmann::json submission_row(const Bag& bag, const std::string& submitter_name,
                              const std::string& submitter_email, const std::string& image_url,
                              const std::string& notes);

// The id of the first row an insert answered, or "".
std::string first_inserted_id(const nlohmann::json& rows);

}  // namespace quorlin::online
