#include "abletonosc_check.h"

#include "controller/osc_transport.h"
#include "controller/thread_safe_queue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;
using Reply = nlohmann::ordered_json;

// How often a wait looks at the stop request: bounds how long an owner waits for a probe it abandons.
constexpr auto STOP_CHECK = std::chrono::milliseconds(50);

std::optional<Reply> wait_for_reply(ThreadSafeQueue<Reply>& replies, Clock::duration wait,
                                    const std::stop_token& stop) {
    const auto until = Clock::now() + wait;
    while (true) {
        const auto now = Clock::now();
        if (now >= until)
            return std::nullopt;
        const auto slice = std::min<Clock::duration>(until - now, STOP_CHECK);
        if (auto reply = replies.pop_for(slice))
            return reply;
        if (stop.stop_requested())
            return std::nullopt;
    }
}

ProbeResult outcome(bool ok, const char* reason) {
    ProbeResult result;
    result["ok"] = ok;
    result["reason"] = reason;
    return result;
}

ProbeResult failure(const char* reason, const std::string& error) {
    ProbeResult result = outcome(false, reason);
    result["error"] = error;
    return result;
}

Clock::duration timeout_duration(double seconds) {
    // Anything not positive (NaN included) asks for no request at all; a year is "forever" enough.
    if (!(seconds > 0.0))
        return Clock::duration::zero();
    seconds = std::min(seconds, 365.0 * 24 * 3600);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

nlohmann::ordered_json osc_arg_to_json(const OscArg& arg) {
    return std::visit(
        [](const auto& value) -> nlohmann::ordered_json {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, OscNil>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, OscBlob>) {
                return nlohmann::ordered_json(value);
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                if (!std::isfinite(value))
                    return nullptr;
                return static_cast<double>(value);
            } else {
                return value;
            }
        },
        arg);
}

ProbeResult check_abletonosc(double timeout, const ProbeOptions& options, std::stop_token stop) {
    auto replies = std::make_shared<ThreadSafeQueue<Reply>>();
    // Runs on the reply server's thread; every other address is dropped without a trace.
    auto on_project_name = [replies](const OscMessage& message) {
        if (message.address != PROJECT_NAME_ADDRESS)
            return;
        Reply item;
        item["address"] = message.address;
        item["args"] = nlohmann::ordered_json::array();
        for (const auto& arg : message.args)
            item["args"].push_back(osc_arg_to_json(arg));
        replies->push(std::move(item));
    };

    OscReplyServer server(options.listen_host, options.listen_port, on_project_name);
    if (!server.listening())
        return failure("listen_port_busy", server.error());

    ProbeResult result;
    try {
        OscSender sender(options.ableton_host, options.ableton_port);
        const auto deadline = Clock::now() + timeout_duration(timeout);
        while (Clock::now() < deadline && !stop.stop_requested()) {
            if (const std::string error = sender.send(PROJECT_NAME_ADDRESS, {}); !error.empty()) {
                result = failure("osc_error", error);
                break;
            }
            const auto wait = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(PROBE_WAIT_SECONDS));
            if (auto reply = wait_for_reply(*replies, wait, stop)) {
                result = outcome(true, "abletonosc_responded");
                result["message"] = std::move(*reply);
                break;
            }
        }
        if (result.is_null())
            result = outcome(false, "timeout_no_response");
    } catch (const std::exception& error) {
        result = failure("osc_error", error.what());
    } catch (...) {
        result = failure("osc_error", "unknown failure");
    }

    // The controller's reply server binds this port next: give it back before returning.
    try {
        server.shutdown();
    } catch (...) {
    }
    return result;
}

std::string format_probe_result(const ProbeResult& result) {
    // Indent 0 puts every member on its own line and nothing else: raw line breaks only occur between
    // members (text values have theirs escaped), so joining the lines gives one readable line.
    const std::string wide = result.dump(0, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string line;
    line.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] == '\n')
            continue;
        line += wide[i];
        if (wide[i] == ',' && i + 1 < wide.size() && wide[i + 1] == '\n')
            line += ' ';
    }
    return line;
}
