#pragma once

#include "controller/song_state.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>

// The song state a snapshot is made of; the caller holds state_lock while it builds one, so a snapshot
// never mixes two states of the song.
struct SongStateView {
    const std::string& project_name;
    const CueList& cues;
    double current_time;
    bool is_playing;
    int signature_num;
    int signature_den;
    std::optional<int> selected_index;
    std::optional<int> current_index;
};

// An owned copy of the song state, taken under state_lock; two copies are equal when they give the same
// snapshot (numbers are compared bit for bit, so 0.0 and -0.0 differ as their JSON text does).
struct SongState {
    std::string project_name;
    CueList cues;
    double current_time = 0.0;
    bool is_playing = false;
    int signature_num = 4;
    int signature_den = 4;
    std::optional<int> selected_index;
    std::optional<int> current_index;

    SongStateView view() const;
    bool same_as(const SongState& other) const;
};

// StateSnapshot, the answer of GET /api/state, members in their documented order. Stale indices are kept
// as stored; the names and positions that depend on them read as null.
nlohmann::ordered_json state_snapshot(const SongStateView& state);

// Serialises an answer. Names come from Live and from browsers and may hold bytes that are not UTF-8:
// they are replaced rather than failing the whole answer.
std::string json_text(const nlohmann::ordered_json& value);

// The JSON text of the snapshot of the last song state asked for. Every open page reads the state four
// times a second while the state changes at most a few times a second: equal states get the same text
// without building it again. Safe to use from several threads.
class SnapshotTextCache {
public:
    std::string text(SongState state);

private:
    std::mutex mutex_;
    std::optional<SongState> state_;
    std::string text_;
};
