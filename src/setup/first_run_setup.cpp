/*
 * Runs the first-run wizard inside a window supplied by the caller, and answers whether setup was
 * already completed. run_first_run_setup returns at once when the state file says setup is done.
 * Otherwise it builds a FirstRunWizard, which restyles the window, installs AbletonOSC on a timer,
 * then shows Live's configuration steps and probes Live every CHECK_PERIOD_MS on a worker thread.
 * Probe results come back through result_queue_, which a timer drains on the GUI thread. The
 * wizard runs its own event loop until a successful check finishes it, the window is closed or
 * destroyed, or the loop is ended from outside; shutdown then joins the probe and restores the
 * window's earlier palette, fill and size limits.
 */
#include "first_run_setup.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace fs = std::filesystem;

// Only the exact value "1" turns on hold mode; unset, empty, "true" and "01" do not.
bool setup_hold_from(const char* value) {
    return value && std::string_view(value) == "1";
}

// Read once during static initialisation, so changing the variable later in the process has no
// effect.
const bool SETUP_HOLD = setup_hold_from(std::getenv("MAVRIN_SETUP_HOLD"));

namespace {

// Converts using an explicit length, so embedded zero bytes are kept and no terminator is needed.
QString qtext(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// "Menlo" selects a list of monospace families and any other name selects a sans-serif list; the
// later names in each list are fallbacks for when the first is not installed.
QFont wizard_font(std::string_view family, int points, bool bold = false) {
    QFont font;
    if (family == "Menlo") {
        font.setFamilies({"Menlo", "DejaVu Sans Mono", "Liberation Mono", "Monospace"});
        font.setStyleHint(QFont::Monospace);
    } else {
        font.setFamilies({"Helvetica Neue", "Helvetica", "Arial", "DejaVu Sans"});
        font.setStyleHint(QFont::SansSerif);
    }
    // The sizes are the ones the design was made with on macOS, where a point is one pixel; pinning them
    // to pixels keeps the fixed 1040 x 660 layout intact on systems that draw a point larger.
    font.setPixelSize(points);
    font.setBold(bold);
    return font;
}

// A null colour leaves that palette role unchanged. Setting a background also turns on autofill,
// without which the window colour would not be painted.
void set_colours(QWidget* widget, const char* foreground, const char* background) {
    QPalette palette = widget->palette();
    if (foreground)
        palette.setColor(QPalette::WindowText, QColor(foreground));
    if (background) {
        palette.setColor(QPalette::Window, QColor(background));
        widget->setAutoFillBackground(true);
    }
    widget->setPalette(palette);
}

QWidget* make_frame(QWidget* parent, const char* name, const char* background) {
    auto* frame = new QWidget(parent);
    frame->setObjectName(name);
    set_colours(frame, nullptr, background);
    return frame;
}

QLabel* make_label(QWidget* parent, const char* name, const QString& text, const QFont& font,
                   const char* foreground, const char* background) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    set_colours(label, foreground, background);
    return label;
}

// A null label is ignored, because the status labels are set to null when the body is rebuilt or
// the window is destroyed.
void set_label(QLabel* label, const QString& text, const char* foreground) {
    if (!label)
        return;
    label->setText(text);
    set_colours(label, foreground, nullptr);
}

bool truthy(const SetupState& state, const char* key) {
    return !state_value_empty(state, key);
}

// Python-style floor division, so an off-screen origin on a small screen rounds the same way both sides.
int floor_half(int value) {
    // Example: a screen 800 px wide gives 800 - 1040 = -240, which halves to -120; -241 gives
    // -121, where plain / would give -120.
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

// Example: "Shot.PNG" matches ".png" only when ignore_case is set, which screenshots_in does for
// Windows.
bool matches_extension(const std::string& name, std::string_view extension, bool ignore_case) {
    if (name.size() < extension.size())
        return false;
    const std::string tail = name.substr(name.size() - extension.size());
    if (!ignore_case)
        return tail == extension;
    return std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

std::string folded(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

fs::path setup_assets_dir(const fs::path& base) {
    return base / "setup_assets";
}

// Lists the .png, .jpg and .jpeg files in dir, sorted by file name, and case-insensitively on
// Windows. A missing folder gives an empty list, and a listing error keeps what was found before
// it.
std::vector<fs::path> screenshots_in(const fs::path& dir, std::string_view os) {
    std::vector<fs::path> found;
    const bool ignore_case = os == "Windows";
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return found;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (const std::string_view extension : {".png", ".jpg", ".jpeg"}) {
            if (matches_extension(name, extension, ignore_case)) {
                found.push_back(it->path());
                break;
            }
        }
    }
    std::sort(found.begin(), found.end(), [ignore_case](const fs::path& a, const fs::path& b) {
        // Byte order of UTF-8 names is code-point order.
        if (ignore_case)
            return folded(a.filename().string()) < folded(b.filename().string());
        return a.filename().string() < b.filename().string();
    });
    return found;
}

std::vector<fs::path> screenshots(const fs::path& base, std::string_view os) {
    return screenshots_in(setup_assets_dir(base), os);
}

// Completed means setup_completed holds a truthy value, so false, 0 or a missing key all start the
// wizard.
bool setup_completed() {
    try {
        return truthy(read_setup_state(), "setup_completed");
    } catch (const std::exception&) {
        // No support directory: certainly not set up; the wizard reports what fails when it writes.
        return false;
    }
}

// Sets verified together with completed; check_done calls this right after a probe has answered.
void mark_setup_completed() {
    SetupState state = read_setup_state();
    state["setup_completed"] = true;
    state["abletonosc_verified"] = true;
    state["setup_completed_at"] = now_iso();
    write_setup_state(state);
}

// Deletes the direct child widgets, which takes their descendants with them, and then the layout,
// leaving the widget empty for the caller's own content.
void clear_root(QWidget* root) {
    if (!root)
        return;
    for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    delete root->layout();
}

bool run_first_run_setup(QWidget* root) {
    return run_first_run_setup(root, WizardOptions{});
}

// window is a guarded pointer, so a root destroyed during the wizard becomes null, and the result
// is true only when the wizard succeeded and the window still exists. The wizard sits in an inner
// block so that its destructor runs before that check.
bool run_first_run_setup(QWidget* root, const WizardOptions& options) {
    if (setup_completed())
        return true;
    QPointer<QWidget> window(root);
    bool ok = false;
    {
        FirstRunWizard wizard(root, options);
        ok = wizard.run();
        wizard.shutdown();
        clear_root(window);
    }
    return ok && window;
}

// Saves the root's palette, fill and size limits for shutdown to restore, then takes over the
// window and starts at once: the install step is scheduled even before run() enters the event
// loop.
FirstRunWizard::FirstRunWizard(QWidget* root, WizardOptions options)
    : root_(root), options_(std::move(options)) {
    shots_ = screenshots(options_.base);

    saved_.palette = root->palette();
    saved_.had_palette = root->testAttribute(Qt::WA_SetPalette);
    saved_.auto_fill = root->autoFillBackground();
    saved_.minimum = root->minimumSize();
    saved_.maximum = root->maximumSize();
    root->installEventFilter(this);
    // The window may also be destroyed outright; nothing may touch its widgets afterwards.
    connect(root, &QObject::destroyed, this, [this] {
        // Marks the wizard closed and stopped, sets every widget pointer to null so later steps
        // skip them, and ends the loop.
        closed_ = true;
        stopped_ = true;
        worker_.request_stop();
        container_ = header_ = body_ = nullptr;
        step_label_ = install_status_ = conn_status_ = image_label_ = nullptr;
        end_loop();
    });

    root->setWindowTitle("mavrin setup");
    root->setFixedSize(WIDTH, HEIGHT);
    set_colours(root, nullptr, BG);
    center_window();
    set_window_icon();
    build_base();
    root->show();
    // Polling starts before the first step, so probe results are drained for the whole life of the
    // wizard.
    after(POLL_MS, &FirstRunWizard::poll_thread_results);
    start();
}

FirstRunWizard::~FirstRunWizard() {
    shutdown();
}

// Timers are tied to this wizard, so they are dropped when it is destroyed, and each step is
// skipped once stopped_ is set.
void FirstRunWizard::after(int ms, void (FirstRunWizard::*step)()) {
    QTimer::singleShot(ms, this, [this, step] {
        if (!stopped_)
            (this->*step)();
    });
}

void FirstRunWizard::end_loop() {
    loop_.exit(0);
}

// The close event is passed on, so the window still closes. Only the first close acts, because
// this sets stopped_.
bool FirstRunWizard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root_ && event->type() == QEvent::Close && !stopped_) {
        // A close ends the wizard at once; the probe is told to stop and is joined when the wizard shuts
        // down, which takes at most a fraction of a second.
        closed_ = true;
        stopped_ = true;
        worker_.request_stop();
        end_loop();
    }
    return QObject::eventFilter(watched, event);
}

// Re-enters the loop until one of the three flags is set. Example: in hold mode a successful check
// never schedules finish, so the loop ends only with a close and run returns false.
bool FirstRunWizard::run() {
    while (!done_ && !closed_ && !stopped_) {
        loop_.exec();
        if (!done_ && !closed_) {
            // The loop was ended from outside (the application is quitting): treat it as a close.
            closed_ = true;
            stopped_ = true;
            worker_.request_stop();
        }
    }
    return done_ && success_ && !closed_;
}

// Can be called twice, since the destructor calls it again; handed_back_ keeps the window from
// being restored a second time. The probe is joined before the window is touched.
void FirstRunWizard::shutdown() {
    stopped_ = true;
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
    if (handed_back_ || !root_)
        return;
    handed_back_ = true;
    root_->removeEventFilter(this);
    disconnect(root_, nullptr, this, nullptr);
    // A palette that was set explicitly is put back; otherwise the default palette is applied.
    root_->setPalette(saved_.had_palette ? saved_.palette : QPalette());
    root_->setAutoFillBackground(saved_.auto_fill);
    root_->setMinimumSize(saved_.minimum);
    root_->setMaximumSize(saved_.maximum);
}

// Centres on the whole screen's geometry; floor_half keeps the offset right when the screen is
// smaller than the window.
void FirstRunWizard::center_window() {
    if (!root_)
        return;
    const QScreen* screen = root_->screen() ? root_->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    root_->move(area.x() + floor_half(area.width() - WIDTH), area.y() + floor_half(area.height() - HEIGHT));
}

// A missing or undecodable icon file leaves the icons as they are. The image is stretched to 512 ×
// 512 without keeping its aspect ratio, kept in icon_img_, and set on both this window and the
// application.
void FirstRunWizard::set_window_icon() {
    const fs::path path = icon_path(options_.base);
    std::error_code ec;
    if (!root_ || !fs::exists(path, ec))
        return;
    QImageReader reader(qtext(path_text(path)));
    QImage image = reader.read();
    if (image.isNull())
        return;
    icon_img_ = image.convertToFormat(QImage::Format_RGBA8888)
                    .scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (icon_img_.isNull())
        return;
    const QIcon icon(QPixmap::fromImage(icon_img_));
    root_->setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
}

// Replaces everything in the root with a container that holds a 72 px header (wordmark on the
// left, step label on the right) and the body frame inside 32/28 px margins. Later steps rebuild
// only body_.
void FirstRunWizard::build_base() {
    clear_root(root_);

    auto* root_layout = new QVBoxLayout(root_);
    root_layout->setContentsMargins(0, 0, 0, 0);
    root_layout->setSpacing(0);
    container_ = make_frame(root_, "container", BG);
    root_layout->addWidget(container_);

    auto* column = new QVBoxLayout(container_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = make_frame(container_, "header", SURFACE);
    header_->setFixedHeight(72);
    auto* header_row = new QHBoxLayout(header_);
    header_row->setContentsMargins(24, 0, 24, 0);
    header_row->setSpacing(0);
    auto* wordmark =
        make_label(header_, "wordmark", "mavrin__ setup", wizard_font("Menlo", 12), TEXT3, SURFACE);
    header_row->addWidget(wordmark, 0, Qt::AlignLeft | Qt::AlignVCenter);
    header_row->addStretch(1);
    step_label_ = make_label(header_, "step_label", QString(), wizard_font("Menlo", 11), TEXT2, SURFACE);
    header_row->addWidget(step_label_, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(header_);

    auto* inset = new QVBoxLayout;
    inset->setContentsMargins(32, 28, 32, 28);
    body_ = make_frame(container_, "body", BG);
    inset->addWidget(body_);
    column->addLayout(inset, 1);
}

// Drains every queued message on the GUI thread and acts only on check_done. It stops rescheduling
// when stopped_ is set or the root is gone; otherwise it runs again after POLL_MS.
void FirstRunWizard::poll_thread_results() {
    if (stopped_)
        return;
    while (auto item = result_queue_->try_pop()) {
        if (item->first == "check_done")
            check_done(item->second);
        if (stopped_)
            return;
    }
    if (!root_) {
        stopped_ = true;
        end_loop();
        return;
    }
    after(POLL_MS, &FirstRunWizard::poll_thread_results);
}

void FirstRunWizard::set_step(const QString& text) {
    if (step_label_)
        step_label_->setText(text);
}

// Empties the body and sets the pointers into it to null, so a result that arrives after the step
// changes reaches no label.
void FirstRunWizard::set_body() {
    if (!body_)
        return;
    for (QWidget* child : body_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    delete body_->layout();
    install_status_ = conn_status_ = image_label_ = nullptr;
}

void FirstRunWizard::start() {
    install_step();
}

// The install itself waits INSTALL_DELAY_MS so this screen is drawn first, because
// install_abletonosc runs on the GUI thread and blocks it.
void FirstRunWizard::install_step() {
    set_step("2 / 3  install");
    set_body();
    if (!body_)
        return;
    auto* layout = new QVBoxLayout(body_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(make_label(body_, "install_title", "installing abletonosc",
                                 wizard_font("Helvetica Neue", 28, true), TEXT, BG));
    layout->addSpacing(12);
    install_status_ = make_label(body_, "install_status", QString::fromUtf8("preparing installation…"),
                                 wizard_font("Helvetica Neue", 15), TEXT2, BG);
    layout->addWidget(install_status_);
    layout->addSpacing(24);
    layout->addStretch(1);
    after(INSTALL_DELAY_MS, &FirstRunWizard::do_install);
}

// Both installed and already_installed count as success and lead to the configuration step. An
// exception or a missing bundle leaves the error on screen with no further step, so the wizard
// stays open until it is closed.
void FirstRunWizard::do_install() {
    InstallResult result;
    try {
        result = install_abletonosc(false, options_.base);
    } catch (const std::exception& error) {
        if (install_status_)
            install_status_->setWordWrap(true);
        set_label(install_status_, "abletonosc could not be installed.\n\nerror: " + qtext(error.what()),
                  RED);
        return;
    }
    if (result.value("ok", false)) {
        set_label(install_status_,
                  "abletonosc is installed.\n\ndestination:\n" + qtext(result.value("dst", std::string())),
                  TEXT2);
        after(CONFIGURE_DELAY_MS, &FirstRunWizard::configure_step);
    } else {
        set_label(
            install_status_,
            "abletonosc could not be installed.\n\nreason: " + qtext(result.value("reason", std::string())) +
                "\nsource: " + qtext(result.value("src", std::string())),
            RED);
    }
}

// The left column is fixed at 320 px and holds the instructions and status; the right column is a
// bordered panel that takes the remaining width for the screenshot. The first screenshot is then
// shown and checking begins.
void FirstRunWizard::configure_step() {
    set_step("3 / 3  ableton live");
    set_body();
    if (!body_)
        return;
    auto* body_layout = new QVBoxLayout(body_);
    body_layout->setContentsMargins(0, 0, 0, 0);
    auto* content = make_frame(body_, "content", BG);
    body_layout->addWidget(content);

    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(28);
    grid->setVerticalSpacing(0);
    grid->setRowStretch(0, 1);
    grid->setColumnMinimumWidth(0, 320);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);

    auto* left = make_frame(content, "left_column", BG);
    left->setFixedWidth(320);
    grid->addWidget(left, 0, 0, Qt::AlignLeft);

    auto* panel = new QFrame(content);
    panel->setObjectName("shot_panel");
    panel->setFrameStyle(QFrame::Box | QFrame::Plain);
    panel->setLineWidth(1);
    set_colours(panel, BORDER, SURFACE);
    grid->addWidget(panel, 0, 1);

    auto* stack = new QVBoxLayout(left);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(make_label(left, "configure_title", "configure\nableton live",
                                wizard_font("Helvetica Neue", 28, true), TEXT, BG));
    stack->addSpacing(16);
    stack->addWidget(
        make_label(left, "instructions",
                   "open ableton live settings.\n\ngo to link, tempo & midi.\n\nin any empty control "
                   "surface slot,\nselect abletonosc.\n\nset input to none.\nset output to none.",
                   wizard_font("Helvetica Neue", 15), TEXT2, BG));
    stack->addSpacing(20);
    conn_status_ = make_label(left, "conn_status", QString::fromUtf8("checking abletonosc automatically…"),
                              wizard_font("Menlo", 12), TEXT3, BG);
    conn_status_->setWordWrap(true);
    conn_status_->setContentsMargins(0, 0, 20, 0); // the column is 320 px; the text wraps at 300
    stack->addWidget(conn_status_);
    stack->addSpacing(14);
    stack->addStretch(1);

    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(14, 14, 14, 14);
    image_label_ = make_label(panel, "image_label", "no setup screenshots found in setup_assets/.",
                              wizard_font("Menlo", 12), TEXT3, SURFACE);
    image_label_->setAlignment(Qt::AlignCenter);
    panel_layout->addWidget(image_label_);

    show_shot();
    auto_check_loop();
}

// Shows only the first screenshot in sorted order. Images larger than SHOT_MAX_WIDTH ×
// SHOT_MAX_HEIGHT are scaled down with their aspect ratio kept, and smaller ones are shown at
// their own size. A decode failure shows the file name and the reader's error.
void FirstRunWizard::show_shot() {
    if (!image_label_)
        return;
    shot_img_ = QImage();
    if (shots_.empty()) {
        image_label_->setText("no setup screenshots found in setup_assets/.");
        return;
    }
    const fs::path& path = shots_.front();
    QImageReader reader(qtext(path_text(path)));
    QImage image = reader.read();
    if (!image.isNull())
        image = image.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull()) {
        const QString error =
            reader.errorString().isEmpty() ? QString("cannot decode the image") : reader.errorString();
        image_label_->setText("could not load screenshot:\n" + qtext(path_text(path.filename())) + "\n\n" +
                              error);
        return;
    }
    if (image.width() > SHOT_MAX_WIDTH || image.height() > SHOT_MAX_HEIGHT)
        image = image.scaled(SHOT_MAX_WIDTH, SHOT_MAX_HEIGHT, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    shot_img_ = image;
    image_label_->setPixmap(QPixmap::fromImage(shot_img_));
}

// Runs a check now and again every CHECK_PERIOD_MS until success_ is set; a tick that comes while
// a probe is still running does nothing.
void FirstRunWizard::auto_check_loop() {
    if (success_)
        return;
    check_connection();
    after(CHECK_PERIOD_MS, &FirstRunWizard::auto_check_loop);
}

void FirstRunWizard::check_connection() {
    if (checking_)
        return;
    // checking_ stays true until check_done runs, so at most one probe runs at a time.
    checking_ = true;
    set_label(conn_status_, QString::fromUtf8("checking abletonosc…"), TEXT2);
    if (worker_.joinable())
        worker_.join(); // the previous probe has posted its result, so it has ended or is just ending
    try {
        // The thread captures its own copies of the queue handle, the timeout and the probe, and
        // none of the wizard's members. Any exception becomes an osc_error result, so a failing
        // probe still posts a result. The stop token lets shutdown or a close end the probe early.
        worker_ = std::jthread([queue = result_queue_, timeout = options_.probe_timeout,
                                probe = options_.probe](std::stop_token stop) {
            ProbeResult result;
            try {
                result = check_abletonosc(timeout, probe, stop);
            } catch (...) {
                result = {{"ok", false}, {"reason", "osc_error"}, {"error", "the probe failed"}};
            }
            queue->push({"check_done", std::move(result)});
        });
        ++probes_started_;
    } catch (const std::exception&) {
        // No thread could be started: report it as not responding; the next tick tries again.
        check_done({{"ok", false}, {"reason", "osc_error"}});
    }
}

// Runs on the GUI thread, either from poll_thread_results or directly when no thread could start.
// Clearing checking_ first lets the next tick start a new probe whatever the outcome.
void FirstRunWizard::check_done(const ProbeResult& result) {
    checking_ = false;
    if (!result.value("ok", false)) {
        set_label(
            conn_status_,
            "abletonosc is not responding yet.\nmake sure ableton live is open and configured,\nthen try "
            "again.",
            TEXT3);
        return;
    }
    try {
        mark_setup_completed();
    } catch (const std::exception& error) {
        // Live answers but completion cannot be recorded: say so; the next tick checks and tries again.
        set_label(conn_status_,
                  "abletonosc is responding, but setup could not be saved.\n" + qtext(error.what()), RED);
        return;
    }
    // success_ stops auto_check_loop. In hold mode the wizard then stays open with no finish
    // scheduled.
    success_ = true;
    if (options_.hold) {
        set_label(conn_status_, "abletonosc is responding.\nsetup complete.\ntest hold mode is active.",
                  GREEN);
        return;
    }
    set_label(conn_status_,
              QString::fromUtf8("abletonosc is responding.\nsetup complete.\nlaunching mavrin…"), GREEN);
    after(FINISH_DELAY_MS, &FirstRunWizard::finish);
}

// Ends run() with done_ set, which returns true because only a successful check schedules this.
void FirstRunWizard::finish() {
    done_ = true;
    end_loop();
}
