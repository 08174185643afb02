/*
 * Pure helpers for a song position measured in beats, over a cue list sorted by time as
 * sort_cues_by_time leaves it. They produce bar.beat labels, find the current section and work out
 * progress through that section.
 */
#include "song_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Example in 4/4: bar_len 4 and unit 1, so beat_time 66.0 gives bar_zero 16, offset 2 and beat 3,
// which is "17.3". In 6/8, bar_len is 3 and unit is 0.5.
std::string beat_to_barbeat(double beat_time, int signature_num, int signature_den) {
    const int num = std::max(1, signature_num);
    const int den = std::max(1, signature_den);
    const double bar_len = num * 4.0 / den;
    const double unit = 4.0 / den;
    const double bar_zero = std::floor(beat_time / bar_len);
    const double offset = beat_time - bar_zero * bar_len;
    // The epsilon lets a position a hair below a beat boundary (float noise from Live) count as that beat.
    double beat = std::floor((offset + 1e-09) / unit) + 1;
    beat = std::clamp(beat, 1.0, static_cast<double>(num));
    const double bar = bar_zero + 1;
    // A NaN or infinite beat_time makes bar non-finite, and the label falls back to the start.
    if (!std::isfinite(bar))
        return "1.1";
    char label[400];
    std::snprintf(label, sizeof label, "%.0f.%d", bar, static_cast<int>(beat));
    return label;
}

std::optional<int> find_current_index(const CueList& cues, double current_time) {
    std::optional<int> found;
    // The scan stops at the first cue past the position, so it relies on ascending times.
    for (std::size_t i = 0; i < cues.size(); ++i) {
        if (current_time >= cues[i].time)
            found = static_cast<int>(i);
        else
            break;
    }
    return found;
}

double current_progress(const CueList& cues, std::optional<int> current_index, double current_time) {
    if (!index_valid(current_index, cues.size()))
        return 0.0;
    const auto i = static_cast<std::size_t>(*current_index);
    const double start = cues[i].time;
    const double end = i + 1 < cues.size() ? cues[i + 1].time : start + 16.0;
    // Example: cues at 8 and 24 with the position at 12 give (12 − 8) / 16 = 0.25. The floor of
    // 0.001 avoids dividing by zero when two cues share a time.
    const double duration = std::max(0.001, end - start);
    const double progress = (current_time - start) / duration;
    // A NaN current_time makes the ratio NaN, which clamp would not fix.
    if (std::isnan(progress))
        return 0.0;
    return std::clamp(progress, 0.0, 1.0);
}

void sort_cues_by_time(CueList& cues) {
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.time < b.time; });
}
