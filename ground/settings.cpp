/*
 * Reads and writes the settings file with POSIX calls so that every outcome of the read is sorted
 * into a state (missing, object, damaged, forbidden, not a file). Each writer uses that state to
 * decide whether the file may be replaced, must first be kept aside, or is left alone. Loading
 * overlays the stored keys on the defaults. save_settings and change_settings hold one
 * process-wide mutex across the read and the write, and write through a temporary sibling that is
 * renamed into place. The environment and update-channel helpers normalise any input to a known
 * key, falling back to production and alpha, and store their choice through change_settings.
 */
#include "ground/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/files.h"
#include "base/text.h"
#include "base/time_stamps.h"
#include "ground/data_folder.h"
#include "ground/identity.h"
#include "ground/log.h"
#include "ground/service_urls.h"

#ifndef QUORLIN_PRODUCTION_BASE_URL_DEFAULT
#define QUORLIN_PRODUCTION_BASE_URL_DEFAULT "https://www.orvane.com"
#endif

namespace quorlin {

namespace {

// One mutex for every writer in this process; readers take no lock and rely on the rename in
// write_whole_file to see either the whole old file or the whole new one.
std::mutex& settings_write_lock() {
    static std::mutex lock;
    return lock;
}

Settings default_settings() {
    Settings settings = Settings::object();
    settings["show_welcome"] = false;
    settings["orvane_web_environment"] = "production";
    // production_base_url is read each time the defaults are built, so an environment override
    // reaches any file that stores no base URL of its own.
    settings["orvane_web_base_url"] = production_base_url();
    return settings;
}

// What is stored at the settings file's place, and whether it may be written over.
enum class StoredState {
    missing,     // no file: writing creates it
    object,      // a JSON object: its keys are the user's settings
    damaged,     // readable but not a JSON object, or unreadable for a reason other than rights
    forbidden,   // this user may not read it: its keys cannot be known, so it is not replaced
    not_a_file,  // a folder or other non-file: left alone
};

struct StoredSettings {
    StoredState state = StoredState::missing;
    Settings object = Settings::object();
    mode_t mode = 0;     // permission bits of an existing file
    std::string reason;  // why it could not be read
};

StoredSettings read_stored_settings() {
    StoredSettings stored;
    const fs::path path = settings_file();
    // With O_NONBLOCK the open returns at once even when a FIFO sits at the path, and O_NOCTTY
    // keeps a terminal device from becoming the controlling terminal; neither flag changes how a
    // regular file is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int error = errno;
        // A missing file, or a path component that is not a folder, reads as missing: the defaults
        // apply, and a later write creates the file with the creation mode.
        if (error == ENOENT || error == ENOTDIR) return stored;
        stored.reason = std::strerror(error);
        struct stat info {};
        // The permission bits are kept whenever stat can still see the file, so a damaged file
        // that is later replaced passes its permissions on to the new one.
        if (::stat(path.c_str(), &info) == 0) stored.mode = info.st_mode & 07777;
        stored.state =
            (error == EACCES || error == EPERM) ? StoredState::forbidden : StoredState::damaged;
        return stored;
    }
    struct stat info {};
    // fstat checks the descriptor actually opened, so a folder, which opens read-only without
    // error, counts as not a file rather than as damaged.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        stored.state = StoredState::not_a_file;
        return stored;
    }
    // Keeps only the permission, setuid, setgid and sticky bits and drops the file-type bits, so
    // the value can go straight to fchmod.
    stored.mode = info.st_mode & 07777;
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            stored.reason = std::strerror(errno);
            stored.state = StoredState::damaged;
            ::close(fd);
            return stored;
        }
    }
    ::close(fd);
    // Parses without exceptions: malformed text yields a discarded value, which is then reported
    // as damage instead of being thrown.
    Settings parsed = Settings::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        stored.reason = parsed.is_discarded() ? "it is not valid JSON" : "it holds no JSON object";
        stored.state = StoredState::damaged;
        return stored;
    }
    stored.state = StoredState::object;
    stored.object = std::move(parsed);
    return stored;
}

Settings overlay_on_defaults(const Settings& stored) {
    Settings settings = default_settings();
    // Each stored key replaces the default of the same name, keys the defaults do not know are
    // kept, and a stored null also wins over its default.
    for (auto it = stored.begin(); it != stored.end(); ++it) settings[it.key()] = it.value();
    return settings;
}

std::string write_failure_text(int error) {
    const std::string path = settings_file().string();
    // A quota error (EDQUOT) is told to the user as a full disk, the same as ENOSPC.
    if (error == ENOSPC || error == EDQUOT)
        return "The disk is full, so the settings file " + path +
               " could not be written. Free some space and try again.";
    if (error == EROFS)
        return "The disk that holds " + path + " is read-only, so the settings were not saved.";
    if (error == EACCES || error == EPERM)
        return "Quorlin may not write to the folder of the settings file " + path +
               ". Give your user account write access to it and try again.";
    return "The settings file " + path + " could not be written (" + std::strerror(error) + ").";
}

// Keeps the file that could not be read under a name of its own before it is written over:
// a second link to the same file where the file system allows it (so the settings file never
// goes missing), else a rename.
std::optional<fs::path> keep_unreadable_file() {
    const fs::path path = settings_file();
    const std::string stem = path.filename().string() + ".unreadable-" + base::local_file_stamp();
    // Tries the stamped name first, then _2 up to _999, moving on while a name is taken; for
    // example, a second damage within the same stamp is kept as
    // settings.json.unreadable-<stamp>_2.
    for (int n = 1; n < 1000; ++n) {
        fs::path kept = path.parent_path() / (n == 1 ? stem : stem + "_" + std::to_string(n));
        // A hard link leaves settings.json in place. The write's rename then replaces that name,
        // while the kept link still holds the old contents.
        if (::link(path.c_str(), kept.c_str()) == 0) return kept;
        if (errno == EEXIST) continue;
        std::error_code error;
        // link failed for another reason, for example a file system without hard links; if the
        // name is already taken, the next one is tried, otherwise the file is moved.
        if (fs::exists(fs::symlink_status(kept, error))) continue;
        if (::rename(path.c_str(), kept.c_str()) == 0) return kept;
        // Neither link nor rename worked, so no copy exists; the caller then refuses to write and
        // the damaged file stays as it is.
        return std::nullopt;
    }
    return std::nullopt;
}

// Temporary file, flush, rename: a reader sees the old file or the new, never a torn one. The new
// file takes the permissions of the one it replaces.
SettingsWrite write_whole_file(const std::string& text, std::optional<mode_t> mode) {
    const fs::path path = settings_file();
    std::error_code ignored;
    // Errors here are ignored on purpose: a folder that is still missing shows up as the open
    // below failing with its own errno.
    fs::create_directories(path.parent_path(), ignored);
    const fs::path temporary = base::temporary_sibling(path);
    // O_EXCL fails rather than reuse a file already at the temporary name. 0644 is reduced by the
    // umask and then replaced by the old file's mode when there is one.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return {false, write_failure_text(errno)};
    int error = 0;
    // Each step runs only while no error is recorded, so the first errno is the one reported;
    // close is still attempted after an earlier failure so the descriptor is released.
    if (mode && ::fchmod(fd, *mode) != 0) error = errno;
    // EIO is reported when write_all fails with errno left at zero, so the message never describes
    // success.
    if (!error && !base::write_all(fd, text)) error = errno ? errno : EIO;
    // fsync comes before the rename, so the new contents are on disk before the settings name
    // points at them.
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        // Any failure removes the temporary file, and because the rename never happened the
        // settings file stays exactly as it was.
        fs::remove(temporary, ignored);
        return {false, write_failure_text(error)};
    }
    return {true, ""};
}

SettingsWrite write_settings_file(const Settings& settings, const StoredSettings& stored) {
    const std::string path = settings_file().string();
    std::optional<mode_t> mode;
    switch (stored.state) {
        case StoredState::missing:
            break;
        case StoredState::object:
            // An existing object file passes its mode on to the new file; a missing file gets the
            // creation mode instead.
            mode = stored.mode;
            break;
        case StoredState::forbidden:
            log_failure("settings", "refused to write over " + path + ": " + stored.reason);
            return {false, "Quorlin may not read the settings file " + path +
                               ", so it did not write over it and the change was not saved. "
                               "Give your user account read and write access to that file and "
                               "try again."};
        case StoredState::not_a_file:
            return {false, "The settings file " + path +
                               " is not a file (a folder is in its place), so the settings "
                               "could not be saved. Move it away and try again."};
        case StoredState::damaged: {
            auto kept = keep_unreadable_file();
            if (!kept) {
                log_failure("settings", "could not keep the unreadable " + path);
                return {false, "The settings file " + path +
                                   " could not be read, and Quorlin could not keep a copy of it "
                                   "before writing, so it was left as it is and the change was "
                                   "not saved."};
            }
            log_info("The settings file could not be read (" + stored.reason +
                     "); it was kept as " + kept->string() + " and a new one written.");
            // A zero mode, which is left when stat could not report the file, keeps the creation
            // mode.
            if (stored.mode) mode = stored.mode;
            break;
        }
    }
    // The JSON is written with a two-space indent and non-ASCII characters escaped, and invalid
    // UTF-8 is replaced rather than making dump throw.
    return write_whole_file(settings.dump(2, ' ', true, nlohmann::json::error_handler_t::replace),
                            mode);
}

}  // namespace

Settings load_settings() {
    StoredSettings stored = read_stored_settings();
    // Any state other than object leaves stored.object empty, so the result is the defaults alone.
    return overlay_on_defaults(stored.object);
}

SettingsWrite save_settings(const Settings& settings) {
    std::lock_guard guard(settings_write_lock());
    // The file is re-read under the lock, so the state and mode that decide the write are current,
    // not taken from an earlier load.
    return write_settings_file(settings, read_stored_settings());
}

SettingsWrite change_settings(const std::function<void(Settings&)>& change) {
    std::lock_guard guard(settings_write_lock());
    StoredSettings stored = read_stored_settings();
    if (stored.state == StoredState::forbidden || stored.state == StoredState::not_a_file)
        return write_settings_file(Settings::object(), stored);
    Settings settings = overlay_on_defaults(stored.object);
    change(settings);
    return write_settings_file(settings, stored);
}

nlohmann::ordered_json settings_object(const Settings& settings, const std::string& key) {
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_object()) return nlohmann::ordered_json::object();
    return *it;
}

bool mark_welcome_seen() {
    return change_settings([](Settings& s) { s["show_welcome"] = false; }).ok;
}

bool should_show_catalog_notice() {
    Settings settings = load_settings();
    auto it = settings.find("show_catalog_notice");
    if (it == settings.end()) return true;
    // A missing key shows the notice and a boolean is used as it stands; any other non-null value
    // counts as true and a stored null as false.
    return it->is_boolean() ? it->get<bool>() : !it->is_null();
}

bool mark_catalog_notice_seen() {
    return change_settings([](Settings& s) { s["show_catalog_notice"] = false; }).ok;
}

bool mark_startup_status_seen() {
    return change_settings([](Settings& s) {
               s["last_startup_status_version_seen"] = APP_VERSION;
               s["last_startup_status_seen_at"] = base::local_iso_now();
           })
        .ok;
}

// ---- Service environments ----

std::string production_base_url() {
    // An unset or empty variable is ignored. Trailing slashes are removed, and a value made only
    // of spaces or slashes falls back to the build default.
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
    // An empty key asks for production, and an unknown key also becomes production through the
    // normaliser.
    std::string wanted = normalize_orvane_web_environment(key.empty() ? "production" : key);
    auto options = orvane_web_environment_options();
    for (const auto& environment : options)
        if (environment.key == wanted) return environment;
    return options.front();
}

std::string normalize_orvane_web_base_url(const std::string& url) {
    std::string text = base::trim(url);
    while (!text.empty() && text.back() == '/') text.pop_back();
    // Trailing slashes go first, so derived paths never get a double slash. Only http or https
    // bases are accepted; anything else, or nothing at all, becomes the production base.
    if (text.empty() || !(text.starts_with("http://") || text.starts_with("https://")))
        return production_base_url();
    return text;
}

std::string get_orvane_web_environment() {
    // Any exception while loading the file or reading the key answers production.
    try {
        Settings settings = load_settings();
        const auto& value = settings["orvane_web_environment"];
        return normalize_orvane_web_environment(value.is_string() ? value.get<std::string>() : "");
    } catch (const std::exception&) {
        return "production";
    }
}

std::string get_selected_orvane_web_base_url() {
    // The base comes from the chosen environment's built-in entry; the base URL stored in the
    // settings is not read here.
    return normalize_orvane_web_base_url(
        orvane_web_environment_info(get_orvane_web_environment()).base_url);
}

EnvironmentChange set_orvane_web_environment(const std::string& key) {
    ServiceEnvironment environment =
        orvane_web_environment_info(normalize_orvane_web_environment(key));
    SettingsWrite saved = change_settings([&](Settings& s) {
        s["orvane_web_environment"] = environment.key;
        s["orvane_web_base_url"] = environment.base_url;
        s["orvane_web_environment_changed_at"] = base::local_iso_now();
    });
    // The runtime addresses are refreshed from what is stored after the write. A failed write
    // therefore leaves the previous environment in use, and the returned base URL shows which one
    // that is.
    return {saved.ok, refresh_orvane_web_runtime_config(), saved.error};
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
    // The normalised channel is returned whether or not the write succeeded.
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
