#pragma once
// The collection health check: is a collection file sound, do its bags' main images
// exist in photos/, which bags have none, which bag IDs occur twice, and which image files in
// photos/ no bag of this collection uses. Built afresh on every call; it never changes a file
// other than through the ensure step, and it never fails: what went wrong is in the report.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/collections.h"

namespace quorlin {

struct HealthBag {
    std::string bag_id;
    std::string bag_name;
    std::string image_filename;  // the last path component of the stored name; "" when none
};

struct DuplicateBagId {
    std::string bag_id;
    long long count = 0;
};

struct CollectionHealthReport {
    // "OK" when the database's own integrity check answers "ok", "ISSUE" when it answers
    // anything else, "ERROR" when the check, or anything after it, could not run.
    std::string integrity_status = "?";
    // The check's first answer line ("No response" when there is none), or the error text.
    std::string integrity_message = "Not checked";
    long long total_bags = 0;               // bag rows, sold and reserved ones included
    long long linked_images = 0;            // bags with an image file name
    std::vector<HealthBag> missing_images;  // named image file is not in photos/
    std::vector<HealthBag> no_image_bags;   // no image file name at all
    std::vector<DuplicateBagId> duplicate_ids;
    // Image files directly in photos/ (.jpg, .jpeg, .png, .webp in any case) that no bag of the
    // collection names, sorted. They may belong to another collection.
    std::vector<std::string> orphan_images;
    // The database is sound and every named image exists; bags without images do not count.
    bool overall_ok = false;
};

// Runs the ensure step (filling the collection's id) and the check on the collection. Bags are
// examined in bag-ID order. When anything fails (the ensure step included) the figures gathered so
// far stay, with integrity_status "ERROR", the error as integrity_message and overall_ok false.
CollectionHealthReport run_collection_health_check(Collection& collection);

// Every field of the report under its own name.
nlohmann::json health_report_view(const CollectionHealthReport& report);

}  // namespace quorlin
