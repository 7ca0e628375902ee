#include <gtest/gtest.h>

#include "tests/support/test_server.h"

using quorlin::testing::TestHome;
using quorlin::testing::TestServer;

// Browsers ask for Brotli or gzip; over loopback the answer is sent as it is, because the HTTP
// library's Brotli setting takes seconds on a large page.
TEST(Server, SendsAnswersUncompressed) {
    TestHome home;
    TestServer server;
    for (const char* encoding : {"br", "gzip, deflate, br", "gzip"}) {
        for (const char* path : {"/static/app.css", "/orvane-web-environment"}) {
            auto result = server.client().Get(path, {{"Accept-Encoding", encoding}});
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, 200) << path;
            EXPECT_FALSE(result->has_header("Content-Encoding")) << path << " " << encoding;
        }
    }
}
