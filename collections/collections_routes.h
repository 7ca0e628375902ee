#pragma once
// The collections manager's pages and actions: list, create, open, rename, delete, notes and
// cover, export and import of collection files and shareable packages.

#include "ground/web.h"
#include "store/outcome.h"

namespace quorlin {

// The collections manager's flash flags (ground/flash.h), each reading the value `name`.
namespace collections_flash {
inline constexpr const char* kCreated = "created";
inline constexpr const char* kImported = "imported";
inline constexpr const char* kDeleted = "collection-deleted";  // also reads `kept`
}  // namespace collections_flash

void register_collections_routes(web::Router& router);


}  // namespace quorlin
