#pragma once
// The pages that grow the online catalogue from the collection: the submissions information
// page, submitting one bag (page and JSON), reporting a catalogue issue, and the contribution
// page that screens the collection and sends the bags that may be missing.

#include "ground/web.h"

namespace quorlin {

void register_submission_routes(web::Router& router);

}  // namespace quorlin
