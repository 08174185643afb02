/*
 * Keeps the registry of remote browsers as an ordered vector of id and record pairs, and renders
 * it. register_client inserts or replaces a record. device_listing first expires stale records,
 * then builds JSON with a status based on age. devices_label_text reads that JSON back, tolerating
 * missing or wrongly typed fields, and formats up to DEVICES_LABEL_ROWS fixed-width lines. Padding
 * is measured in UTF-8 characters, not bytes.
 */
#include "device_registry.h"
#include "text_utf8.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Examples: 12.9 gives 12, −1 gives none, and +infinity stays infinite after trunc, fails the
// range check and gives none.
std::optional<long long> ping_from_value(double ping_ms) {
    if (std::isnan(ping_ms) || ping_ms < 0)
        return std::nullopt;
    const double whole = std::trunc(ping_ms);
    // 2^63 is the first double past the range; anything at or above it cannot be stored.
    if (whole >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<long long>(whole);
}

void register_client(ClientMap& clients, const std::string& client_id, ClientRecord record) {
    // The linear search keeps insertion order; a repeated id has its record replaced in place.
    const auto it =
        std::find_if(clients.begin(), clients.end(), [&](const auto& e) { return e.first == client_id; });
    if (it != clients.end())
        it->second = std::move(record);
    else
        clients.emplace_back(client_id, std::move(record));
}

void expire_clients(ClientMap& clients, double now) {
    // Example: with last_seen at 100, now = 115 gives an age of exactly 15, so the record stays,
    // while 115.5 removes it.
    std::erase_if(clients, [now](const auto& e) { return now - e.second.last_seen > CLIENT_EXPIRE_SECONDS; });
}

nlohmann::ordered_json device_listing(ClientMap& clients, double now) {
    expire_clients(clients, now);
    auto entries = nlohmann::ordered_json::array();
    for (const auto& [id, record] : clients) {
        nlohmann::ordered_json entry;
        entry["name"] = record.name;
        // A client without a ping gets JSON null here, which the label later shows as a dash.
        entry["ping_ms"] =
            record.ping_ms ? nlohmann::ordered_json(*record.ping_ms) : nlohmann::ordered_json();
        // An age of up to 3 seconds is online; older records, up to the 15-second expiry, are
        // unstable.
        entry["status"] = now - record.last_seen <= CLIENT_ONLINE_SECONDS ? "online" : "unstable";
        entries.push_back(std::move(entry));
    }
    nlohmann::ordered_json listing;
    listing["clients"] = std::move(entries);
    return listing;
}

namespace {

// Text already at or over the width comes back unchanged, so the caller trims it first with
// utf8_prefix.
std::string pad_right(std::string text, std::size_t width) {
    const std::size_t length = utf8_length(text);
    if (length < width)
        text.append(width - length, ' ');
    return text;
}

std::string pad_left(const std::string& text, std::size_t width) {
    const std::size_t length = utf8_length(text);
    return length < width ? std::string(width - length, ' ') + text : text;
}

} // namespace

std::string devices_label_text(const nlohmann::ordered_json& listing) {
    const auto clients = listing.find("clients");
    if (clients == listing.end() || !clients->is_array() || clients->empty())
        return "> \u2014";
    std::string text;
    std::size_t shown = 0;
    for (const auto& client : *clients) {
        if (shown == DEVICES_LABEL_ROWS)
            break;
        const auto name_it = client.find("name");
        const std::string name =
            name_it != client.end() && name_it->is_string() ? valid_utf8(name_it->get<std::string>()) : "";
        const auto ping_it = client.find("ping_ms");
        // Any ping that is not an integer, null included, shows as a dash.
        const std::string ping = ping_it != client.end() && ping_it->is_number_integer()
                                     ? std::to_string(ping_it->get<long long>()) + "ms"
                                     : "\u2014";
        if (shown > 0)
            text += '\n';
        // Example: name "Phone" with ping 42 becomes "> " plus "Phone" padded with 9 spaces to 14
        // characters, then a space, then "  42ms" padded on the left to 6.
        text += "> " + pad_right(utf8_prefix(name, DEVICES_LABEL_NAME_WIDTH), DEVICES_LABEL_NAME_WIDTH) +
                " " + pad_left(ping, DEVICES_LABEL_PING_WIDTH);
        ++shown;
    }
    return text;
}
