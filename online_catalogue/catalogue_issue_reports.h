/*
 * Declares the fixed list of issue types offered to users and the call that files one report,
 * whose result says whether it was stored, a message to show, and the new report's id.
 */
#pragma once
// Reporting wrong data of an online catalogue record to the moderators: the report goes to the
// issue table with the public key and changes no record.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin::online {

// Built once on first call and returned by reference, so every caller shares one list in this
// fixed order.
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
    // True only when the report row was inserted.
    bool ok = false;
    // The text to show: a validation prompt, a confirmation, or the text of the error that stopped
    // the insert.
    std::string message;
    // The inserted row's id; empty unless ok.
    std::string dispute_id;
    nlohmann::json to_json() const;
};
DisputeResult submit_catalog_dispute_to_online(const std::string& catalog_id_text,
                                               const std::string& bag_name,
                                               const std::string& issue_type,
                                               const std::string& issue_details,
                                               const std::string& suggested_correction,
                                               const std::string& local_bag_id);

}  // namespace quorlin::online
