#pragma once
// The pages of the master catalogue download and the catalogue image repair, with the progress
// page of the run in the background.

#include "ground/web.h"

namespace quorlin {

void register_master_download_routes(web::Router& router);

}  // namespace quorlin
