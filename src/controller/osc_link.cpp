// Keeping the song state in step with Live: polls out, replies in through osc_queue.
#include "controller.h"
#include "osc_transport.h"

#include <cstdio>
#include <iostream>
#include <unordered_map>

namespace {

// The same strings are sent by the pollers below and serve as the keys the reply dispatch table in
// _start_osc_server matches incoming addresses on, so a change here changes both the query and its
// routing.
const char* const Q_PROJECT_NAME = "/live/song/get/project_name";
const char* const Q_CUE_POINTS = "/live/song/get/cue_points";
const char* const Q_SONG_TIME = "/live/song/get/current_song_time";
const char* const Q_IS_PLAYING = "/live/song/get/is_playing";
const char* const Q_SIG_NUM = "/live/song/get/signature_numerator";
const char* const Q_SIG_DEN = "/live/song/get/signature_denominator";

// std::endl flushes each line, so log lines show up at once even when output is piped.
void print_line(const std::string& line) {
    std::cout << line << std::endl;
}

// A string of only whitespace gives an empty result, which update_project_name then replaces with
// "Project"; "  Set \n" gives "Set".
std::string trim_spaces(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// Integers outside the int range are as meaningless as text for a time signature.
std::optional<int> to_signature_value(const OscArg& arg) {
    // osc_to_int truncates reals and parses numeric text, so 3.9 becomes 3 and " 6 " becomes 6;
    // values outside int, text that is not a number, nil and blobs give nullopt, and the signature
    // field then keeps its old value.
    const auto value = osc_to_int(arg);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace

// On failure the status bar shows the error and nothing is logged; there is no retry, so a failed
// poll is simply repeated by its next timer.
void AbletonLANController::send(const std::string& address, const OscArgs& args) {
    const std::string error = client->send(address, args);
    if (!error.empty()) {
        set_status("OSC error: " + error);
        return;
    }
    print_line("SEND: " + address + " " + format_osc_args(args));
}

void AbletonLANController::_start_osc_server() {
    using Handler = void (AbletonLANController::*)(const std::string&, const OscArgs&);
    // Built once and shared by every controller; each entry is a member pointer that the callback
    // invokes on this.
    static const std::unordered_map<std::string, Handler> table = {
        {Q_PROJECT_NAME, &AbletonLANController::on_project_name},
        {Q_CUE_POINTS, &AbletonLANController::on_cue_points},
        {Q_SONG_TIME, &AbletonLANController::on_current_song_time},
        {Q_IS_PLAYING, &AbletonLANController::on_is_playing},
        {Q_SIG_NUM, &AbletonLANController::on_signature_num},
        {Q_SIG_DEN, &AbletonLANController::on_signature_den},
        {"/live/error", &AbletonLANController::on_error},
    };
    // The callback runs outside the GUI thread, so the handlers it reaches only push onto
    // osc_queue or print; addresses not in the table go to on_default and are logged and dropped.
    osc_server =
        std::make_unique<OscReplyServer>(LISTEN_HOST, config.listen_port, [this](const OscMessage& m) {
            const auto it = table.find(m.address);
            (this->*(it != table.end() ? it->second : &AbletonLANController::on_default))(m.address, m.args);
        });
    // Returning here skips the "OSC ready" status, so the error text stays visible.
    if (!osc_server->listening()) {
        // Another copy of the program (or another OSC tool) holds the port: say so and keep running, the
        // window and the remote still work, only Live's replies cannot arrive.
        const std::string text = "OSC error: cannot listen on " + std::string(LISTEN_HOST) + ":" +
                                 std::to_string(config.listen_port) + " (" + osc_server->error() +
                                 ") — is another copy of Mavrin running?";
        std::cerr << text << std::endl;
        set_status(text);
        return;
    }
    // port() is the port actually bound, which differs from config.listen_port when that is 0.
    set_status("OSC ready on " + std::to_string(osc_server->port()));
}

int AbletonLANController::osc_listen_port() const {
    // Before _start_osc_server has run, osc_server is null and 0 is reported.
    return osc_server ? osc_server->port() : 0;
}

void AbletonLANController::on_project_name(const std::string&, const OscArgs& args) {
    // Each handler drops the address and tags the arguments with a name that apply_osc_queue
    // matches on; the tags must stay in step with that chain of comparisons.
    osc_queue.push({"project_name", args});
}
void AbletonLANController::on_cue_points(const std::string&, const OscArgs& args) {
    osc_queue.push({"cue_points", args});
}
void AbletonLANController::on_current_song_time(const std::string&, const OscArgs& args) {
    osc_queue.push({"current_song_time", args});
}
void AbletonLANController::on_is_playing(const std::string&, const OscArgs& args) {
    osc_queue.push({"is_playing", args});
}
void AbletonLANController::on_signature_num(const std::string&, const OscArgs& args) {
    osc_queue.push({"signature_num", args});
}
void AbletonLANController::on_signature_den(const std::string&, const OscArgs& args) {
    osc_queue.push({"signature_den", args});
}
void AbletonLANController::on_error(const std::string&, const OscArgs& args) {
    osc_queue.push({"error", args});
}
void AbletonLANController::on_default(const std::string& address, const OscArgs& args) {
    print_line("OSC RAW: " + address + " " + format_osc_args(args));
}

void AbletonLANController::process_osc_queue() {
    apply_osc_queue();
    // The first drain is armed from the constructor; after that every drain re-arms itself 60 ms
    // later, and the chain stops once arm sees closing_.
    arm(60, &AbletonLANController::process_osc_queue);
}

void AbletonLANController::apply_osc_queue() {
    // Replies are applied in arrival order until the queue is empty, so a later reply of the same
    // kind overwrites an earlier one; unknown tags are dropped silently.
    while (auto reply = osc_queue.try_pop()) {
        const std::string& tag = reply->tag;
        if (tag == "project_name")
            update_project_name(reply->args);
        else if (tag == "cue_points")
            update_cues(reply->args);
        else if (tag == "current_song_time")
            update_current_time(reply->args);
        else if (tag == "is_playing")
            update_is_playing(reply->args);
        else if (tag == "signature_num")
            update_signature_num(reply->args);
        else if (tag == "signature_den")
            update_signature_den(reply->args);
        else if (tag == "error") {
            const std::string text = format_osc_args(reply->args);
            print_line("ABLETON ERROR: " + text);
            set_status("AbletonOSC error: " + text);
        }
    }
}

void AbletonLANController::update_project_name(const OscArgs& args) {
    if (args.empty())
        return;
    // Only the first argument is used; a name that is blank after trimming falls back to
    // "Project".
    std::string name = trim_spaces(osc_to_text(args.front()));
    if (name.empty())
        name = "Project";
    {
        std::lock_guard lock(state_lock);
        project_name = std::move(name);
    }
    refresh_labels();
}

void AbletonLANController::update_signature_num(const OscArgs& args) {
    update_signature_field(args, signature_num);
}

void AbletonLANController::update_signature_den(const OscArgs& args) {
    update_signature_field(args, signature_den);
}

// Shared by numerator and denominator; the lock covers only the write, and refresh_labels runs
// after it is released.
void AbletonLANController::update_signature_field(const OscArgs& args, int& field) {
    if (args.empty())
        return;
    const auto value = to_signature_value(args.front());
    if (!value)
        return;
    {
        std::lock_guard lock(state_lock);
        field = *value;
    }
    refresh_labels();
}

void AbletonLANController::update_current_time(const OscArgs& args) {
    if (args.empty())
        return;
    const auto time = osc_to_real(args.front());
    if (!time)
        return;
    {
        std::lock_guard lock(state_lock);
        // The nested find_current_index locks state_lock again, which only works because it is a
        // recursive_mutex; holding the lock across both writes means readers never see a new time
        // with an old index.
        current_time = *time;
        current_index = find_current_index();
    }
    refresh_labels();
    paint_list();
}

void AbletonLANController::update_is_playing(const OscArgs& args) {
    if (args.empty())
        return;
    // osc_truth accepts numbers, booleans and text, so 1, 1.0 and "1" all mean playing.
    const bool playing = osc_truth(args.front());
    std::optional<int> selected;
    {
        std::lock_guard lock(state_lock);
        is_playing = playing;
        selected = selected_index;
    }
    // The selection index is copied under the lock and the widget calls are made after releasing
    // it; while playing the list shows no selection, and when stopped the stored row is selected
    // again without being made active.
    if (playing)
        listbox_clear_selection();
    else if (selected && *selected >= 0)
        listbox_select_row(*selected, false);
    refresh_labels();
    paint_list();
}

void AbletonLANController::update_cues(const OscArgs& args) {
    std::string remembered_name;
    {
        std::lock_guard lock(state_lock);
        // The selected section's name is kept because sorting and a changed set can move it; if
        // "Chorus" was at index 2 and now sorts to index 0, selected_index becomes 0.
        if (index_valid(selected_index, cues.size()))
            remembered_name = cues[static_cast<std::size_t>(*selected_index)].name;
    }

    CueList fresh;
    // Arguments come as name, time pairs: ("Intro", 0.0, "Verse", 16.0) gives two cues; an odd
    // count or no arguments gives an empty list, which clears every section, and a time that is
    // not numeric becomes 0.0.
    if (!args.empty() && args.size() % 2 == 0) {
        fresh.reserve(args.size() / 2);
        for (std::size_t i = 0; i < args.size(); i += 2)
            fresh.push_back({osc_to_text(args[i]), osc_to_real(args[i + 1]).value_or(0.0)});
    }
    sort_cues_by_time(fresh);

    std::size_t count = 0;
    std::string name;
    {
        std::lock_guard lock(state_lock);
        cues = std::move(fresh);
        count = cues.size();
        // With no remembered name selected_index is left as it was; with one that is no longer
        // present the selection is cleared.
        if (!remembered_name.empty()) {
            selected_index.reset();
            for (std::size_t i = 0; i < cues.size(); ++i) {
                if (cues[i].name == remembered_name) {
                    selected_index = static_cast<int>(i);
                    break;
                }
            }
        }
    }
    // The list is rebuilt outside the lock, then current_index is recomputed because the old one
    // may point past the end of the new list.
    rebuild_listbox();
    {
        std::lock_guard lock(state_lock);
        current_index = find_current_index();
        name = project_name;
    }
    set_status(std::to_string(count) + " sections - " + name);
    refresh_labels();
    paint_list();
}

void AbletonLANController::refresh_all() {
    // Armed only once, from the constructor, so it runs a single time; the signature is asked for
    // first, before any labels show bar and beat positions.
    for (const char* query : {Q_SIG_NUM, Q_SIG_DEN, Q_PROJECT_NAME, Q_CUE_POINTS, Q_SONG_TIME, Q_IS_PLAYING})
        send(query);
    set_status("Updating project…");
}

void AbletonLANController::poll_project_structure() {
    for (const char* query : {Q_SIG_NUM, Q_SIG_DEN, Q_PROJECT_NAME, Q_CUE_POINTS})
        send(query);
    // Structure queries repeat every 5 s, while poll_state repeats every 250 ms for the
    // fast-changing position and transport.
    arm(5000, &AbletonLANController::poll_project_structure);
}

void AbletonLANController::poll_state() {
    send(Q_SONG_TIME);
    send(Q_IS_PLAYING);
    arm(250, &AbletonLANController::poll_state);
}
