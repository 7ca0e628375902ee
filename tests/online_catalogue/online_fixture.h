#pragma once
// What the online catalogue's tests start from: a temporary home and program folder whose
// config_supabase.json points at an in-process stand-in of the catalogue service, the program
// serving on a loopback port, and the stand-in's failures.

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
#include "tests/support/test_server.h"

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

inline fakes::StandInFailure failure_of(fakes::StandInFailure::Kind kind, int status = 500,
                                        std::string message = "") {
    fakes::StandInFailure failure;
    failure.kind = kind;
    failure.status = status;
    failure.message = std::move(message);
    return failure;
}

// Long enough that a loaded test machine answering an ordinary request slowly is not taken for a
// time-out; the time-out cases use ServiceNeverAnswers.
inline const online::ServiceTimeouts kOnlineTestTimeouts{std::chrono::milliseconds(2000),
                                                         std::chrono::milliseconds(2500),
                                                         std::chrono::milliseconds(30000)};

class OnlineHome {
  public:
    OnlineHome() : app_(home_.path() / "app") {
        fs::create_directories(app_);
        fs::create_directory_symlink(fs::path(QUORLIN_SOURCE_DIR) / "templates",
                                     app_ / "templates");
        fs::create_directory_symlink(fs::path(QUORLIN_SOURCE_DIR) / "static", app_ / "static");
        ::setenv("QUORLIN_APP_DIR", app_.c_str(), 1);
        point_config_at(service.base_url());
        online::set_service_timeouts(kOnlineTestTimeouts);
    }
    ~OnlineHome() {
        service.clear_failure();
        online::set_service_timeouts({});
    }

    void point_config_at(const std::string& url, const std::string& key = fakes::kStandInAnonKey) {
        write_config(nlohmann::json{{"supabase_url", url}, {"supabase_key", key}}.dump());
    }
    void write_config(const std::string& text) {
        write_text(app_ / online::kPublicConfigFile, text);
    }
    void remove_config() { fs::remove(app_ / online::kPublicConfigFile); }
    const fs::path& app() const { return app_; }
    const fs::path& home() const { return home_.path(); }
    // From now on the stand-in holds every request and the service is called with short
    // time-outs, so a time-out is certain and quick whatever the machine's load.
    void never_answer() {
        online::set_service_timeouts({std::chrono::milliseconds(200),
                                      std::chrono::milliseconds(200),
                                      std::chrono::milliseconds(2000)});
        service.set_failure(failure_of(fakes::StandInFailure::Kind::hold));
    }
    // Ends never_answer and any other failure.
    void answer_normally() {
        service.clear_failure();
        online::set_service_timeouts(kOnlineTestTimeouts);
    }
    // The public address of a picture in the stand-in's bag-images bucket.
    std::string storage_url(const std::string& path) const {
        return service.base_url() + "/storage/v1/object/public/bag-images/" + path;
    }

    TestHome home_;
    fakes::CatalogueServiceStandIn service;

  private:
    fs::path app_;
};

// The program serving on a loopback port over an OnlineHome.
struct OnlineServer {
    OnlineHome home;
    std::unique_ptr<TestServer> server;
    OnlineServer() : server(std::make_unique<TestServer>()) {
        home.point_config_at(home.service.base_url());
    }
    std::string storage_url(const std::string& path) const { return home.storage_url(path); }
};

}  // namespace quorlin::testing
