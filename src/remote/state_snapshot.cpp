/*
 * Builds the JSON answer for the song state and caches its text. state_snapshot reads a
 * SongStateView and appends its members in a fixed order, and json_text serialises the result.
 * SnapshotTextCache::text compares each new SongState with the last one through same_as and
 * rebuilds the text only when they differ.
 */
#include "state_snapshot.h"

#include <bit>
#include <cstdint>

namespace {

// An absent index becomes JSON null rather than being left out, so the member is always present.
nlohmann::ordered_json optional_index(std::optional<int> index) {
    return index ? nlohmann::ordered_json(*index) : nlohmann::ordered_json();
}

// With ==, a NaN time would never equal itself and every call would rebuild the text; equal bit
// patterns always match.
bool same_number(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

} // namespace

SongStateView SongState::view() const {
    return {project_name,  cues,          current_time,   is_playing,
            signature_num, signature_den, selected_index, current_index};
}

bool SongState::same_as(const SongState& o) const {
    // The scalars are checked before the strings and cues, and the sizes must match before the
    // loop, so o.cues[i] stays in range.
    if (!same_number(current_time, o.current_time) || is_playing != o.is_playing ||
        signature_num != o.signature_num || signature_den != o.signature_den ||
        selected_index != o.selected_index || current_index != o.current_index ||
        project_name != o.project_name || cues.size() != o.cues.size())
        return false;
    for (std::size_t i = 0; i < cues.size(); ++i)
        if (!same_number(cues[i].time, o.cues[i].time) || cues[i].name != o.cues[i].name)
            return false;
    return true;
}

nlohmann::ordered_json state_snapshot(const SongStateView& s) {
    using json = nlohmann::ordered_json;
    const auto label = [&](double beats) { return beat_to_barbeat(beats, s.signature_num, s.signature_den); };
    const double progress = current_progress(s.cues, s.current_index, s.current_time);
    // The names are read only when index_valid accepts the index against the cue count, so an
    // index past the end yields null instead of reading outside the list.
    const bool current_ok = index_valid(s.current_index, s.cues.size());
    const bool selected_ok = index_valid(s.selected_index, s.cues.size());
    const Cue* selected = selected_ok ? &s.cues[static_cast<std::size_t>(*s.selected_index)] : nullptr;

    // Members are appended in order straight into the objects' storage: every read builds one object per
    // section, and keyed insertion (a search per member) would dominate the cost with long sets.
    json snapshot(json::value_t::object);
    auto& members = snapshot.get_ref<json::object_t&>();
    // Twelve members are appended below, cues included, so a change to that set should change this
    // reservation.
    members.reserve(12);
    members.emplace_back("is_playing", s.is_playing);
    members.emplace_back("current_time", s.current_time);
    members.emplace_back("position_label", label(s.current_time));
    members.emplace_back("current_progress", progress);
    // For example, 6 and 8 give "6/8".
    members.emplace_back("signature",
                         std::to_string(s.signature_num) + "/" + std::to_string(s.signature_den));
    members.emplace_back("project_name", s.project_name);
    members.emplace_back("current_index", optional_index(s.current_index));
    members.emplace_back("current_name",
                         current_ok ? json(s.cues[static_cast<std::size_t>(*s.current_index)].name) : json());
    members.emplace_back("selected_index", optional_index(s.selected_index));
    members.emplace_back("selected_name", selected ? json(selected->name) : json());
    members.emplace_back("selected_position", selected ? json(label(selected->time)) : json());

    json cues(json::value_t::array);
    auto& entries = cues.get_ref<json::array_t&>();
    entries.reserve(s.cues.size());
    for (std::size_t i = 0; i < s.cues.size(); ++i) {
        const Cue& cue = s.cues[i];
        // Only the current section shows progress.
        const bool is_current = current_ok && static_cast<std::size_t>(*s.current_index) == i;
        json entry(json::value_t::object);
        auto& fields = entry.get_ref<json::object_t&>();
        fields.reserve(4);
        fields.emplace_back("name", cue.name);
        fields.emplace_back("time", cue.time);
        fields.emplace_back("position", label(cue.time));
        fields.emplace_back("progress", is_current ? progress : 0.0);
        entries.push_back(std::move(entry));
    }
    members.emplace_back("cues", std::move(cues));
    return snapshot;
}

std::string json_text(const nlohmann::ordered_json& value) {
    // An indent of -1 gives compact text, and with ensure_ascii false non-ASCII names stay as
    // UTF-8 bytes; replace swaps invalid bytes for U+FFFD instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string SnapshotTextCache::text(SongState state) {
    std::lock_guard lock(mutex_);
    // On the first call state_ is empty, so the text is always built; after that it is rebuilt
    // only when same_as finds a difference.
    if (!state_ || !state_->same_as(state)) {
        // The text is built from the view before the move, because the view refers to state's own
        // strings and cues.
        text_ = json_text(state_snapshot(state.view()));
        state_ = std::move(state);
    }
    // A copy is returned while the lock is held, so a caller never sees text_ being rewritten by
    // another thread.
    return text_;
}
