/*
 * Opens a file or link in a detached process, using QUORLIN_OPENER when it is set and non-empty,
 * otherwise the platform's standard opener.
 */
#include "ground/desktop.h"

#include <cstdlib>

#include "base/process.h"

namespace quorlin {

bool open_on_desktop(const std::string& target) {
    if (const char* opener = std::getenv("QUORLIN_OPENER"); opener && *opener)
        return base::start_detached({opener, target});
#if defined(__APPLE__)
    return base::start_detached({"open", target});
#elif defined(_WIN32)
    return base::start_detached({"cmd", "/c", "start", "", target});
#else
    return base::start_detached({"xdg-open", target});
#endif
}

}  // namespace quorlin
