#pragma once
// A temporary home and program folder whose config_supabase.json points at an in-process
// stand-in of the catalogue service.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/files.h"
#include "online_catalogue/supabase_client.h"
#include "tests/fakes/catalogue_service_stand_in.h"
#include "tests/support/test_home.h"

namespace quorlin::testing {

namespace fs = std::filesystem;

// A loopback port that nothing listens on.
inline int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class OnlineHome {
  public:
    OnlineHome() : app_(home_.path() / "app") {
        fs::create_directories(app_);
        fs::create_directory_symlink(fs::path(QUORLIN_SOURCE_DIR) / "templates",
                                     app_ / "templates");
        fs::create_directory_symlink(fs::path(QUORLIN_SOURCE_DIR) / "static", app_ / "static");
        ::setenv("QUORLIN_APP_DIR", app_.c_str(), 1);
        point_config_at(service.base_url());
        online::set_service_timeouts({std::chrono::milliseconds(2000),
                                      std::chrono::milliseconds(1000),
                                      std::chrono::milliseconds(10000)});
    }
    ~OnlineHome() { online::set_service_timeouts({}); }

    void point_config_at(const std::string& url, const std::string& key = fakes::kStandInAnonKey) {
        write_config(nlohmann::json{{"supabase_url", url}, {"supabase_key", key}}.dump());
    }
    void write_config(const std::string& text) {
        write_text(app_ / online::kPublicConfigFile, text);
    }
    void remove_config() { fs::remove(app_ / online::kPublicConfigFile); }
    const fs::path& app() const { return app_; }
    const fs::path& home() const { return home_.path(); }

    TestHome home_;
    fakes::CatalogueServiceStandIn service;

  private:
    fs::path app_;
};

}  // namespace quorlin::testing
