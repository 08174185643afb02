#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct OscNil {
    bool operator==(const OscNil&) const = default;
};
using OscBlob = std::vector<std::uint8_t>;

// One decoded OSC argument. Outgoing messages use int32, float and string only; incoming ones may carry
// whatever a peer sends, so the other OSC 1.0/1.1 types are kept rather than dropped.
using OscArg = std::variant<std::int32_t, float, std::string, double, std::int64_t, bool, OscNil, OscBlob>;
using OscArgs = std::vector<OscArg>;

struct OscMessage {
    std::string address;
    OscArgs args;
};

// Wire format of one OSC 1.0 message; empty on failure.
std::vector<std::uint8_t> encode_osc(const std::string& address, const OscArgs& args);

// Decodes one datagram; none for anything that is not a well-formed OSC message (bundles included).
std::optional<OscMessage> decode_osc(const void* data, std::size_t size);

// Conversions applied to replies, lenient the way the script's peers expect: an integer also reads from
// a whole number in text ("0"), a real also from numeric text; non-finite reals never convert.
std::optional<long long> osc_to_int(const OscArg& arg);
std::optional<double> osc_to_real(const OscArg& arg);
std::string osc_to_text(const OscArg& arg);
bool osc_truth(const OscArg& arg);

// "(a, b, c)" for console and status lines.
std::string format_osc_args(const OscArgs& args);
