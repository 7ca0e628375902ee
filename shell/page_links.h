#pragma once
// Links of a page to addresses this build does not serve. Templates name features that come in
// later versions; such a link keeps its words but loses its address, so no page leads to "Page
// not found".

#include <string>

#include "shell/navigation.h"

namespace quorlin {

// Takes the address off every link (`<a ... href="/...">`) whose path no GET route answers,
// marking it as coming later. True when the body changed.
bool hold_back_unserved_links(std::string& body, const RouteIndex& routes);

}  // namespace quorlin
