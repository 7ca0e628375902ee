#pragma once
// The link page: the preview of proposed links and applying the ones the user confirms.

#include "ground/web.h"

namespace quorlin {

void register_linking_routes(web::Router& router);

}  // namespace quorlin
