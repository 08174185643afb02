// StateSnapshot: member order and values exactly as the page and other clients read them.
#include "remote/state_snapshot.h"
#include "remote/text_utf8.h"
#include "remote_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class SnapshotTest : public RemoteFixture {
protected:
    // A web port of -1 builds the controller without an HTTP server; these tests read get_state
    // directly.
    void SetUp() override { start_controller(-1); }
};

TEST_F(SnapshotTest, MembersInOrderWithSectionsNoSectionsAndStaleIndices) {
    const CueList three = {{"Intro", 0.0}, {"Verse", 16.0}, {"Chorus", 32.0}};
    // Worked example for the second case in 4/4: position 20.0 gives bar 20 / 4 + 1 = 6, beat 1,
    // so 6.1; it lies in Verse, 16 to 32, so progress is (20 - 16) / 16 = 0.25, and only the
    // current section carries a nonzero progress.
    const struct {
        const char* what;
        CueList cues;
        // Indices may point past the list, as in the third case: 2 and 5 are reported as given
        // while their names and selected_position are null; its position 5.5 yields bar 2, beat 2,
        // hence 2.2.
        std::optional<int> current, selected;
        double position;
        bool playing;
        // The expected text is compared with the exact dump, so member order and number forms such
        // as 0.0 are part of the check.
        const char* expected;
    } cases[] = {
        {"no sections",
         {},
         std::nullopt,
         std::nullopt,
         0.0,
         false,
         R"({"is_playing":false,"current_time":0.0,"position_label":"1.1","current_progress":0.0,"signature":"4/4",)"
         R"("project_name":"Show","current_index":null,"current_name":null,"selected_index":null,)"
         R"("selected_name":null,"selected_position":null,"cues":[]})"},
        {"playing in the second section", three, 1, 0, 20.0, true,
         R"({"is_playing":true,"current_time":20.0,"position_label":"6.1","current_progress":0.25,)"
         R"("signature":"4/4","project_name":"Show","current_index":1,"current_name":"Verse","selected_index":0,)"
         R"("selected_name":"Intro","selected_position":"1.1","cues":[)"
         R"({"name":"Intro","time":0.0,"position":"1.1","progress":0.0},)"
         R"({"name":"Verse","time":16.0,"position":"5.1","progress":0.25},)"
         R"({"name":"Chorus","time":32.0,"position":"9.1","progress":0.0}]})"},
        {"stale indices after the list shrank",
         {{"Only", 4.0}},
         2,
         5,
         5.5,
         false,
         R"({"is_playing":false,"current_time":5.5,"position_label":"2.2","current_progress":0.0,"signature":"4/4",)"
         R"("project_name":"Show","current_index":2,"current_name":null,"selected_index":5,"selected_name":null,)"
         R"("selected_position":null,"cues":[{"name":"Only","time":4.0,"position":"2.1","progress":0.0}]})"},
    };
    // project_name is not part of set_song, so it is set once for all cases.
    controller->project_name = "Show";
    // All cases run on the same controller, so each set_song must replace every field the previous
    // case set.
    for (const auto& c : cases) {
        set_song(c.cues, c.current, c.selected, c.position, c.playing);
        EXPECT_EQ(controller->get_state().dump(), c.expected) << c.what;
    }
}

TEST_F(SnapshotTest, SignatureAndLabelsFollowTheMeter) {
    // With 6/8 the expected labels at time 1.0 are bar 1, beat 3, for both the playhead and the
    // selected cue B, which also sits at 1.0.
    set_song({{"A", 0.0}, {"B", 1.0}}, 1, 1, 1.0);
    controller->signature_num = 6;
    controller->signature_den = 8;
    const auto state = controller->get_state();
    EXPECT_EQ(state["signature"], "6/8");
    EXPECT_EQ(state["position_label"], "1.3");
    EXPECT_EQ(state["selected_position"], "1.3");
}

TEST_F(SnapshotTest, NamesThatAreNotUtf8StillSerialise) {
    // 0xFC alone is not valid UTF-8; json_text must still produce text, with that byte turned into
    // the replacement character EF BF BD.
    set_song({{"Br\xfcke", 0.0}}, 0, 0);
    const std::string text = json_text(controller->get_state());
    EXPECT_NE(text.find("Br\xEF\xBF\xBDke"), std::string::npos);
}

TEST(SnapshotTextCache, ReusesTheTextOnlyWhileTheStateIsTheSame) {
    SnapshotTextCache cache;
    SongState state{"Show", {{"A", 0.0}, {"B", 4.0}}, 1.0, false, 4, 4, std::nullopt, 0};
    // The fresh lambda is the reference: any text the cache returns must equal one built from
    // scratch.
    const auto fresh = [](const SongState& s) { return json_text(state_snapshot(s.view())); };
    EXPECT_EQ(cache.text(state), fresh(state));

    // Each change, however small, gives a new text; an unchanged state the same one.
    std::vector<std::function<void(SongState&)>> changes = {
        [](SongState& s) { s.current_time = 1.5; },     [](SongState& s) { s.current_time = -0.0; },
        [](SongState& s) { s.current_time = 0.0; },     [](SongState& s) { s.is_playing = true; },
        [](SongState& s) { s.selected_index = 1; },     [](SongState& s) { s.current_index = 1; },
        [](SongState& s) { s.signature_den = 8; },      [](SongState& s) { s.cues[1].name = "C"; },
        [](SongState& s) { s.cues[0].time = -0.0; },    [](SongState& s) { s.cues.push_back({"D", 8.0}); },
        [](SongState& s) { s.project_name = "Other"; },
    };
    // Changes 1 and 2 move current_time from -0.0 to 0.0, which compare equal as doubles yet must
    // give different texts, so the cache cannot rely on numeric equality alone; the cue time set
    // to -0.0 tests the same in the list.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const std::string before = cache.text(state);
        changes[i](state);
        const std::string after = cache.text(state);
        EXPECT_NE(after, before) << "change " << i;
        EXPECT_EQ(after, fresh(state)) << "change " << i;
        // A third read with no change in between must give the same text as the second.
        EXPECT_EQ(cache.text(state), after) << "change " << i;
    }
}

TEST(ValidUtf8, IllFormedSequencesAreReplaced) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"Tel\xC3\xA9"
         "fono",
         "Tel\xC3\xA9"
         "fono"},
        {"\xF0\x9F\x8E\xB9 keys", "\xF0\x9F\x8E\xB9 keys"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD"},         // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD"},     // surrogate
        {"cut \xE2\x82", "cut \xEF\xBF\xBD"}, // truncated at the end
    };
    // Each ill-formed sequence, whether a stray byte, an overlong form, an encoded surrogate or a
    // cut-off tail, becomes one replacement character, while valid two- and four-byte sequences
    // pass unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(valid_utf8(c.in), c.out);
    // Length and prefix count code points, not bytes: é is two bytes but one unit, and a prefix
    // longer than the text returns it whole.
    EXPECT_EQ(utf8_length("Teléfono"), 8u);
    EXPECT_EQ(utf8_prefix("Teléfono", 4), "Telé");
    EXPECT_EQ(utf8_prefix("ab", 5), "ab");
}

} // namespace
