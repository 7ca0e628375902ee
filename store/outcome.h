#pragma once
// How an operation of the collection store ended, in its own terms: the routes decide what the
// browser is answered (a status, a page, a redirect), the operations only say what happened.
// The kinds are the program's one set (base/user_error.h).

#include "base/user_error.h"

namespace quorlin {

using base::Failure;

}  // namespace quorlin
