#pragma once
// The settings file `settings.json`: one JSON object, read afresh by every reader and rewritten
// whole by every writer. Writers in this process are serialised, so concurrent changes from
// request threads and background threads never lose one another.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorlin {

using Settings = nlohmann::ordered_json;

// Defaults overlaid by every stored key. A missing, unreadable or damaged file, or one that holds
// no JSON object, reads as the defaults alone.
Settings load_settings();

// The outcome of a write: when it failed, `error` says why in the user's words, ready for a page.
// It converts to `bool` as the plain success flag these functions used to answer, so callers
// that only need to know whether the write happened stay as they are.
struct SettingsWrite {
    bool ok = false;
    std::string error;
    operator bool() const { return ok; }
};

// Replaces the file with `settings` (2-space indent, ASCII with escapes, keys in insertion order),
// atomically, keeping the file's permissions. A stored file that could not be read as a JSON
// object is first kept beside it as `settings.json.unreadable-<stamp>`, so the user's keys are
// never lost to the defaults. A file this user may not read is not written over at all: the
// write is refused. On any failure the old file stays as it was.
SettingsWrite save_settings(const Settings& settings);

// One read-change-write of the settings file, serialised with every other change in this
// process, with the same safeguards as `save_settings`.
SettingsWrite change_settings(const std::function<void(Settings&)>& change);

// Reads a key that should hold an object; any other stored type counts as empty.
nlohmann::ordered_json settings_object(const Settings& settings, const std::string& key);

bool mark_welcome_seen();
bool should_show_catalog_notice();
bool mark_catalog_notice_seen();
bool mark_startup_status_seen();

// Service environments: which base URL of the maker's web service the online features talk to.
struct ServiceEnvironment {
    std::string key;
    std::string label;
    std::string base_url;
    std::string description;
};

std::string production_base_url();  // build setting, or QUORLIN_PRODUCTION_BASE_URL when set
std::vector<ServiceEnvironment> orvane_web_environment_options();
std::string normalize_orvane_web_environment(const std::string& value);
ServiceEnvironment orvane_web_environment_info(const std::string& key);
std::string normalize_orvane_web_base_url(const std::string& url);
std::string get_orvane_web_environment();
std::string get_selected_orvane_web_base_url();

struct EnvironmentChange {
    bool ok = false;
    std::string base_url;  // the base URL in use afterwards
    std::string error;     // why the settings could not be written, when !ok
};
EnvironmentChange set_orvane_web_environment(const std::string& key);

// Desktop update channels.
struct UpdateChannel {
    std::string key;
    std::string label;
    std::string description;
};
std::vector<UpdateChannel> desktop_update_channel_options();
std::string normalize_desktop_update_channel(const std::string& value);
std::string desktop_update_channel_label(const std::string& value);
std::string get_desktop_update_channel();
std::string set_desktop_update_channel(const std::string& value);

}  // namespace quorlin
