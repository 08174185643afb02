// The performer's three commands: choose a section, play, stop. All run on the GUI thread.
#include "controller.h"

#include <QTimer>

namespace {
const char* const Q_SONG_TIME = "/live/song/get/current_song_time";
const char* const Q_IS_PLAYING = "/live/song/get/is_playing";
} // namespace

void AbletonLANController::enqueue_action(ControllerAction action) {
    action_queue.push(std::move(action));
    emit action_queued(); // queued connection: wakes the GUI thread without waiting for the drain tick
}

void AbletonLANController::process_action_queue() {
    apply_action_queue();
    arm(50, &AbletonLANController::process_action_queue);
}

void AbletonLANController::apply_action_queue() {
    while (auto action = action_queue.try_pop()) {
        if (action->kind == "select") {
            // Indices that do not fit an int cannot name a row; they are dropped like any stale index.
            if (action->value && *action->value >= 0 && *action->value <= std::numeric_limits<int>::max())
                select_section(static_cast<int>(*action->value), true);
        } else if (action->kind == "play") {
            play();
        } else if (action->kind == "stop") {
            stop();
        }
    }
}

void AbletonLANController::on_user_select_section() {
    if (const auto row = listbox_first_selected_row())
        select_section(*row, false);
}

void AbletonLANController::select_section(int index, bool update_listbox) {
    Cue target;
    {
        std::lock_guard lock(state_lock);
        if (!index_valid(index, cues.size()))
            return;
        selected_index = index;
        target = cues[static_cast<std::size_t>(index)];
    }
    // Live hears about the choice first; moving the list's selection and scrolling can wait a quarter
    // of a millisecond, the performer's ear cannot.
    if (is_playing) {
        send("/live/song/jump_to_time", {static_cast<float>(target.time)});
        set_status("Jumping to " + target.name);
    } else {
        send("/live/song/prepare_from", {static_cast<float>(target.time)});
        set_status("Ready: " + target.name);
    }
    if (update_listbox) {
        listbox_clear_selection();
        listbox_select_row(index, true);
    }
    {
        std::lock_guard lock(state_lock);
        current_time = target.time;
        current_index = index;
    }
    refresh_labels();
    paint_list();
    QTimer::singleShot(150, this, [this] { send(Q_SONG_TIME); });
}

void AbletonLANController::play() {
    std::optional<Cue> target;
    {
        std::lock_guard lock(state_lock);
        if (index_valid(selected_index, cues.size()))
            target = cues[static_cast<std::size_t>(*selected_index)];
    }
    if (is_playing) {
        set_status("Already playing.");
        return;
    }
    listbox_clear_selection();
    if (target) {
        send("/live/song/play_from", {static_cast<float>(target->time)});
        set_status("Play from " + target->name);
    } else {
        send("/live/song/continue_playing");
        set_status("Play");
    }
    QTimer::singleShot(120, this, [this] { send(Q_IS_PLAYING); });
    QTimer::singleShot(150, this, [this] { send(Q_SONG_TIME); });
}

void AbletonLANController::stop() {
    send("/live/song/stop_playing");
    set_status("Stopped");
    QTimer::singleShot(120, this, [this] { send(Q_IS_PLAYING); });
    QTimer::singleShot(150, this, [this] { send(Q_SONG_TIME); });
}

void AbletonLANController::toggle_play_stop() {
    if (is_playing)
        stop();
    else
        play();
}
