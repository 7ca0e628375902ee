/*
 * Keeps the process-wide list of dashboard panels and reads them for a request. The list lives in
 * a function-local static guarded by one mutex. Registering replaces any panel of the same name
 * and re-sorts the list. Readers get a copy made under the lock, so every panel's read function
 * runs with the lock released.
 */
#include "seller/dashboard_panels.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "ground/log.h"

namespace quorlin {

namespace {

// Registration happens while the routes are set up; the dashboard reads a copy on every
// request thread.
std::mutex panels_mutex;
// The function-local static is built on first use, so registration during startup never depends on
// the order in which statics are initialised.
std::vector<DashboardPanel>& panels() {
    static std::vector<DashboardPanel> registered;
    return registered;
}

}  // namespace

void register_dashboard_panel(DashboardPanel panel) {
    std::lock_guard lock(panels_mutex);
    std::vector<DashboardPanel>& all = panels();
    // Any panel under the same name is dropped before the new one is appended, so at most one
    // panel holds each name.
    std::erase_if(all, [&](const DashboardPanel& p) { return p.name == panel.name; });
    all.push_back(std::move(panel));
    // The list is ordered by order, then by name. Orders 10 "b", 10 "a" and 5 "z" sort as z, a, b.
    std::stable_sort(all.begin(), all.end(), [](const DashboardPanel& a, const DashboardPanel& b) {
        return a.order != b.order ? a.order < b.order : a.name < b.name;
    });
}

void remove_dashboard_panel(const std::string& name) {
    std::lock_guard lock(panels_mutex);
    std::erase_if(panels(), [&](const DashboardPanel& p) { return p.name == name; });
}

std::vector<DashboardPanel> registered_dashboard_panels() {
    std::lock_guard lock(panels_mutex);
    // The return copies the vector while the lock is held.
    return panels();
}

std::vector<DashboardPanelResult> read_dashboard_panels(SQLite::Database& db) {
    std::vector<DashboardPanelResult> results;
    // The loop walks the copy, so moving each panel out of it leaves the registry untouched. A
    // panel without a read function comes back with empty content and is not marked failed.
    for (DashboardPanel& panel : registered_dashboard_panels()) {
        DashboardPanelResult result;
        result.panel = std::move(panel);
        try {
            if (result.panel.read) result.content = result.panel.read(db);
        } catch (const std::exception& error) {
            result.failed = true;
            log_failure("seller dashboard panel " + result.panel.name, error.what());
        } catch (...) {
            result.failed = true;
            log_failure("seller dashboard panel " + result.panel.name, "unknown error");
        }
        // A failed panel always ends with empty content, whatever its read produced before
        // throwing.
        if (result.failed) result.content = {};
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace quorlin
