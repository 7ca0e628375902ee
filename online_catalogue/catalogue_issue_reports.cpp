/*
 * Validates and files a moderator issue report about an online catalogue record: the inputs are
 * trimmed, checked in a fixed order, and written as one new row of the bag_disputes table through
 * the Supabase client. The outcome comes back as a DisputeResult, whose JSON form carries the new
 * row's id only on success.
 */
#include "online_catalogue/catalogue_issue_reports.h"

#include "base/ids.h"
#include "base/text.h"
#include "ground/log.h"
#include "online_catalogue/online_catalogue.h"
#include "online_catalogue/submissions.h"
#include "online_catalogue/supabase_client.h"

namespace quorlin::online {

using nlohmann::json;

json DisputeResult::to_json() const {
    json out = {{"ok", ok}, {"message", message}};
    // The id is left out on failure, where it is always empty after the reset in the catch.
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
        // The client is made before any check, so when it cannot be made the caller sees that
        // error's text rather than a validation message.
        SupabaseClient client = get_supabase_client();
        if (type.empty()) {
            result.message = "Issue type is required.";
            return result;
        }
        // Either identifier is enough; details and correction below likewise need only one of the
        // two.
        if (catalog_id.empty() && name.empty()) {
            result.message = "Please enter either an online catalog ID or a bag name.";
            return result;
        }
        if (details.empty() && correction.empty()) {
            result.message = "Please describe what is wrong or enter a suggested correction.";
            return result;
        }
        // The catalog_id column only takes a hyphenated UUID and is null otherwise, while
        // catalog_id_text keeps what was typed, so "12" is stored as null plus "12".
        json row = {{"catalog_id", base::is_hyphenated_uuid(catalog_id) ? json(catalog_id) : json(nullptr)},
                    {"catalog_id_text", catalog_id},
                    {"bag_name", name},
                    {"issue_type", type},
                    {"issue_details", details},
                    {"suggested_correction", correction},
                    {"local_bag_id", local_id},
                    {"submitted_from", "quorlin_app"},
                    {"status", "open"}};
        result.dispute_id = first_inserted_id(client.insert("bag_disputes", row));
        result.ok = true;
        result.message = "Catalog issue report submitted.";
    } catch (const std::exception& error) {
        log_failure("reporting a catalogue issue", error.what());
        // Resetting clears ok and any dispute id, so a failed insert never reports a partial
        // success.
        result = {};
        result.message = error.what();
    }
    return result;
}

}  // namespace quorlin::online
