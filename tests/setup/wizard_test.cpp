// The first-run wizard and the start gate on the offscreen platform, against the Live simulator or a
// scripted peer on free ports. Each state is saved as a screenshot in the build tree.
#include "setup/first_run_setup.h"
#include "setup_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace setup_test;
using nlohmann::ordered_json;

namespace {

// Lets the event loop run for a while when the point is that nothing happens in it.
void idle_for(std::chrono::milliseconds time) {
    // The predicate never holds, so wait_until uses its whole allowance; its false result is
    // dropped because running out the clock is the point here.
    wait_until([] { return false; }, time);
}

// Each test gets a temporary HOME from TempHome, so the install target, state file and scripts
// folder all sit under a throwaway directory, plus a fresh top-level widget for the wizard or gate
// to fill.
class WizardTest : public TempHome {
protected:
    void SetUp() override {
        // The base SetUp runs first so HOME already points at the temporary home before any wizard
        // code reads it.
        TempHome::SetUp();
        // Closing the wizard's window in one test must not end the event loops of the next.
        QApplication::setQuitOnLastWindowClosed(false);
        // Parentless, so it is a top-level window; tests create wizards on it and inspect it by
        // child object names.
        root_ = std::make_unique<QWidget>();
        // shot() and the broken-screenshot case save PNGs here, so the folder has to exist before
        // any test saves one.
        fs::create_directories(MAVRIN_SETUP_SHOTS_DIR);
    }
    void TearDown() override {
        // The window goes before the environment is restored, undoing SetUp in reverse order.
        root_.reset();
        TempHome::TearDown();
    }

    // The build tree's resources: our script folder, icon and setup illustration.
    static fs::path program_base() { return fs::path(MAVRIN_BIN_DIR); }

    // Builds the wizard's options with the probe's two ports. For example, options(p, q) points
    // the probe at p, listens on q, reads resources from the build tree and does not hold after
    // success.
    WizardOptions options(int ableton_port, int listen_port, fs::path base = program_base(),
                          bool hold = false) {
        WizardOptions o;
        o.base = std::move(base);
        o.hold = hold;
        o.probe.ableton_port = ableton_port;
        o.probe.listen_port = listen_port;
        return o;
    }

    // Searches all of root_'s descendants by object name and yields null when no such label
    // exists.
    QLabel* label(const char* name) const { return root_->findChild<QLabel*>(name); }
    std::string text(const char* name) const {
        const QLabel* l = label(name);
        // A missing label gives a placeholder such as "<no foo>" instead of a crash, so text
        // comparisons fail with a readable value.
        return l ? l->text().toStdString() : std::string("<no ") + name + ">";
    }
    QString colour(const char* name) const {
        const QLabel* l = label(name);
        // The label's text colour as QColor::name() gives it, "#rrggbb", to compare with the
        // wizard's colour constants; an empty string when the label is missing.
        return l ? l->palette().color(QPalette::WindowText).name() : QString();
    }
    bool text_is(const char* name, const std::string& expected) const { return text(name) == expected; }
    bool text_starts(const char* name, const std::string& prefix) const {
        // rfind from position 0 can only match at index 0, so this is a starts-with test.
        return text(name).rfind(prefix, 0) == 0;
    }

    void shot(const char* name) const {
        // Pending layout and paint events are processed first so the grab shows the current state
        // rather than the previous one.
        QCoreApplication::processEvents();
        root_->grab().save(QString(MAVRIN_SETUP_SHOTS_DIR) + "/" + name + ".png");
    }

    void expect_font(const char* name, const char* family, int points, bool bold) const {
        // SCOPED_TRACE tags each failure with the label name; the ASSERT below returns from this
        // helper only, and the test carries on.
        SCOPED_TRACE(name);
        const QLabel* l = label(name);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->font().family().toStdString(), family);
        // Compares pixelSize, so the wizard must size these fonts in pixels; a font sized with
        // setPointSize reports -1 here.
        EXPECT_EQ(l->font().pixelSize(), points) << "macOS point sizes, one pixel each";
        EXPECT_EQ(l->font().bold(), bold);
    }

    std::unique_ptr<QWidget> root_;
};

// The status texts are compared whole with text_is, line breaks included.
const char* const NOT_RESPONDING =
    "abletonosc is not responding yet.\nmake sure ableton live is open and configured,\nthen try again.";
const char* const LAUNCHING = "abletonosc is responding.\nsetup complete.\nlaunching mavrin…";
// Same as LAUNCHING except the last line, which hold mode replaces.
const char* const HELD = "abletonosc is responding.\nsetup complete.\ntest hold mode is active.";

} // namespace

// Walks one run through every state: install, then checking against a silent simulator, the
// not-responding wait, and completion once the simulator answers.
TEST_F(WizardTest, InstallsThenWaitsForLiveThenCompletes) {
    // Two distinct ports, so the probe's send and listen ports never coincide.
    const auto [ableton_port, listen_port] = two_free_ports();
    LiveSimulatorProcess live(ableton_port, listen_port);
    ASSERT_TRUE(live.started()) << live.output();
    // Silenced before the wizard exists, so the first probe cannot succeed and the waiting state
    // is reachable.
    live.set_silent(true);

    FirstRunWizard wizard(root_.get(), options(ableton_port, listen_port));

    // The window and the base layout.
    EXPECT_EQ(root_->windowTitle(), "mavrin setup");
    EXPECT_EQ(root_->size(), QSize(1040, 660));
    EXPECT_EQ(root_->minimumSize(), QSize(1040, 660));
    // Minimum and maximum both equal to the size is what makes the window fixed.
    EXPECT_EQ(root_->maximumSize(), QSize(1040, 660)) << "not resizable";
    EXPECT_TRUE(root_->isVisible());
    const QRect screen = root_->screen()->geometry();
    // Centred on its screen; on a 1920x1080 screen at the origin that is x = (1920 - 1040) / 2 =
    // 440 and y = (1080 - 660) / 2 = 210.
    EXPECT_EQ(root_->pos(),
              QPoint(screen.x() + (screen.width() - 1040) / 2, screen.y() + (screen.height() - 660) / 2));
    EXPECT_FALSE(root_->windowIcon().isNull());
    EXPECT_EQ(text("wordmark"), "mavrin__ setup");
    expect_font("wordmark", "Menlo", 12, false);
    EXPECT_EQ(colour("wordmark"), FirstRunWizard::TEXT3);
    expect_font("step_label", "Menlo", 11, false);
    EXPECT_EQ(colour("step_label"), FirstRunWizard::TEXT2);

    // installing
    EXPECT_EQ(text("step_label"), "2 / 3  install");
    EXPECT_EQ(text("install_title"), "installing abletonosc");
    expect_font("install_title", "Helvetica Neue", 28, true);
    EXPECT_EQ(colour("install_title"), FirstRunWizard::TEXT);
    EXPECT_EQ(text("install_status"), "preparing installation…");
    expect_font("install_status", "Helvetica Neue", 15, false);
    EXPECT_EQ(colour("install_status"), FirstRunWizard::TEXT2);
    shot("1_installing");

    // installed
    ASSERT_TRUE(wait_until([&] { return text_starts("install_status", "abletonosc is installed."); }));
    // The destination line carries the full target path, which lives under the temporary home.
    EXPECT_EQ(text("install_status"), "abletonosc is installed.\n\ndestination:\n" + target().string());
    EXPECT_EQ(colour("install_status"), FirstRunWizard::TEXT2);
    EXPECT_TRUE(fs::exists(target() / "__init__.py"));
    shot("2_installed");

    // Base layout geometry, now that it has been laid out.
    const QWidget* header = root_->findChild<QWidget*>("header");
    const QWidget* body = root_->findChild<QWidget*>("body");
    ASSERT_TRUE(header && body);
    EXPECT_EQ(header->geometry(), QRect(0, 0, 1040, 72));
    // The body is inset 32 px left and right and 28 px top and bottom: at y = 100 and 976 x 532,
    // it ends at 632 = 660 - 28.
    EXPECT_EQ(body->geometry(), QRect(32, 72 + 28, 1040 - 64, 660 - 72 - 56));

    // checking
    ASSERT_TRUE(wait_until([&] { return text_is("step_label", "3 / 3  ableton live"); }));
    // Step 3 comes without any test action, so a successful install moves on to the check by
    // itself.
    EXPECT_TRUE(wizard.checking());
    EXPECT_EQ(text("conn_status"), "checking abletonosc…");
    EXPECT_EQ(colour("conn_status"), FirstRunWizard::TEXT2);
    expect_font("conn_status", "Menlo", 12, false);
    EXPECT_EQ(text("configure_title"), "configure\nableton live");
    expect_font("configure_title", "Helvetica Neue", 28, true);
    EXPECT_EQ(text("instructions"),
              "open ableton live settings.\n\ngo to link, tempo & midi.\n\nin any empty control "
              "surface slot,\nselect abletonosc.\n\nset input to none.\nset output to none.");
    expect_font("instructions", "Helvetica Neue", 15, false);
    EXPECT_EQ(colour("instructions"), FirstRunWizard::TEXT2);
    const QWidget* left = root_->findChild<QWidget*>("left_column");
    const QFrame* panel = root_->findChild<QFrame*>("shot_panel");
    ASSERT_TRUE(left && panel);
    // Laid out first so the widths read below belong to the step just shown.
    QCoreApplication::processEvents();
    EXPECT_EQ(left->width(), 320);
    EXPECT_EQ(panel->x() - (left->x() + left->width()), 28);
    EXPECT_EQ(panel->palette().color(QPalette::WindowText).name(), FirstRunWizard::BORDER);
    EXPECT_EQ(panel->palette().color(QPalette::Window).name(), FirstRunWizard::SURFACE);
    EXPECT_EQ(panel->lineWidth(), 1);
    const QLabel* image = label("image_label");
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->pixmap().isNull()) << "our setup illustration";
    // The illustration is scaled to fit a 620 x 500 box.
    EXPECT_LE(image->pixmap().width(), 620);
    EXPECT_LE(image->pixmap().height(), 500);
    shot("3_checking");

    // waiting
    ASSERT_TRUE(wait_until([&] { return text_is("conn_status", NOT_RESPONDING); }, std::chrono::seconds(6)));
    // After a failed probe the wizard stops checking and shows the waiting text in the dimmer
    // colour.
    EXPECT_EQ(colour("conn_status"), FirstRunWizard::TEXT3);
    EXPECT_FALSE(wizard.checking());
    shot("4_waiting");

    // Live answers from now on: the next tick's probe succeeds.
    live.set_silent(false);
    // Up to 8 s, which leaves room for the next periodic probe to start and complete.
    ASSERT_TRUE(wait_until([&] { return text_is("conn_status", LAUNCHING); }, std::chrono::seconds(8)));
    EXPECT_EQ(colour("conn_status"), FirstRunWizard::GREEN);
    EXPECT_EQ(wizard.probes_started(), 2) << "the tick 3 s into a silent probe is lost";
    shot("5_completed");

    const SetupState state = read_setup_state();
    // keys_of returns members in stored order, so this checks the order the state file is written
    // in, not just the keys present.
    EXPECT_EQ(keys_of(state),
              (std::vector<std::string>{"abletonosc_installed", "abletonosc_verified", "abletonosc_path",
                                        "abletonosc_installed_at", "setup_completed", "setup_completed_at"}));
    EXPECT_EQ(state["abletonosc_verified"], true);
    EXPECT_EQ(state["setup_completed"], true);

    EXPECT_FALSE(wizard.done()) << "the window is handed back 2.5 s later";
    // Up to 4 s for the delayed hand-back; run() then reports success without starting more
    // probes.
    ASSERT_TRUE(wait_until([&] { return wizard.done(); }, std::chrono::seconds(4)));
    EXPECT_TRUE(wizard.run());
    EXPECT_EQ(wizard.probes_started(), 2);
}

TEST_F(WizardTest, InstallFailureStaysOnItsStep) {
    // The base has setup_assets but no vendor/AbletonOSC, so installation fails because the
    // bundled script is missing.
    const fs::path base = scratch() / "no-script";
    fs::create_directories(base / "setup_assets");
    FirstRunWizard wizard(root_.get(), options(free_udp_port(), free_udp_port(), base));

    ASSERT_TRUE(
        wait_until([&] { return text_starts("install_status", "abletonosc could not be installed."); }));
    EXPECT_EQ(text("install_status"),
              "abletonosc could not be installed.\n\nreason: bundled_abletonosc_missing\n"
              "source: " +
                  (base / "vendor" / "AbletonOSC").string());
    EXPECT_EQ(colour("install_status"), FirstRunWizard::RED);
    shot("6_install_failed");

    // After the failure, 1.5 s of idling shows the wizard stays on step 2, never probes, and never
    // creates Live's scripts folder.
    idle_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(text("step_label"), "2 / 3  install");
    EXPECT_EQ(wizard.probes_started(), 0);
    EXPECT_FALSE(fs::exists(scripts_dir()));
}

TEST_F(WizardTest, FileSystemFailureIsShownInClearText) {
    // write_file creates the parents and puts a plain file where the scripts folder belongs, so
    // creating that folder fails.
    write_file(scripts_dir(), "a file where Live's folder should be");
    FirstRunWizard wizard(root_.get(), options(free_udp_port(), free_udp_port()));

    // Waits for any change of status rather than a specific text, so a different message is
    // printed by the check below instead of a timeout.
    ASSERT_TRUE(wait_until([&] { return !text_is("install_status", "preparing installation…"); }));
    EXPECT_TRUE(
        text_starts("install_status", "abletonosc could not be installed.\n\nerror: cannot create folder " +
                                          scripts_dir().string()))
        << text("install_status");
    EXPECT_EQ(colour("install_status"), FirstRunWizard::RED);
    shot("7_install_error");
    idle_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(wizard.probes_started(), 0);
}

TEST_F(WizardTest, HoldModeStaysOpenAfterSuccess) {
    const auto [ableton_port, listen_port] = two_free_ports();
    LiveSimulatorProcess live(ableton_port, listen_port);
    ASSERT_TRUE(live.started()) << live.output();
    // Last argument true turns on hold mode.
    FirstRunWizard wizard(root_.get(), options(ableton_port, listen_port, program_base(), true));

    ASSERT_TRUE(wait_until([&] { return text_is("conn_status", HELD); }, std::chrono::seconds(8)));
    EXPECT_EQ(colour("conn_status"), FirstRunWizard::GREEN);
    EXPECT_EQ(read_setup_state()["setup_completed"], true) << "marked all the same";
    shot("8_held");

    // 3.5 s is longer than the hand-back delay, so a wizard without hold would already be done.
    idle_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(wizard.probes_started(), 1) << "no check after the success";
    EXPECT_FALSE(wizard.done());
    EXPECT_TRUE(text_is("conn_status", HELD));

    // Only closing the window ends it, and then the gate's answer is false.
    QTimer::singleShot(50, root_.get(), [this] { root_->close(); });
    // run() blocks in its own event loop, so the close is queued 50 ms ahead to fire inside it;
    // closing is the only way out, and it yields false.
    EXPECT_FALSE(wizard.run());
}

TEST_F(WizardTest, CompletionThatCannotBeSavedIsShownAndRetried) {
    const auto [ableton_port, listen_port] = two_free_ports();
    LiveSimulatorProcess live(ableton_port, listen_port);
    ASSERT_TRUE(live.started()) << live.output();
    FirstRunWizard wizard(root_.get(), options(ableton_port, listen_port));

    ASSERT_TRUE(wait_until([&] { return text_starts("install_status", "abletonosc is installed."); }));
    // After installation the state file is swapped for a directory with an entry inside, so
    // writing the completion record fails.
    fs::remove(state_file());
    fs::create_directories(state_file() / "blocked");

    ASSERT_TRUE(wait_until(
        [&] {
            return text_starts("conn_status", "abletonosc is responding, but setup could not be saved.\n");
        },
        std::chrono::seconds(6)));
    EXPECT_EQ(colour("conn_status"), FirstRunWizard::RED);
    // A completion that could not be saved does not count as success.
    EXPECT_FALSE(wizard.success());
    shot("9_not_saved");

    // remove_all is needed because the path is now a non-empty directory; once it is cleared, a
    // later retry saves and launches.
    fs::remove_all(state_file());
    ASSERT_TRUE(wait_until([&] { return text_is("conn_status", LAUNCHING); }, std::chrono::seconds(6)));
    EXPECT_EQ(read_setup_state()["setup_completed"], true);
}

// A table of asset folders, each given a fresh window and wizard whose install fails at once
// because there is no script folder.
TEST_F(WizardTest, ScreenshotPanelShowsTheFirstImageFittedOrWhyNot) {
    const auto image = [](int w, int h) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(QColor("#3060a0"));
        return img;
    };
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make; // fills setup_assets/ (which it may leave out)
        std::string text;                          // expected text, or a prefix ending in "\n\n" for errors
        QSize pixmap;                              // expected pixmap size when an image shows
    } cases[] = {
        {"no folder", [](const fs::path&) {}, "no setup screenshots found in setup_assets/.", {}},
        {"empty folder",
         [](const fs::path& d) { fs::create_directories(d); },
         "no setup screenshots found in setup_assets/.",
         {}},
        {"no matching name",
         [&](const fs::path& d) {
             // notes.txt has no image extension and UPPER.PNG has an upper-case one; the expected
             // text says neither counts.
             write_file(d / "notes.txt", "x");
             image(10, 10).save(QString::fromStdString((d / "UPPER.PNG").string()), "PNG");
         },
         "no setup screenshots found in setup_assets/.",
         {}},
        {"first in sorted order",
         [&](const fs::path& d) {
             fs::create_directories(d);
             // b.png is written first, but a.jpg sorts first, so its 100 x 50 image shows unscaled
             // because it already fits.
             image(200, 100).save(QString::fromStdString((d / "b.png").string()));
             image(100, 50).save(QString::fromStdString((d / "a.jpg").string()));
         },
         "", QSize(100, 50)},
        {"wide image fitted",
         [&](const fs::path& d) {
             fs::create_directories(d);
             // Scale is min(620 / 2000, 500 / 1000) = 0.31, giving 620 x 310.
             image(2000, 1000).save(QString::fromStdString((d / "shot.jpeg").string()));
         },
         "", QSize(620, 310)},
        {"tall image fitted",
         [&](const fs::path& d) {
             fs::create_directories(d);
             // Scale is min(620 / 400, 500 / 1000) = 0.5, giving 200 x 500.
             image(400, 1000).save(QString::fromStdString((d / "shot.png").string()));
         },
         "", QSize(200, 500)},
        {"broken first image",
         [&](const fs::path& d) {
             // a.png sorts first but is not an image, so loading fails and the panel explains why;
             // the valid b.png is not used in its place.
             write_file(d / "a.png", "not a picture at all");
             image(100, 50).save(QString::fromStdString((d / "b.png").string()));
         },
         "could not load screenshot:\na.png\n\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = scratch() / (std::string("shots-") + c.name);
        fs::create_directories(base); // no script folder: the install step stops at its failure
        c.make(base / "setup_assets");
        auto window = std::make_unique<QWidget>();
        FirstRunWizard wizard(window.get(), options(free_udp_port(), free_udp_port(), base));
        // Called directly so the screenshot panel is built even though installation failed.
        wizard.configure_step();
        const QLabel* shown = window->findChild<QLabel*>("image_label");
        ASSERT_NE(shown, nullptr);
        // A default QSize is invalid, so cases written with {} take the no-picture branch.
        if (c.pixmap.isValid()) {
            EXPECT_EQ(shown->pixmap().size(), c.pixmap);
            EXPECT_TRUE(shown->text().isEmpty());
        } else {
            EXPECT_TRUE(shown->pixmap().isNull());
            EXPECT_EQ(shown->palette().color(QPalette::WindowText).name(), FirstRunWizard::TEXT3);
            // An expected text ending in a blank line is only a prefix; the shown text must start
            // with it and be longer, since the reason follows.
            if (c.text.size() > 2 && c.text.substr(c.text.size() - 2) == "\n\n") {
                EXPECT_EQ(shown->text().toStdString().rfind(c.text, 0), 0u) << shown->text().toStdString();
                EXPECT_GT(shown->text().size(), static_cast<qsizetype>(c.text.size()))
                    << "the decoder's reason";
            } else {
                EXPECT_EQ(shown->text().toStdString(), c.text);
            }
        }
        if (std::string(c.name) == "broken first image") {
            idle_for(std::chrono::milliseconds(100)); // let the layout settle before the picture
            window->grab().save(QString(MAVRIN_SETUP_SHOTS_DIR) + "/10_broken_screenshot.png");
        }
    }
}

TEST_F(WizardTest, ScreenshotListFollowsTheSystemsNameRules) {
    const fs::path dir = scratch() / "assets";
    for (const char* name :
         {"b.png", "a.jpg", "c.jpeg", ".hidden.png", "D.PNG", "e.JPG", "notes.txt", "ñ.png", "z.png.txt"})
        write_file(dir / name, "");
    const auto names = [](const std::vector<fs::path>& paths) {
        std::vector<std::string> out;
        for (const auto& p : paths)
            out.push_back(p.filename().string());
        return out;
    };
    // Under Linux rules only lower-case .png, .jpg and .jpeg names count, hidden files included,
    // and z.png.txt is out because only the last extension matters. Names sort by bytes, so
    // ".hidden" comes first and "ñ", a non-ASCII UTF-8 name, comes last.
    EXPECT_EQ(names(screenshots_in(dir, "Linux")),
              (std::vector<std::string>{".hidden.png", "a.jpg", "b.png", "c.jpeg", "ñ.png"}));
    EXPECT_EQ(names(screenshots_in(dir, "Darwin")), names(screenshots_in(dir, "Linux")));
    // Under Windows rules extensions match in any case and the order ignores case, so D.PNG falls
    // between c.jpeg and e.JPG.
    EXPECT_EQ(
        names(screenshots_in(dir, "Windows")),
        (std::vector<std::string>{".hidden.png", "a.jpg", "b.png", "c.jpeg", "D.PNG", "e.JPG", "ñ.png"}));
    // A missing folder gives an empty list.
    EXPECT_TRUE(screenshots_in(scratch() / "missing", "Linux").empty());
}

TEST(WizardHold, OnlyExactlyOneHolds) {
    EXPECT_TRUE(setup_hold_from("1"));
    // Only the exact string "1" holds; a null pointer stands for an unset variable, and padded or
    // other truthy spellings are refused.
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "true", "yes", " 1", "1 ", "01"})
        EXPECT_FALSE(setup_hold_from(value)) << (value ? value : "(unset)");
}

class GateTest : public WizardTest {};

TEST_F(GateTest, CompletedSetupLetsTheProgramStartWithoutTouchingTheWindow) {
    // How setup_completed reads the saved flag: true, non-zero numbers, non-empty strings and
    // non-empty arrays count; false, 0, "", null, empty arrays and empty objects do not.
    const struct {
        ordered_json value;
        bool completed;
    } cases[] = {
        {true, true},
        {1, true},
        {"yes", true},
        {ordered_json::array({1}), true},
        {false, false},
        {0, false},
        {"", false},
        {nullptr, false},
        {ordered_json::array(), false},
        {ordered_json::object(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // Each case rewrites the whole state file with that one key.
        write_setup_state(SetupState{{"setup_completed", c.value}});
        EXPECT_EQ(setup_completed(), c.completed);
    }
    fs::remove(state_file());
    EXPECT_FALSE(setup_completed()) << "no state file";

    // With setup already complete, the gate returns true without building anything on the window
    // or showing it.
    write_setup_state(SetupState{{"setup_completed", true}});
    root_->setWindowTitle("untouched");
    root_->resize(300, 200);
    EXPECT_TRUE(run_first_run_setup(root_.get()));
    EXPECT_EQ(root_->windowTitle(), "untouched");
    EXPECT_EQ(root_->size(), QSize(300, 200));
    EXPECT_TRUE(root_->findChildren<QWidget*>().isEmpty());
    EXPECT_FALSE(root_->isVisible());
}

TEST_F(GateTest, RunsTheWizardAndHandsBackACleanWindow) {
    const auto [ableton_port, listen_port] = two_free_ports();
    LiveSimulatorProcess live(ableton_port, listen_port);
    ASSERT_TRUE(live.started()) << live.output();

    // The gate blocks until the wizard hands the window back; afterwards the layout, palette, size
    // limits, style sheet and children are all gone, and only the title is left.
    EXPECT_TRUE(run_first_run_setup(root_.get(), options(ableton_port, listen_port)));

    EXPECT_TRUE(root_->findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(root_->layout(), nullptr);
    EXPECT_FALSE(root_->testAttribute(Qt::WA_SetPalette));
    EXPECT_FALSE(root_->autoFillBackground());
    EXPECT_EQ(root_->minimumSize(), QSize(0, 0));
    EXPECT_EQ(root_->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_TRUE(root_->styleSheet().isEmpty());
    EXPECT_EQ(root_->windowTitle(), "mavrin setup")
        << "title and size stay until the controller sets its own";
    EXPECT_TRUE(port_is_free(listen_port)) << "the controller's reply server binds it next";
    EXPECT_TRUE(setup_completed());

    // A later start goes straight through.
    EXPECT_TRUE(run_first_run_setup(root_.get(), options(ableton_port, listen_port)));
    // The second run finds setup completed and adds no children.
    EXPECT_TRUE(root_->findChildren<QWidget*>().isEmpty());
}

TEST_F(GateTest, ClosingTheWindowDuringAProbeEndsTheGatePromptly) {
    const int listen_port = free_udp_port();
    // Without a responder the peer records every request and never replies, so each probe aimed at
    // it stays unanswered.
    FakePeer silent(listen_port);
    QElapsedTimer since_close;
    // Close as soon as a probe is running.
    QTimer watcher;
    // Polled every 20 ms inside the gate's loop; the window closes once the checking text shows
    // and the peer has seen a request. A valid timer marks that the close already happened, so it
    // fires only once.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (text_is("conn_status", "checking abletonosc…") && silent.count() > 0 && !since_close.isValid()) {
            since_close.start();
            root_->close();
        }
    });
    watcher.start(20);

    const bool ok = run_first_run_setup(root_.get(), options(silent.port(), listen_port));
    // -1 means the watcher never closed the window.
    const qint64 elapsed = since_close.isValid() ? since_close.elapsed() : -1;
    watcher.stop();

    EXPECT_FALSE(ok);
    ASSERT_GE(elapsed, 0) << "the probe never started";
    EXPECT_LT(elapsed, 2000) << "a silent probe alone would take over 3 s";
    EXPECT_TRUE(port_is_free(listen_port)) << "the probe was stopped, not left running";
    EXPECT_TRUE(root_->findChildren<QWidget*>().isEmpty());
    const std::size_t sent = silent.count();
    // Requests counted at return are compared after 800 ms of idling, so any probe started later
    // would show up.
    idle_for(std::chrono::milliseconds(800));
    EXPECT_EQ(silent.count(), sent) << "no probe or timer acts after the gate returned";
    EXPECT_FALSE(setup_completed());
}

TEST_F(GateTest, ClosingTheWindowWhileInstallingEndsTheGate) {
    // Closes 100 ms in, while the install step is still pending.
    QTimer::singleShot(100, root_.get(), [this] { root_->close(); });
    EXPECT_FALSE(run_first_run_setup(root_.get(), options(free_udp_port(), free_udp_port())));
    EXPECT_TRUE(root_->findChildren<QWidget*>().isEmpty());
    idle_for(std::chrono::milliseconds(500));
    // 500 ms after the gate returns, the target still does not exist, so no install ran once the
    // window was closed.
    EXPECT_FALSE(fs::exists(target())) << "the install timer died with the wizard";
}

TEST_F(GateTest, CommandLineRunPrintsTheGatesAnswer) {
    // The completed state is written first, so the program only has to report the gate's answer.
    write_setup_state(SetupState{{"setup_completed", true}});
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child process gets the temporary home and the offscreen platform, so it reads the state
    // just written and needs no display.
    env.insert("HOME", QString::fromStdString(home().string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(QString(MAVRIN_BIN_DIR) + "/first_run_setup");
    // Allows 20 s for the child to start and exit; exit code 0 goes with printing true.
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), "setup_ok: true\n");
    EXPECT_EQ(process.exitCode(), 0);
}
