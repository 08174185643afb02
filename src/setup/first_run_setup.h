#pragma once

// The start gate and the first-run wizard that runs inside the program's one top-level window.

#include "abletonosc_check.h"
#include "abletonosc_installer.h"

#include "controller/thread_safe_queue.h"

#include <QColor>
#include <QEventLoop>
#include <QImage>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QSize>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QWidget;
class QLabel;
class QTimer;

// True when MAVRIN_SETUP_HOLD held exactly "1" at program start: the wizard then stays open after success.
extern const bool SETUP_HOLD;
bool setup_hold_from(const char* value);

std::filesystem::path setup_assets_dir(const std::filesystem::path& base = base_dir());
// icon_path(base) comes from controller/show_lan.h: the window icon is the same file.
// Every *.png, *.jpg and *.jpeg in the setup-assets folder, sorted by name; letter case matters except on
// Windows.
std::vector<std::filesystem::path> screenshots(const std::filesystem::path& base = base_dir(),
                                               std::string_view os = current_os_name());
std::vector<std::filesystem::path> screenshots_in(const std::filesystem::path& dir, std::string_view os);

bool setup_completed();
// Records a successful connection check; throws SetupError when the state file cannot be written.
void mark_setup_completed();
// Destroys every child widget of the window and its layout; the window itself stays.
void clear_root(QWidget* root);

// The start gate: true when the program may start (setup done earlier, or done now in root). False when
// the window was closed during the wizard.
bool run_first_run_setup(QWidget* root);

struct WizardOptions {
    std::filesystem::path base = base_dir();
    bool hold = SETUP_HOLD;
    ProbeOptions probe;
    double probe_timeout = 3.0;
};

bool run_first_run_setup(QWidget* root, const WizardOptions& options);

class FirstRunWizard : public QObject {
    Q_OBJECT
public:
    // The wizard's own palette (its TEXT3 is lighter than the main window's). Class members, so they never
    // meet the main window's colours of the same names.
    static constexpr const char* BG = "#0a0a0c";
    static constexpr const char* SURFACE = "#111114";
    static constexpr const char* BORDER = "#2a2a32";
    static constexpr const char* TEXT = "#f0f0f5";
    static constexpr const char* TEXT2 = "#9898a8";
    static constexpr const char* TEXT3 = "#5f5f70";
    static constexpr const char* GREEN = "#30d158";
    static constexpr const char* RED = "#ff453a";

    static constexpr int WIDTH = 1040;
    static constexpr int HEIGHT = 660;
    static constexpr int POLL_MS = 100;
    static constexpr int CHECK_PERIOD_MS = 3000;
    static constexpr int INSTALL_DELAY_MS = 300;
    static constexpr int CONFIGURE_DELAY_MS = 700;
    static constexpr int FINISH_DELAY_MS = 2500;
    static constexpr int SHOT_MAX_WIDTH = 620;
    static constexpr int SHOT_MAX_HEIGHT = 500;

    explicit FirstRunWizard(QWidget* root, WizardOptions options = {});
    ~FirstRunWizard() override;

    FirstRunWizard(const FirstRunWizard&) = delete;
    FirstRunWizard& operator=(const FirstRunWizard&) = delete;

    // Runs the event loop until the wizard has finished or the window was closed; returns success, or
    // false after a close.
    bool run();

    // Stops every timer and the probe, and gives the window back: removes the wizard's event filter,
    // palette and size limits. Called by the destructor; the gate calls it before clear_root.
    void shutdown();

    bool done() const { return done_; }
    bool success() const { return success_; }
    bool closed() const { return closed_; }
    bool checking() const { return checking_; }
    int probes_started() const { return probes_started_; }
    const std::vector<std::filesystem::path>& shots() const { return shots_; }

    // The steps, each on the GUI thread.
    void center_window();
    void set_window_icon();
    void build_base();
    void poll_thread_results();
    void set_step(const QString& text);
    void set_body();
    void start();
    void install_step();
    void do_install();
    void configure_step();
    void show_shot();
    void auto_check_loop();
    void check_connection();
    void check_done(const ProbeResult& result);
    void finish();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using ResultQueue = ThreadSafeQueue<std::pair<std::string, ProbeResult>>;

    // Arms a one-shot timer that belongs to the wizard and dies with it.
    void after(int ms, void (FirstRunWizard::*step)());
    void end_loop();

    QPointer<QWidget> root_;
    WizardOptions options_;
    bool done_ = false;
    bool success_ = false;
    bool closed_ = false;
    bool checking_ = false;
    bool stopped_ = false;
    bool handed_back_ = false;
    int probes_started_ = 0;
    std::shared_ptr<ResultQueue> result_queue_ = std::make_shared<ResultQueue>();
    std::vector<std::filesystem::path> shots_;
    QImage shot_img_;
    QImage icon_img_;
    std::jthread worker_;
    QEventLoop loop_;

    // What the window looked like before the wizard took it over, to give it back unchanged.
    struct RootState {
        QPalette palette;
        bool had_palette = false;
        bool auto_fill = false;
        QSize minimum;
        QSize maximum;
    } saved_;

    QWidget* container_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* step_label_ = nullptr;
    QWidget* body_ = nullptr;
    QLabel* install_status_ = nullptr;
    QLabel* conn_status_ = nullptr;
    QLabel* image_label_ = nullptr;
};
