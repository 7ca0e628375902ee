/*
 * Maps failure kinds to HTTP statuses and builds UserError pages from them.
 */
#include "base/user_error.h"

namespace base {

int status_for(Failure kind) {
    switch (kind) {
        case Failure::none:
            return 200;
        case Failure::not_found:
            return 404;
        case Failure::refused:
            return 400;
        case Failure::damaged:
            return 422;
        case Failure::failed:
            // failed, and any value outside the enumerators, ends at 500.
            break;
    }
    return 500;
}

UserError not_found(std::string title, const std::string& message, std::vector<PageLink> links) {
    return UserError(404, std::move(title), message, std::move(links));
}

// The outcome's message becomes the error's what() text.
UserError error_page(const Outcome& outcome, std::string title, std::vector<PageLink> links) {
    return UserError(status_for(outcome.failure), std::move(title), outcome.message,
                     std::move(links));
}

}  // namespace base
