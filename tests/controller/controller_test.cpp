// The controller's OSC appliers and transport commands, with a real UDP socket standing in for Live.
#include "controller/controller.h"
#include "support/live_simulator_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// Collects what the controller sends to "Live".
class FakeLive {
public:
    // Binding to port 0 lets the system pick a free loopback port. SetUp hands that port to the
    // controller as its Live address, so each test gets its own fake Live.
    FakeLive() { socket_.bind(QHostAddress::LocalHost, 0); }
    int port() const { return socket_.localPort(); }

    // First gives wait_until up to `wait` to see a pending datagram, then drains every datagram
    // already queued. Datagrams that decode_osc rejects are dropped without a trace, so the result
    // can be shorter than what arrived. With the default zero wait it collects only what is
    // already there.
    std::vector<OscMessage> take(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        wait_until([this] { return socket_.hasPendingDatagrams(); }, wait);
        std::vector<OscMessage> out;
        while (socket_.hasPendingDatagrams()) {
            const QByteArray data = socket_.receiveDatagram().data();
            if (auto m = decode_osc(data.constData(), static_cast<std::size_t>(data.size())))
                out.push_back(*m);
        }
        return out;
    }

    // Everything that arrives within the window, e.g. the follow-up queries of a command.
    std::vector<std::string> addresses_within(std::chrono::milliseconds window) {
        std::vector<std::string> out;
        QElapsedTimer timer;
        timer.start();
        // Pumping the Qt event loop in 5 ms slices lets the controller's queued work, such as
        // follow-up queries, run inside the window. The loop always lasts the whole window, even
        // once messages stop, so later stragglers are caught too.
        while (timer.elapsed() < window.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            for (const auto& m : take())
                out.push_back(m.address);
        }
        return out;
    }

    // Sends a reply to the controller's reply port, as the script would.
    void reply(int to_port, const std::string& address, const OscArgs& args) {
        // The reply goes out from the same socket that receives commands, so the controller sees
        // it arrive from the fake Live's port.
        const auto bytes = encode_osc(address, args);
        socket_.writeDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                              QHostAddress::LocalHost, static_cast<quint16>(to_port));
    }

private:
    QUdpSocket socket_;
};

class ControllerTest : public ::testing::Test {
protected:
    // listen_port 0 lets the controller choose its own reply port, which tests read back through
    // osc_listen_port. With start_timers false, no polling timer runs. Only the commands a test
    // issues, and their follow-ups, reach FakeLive.
    void SetUp() override {
        root = std::make_unique<QWidget>();
        ControllerConfig config;
        config.ableton_port = live.port();
        config.listen_port = 0;
        config.web_port = -1;
        config.start_timers = false;
        config.base_dir = MAVRIN_BIN_DIR;
        controller = std::make_unique<AbletonLANController>(root.get(), config);
    }
    // The controller was built on root, so it is destroyed before the widget it was given.
    void TearDown() override {
        controller.reset();
        root.reset();
    }

    // Flattens the list into alternating name/time arguments, the shape update_cues parses from a
    // cue_points reply. Times travel as floats.
    void set_cues(const CueList& cues) {
        OscArgs args;
        for (const auto& c : cues) {
            args.emplace_back(c.name);
            args.emplace_back(static_cast<float>(c.time));
        }
        controller->update_cues(args);
    }
    std::string status() const { return controller->status_bar->text().toStdString(); }
    // Copies the names while holding state_lock, the lock the controller's cue list is read under
    // elsewhere in these tests.
    std::vector<std::string> cue_names() {
        std::lock_guard lock(controller->state_lock);
        std::vector<std::string> names;
        for (const auto& c : controller->cues)
            names.push_back(c.name);
        return names;
    }

    FakeLive live;
    std::unique_ptr<QWidget> root;
    std::unique_ptr<AbletonLANController> controller;
};

using Names = std::vector<std::string>;

} // namespace

// A fresh controller has a 4/4 signature, no selection, no current row and a reply server on a
// real nonzero port, which the status bar names.
TEST_F(ControllerTest, StartsWithDefaultsAndReplyServerReady) {
    EXPECT_EQ(controller->project_name, "Project");
    EXPECT_TRUE(controller->cues.empty());
    EXPECT_EQ(controller->signature_num, 4);
    EXPECT_EQ(controller->signature_den, 4);
    EXPECT_FALSE(controller->selected_index);
    EXPECT_FALSE(controller->current_index);
    ASSERT_NE(controller->osc_listen_port(), 0);
    EXPECT_EQ(status(), "OSC ready on " + std::to_string(controller->osc_listen_port()));
}

// Times arrive as a float (32), an int (0) and a string ("16"). All three are accepted, and
// sorting gives Intro at 0, Verse at 16, Chorus at 32.
TEST_F(ControllerTest, CueListsAreSortedAndMalformedListsEmptyIt) {
    controller->update_cues({std::string("Chorus"), 32.0f, std::string("Intro"), std::int32_t{0},
                             std::string("Verse"), std::string("16")});
    EXPECT_EQ(cue_names(), (Names{"Intro", "Verse", "Chorus"}));
    EXPECT_EQ(controller->cues[1].time, 16.0);
    EXPECT_EQ(status(), "3 sections - Project");

    // Both an empty list and an odd-length list clear the two cues set just before, rather than
    // keeping the old list.
    const OscArgs malformed[] = {{}, {std::string("Odd"), 1.0f, std::string("Out")}};
    for (const auto& args : malformed) {
        set_cues({{"A", 0}, {"B", 4}});
        controller->update_cues(args);
        EXPECT_TRUE(controller->cues.empty());
        EXPECT_EQ(status(), "0 sections - Project");
    }

    // A time that is not a number counts as 0; a name that is not text becomes its text form.
    controller->update_cues(
        {std::int32_t{7}, std::string("soon"), std::string("B"), std::numeric_limits<float>::infinity()});
    // Both cues end up at time 0, the text "soon" and infinity alike, and they stay in reply
    // order, so "7" comes before "B".
    EXPECT_EQ(cue_names(), (Names{"7", "B"}));
    EXPECT_EQ(controller->cues[1].time, 0.0);
}

// The selection is remembered by locator name, so it moves with the locator when a new list
// reorders it.
TEST_F(ControllerTest, SelectionFollowsTheChosenLocatorByName) {
    set_cues({{"Intro", 0}, {"Verse", 16}, {"Chorus", 32}});
    controller->select_section(1);
    ASSERT_EQ(controller->selected_index, 1);

    set_cues({{"Intro", 0}, {"Chorus", 32}, {"Verse", 48}}); // moved after the chorus
    EXPECT_EQ(controller->selected_index, 2);

    set_cues({{"New", 8}, {"Intro", 0}, {"Chorus", 32}, {"Verse", 48}}); // another locator added before it
    EXPECT_EQ(controller->selected_index, 3);

    set_cues({{"Verse", 60}, {"Intro", 0}, {"Verse", 20}}); // duplicates: the first in time order wins
    // Sorted, the list is Intro at 0, Verse at 20, Verse at 60. The earlier Verse sits at index 1.
    EXPECT_EQ(controller->selected_index, 1);

    set_cues({{"Intro", 0}, {"Verse 2", 20}}); // renamed: the choice is dropped
    EXPECT_FALSE(controller->selected_index);
}

// A name that is only whitespace is ignored, other names are trimmed, and an empty reply leaves
// the name unchanged.
TEST_F(ControllerTest, RepliesOfOtherKindsApplyOrAreIgnored) {
    controller->update_project_name({std::string("   ")});
    EXPECT_EQ(controller->project_name, "Project");
    controller->update_project_name({std::string("  My Set ")});
    EXPECT_EQ(controller->project_name, "My Set");
    controller->update_project_name({});
    EXPECT_EQ(controller->project_name, "My Set");

    // The numerator arrives as an int and the denominator as the string "8". Unparsable text and
    // an empty reply leave the values at 7 and 8.
    controller->update_signature_num({std::int32_t{7}});
    controller->update_signature_den({std::string("8")});
    controller->update_signature_num({std::string("seven")});
    controller->update_signature_den({});
    EXPECT_EQ(controller->signature_num, 7);
    EXPECT_EQ(controller->signature_den, 8);

    set_cues({{"A", 0}, {"B", 16}});
    // Song time 20 is past B at 16, so B, index 1, becomes the current row.
    controller->update_current_time({20.0f});
    EXPECT_EQ(controller->current_time, 20.0);
    EXPECT_EQ(controller->current_index, 1);
    // Empty replies, text, NaN and infinity are all rejected, and the last good time of 20 stays.
    for (const OscArgs& bad :
         {OscArgs{}, OscArgs{std::string("x")}, OscArgs{std::numeric_limits<float>::quiet_NaN()},
          OscArgs{std::numeric_limits<float>::infinity()}}) {
        controller->update_current_time(bad);
        EXPECT_EQ(controller->current_time, 20.0);
    }

    // "0" and "" count as not playing, other text such as "playing" counts as playing, and the
    // float 1.0 counts as playing.
    struct {
        OscArg arg;
        bool playing;
    } play_states[] = {{std::int32_t{1}, true},
                       {std::string("0"), false},
                       {std::string("playing"), true},
                       {false, false},
                       {1.0f, true},
                       {std::string(""), false}};
    for (const auto& c : play_states) {
        controller->update_is_playing({c.arg});
        EXPECT_EQ(controller->is_playing, c.playing) << osc_to_text(c.arg);
    }
    controller->update_is_playing({});
    EXPECT_FALSE(controller->is_playing);
}

// Replies travel through the real UDP reply server but take effect only when apply_osc_queue runs.
// The wait loop therefore calls it again and again until the play state and the error status have
// both been applied.
TEST_F(ControllerTest, ReplyServerQueuesKnownAddressesAndLogsTheRest) {
    const int port = controller->osc_listen_port();
    testing::internal::CaptureStdout();
    live.reply(port, "/live/song/get/project_name", {std::string("Live Set")});
    live.reply(port, "/live/song/get/signature_numerator", {std::int32_t{3}});
    live.reply(port, "/live/song/get/cue_points", {std::string("Intro"), 0.0f, std::string("Drop"), 8.0f});
    live.reply(port, "/live/song/get/current_song_time", {9.0f});
    live.reply(port, "/live/song/get/is_playing", {std::int32_t{1}});
    live.reply(port, "/live/error", {std::string("no such locator")});
    live.reply(port, "/live/song/get/tempo", {120.0f});
    ASSERT_TRUE(wait_until([&] {
        controller->apply_osc_queue();
        return controller->is_playing && controller->status_bar->text().startsWith("AbletonOSC error");
    }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(controller->project_name, "Live Set");
    EXPECT_EQ(controller->signature_num, 3);
    EXPECT_EQ(cue_names(), (Names{"Intro", "Drop"}));
    // Song time 9 is past Drop at 8, which is index 1 in the sorted list.
    EXPECT_EQ(controller->current_index, 1);
    EXPECT_EQ(status(), "AbletonOSC error: ('no such locator')");
    EXPECT_NE(out.find("ABLETON ERROR: ('no such locator')"), std::string::npos) << out;
    // tempo is not a handled address, so it is only printed in raw form.
    EXPECT_NE(out.find("OSC RAW: /live/song/get/tempo (120.0)"), std::string::npos) << out;
}

TEST_F(ControllerTest, SelectCuesWhileStoppedAndJumpsWhilePlaying) {
    set_cues({{"Intro", 0}, {"Verse", 16}, {"Chorus", 32}});
    // Discards anything sent before the command under test.
    live.take();

    // While stopped, selecting cues Live with prepare_from at the cue's time. The controller also
    // sets current_time and current_index itself, before any reply, and then sends a single
    // song-time query.
    controller->select_section(2);
    auto sent = live.take(std::chrono::milliseconds(1000));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address, "/live/song/prepare_from");
    EXPECT_EQ(sent[0].args, (OscArgs{32.0f}));
    EXPECT_EQ(status(), "Ready: Chorus");
    EXPECT_EQ(controller->current_time, 32.0);
    EXPECT_EQ(controller->current_index, 2);
    EXPECT_EQ(live.addresses_within(std::chrono::milliseconds(300)),
              (Names{"/live/song/get/current_song_time"}));

    // Once Live reports playing, the same selection becomes a jump_to_time instead.
    controller->update_is_playing({std::int32_t{1}});
    controller->select_section(1);
    sent = live.take(std::chrono::milliseconds(1000));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address, "/live/song/jump_to_time");
    EXPECT_EQ(sent[0].args, (OscArgs{16.0f}));
    EXPECT_EQ(status(), "Jumping to Verse");
    EXPECT_EQ(controller->selected_index, 1);
    EXPECT_EQ(controller->current_index, 1);
    // Drains the jump's follow-up queries so that they do not spoil the silence check below.
    live.addresses_within(std::chrono::milliseconds(250));

    // -1, 3 (equal to the list size) and 99 are out of range. Each is ignored without sending
    // anything, and the selection stays at 1.
    for (int bad : {-1, 3, 99}) {
        controller->select_section(bad);
        EXPECT_EQ(controller->selected_index, 1);
    }
    EXPECT_TRUE(live.addresses_within(std::chrono::milliseconds(250)).empty());
}

TEST_F(ControllerTest, PlayStartsFromTheSelectionOrContinues) {
    // No selection, empty list: continue from where Live stands.
    controller->play();
    EXPECT_EQ(status(), "Play");
    EXPECT_EQ(live.addresses_within(std::chrono::milliseconds(300)),
              (Names{"/live/song/continue_playing", "/live/song/get/is_playing",
                     "/live/song/get/current_song_time"}));

    set_cues({{"Intro", 0}, {"Verse", 16}});
    controller->select_section(1);
    // Drains the prepare_from and follow-ups caused by the selection.
    live.addresses_within(std::chrono::milliseconds(250));
    controller->play();
    auto sent = live.take(std::chrono::milliseconds(1000));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].address, "/live/song/play_from");
    EXPECT_EQ(sent[0].args, (OscArgs{16.0f}));
    EXPECT_EQ(status(), "Play from Verse");
    EXPECT_EQ(controller->selected_index, 1); // survives play
    live.addresses_within(std::chrono::milliseconds(250));

    // A stale selection (the list shrank under it) continues instead.
    {
        // Shrinking cues directly leaves selected_index 1 pointing past the end of a one-element
        // list.
        std::lock_guard lock(controller->state_lock);
        controller->cues.resize(1);
    }
    controller->play();
    sent = live.take(std::chrono::milliseconds(1000));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].address, "/live/song/continue_playing");
    live.addresses_within(std::chrono::milliseconds(250));

    // A reported playing state makes play a no-op that only sets the status.
    controller->update_is_playing({std::int32_t{1}});
    controller->play();
    EXPECT_EQ(status(), "Already playing.");
    EXPECT_TRUE(live.addresses_within(std::chrono::milliseconds(250)).empty());
}

TEST_F(ControllerTest, StopAndToggle) {
    controller->stop();
    EXPECT_EQ(status(), "Stopped");
    EXPECT_EQ(
        live.addresses_within(std::chrono::milliseconds(300)),
        (Names{"/live/song/stop_playing", "/live/song/get/is_playing", "/live/song/get/current_song_time"}));
    EXPECT_FALSE(controller->is_playing); // only Live's reply changes the play state

    // toggle_play_stop sends stop_playing when is_playing is true, and continue_playing when it is
    // false.
    controller->update_is_playing({std::int32_t{1}});
    controller->toggle_play_stop();
    EXPECT_EQ(live.take(std::chrono::milliseconds(1000)).at(0).address, "/live/song/stop_playing");
    live.addresses_within(std::chrono::milliseconds(250));
    controller->update_is_playing({std::int32_t{0}});
    controller->toggle_play_stop();
    EXPECT_EQ(live.take(std::chrono::milliseconds(1000)).at(0).address, "/live/song/continue_playing");
}

// 99 and -1 are out of range, 5,000,000,000 does not fit an int, and "dance" is not a known
// command, so all four are dropped. A single apply_action_queue call runs the rest in order. Their
// three commands come first, and any follow-up queries arrive only after them.
TEST_F(ControllerTest, ActionQueueRunsCommandsInOrderAndDropsBadOnes) {
    set_cues({{"Intro", 0}, {"Verse", 16}});
    live.take();
    controller->enqueue_action({"select", 99});
    controller->enqueue_action({"select", -1});
    controller->enqueue_action({"select", 5'000'000'000LL});
    controller->enqueue_action({"dance", std::nullopt});
    controller->enqueue_action({"select", 1});
    controller->enqueue_action({"play", std::nullopt});
    controller->enqueue_action({"stop", std::nullopt});
    controller->apply_action_queue();
    EXPECT_EQ(controller->selected_index, 1);
    const auto sent = live.addresses_within(std::chrono::milliseconds(300));
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(Names(sent.begin(), sent.begin() + 3),
              (Names{"/live/song/prepare_from", "/live/song/play_from", "/live/song/stop_playing"}));
}

TEST_F(ControllerTest, QueuedActionIsCarriedOutWithoutWaitingForTheDrainTick) {
    set_cues({{"Intro", 0}, {"Verse", 16}});
    // Enqueuing from another thread must post an event that drains the queue. sendPostedEvents
    // alone then carries the selection out.
    std::thread worker([this] { controller->enqueue_action({"select", 1}); });
    worker.join();
    // Only posted events run here; no timer has been armed (start_timers is false).
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(controller->selected_index, 1);
}

// The 5000 pairs arrive in descending time order, from 19996 beats down to 0, and come out
// ascending.
TEST_F(ControllerTest, ThousandsOfLocatorsInOneReply) {
    OscArgs args;
    for (int i = 4999; i >= 0; --i) {
        args.emplace_back("Section " + std::to_string(i));
        args.emplace_back(static_cast<float>(i * 4));
    }
    controller->update_cues(args);
    ASSERT_EQ(controller->cues.size(), 5000u);
    EXPECT_EQ(controller->cues.front().name, "Section 0");
    EXPECT_EQ(controller->cues.back().name, "Section 4999");
    EXPECT_EQ(status(), "5000 sections - Project");
}

// The second controller asks for the port the first still holds. The failure is shown in its
// status bar and on stderr, osc_listen_port reads 0, and commands to Live still work.
TEST_F(ControllerTest, BusyReplyPortIsReportedAndTheProgramGoesOn) {
    QWidget other_root;
    ControllerConfig config;
    config.ableton_port = live.port();
    config.listen_port = controller->osc_listen_port(); // held by the first controller
    config.web_port = -1;
    config.start_timers = false;
    testing::internal::CaptureStderr();
    AbletonLANController second(&other_root, config);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(second.osc_listen_port(), 0);
    EXPECT_TRUE(second.status_bar->text().startsWith("OSC error: cannot listen on 127.0.0.1:"));
    EXPECT_NE(err.find("OSC error"), std::string::npos);
    second.play(); // still usable
    EXPECT_EQ(second.status_bar->text().toStdString(), "Play");
}

// A DontShareAddress bind succeeds only if no socket holds the port anymore, so success shows that
// on_close released it.
TEST_F(ControllerTest, CloseReleasesTheReplyPort) {
    const int port = controller->osc_listen_port();
    controller->on_close();
    QUdpSocket probe;
    EXPECT_TRUE(
        probe.bind(QHostAddress::LocalHost, static_cast<quint16>(port), QAbstractSocket::DontShareAddress));
}

// Closing the root window has the same effect as calling on_close directly.
TEST_F(ControllerTest, ClosingTheWindowShutsTheReplyServerDown) {
    const int port = controller->osc_listen_port();
    root->show();
    root->close();
    QUdpSocket probe;
    EXPECT_TRUE(
        probe.bind(QHostAddress::LocalHost, static_cast<quint16>(port), QAbstractSocket::DontShareAddress));
}
