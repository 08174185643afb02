// Controller lifecycle: the order in which the parts of the program come up, the timers, the close.
#include "controller.h"
#include "osc_transport.h"

#include "../remote/web_server.h"
#include "../window/section_list_model.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cmath>

std::atomic<AbletonLANController*> APP_INSTANCE{nullptr};

std::filesystem::path logo_path(const std::filesystem::path& base_dir) {
    return base_dir / "assets" / "logo.png";
}
std::filesystem::path icon_path(const std::filesystem::path& base_dir) {
    return base_dir / "assets" / "icon_dock.png";
}

AbletonLANController::AbletonLANController(QWidget* root_window, ControllerConfig cfg)
    : QObject(nullptr), root(root_window), config(std::move(cfg)) {
    // Window: title, 1060x640 centred on the screen, dark background, resizable.
    root->setWindowTitle("Mavrin");
    root->resize(1060, 640);
    QApplication::processEvents();
    if (const QScreen* screen = root->screen() ? root->screen() : QGuiApplication::primaryScreen()) {
        const QSize size = screen->size();
        const int x = static_cast<int>(std::floor((size.width() - 1060) / 2.0));
        const int y = static_cast<int>(std::floor((size.height() - 640) / 2.0));
        root->setGeometry(x, y, 1060, 640);
    }
    root->setStyleSheet(QString()); // the wizard may have styled the window before us
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor("#0a0a0c"));
    root->setPalette(palette);

    client = std::make_unique<OscSender>(config.ableton_host, config.ableton_port);

    set_app_icon();
    _build_ui();

    // Space toggles playback from anywhere in the window, whichever widget has the focus.
    qApp->installEventFilter(this);

    _start_osc_server();
    if (config.web_port >= 0)
        _start_web_server();

    connect(this, &AbletonLANController::action_queued, this, &AbletonLANController::apply_action_queue,
            Qt::QueuedConnection);
    if (config.start_timers) {
        arm(100, &AbletonLANController::process_osc_queue);
        arm(100, &AbletonLANController::process_action_queue);
        arm(500, &AbletonLANController::refresh_all);
        arm(800, &AbletonLANController::poll_state);
        arm(5000, &AbletonLANController::poll_project_structure);
        arm(1000, &AbletonLANController::refresh_devices_label);
    }
    root->installEventFilter(this);
}

AbletonLANController::~AbletonLANController() {
    closing_ = true;
    qApp->removeEventFilter(this);
    if (root)
        root->removeEventFilter(this);
    if (osc_server)
        osc_server->shutdown();
    web_server.reset();
}

void AbletonLANController::arm(int delay_ms, void (AbletonLANController::*handler)()) {
    if (closing_)
        return;
    QTimer::singleShot(delay_ms, this, handler);
}

double AbletonLANController::wall_clock() const {
    if (config.wall_clock)
        return config.wall_clock();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void AbletonLANController::set_status(const std::string& text) {
    if (status_bar)
        status_bar->setText(QString::fromStdString(text));
}

void AbletonLANController::on_close() {
    closing_ = true;
    if (osc_server)
        osc_server->shutdown();
}

bool AbletonLANController::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == root && type == QEvent::Close) {
        on_close();
        return false; // let the window close; the event loop ends with it
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Space ||
        key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != root)
        return false;
    // Held down, the key repeats; one press must toggle once, or a long press flips playback on and off.
    if (type == QEvent::KeyPress && !key->isAutoRepeat())
        toggle_play_stop();
    return true; // the list box never sees Space, so it cannot re-select its active row behind our back
}

// --- song state ---

std::string AbletonLANController::beat_to_barbeat(double beat_time) const {
    return ::beat_to_barbeat(beat_time, signature_num, signature_den);
}

std::optional<int> AbletonLANController::find_current_index() {
    std::lock_guard lock(state_lock);
    return ::find_current_index(cues, current_time);
}

double AbletonLANController::get_current_progress() {
    std::lock_guard lock(state_lock);
    return current_progress(cues, current_index, current_time);
}

double AbletonLANController::get_section_progress(int index) {
    std::lock_guard lock(state_lock);
    if (!current_index || *current_index != index)
        return 0.0;
    return get_current_progress();
}
