#pragma once
// The moderators' pages over the whole catalogue: the catalogue sync wizard (screening the local
// catalogue against the online master), the bulk uploads behind the admin tools gate, and the
// read-only online catalogue dashboard.

#include "ground/web.h"

namespace quorlin {

void register_bulk_upload_routes(web::Router& router);

}  // namespace quorlin
