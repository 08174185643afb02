/*
 * Converts between OSC packets and the OscArg variant through liblo, and reads single arguments
 * leniently as integers, reals, text or truth values. encode_osc adds each argument to a liblo
 * message and serialises it, returning an empty vector on any failure; decode_osc checks the raw
 * buffer, deserialises a copy and maps every liblo type tag onto one variant alternative so
 * argument positions are kept. The osc_to_* readers accept numbers, booleans and numeric strings
 * and report failure as nullopt instead of throwing. format_osc_args renders arguments for log
 * lines.
 */
#include "osc_message.h"

#include <lo/lo.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The deleter frees the liblo message on every early return of encode_osc and decode_osc.
struct LoMessageDeleter {
    void operator()(lo_message m) const { lo_message_free(m); }
};
using LoMessagePtr = std::unique_ptr<std::remove_pointer_t<lo_message>, LoMessageDeleter>;

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

// from_chars rejects a leading '+', so it is stripped first; a '-' is accepted. The whole trimmed
// text must be consumed: " 12 " gives 12, "12a", "+" and values past the long long range give
// nullopt.
std::optional<long long> parse_int(std::string_view text) {
    const std::string t = trim(text);
    std::string_view digits = t;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Trailing characters are rejected, so "1.5x" gives nullopt while "1e3" gives 1000; text that
// parses to infinity or NaN is also rejected.
std::optional<double> parse_real(std::string_view text) {
    const std::string t = trim(text);
    if (t.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<long long> real_to_int(double value) {
    // 9.2e18 lies just under the long long maximum, so the cast cannot overflow; trunc rounds
    // toward zero, so -2.7 gives -2.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
        return std::nullopt;
    return static_cast<long long>(std::trunc(value));
}

std::string format_real(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // Integral values such as 3.0 come back from to_chars as "3", so ".0" is appended to show
    // "3.0"; "1e+20" already contains 'e' and is left alone.
    if (text.find_first_of(".en") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

std::vector<std::uint8_t> encode_osc(const std::string& address, const OscArgs& args) {
    LoMessagePtr message(lo_message_new());
    if (!message)
        return {};
    for (const auto& arg : args) {
        int rc = 0;
        if (const auto* i = std::get_if<std::int32_t>(&arg))
            rc = lo_message_add_int32(message.get(), *i);
        else if (const auto* f = std::get_if<float>(&arg))
            rc = lo_message_add_float(message.get(), *f);
        else if (const auto* s = std::get_if<std::string>(&arg))
            rc = lo_message_add_string(message.get(), s->c_str());
        else if (const auto* d = std::get_if<double>(&arg))
            rc = lo_message_add_double(message.get(), *d);
        else if (const auto* h = std::get_if<std::int64_t>(&arg))
            rc = lo_message_add_int64(message.get(), *h);
        else if (const auto* b = std::get_if<bool>(&arg))
            rc = *b ? lo_message_add_true(message.get()) : lo_message_add_false(message.get());
        else if (std::holds_alternative<OscNil>(arg))
            rc = lo_message_add_nil(message.get());
        else if (const auto* blob = std::get_if<OscBlob>(&arg)) {
            lo_blob lb = lo_blob_new(static_cast<int32_t>(blob->size()), blob->data());
            rc = lb ? lo_message_add_blob(message.get(), lb) : -1;
            if (lb)
                lo_blob_free(lb);
        }
        // One unsupported or failed argument abandons the whole message, so callers treat an empty
        // result as failure.
        if (rc != 0)
            return {};
    }
    // The length is computed first to size the buffer; serialise writes the final size back, and
    // the vector is trimmed to it.
    std::size_t size = lo_message_length(message.get(), address.c_str());
    std::vector<std::uint8_t> bytes(size);
    if (size == 0 || !lo_message_serialise(message.get(), address.c_str(), bytes.data(), &size))
        return {};
    bytes.resize(size);
    return bytes;
}

std::optional<OscMessage> decode_osc(const void* data, std::size_t size) {
    // liblo reads the address straight out of the buffer; check it is a terminated OSC address first.
    const auto* bytes = static_cast<const char*>(data);
    // OSC messages are padded to multiples of 4 bytes and start with '/'; bundles, which start
    // with '#', are rejected here.
    if (size < 4 || size % 4 != 0 || bytes[0] != '/')
        return std::nullopt;
    // Finding a NUL inside the buffer guarantees the address below cannot be read past its end.
    const void* nul = std::memchr(bytes, '\0', size);
    if (!nul)
        return std::nullopt;

    int result = 0;
    std::vector<char> copy(bytes, bytes + size); // liblo may byte-swap in place
    LoMessagePtr message(lo_message_deserialise(copy.data(), copy.size(), &result));
    if (!message || result != 0)
        return std::nullopt;

    OscMessage out;
    // The address is taken from the original bytes up to the first NUL, not from liblo.
    out.address.assign(bytes, static_cast<const char*>(nul));
    const char* types = lo_message_get_types(message.get());
    lo_arg** argv = lo_message_get_argv(message.get());
    const int argc = lo_message_get_argc(message.get());
    for (int i = 0; i < argc; ++i) {
        lo_arg* a = argv[i];
        switch (types[i]) {
        case LO_INT32:
            out.args.emplace_back(static_cast<std::int32_t>(a->i));
            break;
        case LO_FLOAT:
            out.args.emplace_back(a->f);
            break;
        case LO_STRING:
        case LO_SYMBOL:
            // For strings and symbols the text starts at the argument itself; both become
            // std::string, so the distinction is lost.
            out.args.emplace_back(std::string(&a->s));
            break;
        case LO_DOUBLE:
            out.args.emplace_back(a->d);
            break;
        case LO_INT64:
            out.args.emplace_back(static_cast<std::int64_t>(a->h));
            break;
        case LO_TRUE:
            out.args.emplace_back(true);
            break;
        case LO_FALSE:
            out.args.emplace_back(false);
            break;
        case LO_NIL:
        // Nil and infinitum both become OscNil, so neither carries a value after decoding.
        case LO_INFINITUM:
            out.args.emplace_back(OscNil{});
            break;
        case LO_BLOB: {
            // The blob bytes are copied into the OscBlob, so they outlive the liblo message freed
            // on return.
            const auto length = lo_blob_datasize(reinterpret_cast<lo_blob>(a));
            const auto* start =
                static_cast<const std::uint8_t*>(lo_blob_dataptr(reinterpret_cast<lo_blob>(a)));
            out.args.emplace_back(OscBlob(start, start + length));
            break;
        }
        case LO_CHAR:
            // A char argument becomes a one-character string.
            out.args.emplace_back(std::string(1, static_cast<char>(a->c)));
            break;
        default:
            // Time tags and MIDI messages mean nothing here; keep the count of arguments honest.
            out.args.emplace_back(OscNil{});
            break;
        }
    }
    return out;
}

std::optional<long long> osc_to_int(const OscArg& arg) {
    // Booleans give 1 or 0, reals are truncated (2.9 gives 2) and fail when not finite or too
    // large, strings are parsed as whole integers, and nil and blobs give nullopt.
    return std::visit(
        [](const auto& v) -> std::optional<long long> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>)
                return static_cast<long long>(v);
            else if constexpr (std::is_same_v<T, bool>)
                return v ? 1 : 0;
            else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
                return real_to_int(static_cast<double>(v));
            else if constexpr (std::is_same_v<T, std::string>)
                return parse_int(v);
            else
                return std::nullopt;
        },
        arg);
}

std::optional<double> osc_to_real(const OscArg& arg) {
    return std::visit(
        [](const auto& v) -> std::optional<double> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>)
                return static_cast<double>(v);
            else if constexpr (std::is_same_v<T, bool>)
                return v ? 1.0 : 0.0;
            else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                // A float or double NaN or infinity gives nullopt rather than a value that would
                // spread through time arithmetic.
                if (!std::isfinite(v))
                    return std::nullopt;
                return static_cast<double>(v);
            } else if constexpr (std::is_same_v<T, std::string>)
                return parse_real(v);
            else
                return std::nullopt;
        },
        arg);
}

std::string osc_to_text(const OscArg& arg) {
    // Reals go through format_real, so 4.0 shows as "4.0"; a blob shows only its size, never its
    // bytes.
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                return v;
            else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, bool>)
                return v ? "True" : "False";
            else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
                return format_real(static_cast<double>(v));
            else if constexpr (std::is_same_v<T, OscNil>)
                return "None";
            else
                return "<blob " + std::to_string(v.size()) + " bytes>";
        },
        arg);
}

bool osc_truth(const OscArg& arg) {
    // The integer reading is tried first: " 0 " and 0.4 are false because both read as 0, while
    // "abc" reaches the branch below and is true for being non-empty.
    if (const auto as_int = osc_to_int(arg))
        return *as_int != 0;
    return std::visit(
        [](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, OscBlob>)
                return !v.empty();
            else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
                return v != 0; // NaN is true, as a number that is not zero
            else if constexpr (std::is_same_v<T, OscNil>)
                return false;
            else
                return true;
        },
        arg);
}

std::string format_osc_args(const OscArgs& args) {
    std::string text = "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i)
            text += ", ";
        // Strings are quoted and everything else uses osc_to_text, so ("Intro", 16.0) prints as
        // ('Intro', 16.0) and no arguments as ().
        if (const auto* s = std::get_if<std::string>(&args[i]))
            text += "'" + *s + "'";
        else
            text += osc_to_text(args[i]);
    }
    return text + ")";
}
