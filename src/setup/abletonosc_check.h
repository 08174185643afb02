#pragma once

// The connection probe: does the AbletonOSC script inside Live answer right now?

#include "controller/osc_message.h"
#include "controller/show_lan.h"

#include <nlohmann/json.hpp>

#include <stop_token>
#include <string>

using ProbeResult = nlohmann::ordered_json;

inline constexpr const char* PROJECT_NAME_ADDRESS = "/live/song/get/project_name";
// How long each request waits for a reply before the next one goes out.
inline constexpr double PROBE_WAIT_SECONDS = 0.35;

struct ProbeOptions {
    std::string ableton_host = ABLETON_HOST;
    int ableton_port = ABLETON_PORT;
    std::string listen_host = LISTEN_HOST;
    int listen_port = LISTEN_PORT;
};

// Takes the listen port, asks Live for the project name until a reply comes or the time-out passes, gives
// the port back and reports "abletonosc_responded", "timeout_no_response", "listen_port_busy" or
// "osc_error". Blocks for up to the time-out plus one wait; run it off the GUI thread. A stop request ends
// the wait early (as a time-out) so that an owner going away need not wait for the full time-out.
ProbeResult check_abletonosc(double timeout = 5.0, const ProbeOptions& options = {},
                             std::stop_token stop = {});

// A decoded OSC argument as JSON: numbers, text, booleans, null; blobs as arrays of byte values.
nlohmann::ordered_json osc_arg_to_json(const OscArg& arg);

// The result on one readable line: {"ok": false, "reason": "timeout_no_response"}.
std::string format_probe_result(const ProbeResult& result);
