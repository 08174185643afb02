// The device registry: pings, ageing, order and the desktop box, with the controller's clock set by hand.
#include "remote/device_registry.h"
#include "remote_fixture.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using json = nlohmann::ordered_json;

// Negative values, NaN, infinity and 1e300 (far outside long long) give none. Fractions are
// truncated, so 12.9 gives 12, and 9.2e18 still fits.
TEST(PingFromValue, NegativeOrUnconvertibleValuesAreNone) {
    const struct {
        double value;
        std::optional<long long> expected;
    } cases[] = {
        {-1.0, std::nullopt},
        {-0.5, std::nullopt},
        {0.0, 0},
        {12.9, 12},
        {23.0, 23},
        {std::nan(""), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {1e300, std::nullopt},
        {9.2e18, 9200000000000000000LL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ping_from_value(c.value), c.expected) << c.value;
}

// Each line is "> ", then the name cut to 14 characters and padded to 14, a space, and the ping
// right-aligned in six columns ending in "ms". For example, "iPhone" plus 8 spaces, then one
// space, then "  23ms". A missing ping shows a dash, a wider ping is not cut, and at most four
// lines are joined with newlines.
TEST(DevicesLabelText, FirstFourClientsNamesCutAndPingsAligned) {
    auto client = [](const std::string& name, std::optional<long long> ping) {
        return json{{"name", name}, {"ping_ms", ping ? json(*ping) : json()}, {"status", "online"}};
    };
    const struct {
        const char* what;
        json clients;
        std::string expected;
    } cases[] = {
        {"no clients", json::array(), "> \u2014"},
        {"one with ping", json::array({client("iPhone", 23)}), "> iPhone           23ms"},
        {"no ping yet", json::array({client("iPad", std::nullopt)}), "> iPad                \u2014"},
        {"long name cut to 14", json::array({client("Desktop of the stage manager", 1234)}),
         "> Desktop of the 1234ms"},
        {"characters, not bytes", json::array({client("Teléfono de Ana María", 5)}),
         "> Teléfono de An    5ms"},
        {"wide ping not cut", json::array({client("Android", 1234567)}), "> Android        1234567ms"},
        {"five clients, four shown",
         json::array({client("a", 1), client("b", 2), client("c", 3), client("d", 4), client("e", 5)}),
         "> a                 1ms\n> b                 2ms\n> c                 3ms\n> d                 "
         "4ms"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(devices_label_text(json{{"clients", c.clients}}), c.expected) << c.what;
}

class RegistryTest : public RemoteFixture {
protected:
    // start_controller comes from RemoteFixture. Ages in these tests are driven through the
    // fixture's hand-set `now`.
    void SetUp() override { start_controller(-1); }

    json devices() { return controller->get_devices()["clients"]; }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& c : devices())
            out.push_back(c["name"]);
        return out;
    }
};

// The listing keeps registration order. -1 and NaN give a null ping, and 12.9 is stored as 12.
TEST_F(RegistryTest, PingIsStoredTruncatedOrAsNone) {
    controller->register_client("first", "iPhone", -1);
    controller->register_client("second", "iPad", 12.9);
    controller->register_client("third", "Android", std::nan(""));
    EXPECT_EQ(controller->get_devices().dump(),
              R"({"clients":[{"name":"iPhone","ping_ms":null,"status":"online"},)"
              R"({"name":"iPad","ping_ms":12,"status":"online"},)"
              R"({"name":"Android","ping_ms":null,"status":"online"}]})");
}

// Up to 3 s since the last heartbeat counts as online, up to 15 s as unstable, and beyond 15 s the
// client is forgotten, as 15.01 shows.
TEST_F(RegistryTest, StatusFollowsTheAgeOfTheLastHeartbeat) {
    const struct {
        double age;
        const char* status; // nullptr: forgotten
    } cases[] = {
        {0.0, "online"},    {3.0, "online"},  {3.5, "unstable"},
        {15.0, "unstable"}, {15.01, nullptr}, {60.0, nullptr},
    };
    for (const auto& c : cases) {
        const double registered = now;
        controller->register_client("phone", "iPhone", 10);
        now = registered + c.age;
        const json listed = devices();
        if (c.status) {
            ASSERT_EQ(listed.size(), 1u) << c.age;
            EXPECT_EQ(listed[0]["status"], c.status) << c.age;
        } else {
            EXPECT_TRUE(listed.empty()) << c.age;
        }
        // Nothing is removed without someone looking, and looking removes for good.
        EXPECT_EQ(controller->clients.size(), c.status ? 1u : 0u) << c.age;
        // Clearing makes each case start from a single fresh registration.
        controller->clients.clear();
    }
}

// At +10 s, re-registering "a" replaces its name in place. After another 5.5 s, b is 15.5 s old
// and the listing drops it. Registering b again then appends it after a.
TEST_F(RegistryTest, KnownIdKeepsItsPlaceExpiredIdComesBackAtTheEnd) {
    controller->register_client("a", "A", 1);
    controller->register_client("b", "B", 2);
    now += 10;
    controller->register_client("a", "A again", 3); // replaces, keeps first place
    EXPECT_EQ(names(), (std::vector<std::string>{"A again", "B"}));

    now += 5.5; // b is 15.5 s old, a 5.5 s
    EXPECT_EQ(names(), (std::vector<std::string>{"A again"}));
    controller->register_client("b", "B", 4);
    EXPECT_EQ(names(), (std::vector<std::string>{"A again", "B"}));
}

TEST_F(RegistryTest, DesktopBoxShowsFirstFourAndTheListingAllFive) {
    for (const char* name : {"one", "two", "three", "four", "five"})
        controller->register_client(std::string("id-") + name, name, 7);
    EXPECT_EQ(devices().size(), 5u);
    const std::string expected =
        "> one               7ms\n> two               7ms\n> three             7ms\n> four              7ms";
    EXPECT_EQ(devices_label_text(controller->get_devices()), expected);
    controller->refresh_devices_label();
    if (controller->top_devices_label) {
        EXPECT_EQ(controller->top_devices_label->text().toStdString(), expected);
    }

    // Sixteen seconds exceeds the 15-second limit for all five clients at once.
    now += 16;
    controller->refresh_devices_label(); // the desktop refresh is what expires silent clients
    EXPECT_TRUE(controller->clients.empty());
    if (controller->top_devices_label) {
        EXPECT_EQ(controller->top_devices_label->text().toStdString(), "> \u2014");
    }
}

// The lone byte 0xE9 is not valid UTF-8. It becomes U+FFFD (EF BF BD), so nlohmann's dump, which
// throws on invalid UTF-8, succeeds.
TEST_F(RegistryTest, NamesThatAreNotUtf8AreRepairedNotFatal) {
    controller->register_client("x", "caf\xe9", 1);
    EXPECT_EQ(devices()[0]["name"], "caf\xEF\xBF\xBD");
    EXPECT_NO_THROW((void)controller->get_devices().dump());
}

} // namespace
