#pragma once

#include <optional>
#include <string>
#include <vector>

// One song section: an arrangement locator of the Live set.
struct Cue {
    std::string name;
    double time = 0.0; // beats (quarter notes) from the start of the arrangement
    bool operator==(const Cue&) const = default;
};

using CueList = std::vector<Cue>;

// The index is usable only when it is set and inside the list; stale indices read as "no section".
inline bool index_valid(std::optional<int> index, std::size_t count) {
    return index && *index >= 0 && static_cast<std::size_t>(*index) < count;
}

// 1-based "bar.beat" label of a position, e.g. "17.3". A signature value below 1 counts as 1.
std::string beat_to_barbeat(double beat_time, int signature_num, int signature_den);

// The last section whose start lies at or before the position; none before the first locator.
std::optional<int> find_current_index(const CueList& cues, double current_time);

// How far the position has advanced through the current section, in [0, 1]. The last section
// counts as 16 beats long.
double current_progress(const CueList& cues, std::optional<int> current_index, double current_time);

// Stable sort by time, so equal times keep the order Live reported them in.
void sort_cues_by_time(CueList& cues);
