// The HTTP API against a running server on loopback, with a real controller behind it.
#include "raw_socket.h"
#include "remote/remote_page.h"
#include "remote/state_snapshot.h"
#include "remote/web_server.h"
#include "remote_fixture.h"

#include <QCoreApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using json = nlohmann::ordered_json;

// Reads in binary mode so the comparison with the served page is byte for byte.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Pops until try_pop comes back empty, leaving the queue empty and returning the actions in queue
// order.
std::vector<ControllerAction> drain(AbletonLANController& c) {
    std::vector<ControllerAction> out;
    while (auto a = c.action_queue.try_pop())
        out.push_back(*a);
    return out;
}

// Binds a plain socket the way a second program that wants to share a port would.
int bind_shared(const char* host, int port) {
    // Both SO_REUSEADDR and SO_REUSEPORT are set, so a bind that still fails shows the server's
    // socket does not let the port be shared; returns 0 or the errno of bind, closing the socket
    // either way.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &addr.sin_addr);
    const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    // errno is read before close, which could overwrite it.
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

class HttpTest : public RemoteFixture {
protected:
    void SetUp() override { start(); }

    // Every HTTP test first waits for the server to settle and insists it listens, so a bind
    // failure stops the test here rather than showing up as timeouts later.
    void start(bool start_timers = false) {
        start_controller(0, start_timers);
        ASSERT_TRUE(controller->web_server->wait_until_settled());
        ASSERT_EQ(controller->web_server->status(), WebServer::Status::listening);
    }
};

TEST_F(HttpTest, BeforeTheControllerIsPublishedReadsAreNotReadyAndCommandsAreDropped) {
    auto cli = http();
    // Without publish, APP_INSTANCE is null: state reads answer 503 with a JSON error, the device
    // list is empty, and commands and heartbeats still answer ok but queue no action and record no
    // client.
    auto state = cli->Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 503);
    EXPECT_EQ(state->body, R"({"error":"app not ready"})");
    EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");

    auto devices = cli->Get("/api/devices");
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->status, 200);
    EXPECT_EQ(devices->body, R"({"clients":[]})");

    for (const char* path : {"/api/play", "/api/stop", "/api/select/1"}) {
        auto res = cli->Post(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_EQ(res->body, R"({"ok":true})") << path;
    }
    auto beat = cli->Get("/api/heartbeat?client_id=a&name=iPhone&ping_ms=3");
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->body, R"({"ok":true})");
    EXPECT_TRUE(drain(*controller).empty());
    EXPECT_TRUE(controller->clients.empty());

    // Publishing alone makes the same running server answer 200, with no restart.
    publish();
    state = cli->Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
}

TEST_F(HttpTest, PageIsTheEmbeddedDocumentUnchanged) {
    auto res = http()->Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->body, std::string(remote_page()));
    // The build re-embeds the page whenever the file changes.
    EXPECT_EQ(res->body, read_text(std::filesystem::path(MAVRIN_SOURCE_DIR) / "src/remote/page/index.html"));
}

TEST_F(HttpTest, StateIsTheSnapshotOfTheMoment) {
    publish();
    controller->project_name = "Gig";
    // Worked example: 18.0 in 4/4 is bar 18 / 4 + 1 = 5 and beat 2 + 1 = 3, hence 5.3; 19.0 gives
    // 5.4 below.
    set_song({{"Intro", 0.0}, {"Verse", 16.0}}, 1, 1, 18.0, true);
    auto res = http()->Get("/api/state");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    // The body must equal get_state().dump() exactly, so the server sends the controller's
    // snapshot without reformatting it.
    EXPECT_EQ(res->body, controller->get_state().dump());
    const auto body = json::parse(res->body);
    EXPECT_EQ(body["current_name"], "Verse");
    EXPECT_EQ(body["position_label"], "5.3");

    // The next read sees a change made since the last one.
    set_song({{"Intro", 0.0}, {"Verse", 16.0}}, 1, 1, 19.0, true);
    res = http()->Get("/api/state");
    ASSERT_TRUE(res);
    EXPECT_EQ(json::parse(res->body)["position_label"], "5.4");
}

TEST_F(HttpTest, CommandsAreAcceptedQueuedAndCarriedOutOnlyWhenValid) {
    publish();
    // No section is current or selected at the start, so any change seen later comes from the
    // queued select.
    set_song({{"A", 0.0}, {"B", 4.0}, {"C", 8.0}}, std::nullopt, std::nullopt);
    const struct {
        const char* path;
        const char* kind;
        // value is the parsed number, or nullopt for play and stop; the HTTP layer queues indices
        // as given, even negative, out of range or the largest 64-bit value, and leaves range
        // checks to the GUI thread.
        std::optional<long long> value;
    } cases[] = {
        {"/api/select/2", "select", 2},
        {"/api/select/99", "select", 99},
        {"/api/select/-1", "select", -1},
        {"/api/select/9223372036854775807", "select", 9223372036854775807LL},
        {"/api/play", "play", std::nullopt},
        {"/api/stop", "stop", std::nullopt},
    };
    auto cli = http();
    for (const auto& c : cases) {
        auto res = cli->Post(c.path);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, 200) << c.path;
        EXPECT_EQ(res->body, R"({"ok":true})") << c.path;
        // Draining after each request checks that each command queues exactly one action.
        const auto queued = drain(*controller);
        ASSERT_EQ(queued.size(), 1u) << c.path;
        EXPECT_EQ(queued[0].kind, c.kind) << c.path;
        EXPECT_EQ(queued[0].value, c.value) << c.path;
    }

    // A POST without Content-Length has an empty body (curl -X POST sends one like that).
    {
        // A raw socket sends exactly these bytes, with Connection: close so the server ends the
        // exchange and receive can return.
        RawConnection raw(web_port());
        ASSERT_TRUE(raw.send_all("POST /api/stop HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        const std::string answer = raw.receive(std::chrono::milliseconds(2000));
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
        const auto queued = drain(*controller);
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].kind, "stop");
    }

    // On the GUI thread, indices outside the list are dropped and the valid one is carried out.
    for (const char* path : {"/api/select/99", "/api/select/-1", "/api/select/1"})
        ASSERT_TRUE(cli->Post(path));
    // apply_action_queue is called directly in place of the GUI thread: 99 and -1 change nothing,
    // then index 1 is selected and also becomes current.
    controller->apply_action_queue();
    // Read under state_lock, the same lock set_song takes.
    std::lock_guard lock(controller->state_lock);
    EXPECT_EQ(controller->selected_index, 1);
    EXPECT_EQ(controller->current_index, 1);
}

TEST_F(HttpTest, ParametersOfTheWrongTypeAreClientErrorsAndChangeNothing) {
    publish();
    const struct {
        const char* method;
        const char* path;
    } cases[] = {
        {"POST", "/api/select/abc"},
        {"POST", "/api/select/1.5"},
        {"POST", "/api/select/1e3"},
        {"POST", "/api/select/"},
        {"POST", "/api/select/%20"},
        {"POST", "/api/select/0x10"},
        {"POST", "/api/select/--1"},
        {"POST", "/api/select/9223372036854775808"}, // one past the integer range
        {"POST", "/api/select/99999999999999999999999"},
        {"GET", "/api/heartbeat"},
        {"GET", "/api/heartbeat?name=iPhone&ping_ms=3"},
        {"GET", "/api/heartbeat?client_id=a&ping_ms=fast"},
        {"GET", "/api/heartbeat?client_id=a&ping_ms="},
        {"GET", "/api/heartbeat?client_id=a&ping_ms=12ms"},
        {"GET", "/api/heartbeat?client_id=a&ping_ms=0x10"},
    };
    // Each case must be rejected with a 4xx JSON error: non-decimal, empty, fractional or exponent
    // forms, values past the signed 64-bit range, a heartbeat without client_id and a ping_ms that
    // is empty, text, suffixed or hex.
    auto cli = http();
    for (const auto& c : cases) {
        auto res = std::string(c.method) == "POST" ? cli->Post(c.path) : cli->Get(c.path);
        ASSERT_TRUE(res) << c.path;
        EXPECT_GE(res->status, 400) << c.path;
        EXPECT_LT(res->status, 500) << c.path;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.path;
        // Parsing with exceptions off turns a non-JSON body into a discarded value, so the check
        // fails instead of throwing.
        const auto body = json::parse(res->body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body.contains("error")) << c.path << " " << res->body;
    }
    // No rejected request may queue an action or register a client.
    EXPECT_TRUE(drain(*controller).empty());
    EXPECT_TRUE(controller->clients.empty());
}

TEST_F(HttpTest, HeartbeatRegistersTheClientWithDefaults) {
    publish();
    auto cli = http();
    // 12.9 is reported as 12; a missing name becomes device and a missing or nan ping_ms becomes
    // null; the %FF byte is replaced in the name; clients are listed in the order of these calls.
    ASSERT_TRUE(cli->Get("/api/heartbeat?client_id=client_a&name=iPhone&ping_ms=12.9"));
    ASSERT_TRUE(cli->Get("/api/heartbeat?client_id=client_b"));
    ASSERT_TRUE(cli->Get("/api/heartbeat?client_id=client_c&name=%FFbad&ping_ms=nan"));
    auto res = cli->Get("/api/devices");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"clients":[{"name":"iPhone","ping_ms":12,"status":"online"},)"
                         R"({"name":"device","ping_ms":null,"status":"online"},)"
                         "{\"name\":\"\xEF\xBF\xBD"
                         R"(bad","ping_ms":null,"status":"online"}]})");
}

TEST_F(HttpTest, UnknownPathsAre404AndWrongMethods405) {
    const struct {
        const char* method;
        const char* path;
        int status;
        const char* allow;
    } cases[] = {
        {"GET", "/nothing", 404, ""},
        {"GET", "/api", 404, ""},
        {"GET", "/api/state/extra", 404, ""},
        {"POST", "/api/nothing", 404, ""},
        {"POST", "/api/state", 405, "GET, HEAD"},
        {"PUT", "/api/state", 405, "GET, HEAD"},
        {"DELETE", "/api/devices", 405, "GET, HEAD"},
        {"GET", "/api/play", 405, "POST"},
        {"GET", "/api/select/1", 405, "POST"},
        {"PUT", "/api/select/1", 405, "POST"},
        {"OPTIONS", "/api/stop", 405, "POST"},
        {"POST", "/", 405, "GET, HEAD"},
    };
    // Unknown paths get 404 with no Allow header; known paths with the wrong method get 405 and an
    // Allow listing the accepted ones, where GET routes also accept HEAD; extra segments after
    // /api/state count as unknown.
    auto cli = http();
    for (const auto& c : cases) {
        const std::string m = c.method;
        // OPTIONS is the fallback for any method not matched above.
        auto res = m == "GET"      ? cli->Get(c.path)
                   : m == "POST"   ? cli->Post(c.path)
                   : m == "PUT"    ? cli->Put(c.path, "", "text/plain")
                   : m == "DELETE" ? cli->Delete(c.path)
                                   : cli->Options(c.path);
        ASSERT_TRUE(res) << m << " " << c.path;
        EXPECT_EQ(res->status, c.status) << m << " " << c.path;
        EXPECT_EQ(res->get_header_value("Allow"), c.allow) << m << " " << c.path;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << m << " " << c.path;
        EXPECT_EQ(json::parse(res->body)["error"], c.status == 404 ? "not found" : "method not allowed");
    }
    // Even a GET to a command route must not queue anything.
    EXPECT_TRUE(drain(*controller).empty());
}

TEST_F(HttpTest, ImagesAreServedFromTheBaseDirectoryOr404) {
    auto cli = http();
    const struct {
        const char* path;
        const char* missing;
    } cases[] = {
        {"/assets/logo.png", R"({"error":"logo not found"})"},
        {"/assets/icon_cr.png", R"({"error":"icon not found"})"},
        {"/assets/icon_dock.png", R"({"error":"icon not found"})"},
    };
    // Before any file exists, the logo and both icons answer 404, each with its own error body.
    for (const auto& c : cases) {
        auto res = cli->Get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << c.path;
        EXPECT_EQ(res->body, c.missing) << c.path;
    }
    EXPECT_EQ(cli->Get("/assets/logoXpng")->status, 404); // the dot is a dot, not "any character"

    // The icon bytes hold an embedded NUL, built with an explicit length of 13, so the body check
    // also proves nothing is cut at a zero byte.
    const std::string logo = "\x89PNG\r\n\x1a\nlogo-bytes", icon = std::string("\x89PNG\r\n\x1a\n\0icon", 13);
    write_file("assets/logo.png", logo);
    // Only icon_dock.png is written, yet icon_cr.png is served with the same bytes below, so both
    // icon paths read that one file.
    write_file("assets/icon_dock.png", icon);
    const struct {
        const char* path;
        std::string bytes;
    } served[] = {{"/assets/logo.png", logo}, {"/assets/icon_cr.png", icon}, {"/assets/icon_dock.png", icon}};
    for (const auto& s : served) {
        auto res = cli->Get(s.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << s.path;
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/png") << s.path;
        EXPECT_EQ(res->body, s.bytes) << s.path;
    }
}

TEST_F(HttpTest, FontsAreServedByNameOnlyFromTheFontsFolder) {
    // The files cover what the route must tell apart: the two allowed extensions inside
    // assets/fonts, another extension there, same-named files outside the folder, and a directory
    // whose name ends in .css.
    write_file("assets/fonts/fonts.css", "@font-face{}");
    write_file("assets/fonts/dm-sans-400.woff2", "wOF2-bytes");
    write_file("assets/fonts/notes.txt", "not a font");
    write_file("assets/secret.css", "outside");
    write_file("secret.woff2", "outside");
    std::filesystem::create_directories(base_dir() / "assets/fonts/dir.css");
    auto cli = http();

    auto css = cli->Get("/assets/fonts/fonts.css");
    ASSERT_TRUE(css);
    EXPECT_EQ(css->status, 200);
    EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(css->body, "@font-face{}");
    auto woff = cli->Get("/assets/fonts/dm-sans-400.woff2");
    ASSERT_TRUE(woff);
    EXPECT_EQ(woff->status, 200);
    EXPECT_EQ(woff->get_header_value("Content-Type"), "font/woff2");
    EXPECT_EQ(woff->body, "wOF2-bytes");

    // Each path must answer 404 with the font error and never the text of an outside file: wrong
    // extension, missing file, empty name, a directory, plain and percent-encoded dot segments and
    // slashes, an encoded NUL, a backslash and a trailing slash.
    for (const char* path :
         {"/assets/fonts/notes.txt", "/assets/fonts/missing.css", "/assets/fonts/", "/assets/fonts/dir.css",
          "/assets/fonts/../secret.css", "/assets/fonts/..%2Fsecret.css", "/assets/fonts/%2e%2e%2fsecret.css",
          "/assets/fonts/..%2F..%2Fsecret.woff2", "/assets/fonts/%2Fetc%2Fpasswd.css",
          "/assets/fonts/fonts.css%00.woff2", "/assets/fonts/..\\secret.css", "/assets/fonts/fonts.css/"}) {
        // A raw socket so the server sees the dot segments and percent escapes exactly as written.
        RawConnection raw(web_port());
        ASSERT_TRUE(
            raw.send_all(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        const std::string answer = raw.receive(std::chrono::milliseconds(2000));
        EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << path << "\n" << answer;
        EXPECT_NE(answer.find(R"({"error":"font not found"})"), std::string::npos) << path << "\n" << answer;
        EXPECT_EQ(answer.find("outside"), std::string::npos) << path;
    }
}

TEST_F(HttpTest, OversizedRequestsAreRefusedAndTheServerCarriesOn) {
#ifndef MAVRIN_EPOLL_HTTP_LOOP
    GTEST_SKIP() << "a property of the epoll event loop; cpp-httplib's own loop serves this system";
#endif
    publish();
    // Each case must get its status as the first bytes of the answer and then a closed connection:
    // a 1 MiB body, a Content-Length of 100000000000 with two bytes sent, a 20000-byte query, a
    // 20000-byte header line, and 16 bytes starting with NUL, built with an explicit length.
    const std::string big_body(1024 * 1024, 'x');
    const struct {
        const char* what;
        std::string request;
        const char* status;
    } cases[] = {
        {"body",
         "POST /api/play HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: " +
             std::to_string(big_body.size()) + "\r\n\r\n" + big_body,
         "HTTP/1.1 413"},
        {"announced body", "POST /api/play HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000000\r\n\r\nxx",
         "HTTP/1.1 413"},
        {"uri", "GET /api/state?" + std::string(20000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 414"},
        {"header line",
         "GET /api/state HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'h') + "\r\n\r\n",
         "HTTP/1.1 400"},
        {"not http", std::string("\x00\x01 nonsense\r\n\r\n", 16), "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        RawConnection raw(web_port());
        ASSERT_TRUE(raw.connected());
        raw.send_all(c.request); // the server may close before it has read everything
        bool closed = false;
        const std::string answer = raw.receive(std::chrono::milliseconds(3000), &closed);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.what << "\n" << answer.substr(0, 200);
        EXPECT_TRUE(closed) << c.what; // what follows such a request cannot be trusted to be a request
    }
    // None of these may queue an action, and a normal request afterwards must still be served.
    EXPECT_TRUE(drain(*controller).empty());
    auto res = http()->Get("/api/state");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(HttpTest, ThePortIsOursAlone) {
    // Even a socket that asks to share the port must fail to bind it, on loopback and on the
    // wildcard address.
    EXPECT_EQ(bind_shared("127.0.0.1", web_port()), EADDRINUSE);
    EXPECT_EQ(bind_shared("0.0.0.0", web_port()), EADDRINUSE);
}

TEST_F(HttpTest, ACommandReachesTheGuiThreadWithoutWaitingForTheDrainTimer) {
    // start is called again with timers on; through start_controller it first stops the controller
    // SetUp built.
    start(/*start_timers=*/true);
    publish();
    set_song({{"A", 0.0}, {"B", 4.0}}, std::nullopt, std::nullopt);
    auto res = http()->Post("/api/select/1");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // Only posted events are delivered here, no timer: the queued wake-up alone carries the command out.
    QCoreApplication::sendPostedEvents();
    std::lock_guard lock(controller->state_lock);
    EXPECT_EQ(controller->selected_index, 1);
    // The empty queue shows the wake-up consumed the action as well as applying it.
    EXPECT_TRUE(controller->action_queue.empty());
}

TEST_F(HttpTest, ABusyPortIsReportedOnTheStatusLineAndTheRestKeepsWorking) {
    // Hold a port the way another program would.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 on loopback lets the system choose; getsockname then reads the chosen port back, and
    // listen holds it so the server's bind there fails.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof(addr);
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &length);
    const int busy = ntohs(addr.sin_port);

    testing::internal::CaptureStderr();
    // start_controller replaces the SetUp controller with one aimed at the busy port; stderr is
    // captured around it because the error is printed there.
    start_controller(busy);
    ASSERT_TRUE(controller->web_server->wait_until_settled());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(controller->web_server->status(), WebServer::Status::failed);
    const std::string expected =
        "Web remote error: port " + std::to_string(busy) +
        " is in use \u2014 is another copy of Mavrin running? The web remote is off; the "
        "desktop works as usual.";
    EXPECT_EQ(controller->web_server->error(), expected);
    EXPECT_NE(err.find(expected), std::string::npos) << err;
    ASSERT_TRUE(controller->status_bar);
    // The status bar text is polled rather than read once, so the check does not depend on it
    // being set by the time wait_until_settled returns.
    EXPECT_TRUE(wait_until([&] { return controller->status_bar->text().toStdString() == expected; }))
        << controller->status_bar->text().toStdString();

    // The panel still shows the address, and the desktop commands still work.
    EXPECT_TRUE(controller->web_var.endsWith(":" + QString::number(busy)));
    set_song({{"A", 0.0}, {"B", 4.0}}, std::nullopt, std::nullopt);
    // select_section drives the desktop path directly, without the HTTP server.
    controller->select_section(1);
    EXPECT_EQ(controller->get_state()["selected_name"], "B");
    ::close(holder);
}

// The server on its own, with limits a test can wait out.
class WebServerTest : public ::testing::Test {
protected:
    // A null getter stands for an app that is not ready, so /api/state answers 503; port 0 picks a
    // free port, the base directory does not exist and the BindReport is empty.
    std::unique_ptr<WebServer> start(WebServerLimits limits = {}) {
        auto server = std::make_unique<WebServer>(
            "127.0.0.1", 0, std::filesystem::path("/nonexistent"), [] { return nullptr; },
            WebServer::BindReport{}, limits);
        EXPECT_TRUE(server->wait_until_settled());
        EXPECT_EQ(server->status(), WebServer::Status::listening);
        return server;
    }
};

TEST_F(WebServerTest, StartsAndStopsCleanlyManyTimes) {
    // Twenty cycles each start a server, get one answer from it and destroy it at the end of the
    // loop body.
    for (int i = 0; i < 20; ++i) {
        auto server = start();
        httplib::Client cli("127.0.0.1", server->port());
        auto res = cli.Get("/api/state");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 503);
    }
    // Destroyed before it had a chance to bind: the destructor must not hang.
    for (int i = 0; i < 20; ++i)
        WebServer("127.0.0.1", 0, "/nonexistent", [] { return nullptr; });
}

TEST_F(WebServerTest, ASilentClientIsCutOffByTheReadTimeout) {
    WebServerLimits limits;
    // A one-second read time-out against a head that never ends; the 4 s wait leaves room for the
    // server to close first.
    limits.read_timeout = std::chrono::seconds(1);
    auto server = start(limits);
    RawConnection raw(server->port());
    ASSERT_TRUE(raw.send_all("GET /api/state HTTP/1.1\r\nHost: x\r\n")); // and never the end of the head
    bool closed = false;
    raw.receive(std::chrono::milliseconds(4000), &closed);
    EXPECT_TRUE(closed);
    httplib::Client cli("127.0.0.1", server->port());
    // The server still answers a new client after closing the silent one.
    EXPECT_TRUE(cli.Get("/api/state"));
}

TEST_F(WebServerTest, PipelinedRequestsAreAnsweredInOrderUpToTheKeepAliveLimit) {
#ifndef MAVRIN_EPOLL_HTTP_LOOP
    GTEST_SKIP() << "a property of the epoll event loop; cpp-httplib's own loop serves this system";
#endif
    WebServerLimits limits;
    // Four pipelined requests against a limit of three: the answers are 200 for devices, 404 for
    // the unknown path and 503 for state, since the getter returns null.
    limits.keep_alive_max_requests = 3;
    auto server = start(limits);
    RawConnection raw(server->port());
    std::string requests;
    for (const char* path : {"/api/devices", "/nothing", "/api/state", "/api/devices"})
        requests += std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(raw.send_all(requests));
    bool closed = false;
    const std::string answers = raw.receive(std::chrono::milliseconds(3000), &closed);
    EXPECT_TRUE(closed);
    // Three answers, in order; the third says the connection ends; the fourth request is not served.
    const auto first = answers.find("HTTP/1.1 200"), second = answers.find("HTTP/1.1 404"),
               third = answers.find("HTTP/1.1 503");
    ASSERT_NE(first, std::string::npos) << answers;
    ASSERT_NE(second, std::string::npos) << answers;
    ASSERT_NE(third, std::string::npos) << answers;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // The close is announced after the third answer, and no further response starts after it.
    EXPECT_NE(answers.find("Connection: close", third), std::string::npos) << answers;
    EXPECT_EQ(answers.find("HTTP/1.1", third + 1), std::string::npos) << answers;
}

TEST_F(WebServerTest, IdleConnectionsAreClosedAfterTheKeepAliveTime) {
    WebServerLimits limits;
    // With a one-second keep-alive time the served connection must be closed by the server within
    // the four-second wait.
    limits.keep_alive_timeout = std::chrono::milliseconds(1000);
    auto server = start(limits);
    RawConnection idle(server->port());
    ASSERT_TRUE(idle.send_all("GET /api/devices HTTP/1.1\r\nHost: x\r\n\r\n"));
    bool closed = false;
    const std::string answer = idle.receive(std::chrono::milliseconds(4000), &closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_TRUE(closed); // by the server, once the connection had been idle for the keep-alive time
}

TEST_F(WebServerTest, StoppingDoesNotWaitForIdleConnections) {
#ifndef MAVRIN_EPOLL_HTTP_LOOP
    GTEST_SKIP()
        << "a property of the epoll event loop; cpp-httplib's own loop waits out the keep-alive time";
#endif
    WebServerLimits limits;
    // A 60-second keep-alive time, far longer than the 3 s wait below, so only stopping the server
    // can close the connection in time.
    limits.keep_alive_timeout = std::chrono::seconds(60);
    auto server = start(limits);
    RawConnection kept(server->port());
    ASSERT_TRUE(kept.send_all("GET /api/devices HTTP/1.1\r\nHost: x\r\n\r\n"));
    bool closed = false;
    // A short wait only confirms that the connection stays open after the answer.
    kept.receive(std::chrono::milliseconds(300), &closed);
    EXPECT_FALSE(closed);
    server.reset(); // returns without waiting for the browser to give the connection up
    kept.receive(std::chrono::milliseconds(3000), &closed);
    EXPECT_TRUE(closed);
}

TEST_F(WebServerTest, AClientThatTricklesIsCutOffByTheRequestDeadline) {
#ifndef MAVRIN_EPOLL_HTTP_LOOP
    GTEST_SKIP() << "a property of the epoll event loop; cpp-httplib's own loop serves this system";
#endif
    WebServerLimits limits;
    limits.request_timeout = std::chrono::milliseconds(1000); // each byte comes well within the read time-out
    auto server = start(limits);
    RawConnection raw(server->port());
    // The head is never completed, so the loop ends only when a send fails or receive reports the
    // close.
    const std::string request = "GET /api/state HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(100, 's');
    bool cut_off = false;
    for (char c : request) {
        // A failed send also counts, since the server may close while bytes are still being
        // written.
        if (!raw.send_all(std::string(1, c))) {
            cut_off = true;
            break;
        }
        bool closed = false;
        raw.receive(std::chrono::milliseconds(50), &closed);
        if (closed) {
            cut_off = true;
            break;
        }
    }
    EXPECT_TRUE(cut_off); // the whole head would have taken about 6 s
}

TEST_F(WebServerTest, IdleKeepAliveConnectionsDoNotStarveNewClients) {
    // More open keep-alive connections than the pool starts with: a fixed pool would leave the last client
    // waiting a whole keep-alive period (here far longer than its read timeout).
    WebServerLimits limits;
    // Two starting workers against twelve kept-alive clients; the pool has to grow for the late
    // client to be answered within its three-second read time-out.
    limits.min_workers = 2;
    limits.keep_alive_timeout = std::chrono::seconds(30);
    auto server = start(limits);
    std::vector<std::unique_ptr<httplib::Client>> holders;
    for (int i = 0; i < 12; ++i) {
        auto cli = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        cli->set_keep_alive(true);
        ASSERT_TRUE(cli->Get("/api/devices"));
        holders.push_back(std::move(cli));
    }
    httplib::Client late("127.0.0.1", server->port());
    late.set_read_timeout(3);
    auto res = late.Get("/api/devices");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    for (auto& cli : holders)
        cli->stop(); // close the idle connections so the server can join its workers
}

} // namespace
