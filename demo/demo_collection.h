#pragma once
// The demo collection: a new collection, never one of the user's, filled with sample bags (each
// with a generated picture), grails, bottom bags, a planning show and a completed show with
// sales, so a newcomer sees every page working before entering their own bags.

#include <string>

#include "ground/web.h"

namespace quorlin {

inline constexpr const char* kDemoCollectionName = "Demo Collection";

struct DemoResult : base::Outcome {
    std::string name;  // the new collection, now the active one
};

// Builds the demo in a file of its own, then puts it in place under the first free name
// ("Demo_Collection", "Demo_Collection_2", ...) and makes it active. On failure nothing is left
// behind and the active collection stays as it was.
DemoResult create_demo_collection();

void register_demo_routes(web::Router& router);

}  // namespace quorlin
