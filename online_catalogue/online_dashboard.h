#pragma once
// The moderators' read-only overview of the online master catalogue: totals, gaps in the
// records, the most common brands, franchises and characters, the submission queue's counts and
// the newest records.

#include <nlohmann/json.hpp>

namespace quorlin::online {

// With the admin key: every bags_master record (the columns the overview shows) and every
// bag_submissions status. Keys: total_bags, images_present, images_missing, unique_brands,
// unique_franchises, unique_characters, missing_sku, missing_upc, missing_franchise,
// missing_character, missing_year, missing_estimated_value, brands (15), franchises (20),
// characters (20) as {label, count}, submission_counts {pending, approved, rejected, all, and
// any other status}, recent_rows (15, newest created_at first). Throws ServiceError, also when
// a table could not be read whole.
nlohmann::json online_catalogue_dashboard_stats();

// The same figures from records already read (for tests and the page's own use).
nlohmann::json dashboard_stats_from_rows(const nlohmann::json& bags,
                                         const nlohmann::json& submissions);

}  // namespace quorlin::online
