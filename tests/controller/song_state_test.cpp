/*
 * Tests the song-position helpers. They turn a quarter-note beat count into a 1-based bar.beat
 * label under a time signature, pick the locator row a song time falls in, measure how far through
 * that row the time is, and sort locators stably by time.
 */
#include "controller/song_state.h"

#include <gtest/gtest.h>

#include <cmath>

struct BarBeatCase {
    double beats;
    int num;
    int den;
    const char* label;
};

class BarBeat : public ::testing::TestWithParam<BarBeatCase> {};

// Beats are counted in quarter notes and scaled to the denominator. For example, 13.0 in 7/8 is 26
// eighths, which is three full bars of 7 plus 5, so the label is "4.6". Likewise -1.0 in 4/4 lands
// on beat 4 of bar 0.
TEST_P(BarBeat, Label) {
    const auto& c = GetParam();
    EXPECT_EQ(beat_to_barbeat(c.beats, c.num, c.den), c.label) << c.beats << " in " << c.num << "/" << c.den;
}

INSTANTIATE_TEST_SUITE_P(Signatures, BarBeat,
                         ::testing::Values(BarBeatCase{0.0, 4, 4, "1.1"}, BarBeatCase{5.5, 4, 4, "2.2"},
                                           BarBeatCase{8.0, 4, 4, "3.1"}, BarBeatCase{1.0, 6, 8, "1.3"},
                                           BarBeatCase{3.0, 3, 4, "2.1"}, BarBeatCase{-1.0, 4, 4, "0.4"},
                                           BarBeatCase{64.0, 4, 4, "17.1"},
                                           // a hair below a beat boundary already counts as that beat
                                           BarBeatCase{2.0 - 5e-10, 4, 4, "1.3"},
                                           BarBeatCase{2.0 - 1e-6, 4, 4, "1.2"},
                                           // signature values below 1 count as 1
                                           BarBeatCase{3.0, 0, 4, "4.1"}, BarBeatCase{2.0, 4, 0, "1.1"},
                                           BarBeatCase{13.0, 7, 8, "4.6"}));

// The current row is the last cue at or before the time. With A and B both at 32, time 32 picks B
// at index 3. A time before the first cue, or an empty list, gives nullopt.
TEST(FindCurrentIndex, PositionAgainstLocators) {
    const CueList cues{{"Intro", 0.0}, {"Verse", 16.0}, {"A", 32.0}, {"B", 32.0}, {"Outro", 64.0}};
    struct {
        double time;
        std::optional<int> expected;
    } cases[] = {{0.0, 0}, {15.999, 0}, {16.0, 1}, {32.0, 3}, {40.0, 3}, {1000.0, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(find_current_index(cues, c.time), c.expected) << c.time;
    EXPECT_EQ(find_current_index({{"Late", 8.0}}, 4.0), std::nullopt);
    EXPECT_EQ(find_current_index({}, 4.0), std::nullopt);
}

// Progress is the time's offset into the row divided by the row's length, clamped to 0..1. For
// example, row 0 at time 4 gives 4/16 = 0.25. The last row counts 16 beats, so D at 40 gives 8/16
// = 0.5. B and C share 16, so B's length is raised to 0.001, and 16.0005 gives 0.5.
TEST(CurrentProgress, ThroughSections) {
    const CueList cues{{"A", 0.0}, {"B", 16.0}, {"C", 16.0}, {"D", 32.0}};
    struct {
        std::optional<int> index;
        double time;
        double expected;
    } cases[] = {
        {0, 4.0, 0.25},           {0, 0.0, 0.0},     {0, -3.0, 0.0},   {0, 40.0, 1.0},
        {3, 40.0, 0.5},           {3, 48.0, 1.0},    {3, 100.0, 1.0},  // last section counts 16 beats
        {1, 16.0, 0.0},           {1, 16.0005, 0.5}, {1, 16.002, 1.0}, // same-time cues: 0.001-beat minimum
        {std::nullopt, 4.0, 0.0}, {-1, 4.0, 0.0},    {4, 4.0, 0.0},    // none, negative, stale
    };
    for (const auto& c : cases)
        EXPECT_NEAR(current_progress(cues, c.index, c.time), c.expected, 1e-9)
            << (c.index ? *c.index : -99) << " at " << c.time;
    EXPECT_EQ(current_progress({}, 0, 1.0), 0.0);
}

// A1 and A2 share time 0 and keep their input order.
TEST(SortCues, StableByTime) {
    CueList cues{{"C", 32.0}, {"A1", 0.0}, {"B", 16.0}, {"A2", 0.0}};
    sort_cues_by_time(cues);
    EXPECT_EQ(cues, (CueList{{"A1", 0.0}, {"A2", 0.0}, {"B", 16.0}, {"C", 32.0}}));
}
