// The controller with its real OSC link and timers, against the Live simulator as a separate process.
#include "controller/controller.h"
#include "support/live_simulator_process.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ShowAgainstSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        // Both ports are chosen up front because the simulator must know where to send replies
        // before the controller binds that port.
        const int live_port = free_udp_port();
        const int reply_port = free_udp_port();
        simulator = std::make_unique<LiveSimulatorProcess>(live_port, reply_port);
        ASSERT_TRUE(simulator->started()) << simulator->output();

        root = std::make_unique<QWidget>();
        ControllerConfig config;
        config.ableton_port = live_port;
        config.listen_port = reply_port;
        config.web_port = -1;
        config.base_dir = MAVRIN_BIN_DIR;
        controller = std::make_unique<AbletonLANController>(root.get(), config);
        // If the controller did not get exactly this port, the simulator's replies would go
        // nowhere.
        ASSERT_EQ(controller->osc_listen_port(), reply_port);
        // Waits up to five seconds for the first locator list, so every test starts with cues
        // loaded.
        ASSERT_TRUE(wait_until([this] { return cue_count() > 0; }, std::chrono::seconds(5)))
            << controller->status_bar->text().toStdString();
    }
    // The simulator is stopped only after the controller that talks to it is gone.
    void TearDown() override {
        controller.reset();
        root.reset();
        simulator.reset();
    }

    std::size_t cue_count() {
        std::lock_guard lock(controller->state_lock);
        return controller->cues.size();
    }
    CueList cues() {
        std::lock_guard lock(controller->state_lock);
        return controller->cues;
    }
    // The fallbacks -1 and false apply when the simulator's state lacks a field, so waits on those
    // fields fail rather than pass by accident.
    double sim_time() { return simulator->state().value("current_song_time", -1.0); }
    bool sim_playing() { return simulator->state().value("is_playing", false); }

    // A fresh locator list reaches the controller at its next structure poll; ask at once instead of
    // waiting five seconds for it.
    void refresh_cues_now() { controller->send("/live/song/get/cue_points"); }

    std::unique_ptr<LiveSimulatorProcess> simulator;
    std::unique_ptr<QWidget> root;
    std::unique_ptr<AbletonLANController> controller;
};

} // namespace

// The controller must hold as many cues as the simulator reports, in ascending time order, with
// the project name in the status bar.
TEST_F(ShowAgainstSimulator, SectionsArriveSortedByTime) {
    const auto list = cues();
    const auto sim = simulator->state();
    ASSERT_EQ(list.size(), sim["cues"].size());
    for (std::size_t i = 1; i < list.size(); ++i)
        EXPECT_LE(list[i - 1].time, list[i].time);
    EXPECT_EQ(controller->status_bar->text().toStdString(),
              std::to_string(list.size()) + " sections - " + sim["project_name"].get<std::string>());
}

TEST_F(ShowAgainstSimulator, SelectWhileStoppedCuesLive) {
    const auto list = cues();
    ASSERT_GE(list.size(), 3u);
    controller->select_section(2);
    // The simulator must move to the chosen cue's time, within 1e-3 beats, without starting
    // playback.
    EXPECT_TRUE(wait_until([&] { return std::abs(sim_time() - list[2].time) < 1e-3; }));
    EXPECT_FALSE(sim_playing());
    EXPECT_EQ(controller->status_bar->text().toStdString(), "Ready: " + list[2].name);
    // The next position reply confirms the cued section.
    EXPECT_TRUE(wait_until(
        [&] { return controller->current_index == 2 && controller->current_time == list[2].time; }));
}

TEST_F(ShowAgainstSimulator, PlayFromTheSelectionThenStop) {
    const auto list = cues();
    ASSERT_GE(list.size(), 2u);
    controller->select_section(1);
    controller->play();
    ASSERT_TRUE(wait_until([&] { return controller->is_playing; }));
    EXPECT_TRUE(sim_playing());
    // The transport runs from the selected section: the current row's progress advances with it.
    double first = 0.0;
    ASSERT_TRUE(wait_until([&] {
        first = controller->get_section_progress(1);
        return first > 0.0;
    }));
    EXPECT_TRUE(wait_until([&] { return controller->get_section_progress(1) > first; }));
    EXPECT_GE(controller->current_time, list[1].time);
    EXPECT_EQ(controller->current_index, 1);

    controller->stop();
    EXPECT_TRUE(wait_until([&] { return !controller->is_playing; }));
    EXPECT_FALSE(sim_playing());
    EXPECT_EQ(controller->selected_index, 1); // the choice survives the stop
}

// The second list moves Verse to the end, where it sits at index 2. The third renames it, so no
// locator named Verse remains.
TEST_F(ShowAgainstSimulator, RenamedLocatorDropsTheChoiceMovedOneKeepsIt) {
    simulator->set_cue_points({{"Intro", 0}, {"Verse", 16}, {"Chorus", 32}});
    refresh_cues_now();
    ASSERT_TRUE(wait_until([&] { return cue_count() == 3; }));
    controller->select_section(1);

    simulator->set_cue_points({{"Intro", 0}, {"Chorus", 32}, {"Verse", 64}});
    refresh_cues_now();
    // Waits on the last name rather than the count, since the count stays at 3.
    ASSERT_TRUE(wait_until([&] { return cues().back().name == "Verse"; }));
    EXPECT_EQ(controller->selected_index, 2);

    simulator->set_cue_points({{"Intro", 0}, {"Chorus", 32}, {"Verse (new)", 64}});
    refresh_cues_now();
    ASSERT_TRUE(wait_until([&] { return cues().back().name == "Verse (new)"; }));
    EXPECT_FALSE(controller->selected_index);
}

TEST_F(ShowAgainstSimulator, SilentLiveLeavesTheStateAsLastKnown) {
    const auto before = cues();
    // With the simulator silent, the empty list never reaches the controller.
    simulator->set_silent(true);
    simulator->set_cue_points({});
    refresh_cues_now();
    // Polling goes on for a while without answers; nothing is lost, nothing is reported as an error.
    wait_until([] { return false; }, std::chrono::milliseconds(700));
    EXPECT_EQ(cues(), before);
    EXPECT_FALSE(controller->status_bar->text().startsWith("OSC error"));
}
