#pragma once
// Manual backup and manual restore of the active collection, offered by the collections tools:
// whole copies of its file kept in the backups folder.

#include "ground/web.h"

namespace quorlin {

void register_backup_routes(web::Router& router);

}  // namespace quorlin
