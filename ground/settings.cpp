#include "ground/settings.h"

#include <mutex>

#include "base/files.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "ground/data_folder.h"
#include "ground/identity.h"
#include "ground/service_urls.h"

#ifndef QUORLIN_PRODUCTION_BASE_URL_DEFAULT
#define QUORLIN_PRODUCTION_BASE_URL_DEFAULT "https://www.orvane.com"
#endif

namespace quorlin {

namespace {

std::mutex& settings_write_lock() {
    static std::mutex lock;
    return lock;
}

Settings default_settings() {
    Settings settings = Settings::object();
    settings["show_welcome"] = false;
    settings["orvane_web_environment"] = "production";
    settings["orvane_web_base_url"] = production_base_url();
    return settings;
}

bool write_settings_file(const Settings& settings) {
    std::string text = settings.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
    std::error_code error;
    std::filesystem::create_directories(settings_file().parent_path(), error);
    return base::write_file_atomically(settings_file(), text);
}

}  // namespace

Settings load_settings() {
    Settings settings = default_settings();
    auto text = base::read_file(settings_file());
    if (!text) return settings;
    Settings stored = Settings::parse(*text, nullptr, false);
    if (stored.is_discarded() || !stored.is_object()) return settings;
    for (auto it = stored.begin(); it != stored.end(); ++it) settings[it.key()] = it.value();
    return settings;
}

bool save_settings(const Settings& settings) {
    std::lock_guard guard(settings_write_lock());
    return write_settings_file(settings);
}

bool change_settings(const std::function<void(Settings&)>& change) {
    std::lock_guard guard(settings_write_lock());
    Settings settings = load_settings();
    change(settings);
    return write_settings_file(settings);
}

nlohmann::ordered_json settings_object(const Settings& settings, const std::string& key) {
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_object()) return nlohmann::ordered_json::object();
    return *it;
}

bool mark_welcome_seen() {
    return change_settings([](Settings& s) { s["show_welcome"] = false; });
}

bool should_show_catalog_notice() {
    Settings settings = load_settings();
    auto it = settings.find("show_catalog_notice");
    if (it == settings.end()) return true;
    return it->is_boolean() ? it->get<bool>() : !it->is_null();
}

bool mark_catalog_notice_seen() {
    return change_settings([](Settings& s) { s["show_catalog_notice"] = false; });
}

bool mark_startup_status_seen() {
    return change_settings([](Settings& s) {
        s["last_startup_status_version_seen"] = APP_VERSION;
        s["last_startup_status_seen_at"] = base::local_iso_now();
    });
}

// ---- Service environments ----

std::string production_base_url() {
    if (const char* url = std::getenv("QUORLIN_PRODUCTION_BASE_URL"); url && *url) {
        std::string trimmed = base::trim(url);
        while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
        if (!trimmed.empty()) return trimmed;
    }
    return QUORLIN_PRODUCTION_BASE_URL_DEFAULT;
}

std::vector<ServiceEnvironment> orvane_web_environment_options() {
    return {
        {"production", "Production", production_base_url(),
         "The live Orvane website that testers and customers use."},
        {"local", "Local Dev", "http://localhost:3000",
         "The Orvane web application running on this computer for development."},
    };
}

std::string normalize_orvane_web_environment(const std::string& value) {
    std::string key = base::to_lower_ascii(base::trim(value));
    for (const auto& environment : orvane_web_environment_options())
        if (environment.key == key) return key;
    return "production";
}

ServiceEnvironment orvane_web_environment_info(const std::string& key) {
    std::string wanted = normalize_orvane_web_environment(key.empty() ? "production" : key);
    auto options = orvane_web_environment_options();
    for (const auto& environment : options)
        if (environment.key == wanted) return environment;
    return options.front();
}

std::string normalize_orvane_web_base_url(const std::string& url) {
    std::string text = base::trim(url);
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (text.empty() || !(text.starts_with("http://") || text.starts_with("https://")))
        return production_base_url();
    return text;
}

std::string get_orvane_web_environment() {
    try {
        Settings settings = load_settings();
        const auto& value = settings["orvane_web_environment"];
        return normalize_orvane_web_environment(value.is_string() ? value.get<std::string>() : "");
    } catch (const std::exception&) {
        return "production";
    }
}

std::string get_selected_orvane_web_base_url() {
    return normalize_orvane_web_base_url(
        orvane_web_environment_info(get_orvane_web_environment()).base_url);
}

EnvironmentChange set_orvane_web_environment(const std::string& key) {
    ServiceEnvironment environment =
        orvane_web_environment_info(normalize_orvane_web_environment(key));
    bool saved = change_settings([&](Settings& s) {
        s["orvane_web_environment"] = environment.key;
        s["orvane_web_base_url"] = environment.base_url;
        s["orvane_web_environment_changed_at"] = base::local_iso_now();
    });
    return {saved, refresh_orvane_web_runtime_config()};
}

// ---- Update channels ----

std::vector<UpdateChannel> desktop_update_channel_options() {
    return {
        {"owner", "Owner", "Builds for the owner before anyone else sees them."},
        {"admin", "Admin", "Builds for administrators testing a release."},
        {"alpha", "Alpha", "Early builds for alpha testers."},
        {"beta", "Beta", "Release candidates for beta testers."},
        {"stable", "Stable", "Finished releases for everyone."},
    };
}

std::string normalize_desktop_update_channel(const std::string& value) {
    std::string key = base::to_lower_ascii(base::trim(value));
    for (const auto& channel : desktop_update_channel_options())
        if (channel.key == key) return key;
    return "alpha";
}

std::string desktop_update_channel_label(const std::string& value) {
    std::string key = normalize_desktop_update_channel(value);
    for (const auto& channel : desktop_update_channel_options())
        if (channel.key == key) return channel.label;
    return "Alpha";
}

std::string get_desktop_update_channel() {
    try {
        Settings settings = load_settings();
        auto it = settings.find("desktop_update_channel");
        return normalize_desktop_update_channel(
            it != settings.end() && it->is_string() ? it->get<std::string>() : "");
    } catch (const std::exception&) {
        return "alpha";
    }
}

std::string set_desktop_update_channel(const std::string& value) {
    std::string channel = normalize_desktop_update_channel(value);
    change_settings([&](Settings& s) {
        s["desktop_update_channel"] = channel;
        // A stored update result belongs to the old channel.
        s.erase("startup_app_update_check");
        s.erase("startup_update_dismissed_version");
        s["desktop_update_channel_changed_at"] = base::local_iso_now();
    });
    return channel;
}

}  // namespace quorlin
