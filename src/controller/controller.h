#pragma once

#include "../remote/client_record.h"
#include "controller_action.h"
#include "osc_message.h"
#include "show_lan.h"
#include "song_state.h"
#include "thread_safe_queue.h"

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QWidget;
class QLabel;
class QFrame;
class QLineEdit;
class QListView;
class SectionListModel;
class OscSender;
class OscReplyServer;
class WebServer;

// A reply of the script on its way from the OSC thread to the GUI thread.
struct OscReply {
    std::string tag;
    OscArgs args;
};

// Where the controller's sockets go and where it finds its resources. The defaults are the program's
// fixed settings; tests pass free ports and their own clock.
struct ControllerConfig {
    std::string ableton_host = ABLETON_HOST;
    int ableton_port = ABLETON_PORT;
    int listen_port = LISTEN_PORT; // 0 picks a free port
    std::string web_host = WEB_HOST;
    int web_port = WEB_PORT; // negative: no HTTP server
    std::filesystem::path base_dir;
    std::function<double()> wall_clock; // seconds since the epoch; the system clock when empty
    bool start_timers = true;           // false: tests drive the pollers and drains themselves
};

class AbletonLANController : public QObject {
    Q_OBJECT
public:
    explicit AbletonLANController(QWidget* root, ControllerConfig config = {});
    ~AbletonLANController() override;

    AbletonLANController(const AbletonLANController&) = delete;
    AbletonLANController& operator=(const AbletonLANController&) = delete;

    // --- lifecycle ---
    void set_status(const std::string& text);
    void on_close();

    // --- song state and arithmetic ---
    std::string beat_to_barbeat(double beat_time) const;
    double get_current_progress();
    double get_section_progress(int index);
    std::optional<int> find_current_index();

    // --- OSC link ---
    void send(const std::string& address, const OscArgs& args = {});
    void _start_osc_server();
    void on_project_name(const std::string& address, const OscArgs& args);
    void on_cue_points(const std::string& address, const OscArgs& args);
    void on_current_song_time(const std::string& address, const OscArgs& args);
    void on_is_playing(const std::string& address, const OscArgs& args);
    void on_signature_num(const std::string& address, const OscArgs& args);
    void on_signature_den(const std::string& address, const OscArgs& args);
    void on_error(const std::string& address, const OscArgs& args);
    void on_default(const std::string& address, const OscArgs& args);
    void process_osc_queue();
    void apply_osc_queue(); // one drain without re-arming
    void update_project_name(const OscArgs& args);
    void update_cues(const OscArgs& args);
    void update_current_time(const OscArgs& args);
    void update_is_playing(const OscArgs& args);
    void update_signature_num(const OscArgs& args);
    void update_signature_den(const OscArgs& args);
    void refresh_all();
    void poll_project_structure();
    void poll_state();
    int osc_listen_port() const; // the bound reply port, 0 when the bind failed

    // --- section selection and transport ---
    void enqueue_action(ControllerAction action);
    void process_action_queue();
    void apply_action_queue(); // one drain without re-arming
    void select_section(int index, bool update_listbox = false);
    void on_user_select_section();
    void toggle_play_stop();
    void play();
    void stop();

    // --- desktop window ---
    void set_app_icon();
    void _build_ui();
    static std::string progress_bar(double value, int width = 10);
    std::string render_row(int index, const Cue& cue);
    void rebuild_listbox();
    void refresh_listbox_texts();
    void refresh_labels();
    void paint_list();
    // Selection changes made by code; they never reach on_user_select_section.
    void listbox_clear_selection();
    void listbox_select_row(int row, bool make_active);
    std::optional<int> listbox_first_selected_row() const;

    // --- LAN remote ---
    void _start_web_server();
    nlohmann::ordered_json get_state();
    std::string get_state_text(); // get_state as JSON text, reused while the song state is unchanged
    nlohmann::ordered_json get_devices();
    void register_client(const std::string& client_id, const std::string& name, double ping_ms);
    void refresh_devices_label();
    void fill_remote_panel();
    void render_qr(const std::string& url);

    // Members of the controller, named as the rest of the system knows them.
    QWidget* root;
    ControllerConfig config;
    std::unique_ptr<OscSender> client;
    ThreadSafeQueue<OscReply> osc_queue;
    ThreadSafeQueue<ControllerAction> action_queue;
    std::recursive_mutex state_lock;
    ClientMap clients;

    std::string project_name = "Project";
    CueList cues;
    double current_time = 0.0;
    bool is_playing = false;
    int signature_num = 4;
    int signature_den = 4;
    std::optional<int> selected_index;
    std::optional<int> current_index;

    QPixmap qr_imgtk;
    QIcon app_icon_imgtk;
    std::unique_ptr<OscReplyServer> osc_server;
    std::unique_ptr<WebServer> web_server;

    // Widgets, created by _build_ui and owned by the Qt parent chain of root.
    QLabel* status_badge = nullptr;
    QFrame* top_devices_panel = nullptr;
    QLabel* top_devices_title = nullptr;
    QLabel* top_devices_label = nullptr;
    QLabel* top_label = nullptr;
    QLabel* sub_label = nullptr;
    QLabel* status_bar = nullptr;
    QListView* listbox = nullptr;
    SectionListModel* list_model = nullptr;
    QString web_var;
    QLineEdit* web_label = nullptr;
    QLabel* qr_label = nullptr;

signals:
    // Posted by HTTP workers so the GUI thread carries a command out at once, not at its next drain tick.
    void action_queued();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arm(int delay_ms, void (AbletonLANController::*handler)());
    void update_signature_field(const OscArgs& args, int& field);
    double wall_clock() const;

    bool closing_ = false;
};
