#pragma once
// Panels of the seller dashboard that subsystems above seller/ fill with their own figures. The
// dashboard shows whatever was registered and reads none of those subsystems' tables itself; a
// build without such a subsystem simply has no panel for it.

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <string>
#include <vector>

namespace quorlin {

// One figure in the dashboard's figure grid.
struct DashboardFigure {
    std::string label;
    std::string value;
};

// One line of a panel's list.
struct DashboardPanelRow {
    std::string title;
    std::string path;    // "" shows the title without a link
    std::string status;  // a status pill beside the title, "" for none
    std::string detail;  // a short line under the title
};

// What a panel read from the collection for one request.
struct DashboardPanelContent {
    std::vector<DashboardFigure> figures;
    std::vector<DashboardPanelRow> rows;
};

struct DashboardPanel {
    // Unique; registering a panel under a name already taken replaces the earlier one, so a
    // subsystem may register its routes (and its panel) more than once in a process.
    std::string name;
    int order = 0;  // panels show in ascending order, equal orders by name
    std::string title;
    std::string empty_text;  // shown when the panel has no rows
    // A button among the seller pages' links; it stays when the panel cannot be read.
    std::string link_label;
    std::string link_path;
    // Reads the panel over the dashboard's own connection to the active collection.
    std::function<DashboardPanelContent(SQLite::Database&)> read;
};

void register_dashboard_panel(DashboardPanel panel);
void remove_dashboard_panel(const std::string& name);
// The registered panels in the order the dashboard shows them.
std::vector<DashboardPanel> registered_dashboard_panels();

// A panel as the dashboard shows it: its content, or a notice when reading it failed.
struct DashboardPanelResult {
    DashboardPanel panel;
    DashboardPanelContent content;
    bool failed = false;
};

// Reads every registered panel. A panel that throws is logged with its cause and comes back
// marked failed, so one broken panel never takes the dashboard down with it.
std::vector<DashboardPanelResult> read_dashboard_panels(SQLite::Database& db);

}  // namespace quorlin
