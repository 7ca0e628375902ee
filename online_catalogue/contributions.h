#pragma once
// The contribution page: screens a whole collection against the online catalogue and sends the
// bags that may be missing as pending submissions, under the same rules of what leaves the
// computer as one submission (submissions.h).

#include <set>
#include <string>
#include <vector>

#include "inventory/bags.h"
#include "store/collections.h"

namespace quorlin::online {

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
