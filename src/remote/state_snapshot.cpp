#include "state_snapshot.h"

namespace {

nlohmann::ordered_json optional_index(std::optional<int> index) {
    return index ? nlohmann::ordered_json(*index) : nlohmann::ordered_json();
}

} // namespace

nlohmann::ordered_json state_snapshot(const SongStateView& s) {
    using json = nlohmann::ordered_json;
    const auto label = [&](double beats) { return beat_to_barbeat(beats, s.signature_num, s.signature_den); };
    const double progress = current_progress(s.cues, s.current_index, s.current_time);
    const bool current_ok = index_valid(s.current_index, s.cues.size());
    const bool selected_ok = index_valid(s.selected_index, s.cues.size());
    const Cue* selected = selected_ok ? &s.cues[static_cast<std::size_t>(*s.selected_index)] : nullptr;

    json snapshot;
    snapshot["is_playing"] = s.is_playing;
    snapshot["current_time"] = s.current_time;
    snapshot["position_label"] = label(s.current_time);
    snapshot["current_progress"] = progress;
    snapshot["signature"] = std::to_string(s.signature_num) + "/" + std::to_string(s.signature_den);
    snapshot["project_name"] = s.project_name;
    snapshot["current_index"] = optional_index(s.current_index);
    snapshot["current_name"] =
        current_ok ? json(s.cues[static_cast<std::size_t>(*s.current_index)].name) : json();
    snapshot["selected_index"] = optional_index(s.selected_index);
    snapshot["selected_name"] = selected ? json(selected->name) : json();
    snapshot["selected_position"] = selected ? json(label(selected->time)) : json();

    json cues = json::array();
    cues.get_ref<json::array_t&>().reserve(s.cues.size());
    for (std::size_t i = 0; i < s.cues.size(); ++i) {
        const Cue& cue = s.cues[i];
        // Only the current section shows progress.
        const bool is_current = current_ok && static_cast<std::size_t>(*s.current_index) == i;
        json entry;
        entry["name"] = cue.name;
        entry["time"] = cue.time;
        entry["position"] = label(cue.time);
        entry["progress"] = is_current ? progress : 0.0;
        cues.push_back(std::move(entry));
    }
    snapshot["cues"] = std::move(cues);
    return snapshot;
}

std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
