#pragma once
// The real Quorlin server, loaded and listening on a free loopback port inside the test process,
// with a client that speaks to it as a browser on 127.0.0.1 would.

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "shell/app.h"
#include "tests/support/test_home.h"

namespace quorlin::testing {

class TestServer {
  public:
    // Loads the program into the current HOME (create a TestHome first) and starts serving.
    TestServer();
    ~TestServer();

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // A client whose requests carry Host 127.0.0.1:<port>, like a browser's.
    httplib::Client client() const;

    httplib::Result get(const std::string& path) const;
    // POST as multipart/form-data, as every form of the program is sent.
    httplib::Result post(const std::string& path, const httplib::MultipartFormDataItems& fields,
                         const httplib::Headers& headers = {}) const;

  private:
    std::unique_ptr<QuorlinServer> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace quorlin::testing
