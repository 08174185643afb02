// The controller's side of the LAN remote: the HTTP server's start, the state snapshot, the device registry.
#include "controller/controller.h"
#include "device_registry.h"
#include "state_snapshot.h"
#include "text_utf8.h"
#include "web_server.h"

#include <QLabel>
#include <QMetaObject>

void AbletonLANController::_start_web_server() {
    // The bind happens on the server thread; a failure comes back to the GUI thread as a queued call, and the
    // window, the OSC link and the desktop commands keep working without the remote.
    web_server = std::make_unique<WebServer>(
        config.web_host, config.web_port, config.base_dir, WebServer::ControllerSource{},
        [this](bool ok, const std::string& message) {
            if (!ok)
                QMetaObject::invokeMethod(
                    this, [this, message] { set_status(message); }, Qt::QueuedConnection);
        });
    fill_remote_panel();
}

namespace {

// One consistent copy of the song state. Snapshots are built from it after the lock is released, so
// hundreds of reads a second never hold up the GUI thread's own updates.
SongState copy_song_state(AbletonLANController& c) {
    std::lock_guard lock(c.state_lock);
    return {c.project_name,  c.cues,          c.current_time,   c.is_playing,
            c.signature_num, c.signature_den, c.selected_index, c.current_index};
}

} // namespace

nlohmann::ordered_json AbletonLANController::get_state() {
    return state_snapshot(copy_song_state(*this).view());
}

std::string AbletonLANController::get_state_text() {
    // Keyed by the whole state, not by the controller: a memo of the last answer, correct for any caller.
    static SnapshotTextCache cache;
    return cache.text(copy_song_state(*this));
}

nlohmann::ordered_json AbletonLANController::get_devices() {
    const double now = wall_clock();
    std::lock_guard lock(state_lock);
    return device_listing(clients, now);
}

void AbletonLANController::register_client(const std::string& client_id, const std::string& name,
                                           double ping_ms) {
    const double now = wall_clock();
    ClientRecord record{valid_utf8(name), ping_from_value(ping_ms), now};
    std::lock_guard lock(state_lock);
    ::register_client(clients, client_id, std::move(record));
}

void AbletonLANController::refresh_devices_label() {
    const std::string text = devices_label_text(get_devices());
    try {
        if (top_devices_label)
            top_devices_label->setText(QString::fromStdString(text));
    } catch (...) {
        // The box is a convenience; the next refresh tries again.
    }
    arm(1000, &AbletonLANController::refresh_devices_label);
}
