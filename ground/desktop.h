#pragma once
// Opening addresses, files and folders on the user's desktop.

#include <string>

namespace quorlin {

// Hands `target` (an address, file or folder) to the desktop's opener: QUORLIN_OPENER when set
// (tests record what would be opened), else xdg-open, open or start. Started without a shell and
// not waited for. False when the opener could not be started.
bool open_on_desktop(const std::string& target);

}  // namespace quorlin
