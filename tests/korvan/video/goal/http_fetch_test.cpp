// The HTTP client of the GOAL adapter against the simulator: answers, statuses, redirects,
// limits in time and size, a stop request, and the addresses it builds.
#include "korvan/video/goal/http_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "goal/goal_server_sim.h"
#include "vidlink/vrx_server_sim.h"

namespace korvan::goal {
namespace {

using ::goal::test::GoalServerSim;
using ::goal::test::SimAnswer;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Generous against a loaded machine, far below the delays the simulator is given.
constexpr milliseconds kSoon{5000};
// libcurl's clock may end a time-out a millisecond or so early.
constexpr milliseconds kTimerSlack{50};

// Small limits so that failures come quickly. The body cap is 64 * 1024 = 65536 bytes, the number
// that the tests expect in the error text. A test that checks another limit raises totalTimeout
// first, so that the time-out cannot end the request instead.
HttpLimits Short() {
    HttpLimits limits;
    limits.connectTimeout = milliseconds(300);
    limits.totalTimeout = milliseconds(400);
    limits.maxBody = 64 * 1024;
    return limits;
}

// The error of a request that must fail, and how long it took.
struct Failure {
    std::string message;
    std::string url;
    milliseconds took{};
};

// Only HttpError is caught; any other exception leaves the helper and fails the test. If the
// request succeeds, the failure is recorded without ending the test, and the caller goes on with
// an empty Failure. The default token belongs to no stop source, so it never stops anything.
Failure FailingGet(const std::string& url, const HttpLimits& limits, std::stop_token stop = {}) {
    // The steady clock is not moved by changes of the system time, so the measured time can be
    // compared with the limits.
    const auto start = steady_clock::now();
    try {
        HttpGet(url, limits, std::move(stop));
    } catch (const HttpError& e) {
        return {e.what(), e.url(),
                std::chrono::duration_cast<milliseconds>(steady_clock::now() - start)};
    }
    ADD_FAILURE() << "no error for " << url;
    return {};
}

TEST(GoalHttp, GetsBodyAndContentType) {
    GoalServerSim sim;
    sim.setAnswer("/enum/all", ::goal::test::XmlAnswer("<e/>"));
    const auto url = HttpUrl("127.0.0.1", sim.port(), "/enum/all");
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(sim.port()) + "/enum/all");
    const auto r = HttpGet(url, Short());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<e/>");
    EXPECT_TRUE(ContentTypeContains(r, "text/xml"));
    EXPECT_FALSE(ContentTypeContains(r, "jpeg"));
    // The whole list is compared, which also proves that one call sends just one request.
    EXPECT_EQ(sim.requests(), std::vector<std::string>{"/enum/all"});

    // An answer without a content type gives an empty text, and no type is found in it.
    SimAnswer bare;
    bare.body = "x";
    sim.setAnswer("/bare", bare);
    const auto b = HttpGet(HttpUrl("127.0.0.1", sim.port(), "/bare"), Short());
    EXPECT_EQ(b.contentType, "");
    EXPECT_FALSE(ContentTypeContains(b, "text/xml"));
}

TEST(GoalHttp, FailuresCarryTheAddress) {
    GoalServerSim sim;
    SimAnswer redirect;
    redirect.status = 302;
    sim.setAnswer("/moved", redirect);
    SimAnswer broken;
    broken.status = 500;
    // The type and body are those of a good answer, so the status alone must make this request
    // fail.
    broken.contentType = "text/xml";
    broken.body = "<e/>";
    sim.setAnswer("/broken", broken);
    SimAnswer cut = ::goal::test::XmlAnswer(std::string(1000, 'x'));
    // The server ends the answer before all 1000 bytes have come; the part received must not be
    // passed off as a whole body.
    cut.cutShort = true;
    sim.setAnswer("/cut", cut);

    const struct {
        const char* path;
        const char* reason;
    } cases[] = {
        {"/missing", "HTTP status 404"},
        {"/moved", "HTTP status 302"},  // never followed
        {"/broken", "HTTP status 500"},
        {"/cut", "Transferred a partial file"},
    };
    for (const auto& c : cases) {
        const auto url = HttpUrl("127.0.0.1", sim.port(), c.path);
        const auto f = FailingGet(url, Short());
        // Looks for the reason inside the message, which leaves room for other text around it.
        EXPECT_NE(f.message.find(c.reason), std::string::npos) << c.path << ": " << f.message;
        EXPECT_EQ(f.url, url);
    }
    // None of the cases asks for this path, so a request for it would mean that the client went
    // there by itself.
    EXPECT_EQ(sim.requestCount("/enum/all"), 0u);
}

// Each part leaves just one limit able to end the request: first the total time, then the body
// size, then the connection time.
TEST(GoalHttp, SlowEndlessAndSilentServersEndWithinTheLimits) {
    GoalServerSim sim;
    SimAnswer slow = ::goal::test::XmlAnswer("<e/>");
    slow.delay = std::chrono::seconds(30);
    sim.setAnswer("/slow", slow);
    SimAnswer endless;
    endless.contentType = "text/xml";
    endless.endless = true;
    sim.setAnswer("/endless", endless);
    sim.setAnswer("/big", ::goal::test::XmlAnswer(std::string(100 * 1024, 'x')));

    auto limits = Short();
    auto f = FailingGet(HttpUrl("127.0.0.1", sim.port(), "/slow"), limits);
    EXPECT_NE(f.message.find("Timeout"), std::string::npos) << f.message;
    // With the slack the request must have lasted at least 350 ms of its 400, so an early error of
    // another kind does not pass for the time-out.
    EXPECT_GE(f.took + kTimerSlack, limits.totalTimeout);
    EXPECT_LT(f.took, kSoon);

    // An endless body passes the cap long before the time-out.
    limits.totalTimeout = std::chrono::seconds(60);
    f = FailingGet(HttpUrl("127.0.0.1", sim.port(), "/endless"), limits);
    EXPECT_EQ(f.message, "answer larger than 65536 bytes");
    EXPECT_LT(f.took, kSoon);
    // A declared length over the cap is refused before the body comes.
    f = FailingGet(HttpUrl("127.0.0.1", sim.port(), "/big"), limits);
    // The body is 100 * 1024 = 102400 bytes, over the cap of 65536.
    EXPECT_EQ(f.message, "answer larger than 65536 bytes");

    // A port whose accept queue is full never answers the connection.
    vidlink::test::SilentPort silent;
    limits = Short();
    // With a minute in total, only the connection limit of 300 ms can end this request in time.
    limits.totalTimeout = std::chrono::seconds(60);
    f = FailingGet(HttpUrl("127.0.0.1", silent.port(), "/enum/all"), limits);
    EXPECT_NE(f.message.find("Timeout"), std::string::npos) << f.message;
    EXPECT_GE(f.took + kTimerSlack, limits.connectTimeout);
    EXPECT_LT(f.took, kSoon);
}

TEST(GoalHttp, StopRequestEndsAWaitingRequest) {
    GoalServerSim sim;
    SimAnswer slow;
    slow.delay = std::chrono::seconds(30);
    sim.setAnswer("/slow", slow);
    std::stop_source stop;
    auto limits = Short();
    limits.totalTimeout = std::chrono::seconds(60);
    // Waits until the request has reached the simulator, so the stop meets a request under way and
    // not one that has yet to start. The thread is declared after sim and stop and so is joined
    // before they are destroyed.
    std::jthread stopper([&] {
        sim.waitForRequests("/slow", 1);
        stop.request_stop();
    });
    // The answer is 30 seconds away and the time-out 60, so an end within kSoon can only come from
    // the stop.
    const auto f = FailingGet(HttpUrl("127.0.0.1", sim.port(), "/slow"), limits, stop.get_token());
    EXPECT_EQ(f.message, "request stopped");
    EXPECT_LT(f.took, kSoon);
}

// Slashes, question marks and number signs in a moniker are escaped, so it stays one path segment:
// "/../" cannot climb, and "?" cannot begin the query. The real query, "jpeg", is added behind a
// "?" of its own.
TEST(GoalHttp, AddressesKeepServerTextInItsPlace) {
    GoalServerSim sim;
    const std::string moniker = "a b/../?x=1#f%~ItemMoniker!Ж";
    sim.setPicture(moniker, "jpeg bytes");
    const auto url =
        HttpUrl("127.0.0.1", sim.port(), "/" + EncodePathSegment(moniker) + "/video", "jpeg");
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(sim.port()) +
                       "/a%20b%2f..%2f%3fx%3d1%23f%25~ItemMoniker%21%d0%96/video?jpeg");
    // The picture was stored under the plain moniker, so getting it back shows that the server
    // decodes the address to the same text.
    EXPECT_EQ(HttpGet(url, Short()).body, "jpeg bytes");

    // A slash, "@", colon or space in the host would change what the address means, so such a host
    // is refused, as is an empty one, before anything is sent.
    for (const char* host : {"", "a b", "evil.com/x", "user@host", "h:1"})
        EXPECT_THROW(HttpUrl(host, 80, "/enum/all"), HttpError) << host;
    // The values lie just outside the valid ports 1 to 65535, apart from -1.
    for (int port : {0, -1, 65536})
        EXPECT_THROW(HttpUrl("127.0.0.1", port, "/enum/all"), HttpError) << port;
    // Letters, a hyphen and a dot are allowed, so a server can be given by name as well as by
    // number.
    EXPECT_EQ(HttpUrl("cam-server.local", 8080, "/enum/all"),
              "http://cam-server.local:8080/enum/all");
}

}  // namespace
}  // namespace korvan::goal
