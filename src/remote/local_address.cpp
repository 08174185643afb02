/*
 * Finds the IPv4 address this computer uses on its network, trying two methods in turn.
 * route_local_address asks the kernel which source address it would use toward a target, and
 * host_name_address resolves the machine's own host name. get_local_ip takes the first of these
 * that gives an answer and otherwise returns the placeholder constant.
 */
#include "local_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

std::optional<std::string> route_local_address(const std::string& target, int port) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton returns 1 only for dotted IPv4 text, so a host name or IPv6 text gives nullopt
    // without any lookup.
    if (inet_pton(AF_INET, target.c_str(), &remote.sin_addr) != 1)
        return std::nullopt;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> result;
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    // A socket that is still bound to INADDR_ANY after connect means no source address was chosen,
    // and that counts as no answer; the descriptor is closed on every path.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.sin_addr.s_addr != INADDR_ANY) {
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)))
            result = text;
    }
    ::close(fd);
    return result;
}

std::optional<std::string> host_name_address() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is kept out of gethostname's reach, so the zeroed buffer stays terminated even
    // if the name is cut short.
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0')
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    std::optional<std::string> result;
    // The loop skips entries that are not IPv4 and stops at the first one that converts.
    for (const addrinfo* a = found; a && !result; a = a->ai_next) {
        if (a->ai_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text,
                      sizeof(text)))
            result = text;
    }
    ::freeaddrinfo(found);
    return result;
}

std::string get_local_ip() {
    if (auto address = route_local_address(ROUTE_PROBE_HOST, ROUTE_PROBE_PORT))
        return *address;
    if (auto address = host_name_address())
        return *address;
    return LOCAL_IP_PLACEHOLDER;
}
