#pragma once

#include "controller/song_state.h"

#include <nlohmann/json.hpp>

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

// StateSnapshot, the answer of GET /api/state, members in their documented order. Stale indices are kept
// as stored; the names and positions that depend on them read as null.
nlohmann::ordered_json state_snapshot(const SongStateView& state);

// Serialises an answer. Names come from Live and from browsers and may hold bytes that are not UTF-8:
// they are replaced rather than failing the whole answer.
std::string json_text(const nlohmann::ordered_json& value);
