// The LAN remote's HTTP server: routes, answers and the limits that keep it responsive.
#include "web_server.h"

#include "controller/controller.h"
#include "controller/show_lan.h"
#include "http_loop.h"
#include "remote_page.h"
#include "state_snapshot.h"
#include "text_utf8.h"

#include <httplib.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <vector>

namespace {

using json = nlohmann::ordered_json;
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

const char* const JSON_TYPE = "application/json";

// Every JSON answer goes through here, serialized by json_text; no-store keeps a browser from
// reusing an old answer for an endpoint it polls.
void send_json(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json_text(body), JSON_TYPE);
}

// Error bodies have one shape, {"error": message}, the same one the library's own error answers
// get below.
void send_error(httplib::Response& res, int status, const std::string& message) {
    send_json(res, json{{"error", message}}, status);
}

// Returns nullopt for a missing path, a directory or other non-regular file, a failed open or a
// failed read; the error_code overload keeps is_regular_file from throwing.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(bytes).str();
}

// A section index as the page sends it: optional minus sign and decimal digits, within the range of the
// command's value. Anything else is not an index.
std::optional<long long> parse_index(std::string_view text) {
    // The first character must be '-' or a digit, and from_chars must consume every byte. So "-3"
    // gives -3, while "3.0", "12x" and "" give nullopt, as does a value beyond long long
    // (result_out_of_range).
    if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9')))
        return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A real number in decimal notation (exponents, "inf" and "nan" included); nothing may follow it.
std::optional<double> parse_number(std::string_view text) {
    // from_chars for double takes no '+' sign, so one is stripped here and a second one, as in
    // "++1", is refused; "+12.5" gives 12.5.
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    if (text.empty() || text[0] == '+')
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out of range still parsed as a number; it is a ping nobody can have, and reads as none.
    if ((ec != std::errc() && ec != std::errc::result_out_of_range) || end != text.data() + text.size())
        return std::nullopt;
    // For example "1e400" overflows and becomes NaN instead of an error.
    if (ec == std::errc::result_out_of_range)
        return std::numeric_limits<double>::quiet_NaN();
    return value;
}

bool is_font_name(const std::string& name) {
    // Static, so the pattern is compiled once. regex_match needs the whole name to fit, and a
    // slash or backslash is outside the character class, so a name like "x/y.css" is refused.
    static const std::regex pattern(R"([A-Za-z0-9._-]+\.(css|woff2))");
    return std::regex_match(name, pattern);
}

// Text for statuses the library answers on its own; any other status of 500 or more reads
// "internal error", and any other below it reads "request failed".
std::string status_error_text(int status) {
    switch (status) {
    case 400:
        return "bad request";
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 408:
        return "request timeout";
    case 413:
        return "request too large";
    case 414:
        return "request uri too long";
    case 416:
        return "range not satisfiable";
    default:
        return status >= 500 ? "internal error" : "request failed";
    }
}

} // namespace

// Known errno values get their own wording. 0 means the cause is unknown and adds no detail, and
// any other value appends strerror's text in parentheses.
std::string web_bind_error_message(const std::string& host, int port, int error_number) {
    const std::string p = std::to_string(port);
    const std::string tail = " The web remote is off; the desktop works as usual.";
    switch (error_number) {
    case EADDRINUSE:
        return "Web remote error: port " + p + " is in use \u2014 is another copy of Mavrin running?" + tail;
    case EACCES:
        return "Web remote error: no permission to listen on port " + p + "." + tail;
    case 0:
        return "Web remote error: cannot listen on " + host + ":" + p + "." + tail;
    default:
        return "Web remote error: cannot listen on " + host + ":" + p + " (" + std::strerror(error_number) +
               ")." + tail;
    }
}

// Routes are installed before the loop is built, and the thread is started last, because run()
// uses loop_ and the handlers must be registered before a request can be served.
WebServer::WebServer(std::string host, int port, std::filesystem::path base_dir, ControllerSource controller,
                     BindReport on_bind, WebServerLimits limits)
    : host_(std::move(host)), requested_port_(port), base_dir_(std::move(base_dir)),
      controller_(controller ? std::move(controller) : ControllerSource([] { return APP_INSTANCE.load(); })),
      on_bind_(std::move(on_bind)), limits_(limits), server_(std::make_unique<RequestServer>()) {
    install_routes();
    loop_ = std::make_unique<HttpLoop>(*server_, limits_);
    thread_ = std::thread([this] { run(); });
}

// Stopping first lets loop_->run() return if it is running, so that join does not block.
WebServer::~WebServer() {
    loop_->stop(); // also when the thread has not reached the loop yet
    thread_.join();
}

WebServer::Status WebServer::status() const {
    // The status fields are written by settle() on the server thread, so every reader takes the
    // mutex.
    std::lock_guard lock(mutex_);
    return status_;
}

int WebServer::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::string WebServer::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool WebServer::wait_until_settled(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wake-ups; the result is false only if the status is
    // still starting when the time runs out.
    return settled_.wait_for(lock, timeout, [this] { return status_ != Status::starting; });
}

void WebServer::settle(Status status, int port, const std::string& message) {
    {
        std::lock_guard lock(mutex_);
        status_ = status;
        port_ = port;
        error_ = message;
    }
    settled_.notify_all();
}

void WebServer::run() {
    try {
        // A non-zero bind result is an errno value. It is logged, stored as failed and then passed
        // to on_bind_, and the loop never runs.
        if (const int error = loop_->bind(host_, requested_port_); error != 0) {
            const std::string message = web_bind_error_message(host_, requested_port_, error);
            std::cerr << message << std::endl;
            settle(Status::failed, 0, message);
            if (on_bind_)
                on_bind_(false, message);
            return;
        }
        // Settling before on_bind_ means a callback that calls port() already sees the bound port,
        // which differs from requested_port_ when 0 asked for any free one.
        settle(Status::listening, loop_->port(), {});
        if (on_bind_)
            on_bind_(true, {});
        loop_->run();
        settle(Status::stopped, 0, {});
    } catch (const std::exception& e) {
        std::cerr << "Web remote error: " << e.what() << std::endl;
        settle(Status::failed, 0, std::string("Web remote error: ") + e.what());
    } catch (...) {
        std::cerr << "Web remote error: the HTTP server failed" << std::endl;
        settle(Status::failed, 0, "Web remote error: the HTTP server failed");
    }
}

void WebServer::install_routes() {
    httplib::Server& svr = *server_;

    struct Route {
        std::string method;
        std::string pattern;
        Handler handler;
    };
    // Handlers copy this and ask controller_ on each request rather than keeping a pointer.
    auto controller = [this] { return controller_(); };

    // Builds a handler that locates the file under base_dir_ at request time and serves it as
    // image/png, or answers 404 with the given message. Both icon routes share icon_path.
    auto file_route = [this](std::filesystem::path (*locate)(const std::filesystem::path&),
                             std::string missing) {
        return [this, locate, missing](const httplib::Request&, httplib::Response& res) {
            if (auto bytes = read_file(locate(base_dir_)))
                res.set_content(std::move(*bytes), "image/png");
            else
                send_error(res, 404, missing);
        };
    };

    std::vector<Route> routes = {
        {"GET", "/",
         [](const httplib::Request&, httplib::Response& res) {
             const std::string_view page = remote_page();
             res.set_content(page.data(), page.size(), "text/html; charset=utf-8");
         }},
        {"GET", R"(/assets/logo\.png)", file_route(&logo_path, "logo not found")},
        {"GET", R"(/assets/icon_cr\.png)", file_route(&icon_path, "icon not found")},
        {"GET", R"(/assets/icon_dock\.png)", file_route(&icon_path, "icon not found")},
        {"GET", R"(/assets/fonts/(.*))",
         [this](const httplib::Request& req, httplib::Response& res) {
             // The name is checked before it touches the file system: no separators, no "..".
             const std::string name = req.matches[1];
             std::optional<std::string> bytes;
             if (is_font_name(name))
                 bytes = read_file(base_dir_ / "assets" / "fonts" / name);
             if (!bytes)
                 return send_error(res, 404, "font not found");
             // is_font_name already allows only .css and .woff2, so anything not ending in .css is
             // served as woff2.
             const bool css = name.size() > 4 && name.compare(name.size() - 4, 4, ".css") == 0;
             res.set_content(std::move(*bytes), css ? "text/css; charset=utf-8" : "font/woff2");
         }},
        {"GET", "/api/state",
         [controller](const httplib::Request&, httplib::Response& res) {
             // The state text is sent as the controller produces it; until a controller is
             // available the answer is 503.
             if (AbletonLANController* app = controller()) {
                 res.set_header("Cache-Control", "no-store");
                 res.set_content(app->get_state_text(), JSON_TYPE);
             } else
                 send_error(res, 503, "app not ready");
         }},
        {"GET", "/api/devices",
         [controller](const httplib::Request&, httplib::Response& res) {
             // Without a controller the answer is still 200, with an empty clients list.
             if (AbletonLANController* app = controller())
                 send_json(res, app->get_devices());
             else
                 send_json(res, json{{"clients", json::array()}});
         }},
        {"POST", "/api/select/([^/]*)",
         [controller](const httplib::Request& req, httplib::Response& res) {
             // The capture may be empty, which parse_index refuses with 400. POST /api/select/-2,
             // for example, queues select with -2.
             const auto index = parse_index(req.matches[1].str());
             if (!index)
                 return send_error(res, 400, "index must be an integer");
             // With no controller the action is dropped, yet the answer is still ok, as it is for
             // play and stop below.
             if (AbletonLANController* app = controller())
                 app->enqueue_action({"select", *index});
             send_json(res, json{{"ok", true}});
         }},
        {"POST", "/api/play",
         [controller](const httplib::Request&, httplib::Response& res) {
             if (AbletonLANController* app = controller())
                 app->enqueue_action({"play", std::nullopt});
             send_json(res, json{{"ok", true}});
         }},
        {"POST", "/api/stop",
         [controller](const httplib::Request&, httplib::Response& res) {
             if (AbletonLANController* app = controller())
                 app->enqueue_action({"stop", std::nullopt});
             send_json(res, json{{"ok", true}});
         }},
        {"GET", "/api/heartbeat",
         [controller](const httplib::Request& req, httplib::Response& res) {
             if (!req.has_param("client_id"))
                 return send_error(res, 400, "client_id is required");
             // -1 is what gets registered when ping_ms is absent. "&ping_ms=abc" is refused with
             // 400, while "&ping_ms=1e400" passes as NaN.
             double ping_ms = -1;
             if (req.has_param("ping_ms")) {
                 const auto value = parse_number(req.get_param_value("ping_ms"));
                 if (!value)
                     return send_error(res, 400, "ping_ms must be a number");
                 ping_ms = *value;
             }
             const std::string name = req.has_param("name") ? req.get_param_value("name") : "device";
             if (AbletonLANController* app = controller())
                 app->register_client(req.get_param_value("client_id"), name, ping_ms);
             send_json(res, json{{"ok", true}});
         }},
    };

    // Every handler answers; a failure inside one becomes a 500 for that request only.
    auto guarded = [](Handler handler) {
        // The handler is moved into the wrapper. Both catch branches log the method and path and
        // answer 500 instead of letting the exception escape.
        return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
            try {
                handler(req, res);
            } catch (const std::exception& e) {
                std::cerr << "Web remote error: " << req.method << " " << req.path << ": " << e.what()
                          << std::endl;
                send_error(res, 500, "internal error");
            } catch (...) {
                std::cerr << "Web remote error: " << req.method << " " << req.path << std::endl;
                send_error(res, 500, "internal error");
            }
        };
    };

    // The error handler keeps its own copy of this list through the shared_ptr. Each route's
    // pattern is compiled here as well, so a 404 can be checked against every method.
    auto known = std::make_shared<std::vector<std::pair<std::regex, std::string>>>();
    for (auto& route : routes) {
        known->emplace_back(std::regex(route.pattern), route.method);
        if (route.method == "GET")
            svr.Get(route.pattern, guarded(std::move(route.handler)));
        else
            svr.Post(route.pattern, guarded(std::move(route.handler)));
    }

    // Answers the library produces itself (no route, malformed or oversized request) get a JSON body; a
    // path that exists under another method is "405 Method Not Allowed".
    svr.set_error_handler(
        httplib::Server::HandlerWithResponse([known](const httplib::Request& req, httplib::Response& res) {
            // A body already set by a handler or by the pre-routing check is kept as it is.
            if (!res.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            // A library 404 whose path matches a route of another method becomes 405. POST / gets
            // Allow "GET, HEAD", and GET /api/play gets Allow "POST"; the find check keeps a
            // method from being listed twice.
            if (res.status == 404) {
                std::string allow;
                for (const auto& [pattern, method] : *known) {
                    if (!std::regex_match(req.path, pattern))
                        continue;
                    const std::string methods = method == "GET" ? "GET, HEAD" : method;
                    if (allow.find(methods) == std::string::npos)
                        allow += (allow.empty() ? "" : ", ") + methods;
                }
                if (!allow.empty()) {
                    res.status = 405;
                    res.set_header("Allow", allow);
                }
            }
            // Reads res.status after the possible change to 405, so the text matches the final
            // status.
            send_json(res, json{{"error", status_error_text(res.status)}}, res.status);
            return httplib::Server::HandlerResponse::Handled;
        }));
    // Before the library reads a body. HTTP/1.1 gives a request without Content-Length or Transfer-Encoding
    // an empty body, but this library answers such a POST (curl -X POST, some HTTP client libraries) with
    // 400: say "empty" explicitly (the request object is the server's own, not a constant). A body announced
    // larger than the limit is refused at once instead of being read and thrown away.
    const std::size_t payload_max = limits_.payload_max_bytes;
    svr.set_pre_routing_handler([payload_max](const httplib::Request& req, httplib::Response& res) {
        if (req.has_header("Content-Length")) {
            const std::string value = req.get_header_value("Content-Length");
            unsigned long long length = 0;
            // A value too large for unsigned long long is refused like any oversized body, and a
            // value from_chars cannot parse is left to the library. With a limit of 1024,
            // "Content-Length: 2048" gets 413 before any body is read.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (ec == std::errc::result_out_of_range || (ec == std::errc() && length > payload_max)) {
                send_error(res, 413, status_error_text(413));
                return httplib::Server::HandlerResponse::Handled;
            }
        } else if (req.method == "POST" && !req.has_header("Transfer-Encoding")) {
            const_cast<httplib::Request&>(req).headers.emplace("Content-Length", "0");
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Only the method and path are logged; the exception itself is not inspected.
    svr.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
        std::cerr << "Web remote error: " << req.method << " " << req.path << std::endl;
        send_error(res, 500, "internal error");
    });
}
