#pragma once
// The seller dashboard's panel of open Facebook sales lists, read with this subsystem's own
// readers and registered with the routes.

#include <SQLiteCpp/SQLiteCpp.h>

#include "seller/dashboard_panels.h"

namespace quorlin {

inline constexpr const char* kOpenFacebookListsPanel = "open-facebook-lists";

// The open lists, newest created first, each with its item count, asking total and date, and
// the number of open lists as a figure.
DashboardPanelContent read_open_facebook_lists_panel(SQLite::Database& db);

DashboardPanel open_facebook_lists_panel();

}  // namespace quorlin
