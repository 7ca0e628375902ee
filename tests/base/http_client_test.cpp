/*
 * Checks that http_request gives up at the whole-call deadline even when the server never goes
 * silent for long. The host drips a 400-byte picture at one byte every 50 ms, so the 20 s silence
 * limit never fires and only the 300 ms total limit can. For both GET and POST the call must end
 * as a timeout with an empty body before any drip finishes.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/http_client.h"
#include "tests/fakes/catalogue_service_stand_in.h"

using namespace std::chrono_literals;

TEST(HttpClient, AnAnswerDrippedWithinTheSilenceLimitStillEndsAtTheWholeCallDeadline) {
    quorlin::fakes::CatalogueServiceStandIn host;
    // A byte every 50 ms keeps well inside the silence limit and would take 20 s in all.
    quorlin::fakes::StandInPicture slow;
    slow.bytes = std::string(400, 'x');
    slow.drip = 50ms;
    host.serve_picture("slow.png", slow);
    for (const char* method : {"GET", "POST"}) {
        base::HttpRequest request;
        request.method = method;
        request.url = host.picture_url("slow.png");
        request.read_timeout = 20s;
        request.total_timeout = 300ms;
        const base::HttpResult result = base::http_request(request);
        EXPECT_EQ(result.failure, base::HttpFailure::timeout) << method << ": " << result.error;
        EXPECT_TRUE(result.body.empty()) << method;
        EXPECT_EQ(host.finished_drips(), 0) << method << ": the call waited for the last byte";
    }
}
