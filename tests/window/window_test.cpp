// The desktop window on the offscreen platform: widget tree, list rows and colours, selection, labels,
// keys, icon. Commands go to a UDP socket standing where Live would listen, so the tests see what is sent.
#include "controller/controller.h"
#include "controller/osc_message.h"
#include "support/live_simulator_process.h"
#include "window/palette.h"
#include "window/section_list_model.h"
#include "window/section_rows.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Selected-row text colour, given literally; the palette constants cover the other styles.
const QString SELECTED_TEXT = QStringLiteral("#60afff");

// Five sections 16 beats apart; in 4/4 they start at bars 1, 5, 9, 13 and 17.
CueList five_cues() {
    return {{"Intro", 0.0}, {"Verse", 16.0}, {"Chorus", 32.0}, {"Bridge", 48.0}, {"Outro", 64.0}};
}

// Sections numbered from 1 and 8 beats apart, so in 4/4 index i starts at bar 2i + 1: index 2 at
// 5.1, index 5 at 11.1.
CueList many_cues(int count) {
    CueList cues;
    for (int i = 0; i < count; ++i)
        cues.push_back({"Section " + std::to_string(i + 1), 8.0 * i});
    return cues;
}

// QColor::name gives lower-case #rrggbb, the form the palette strings are compared in.
QString hex(const QColor& color) {
    return color.name();
}

// Each test builds its own window and controller through start(). The controller sends its
// commands to the live socket, and the tests read them back with sent().
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears any application icon left by an earlier test, because the icon test expects a
        // missing file to leave it null.
        QApplication::setWindowIcon(QIcon());
        ASSERT_TRUE(base_dir.isValid());
        // Port 0 gives the socket a free loopback port, which start() hands to the controller as
        // the port it sends commands to.
        ASSERT_TRUE(live.bind(QHostAddress::LocalHost, 0));
    }

    void TearDown() override {
        // The controller was built on root's widget tree, so it is destroyed first. Resetting both
        // also lets a test call TearDown and then start() again.
        controller.reset();
        root.reset();
    }

    void start() {
        ControllerConfig config;
        // A free listening port keeps runs from colliding. The web port is -1 and the timers are
        // off, so the tests push replies and call the apply and paint methods themselves.
        config.listen_port = free_udp_port();
        config.ableton_port = live.localPort();
        config.web_port = -1;
        config.start_timers = false;
        // Assets are looked up under a temporary directory, which the icon test fills.
        config.base_dir = base_dir.path().toStdString();
        root = std::make_unique<QWidget>();
        controller = std::make_unique<AbletonLANController>(root.get(), config);
        // Shown and processed once so the layout has real geometry before any check.
        root->show();
        QApplication::processEvents();
    }

    // Sets the song state as Live would have reported it and repaints as the reply handlers do.
    void set_song(const CueList& cues, std::optional<int> selected, std::optional<int> current, bool playing,
                  std::optional<double> time = std::nullopt) {
        {
            // The fields are written under state_lock, and the list is rebuilt only after the lock
            // is released.
            std::lock_guard lock(controller->state_lock);
            controller->cues = cues;
            controller->selected_index = selected;
            controller->current_index = current;
            controller->is_playing = playing;
            // Without an explicit time, the song time becomes the start of the current section. A
            // missing or out-of-range current index leaves the time as it was.
            if (time)
                controller->current_time = *time;
            else if (current && *current >= 0 && *current < static_cast<int>(cues.size()))
                controller->current_time = cues[static_cast<std::size_t>(*current)].time;
        }
        controller->rebuild_listbox();
        repaint();
    }

    void repaint() {
        controller->refresh_labels();
        controller->paint_list();
    }

    SectionListModel& model() { return *controller->list_model; }
    int rows() { return model().rowCount(); }
    QString row_text(int row) { return model().index(row).data(Qt::DisplayRole).toString(); }
    // Background and foreground come from the model's roles, the colours the view paints each row
    // with.
    QString row_bg(int row) {
        return hex(model().index(row).data(Qt::BackgroundRole).value<QBrush>().color());
    }
    QString row_fg(int row) {
        return hex(model().index(row).data(Qt::ForegroundRole).value<QBrush>().color());
    }

    // Sorted so the comparison does not depend on the order the selection model reports rows.
    std::vector<int> selected_rows() {
        std::vector<int> out;
        for (const QModelIndex& index : controller->listbox->selectionModel()->selectedIndexes())
            out.push_back(index.row());
        std::sort(out.begin(), out.end());
        return out;
    }

    QPoint row_center(int row) { return controller->listbox->visualRect(model().index(row)).center(); }

    // Every OSC command that reached the place of Live since the last call.
    std::vector<OscMessage> sent() {
        std::vector<OscMessage> out;
        // Events are processed first so datagrams already sent can be read.
        QApplication::processEvents();
        while (live.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = live.receiveDatagram();
            const QByteArray data = datagram.data();
            // Below, rfind at position 0 works as a starts-with test, so every address under the
            // query prefix is dropped.
            auto message = decode_osc(data.constData(), static_cast<std::size_t>(data.size()));
            // Follow-up queries are timed; whether one has gone out yet depends on the machine's speed.
            if (message && message->address.rfind("/live/song/get/", 0) != 0)
                out.push_back(*message);
        }
        return out;
    }
    std::vector<std::string> sent_addresses() {
        std::vector<std::string> out;
        for (const auto& message : sent())
            out.push_back(message.address);
        return out;
    }

    // A missing widget fails the test through EXPECT but still returns null, so callers assert
    // before using it.
    template <class W> W* child(const char* name) {
        auto* widget = root->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QTemporaryDir base_dir;
    QUdpSocket live;
    std::unique_ptr<QWidget> root;
    std::unique_ptr<AbletonLANController> controller;
};

TEST_F(WindowTest, StartsWithTheInitialTextsFontsAndColours) {
    start();
    auto* play = child<QPushButton>("play_button");
    auto* stop = child<QPushButton>("stop_button");
    auto* wordmark = child<QLabel>("wordmark");
    ASSERT_TRUE(play && stop && wordmark);

    EXPECT_EQ(wordmark->text(), "mavrin__ // osc_lan_ctrl");
    EXPECT_EQ(controller->status_badge->text(), "  STOP  ");
    EXPECT_EQ(controller->top_devices_title->text(), "CONNECTED DEVICES");
    EXPECT_EQ(controller->top_devices_label->text(), "—");
    EXPECT_EQ(controller->top_label->text(), "—");
    EXPECT_EQ(controller->sub_label->text(), "Selected: —");
    // The OSC server start replaces "Waiting for AbletonOSC…" during construction.
    EXPECT_EQ(controller->status_bar->text(), QString("OSC ready on %1").arg(controller->osc_listen_port()));
    // The web address stays at its starting text in these tests.
    EXPECT_EQ(controller->web_var, "Starting…");
    EXPECT_EQ(controller->web_label->text(), "Starting…");
    EXPECT_TRUE(controller->web_label->isReadOnly());
    EXPECT_EQ(controller->web_label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(controller->qr_label->text(), "QR starting…");
    EXPECT_EQ(play->text(), "▶  PLAY");
    EXPECT_EQ(stop->text(), "■  STOP");
    EXPECT_EQ(rows(), 0);

    // QFontInfo reports the font actually resolved on this platform, so bold and fixed pitch are
    // checked on what is drawn; the point size is checked on the requested font.
    const struct {
        QWidget* widget;
        int points;
        bool bold;
        bool monospaced;
    } fonts[] = {
        {wordmark, 10, false, true},
        {controller->status_badge, 10, false, true},
        {controller->top_devices_title, 9, false, true},
        {controller->top_devices_label, 10, false, true},
        {controller->top_label, 26, true, false},
        {controller->sub_label, 13, false, false},
        {controller->status_bar, 11, false, true},
        {controller->listbox, 14, false, true},
        {controller->web_label, 11, false, true},
        {controller->qr_label, 10, false, true},
        {play, 13, true, true},
        {stop, 13, true, true},
    };
    for (const auto& f : fonts) {
        SCOPED_TRACE(f.widget->objectName().toStdString());
        const QFontInfo info(f.widget->font());
        EXPECT_EQ(f.widget->font().pointSize(), f.points);
        EXPECT_EQ(info.bold(), f.bold);
        EXPECT_EQ(info.fixedPitch(), f.monospaced) << info.family().toStdString();
    }

    // Backgrounds are the Window role and foregrounds the WindowText role; an empty foreground
    // skips the text check for plain containers.
    const struct {
        QWidget* widget;
        QString background;
        QString foreground;
    } colours[] = {
        {wordmark, SURFACE, TEXT3},
        {controller->status_badge, SURFACE3, TEXT3},
        {controller->top_devices_panel, "#0d0b12", "#211a2e"},
        {controller->top_devices_title, "#0d0b12", "#5f5674"},
        {controller->top_devices_label, "#0d0b12", "#9d93b8"},
        {controller->top_label, BG, TEXT},
        {controller->sub_label, BG, TEXT2},
        {controller->status_bar, BG, TEXT3},
        {controller->qr_label, SURFACE, TEXT3},
        {child<QWidget>("top"), SURFACE, {}},
        {child<QWidget>("body"), BG, {}},
        {child<QWidget>("right"), SURFACE, {}},
        {child<QWidget>("list_frame"), BORDER, {}},
        {child<QWidget>("top_separator"), BORDER, {}},
        {child<QWidget>("body_separator"), BORDER, {}},
    };
    for (const auto& c : colours) {
        SCOPED_TRACE(c.widget->objectName().toStdString());
        EXPECT_EQ(hex(c.widget->palette().color(QPalette::Window)), c.background);
        if (!c.foreground.isEmpty()) {
            EXPECT_EQ(hex(c.widget->palette().color(QPalette::WindowText)), c.foreground);
        }
    }
    // Plain rows use Base and Text. Highlight must match in both the Active and Inactive groups so
    // a selection keeps its colour when the list loses focus.
    const QPalette list = controller->listbox->palette();
    EXPECT_EQ(hex(list.color(QPalette::Base)), SURFACE);
    EXPECT_EQ(hex(list.color(QPalette::Text)), TEXT2);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        EXPECT_EQ(hex(list.color(group, QPalette::Highlight)), BLUE_DIM);
        EXPECT_EQ(hex(list.color(group, QPalette::HighlightedText)), SELECTED_TEXT);
    }
}

TEST_F(WindowTest, ExtraSpaceGoesToTheListAndFixedFramesKeepTheirSize) {
    start();
    auto* top = child<QWidget>("top");
    auto* right = child<QWidget>("right");
    auto* list_frame = child<QWidget>("list_frame");
    auto* body = child<QWidget>("body");
    ASSERT_TRUE(top && right && list_frame && body);
    // The window starts at 1060 × 640 with no minimum size.
    EXPECT_EQ(root->size(), QSize(1060, 640));
    EXPECT_EQ(root->minimumSize(), QSize(0, 0));

    const auto check_fixed = [&] {
        EXPECT_EQ(top->height(), 80);
        EXPECT_EQ(top->width(), root->width());
        EXPECT_EQ(controller->top_devices_panel->size(), QSize(290, 88));
        EXPECT_EQ(right->width(), 270);
        EXPECT_EQ(right->height(), body->height());
        EXPECT_EQ(right->geometry().right(), body->width() - 1);
        EXPECT_EQ(child<QWidget>("body_separator")->width(), 1);
        EXPECT_EQ(child<QWidget>("top_separator")->height(), 1);
    };
    check_fixed();
    // Sizes before the resize, to show where the extra space goes.
    const QSize list_before = list_frame->size();
    const int body_before = body->height();
    // 16 left margin, the list, 1-pixel separator, 12 margin, 270 panel.
    EXPECT_EQ(list_frame->width(), 1060 - 16 - 1 - 12 - 270);

    // Growing by 340 × 260 must add all of it to the list frame and the body, while the frames in
    // check_fixed keep their sizes.
    root->resize(1400, 900);
    QApplication::processEvents();
    check_fixed();
    EXPECT_EQ(list_frame->size(), list_before + QSize(340, 260));
    EXPECT_EQ(body->height(), body_before + 260);
}

TEST_F(WindowTest, LongTextsAreCutOffInsteadOfGrowingTheWindow) {
    start();
    const QRect panel_before = controller->top_devices_panel->geometry();
    // Forty repeats make every text far wider than the window.
    const QString long_text = QString("Very long section name ").repeated(40);
    controller->top_label->setText(long_text);
    controller->sub_label->setText(long_text);
    controller->set_status(long_text.toStdString());
    controller->top_devices_label->setText(QString("iPhone   12 ms\n").repeated(20));
    set_song({{long_text.toStdString(), 0.0}}, 0, 0, true);
    QApplication::processEvents();
    // The window stays 1060 × 640, the device panel does not move, and the top label ends at or
    // before the panel's left edge.
    EXPECT_EQ(root->size(), QSize(1060, 640));
    EXPECT_EQ(controller->top_devices_panel->geometry(), panel_before);
    EXPECT_LE(controller->top_label->geometry().right(), panel_before.left());
}

TEST_F(WindowTest, RowColoursAndSelectionFollowThePlayState) {
    start();
    using S = RowStyle;
    struct Case {
        const char* what;
        bool playing;
        std::optional<int> selected;
        std::optional<int> current;
        std::vector<std::pair<int, S>> styled; // every other row is plain
        std::vector<int> selection;
    };
    const Case cases[] = {
        {"stopped, nothing chosen", false, std::nullopt, std::nullopt, {}, {}},
        {"stopped, selected only", false, 1, std::nullopt, {{1, S::selected}}, {1}},
        {"stopped, current only", false, std::nullopt, 2, {{2, S::current_stopped}}, {}},
        {"stopped, selected and current apart",
         false,
         1,
         3,
         {{1, S::selected}, {3, S::current_stopped}},
         {1}},
        {"stopped, selected is current", false, 2, 2, {{2, S::selected}}, {2}},
        {"playing, selected only", true, 1, std::nullopt, {}, {}},
        {"playing, current only", true, std::nullopt, 2, {{2, S::current_playing}}, {}},
        {"playing, selected and current apart", true, 1, 3, {{3, S::current_playing}}, {}},
        {"playing, selected is current", true, 2, 2, {{2, S::current_playing}}, {}},
        {"stale indices, stopped", false, 5, 9, {}, {}},
        {"stale indices, playing", true, 7, 5, {}, {}},
    };
    // For every case, all five rows are checked: their colours against row_colors and their text
    // against render_row. The view's own selection shows a row only while stopped, and stale
    // indices of 5 and above style nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_song(five_cues(), c.selected, c.current, c.playing);
        ASSERT_EQ(rows(), 5);
        for (int row = 0; row < 5; ++row) {
            // Rows not listed in styled count as plain.
            S style = S::plain;
            for (const auto& [styled_row, styled_as] : c.styled)
                if (styled_row == row)
                    style = styled_as;
            SCOPED_TRACE(row);
            EXPECT_EQ(row_bg(row), row_colors(style).background);
            EXPECT_EQ(row_fg(row), row_colors(style).foreground);
            const Cue cue = five_cues()[static_cast<std::size_t>(row)];
            EXPECT_EQ(row_text(row), QString::fromStdString(controller->render_row(row, cue)));
        }
        EXPECT_EQ(selected_rows(), c.selection);
    }
}

TEST_F(WindowTest, SelectionComesBackWhenPlaybackStops) {
    start();
    set_song(five_cues(), 3, 1, false);
    EXPECT_EQ(selected_rows(), std::vector<int>{3});
    // Playback is started with an integer 1 and later stopped with the string "0", which must also
    // read as stopped.
    controller->osc_queue.push({"is_playing", {std::int32_t{1}}});
    controller->apply_osc_queue();
    // While playing, selected row 3 loses both its view selection and its blue, current row 1
    // turns green, and the badge switches to PLAY in green.
    EXPECT_TRUE(selected_rows().empty());
    EXPECT_EQ(row_bg(3), SURFACE);
    EXPECT_EQ(row_bg(1), GREEN_DIM);
    EXPECT_EQ(controller->status_badge->text(), "  PLAY  ");
    EXPECT_EQ(hex(controller->status_badge->palette().color(QPalette::Window)), GREEN_DIM);
    EXPECT_EQ(hex(controller->status_badge->palette().color(QPalette::WindowText)), GREEN);
    controller->osc_queue.push({"is_playing", {std::string("0")}});
    controller->apply_osc_queue();
    // Stopping brings back the selection on row 3 in blue with its literal text colour, and row 1
    // takes the stopped current style.
    EXPECT_EQ(selected_rows(), std::vector<int>{3});
    EXPECT_EQ(row_bg(3), BLUE_DIM);
    EXPECT_EQ(row_fg(3), SELECTED_TEXT);
    EXPECT_EQ(row_bg(1), SURFACE3);
    EXPECT_EQ(row_fg(1), TEXT);
    EXPECT_EQ(controller->status_badge->text(), "  STOP  ");
    EXPECT_EQ(hex(controller->status_badge->palette().color(QPalette::Window)), SURFACE3);
}

TEST_F(WindowTest, RepliesFromLiveFillTheListAndTheLabels) {
    start();
    const auto push = [&](const char* tag, OscArgs args) {
        controller->osc_queue.push({tag, std::move(args)});
    };
    // Pairs arrive unsorted, each a name followed by a float beat. The rows come out in time
    // order, so Chorus at beat 32 is row 2.
    push("cue_points",
         {std::string("Chorus"), 32.0f, std::string("Intro"), 0.0f, std::string("Verse"), 16.0f});
    // Beat 38.4 in 4/4 is 9 whole bars and 2.4 beats, shown as bar 10 beat 3, and the Chorus row's
    // bar shows four filled cells.
    push("current_song_time", {38.4f});
    controller->apply_osc_queue();
    ASSERT_EQ(rows(), 3);
    const std::string empty_bar = "░░░░░░░░░░";
    EXPECT_EQ(row_text(0).toStdString(),
              "  01 [" + empty_bar + "]  Intro" + std::string(23, ' ') + "      1.1");
    EXPECT_EQ(row_text(2).toStdString(),
              "  03 [████░░░░░░]  Chorus" + std::string(22, ' ') + " " + "     9.1");
    // The top label is the current section's name, three spaces, then the song position.
    EXPECT_EQ(controller->top_label->text(), "Chorus   10.3");
    EXPECT_EQ(controller->sub_label->text(), "Selected: —");
    EXPECT_EQ(controller->status_bar->text(), "3 sections - Project");

    // A new time signature shows in the labels at once and in the rows at the next paint.
    push("signature_num", {std::int32_t{3}});
    // In 3/4, beat 38.4 is 12 bars and 2.4 beats, so 13.3. Chorus's start at beat 32 is 10 bars
    // and 2 beats, so 11.3, but the row shows it only after paint_list.
    controller->apply_osc_queue();
    EXPECT_EQ(controller->top_label->text(), "Chorus   13.3");
    EXPECT_TRUE(row_text(2).endsWith("    9.1"));
    controller->paint_list();
    EXPECT_TRUE(row_text(2).endsWith("   11.3"));
    // Still 56 characters, so the new position fits the 8-character column.
    EXPECT_EQ(row_text(2).size(), 56);
}

TEST_F(WindowTest, LabelsShowTheCurrentAndTheSelectedSection) {
    start();
    struct Case {
        const char* what;
        CueList cues;
        std::optional<int> selected;
        std::optional<int> current;
        bool playing;
        double time;
        QString top;
        QString sub;
        QString badge;
    };
    // Times are beats in 4/4: 6.0 is 1 bar and 2 beats, shown 2.3, while 34.0 gives 9.3 and 70.0
    // gives 18.3. Without a valid current section the top label shows a dash. The sub label shows
    // the selected section with its start, or a dash.
    const Case cases[] = {
        {"no sections", {}, std::nullopt, std::nullopt, false, 0.0, "—   1.1", "Selected: —", "  STOP  "},
        {"no sections, playing",
         {},
         std::nullopt,
         std::nullopt,
         true,
         6.0,
         "—   2.3",
         "Selected: —",
         "  PLAY  "},
        {"before the first locator", five_cues(), std::nullopt, std::nullopt, false, 0.0, "—   1.1",
         "Selected: —", "  STOP  "},
        {"current and selected", five_cues(), 1, 2, true, 34.0, "Chorus   9.3", "Seleccionado: Verse  ·  5.1",
         "  PLAY  "},
        {"stale indices", five_cues(), 8, 6, false, 70.0, "—   18.3", "Selected: —", "  STOP  "},
        {"non-ASCII name",
         {{"Canción", 0.0}},
         0,
         0,
         false,
         0.0,
         "Canción   1.1",
         "Seleccionado: Canción  ·  1.1",
         "  STOP  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_song(c.cues, c.selected, c.current, c.playing, c.time);
        EXPECT_EQ(controller->top_label->text(), c.top);
        EXPECT_EQ(controller->sub_label->text(), c.sub);
        EXPECT_EQ(controller->status_badge->text(), c.badge);
        // The row count matches the cues in each case, stale indices included.
        EXPECT_EQ(rows(), static_cast<int>(c.cues.size()));
    }
}

TEST_F(WindowTest, LongNonAsciiAndThreeDigitRowsKeepTheirColumns) {
    start();
    CueList cues = many_cues(120);
    cues[3].name = "Canción de cuna";
    cues[4].name = "An extremely long locator name that is never cut";
    cues[5].name = "サビ 🎸";
    // Row 99 is numbered 100, so three-digit rows are one character longer, 57.
    set_song(cues, std::nullopt, std::nullopt, false);
    ASSERT_EQ(rows(), 120);
    // Characters are counted as UCS-4 units, so a character outside the basic plane counts once,
    // not as two UTF-16 units.
    const auto characters = [](const QString& text) { return text.toUcs4().size(); };
    EXPECT_EQ(characters(row_text(0)), 56);
    EXPECT_EQ(characters(row_text(3)), 56);
    EXPECT_EQ(characters(row_text(5)), 56);
    // The position column starts at character 48 whatever the name is made of.
    const auto from_column = [](const QString& text, int column) {
        // toUcs4 gives uint values; they are read as char32_t to skip the first column characters.
        const QList<uint> ucs4 = text.toUcs4();
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()) + column,
                                 ucs4.size() - column);
    };
    // Rows 2, 3 and 5 start at beats 16, 24 and 40, which are bars 5, 7 and 11 in 4/4.
    EXPECT_EQ(from_column(row_text(2), 48), "     5.1");
    EXPECT_EQ(from_column(row_text(3), 48), "     7.1");
    EXPECT_EQ(from_column(row_text(5), 48), "    11.1");
    // A name longer than 28 characters is kept whole and followed by the separator space, which
    // pushes the row past 56.
    EXPECT_TRUE(row_text(4).contains("An extremely long locator name that is never cut "));
    EXPECT_GT(characters(row_text(4)), 56);
    EXPECT_TRUE(row_text(98).startsWith("  99 ["));
    EXPECT_TRUE(row_text(99).startsWith("  100 ["));
    EXPECT_EQ(characters(row_text(99)), 57);
    EXPECT_EQ(characters(row_text(119)), 57);
}

TEST_F(WindowTest, RepaintKeepsTheScrollPositionAndANewSectionListResetsIt) {
    start();
    // 200 rows, with row 150 selected and row 2 current while stopped; the list must be long
    // enough to scroll to 60.
    set_song(many_cues(200), 150, 2, false);
    QScrollBar* scroll = controller->listbox->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 60);
    scroll->setValue(60);
    QApplication::processEvents();

    // Song position and play-state replies repaint every row: the view stays where the user put it,
    // even while the selected row lies elsewhere.
    controller->osc_queue.push({"current_song_time", {20.0f}});
    controller->osc_queue.push({"is_playing", {std::int32_t{1}}});
    controller->osc_queue.push({"is_playing", {std::int32_t{0}}});
    controller->apply_osc_queue();
    controller->select_section(151);
    EXPECT_EQ(scroll->value(), 60);
    EXPECT_EQ(selected_rows(), std::vector<int>{151});

    // A section-list reply, even an unchanged one, brings the first row back to the top.
    OscArgs args;
    for (const Cue& cue : many_cues(200)) {
        args.emplace_back(std::in_place_type<std::string>, cue.name);
        args.emplace_back(std::in_place_type<float>, static_cast<float>(cue.time));
    }
    // A cue_points reply with the same 200 sections still resets the scroll to the top and keeps
    // the selection on row 151.
    controller->osc_queue.push({"cue_points", args});
    controller->apply_osc_queue();
    EXPECT_EQ(scroll->value(), 0);
    EXPECT_EQ(selected_rows(), std::vector<int>{151});

    // A command from the remote brings its row into view.
    controller->enqueue_action({"select", 180});
    controller->apply_action_queue();
    // QRect::contains with a rectangle requires the row to lie wholly inside the viewport, not
    // just overlap it.
    const QRect visible = controller->listbox->viewport()->rect();
    EXPECT_TRUE(visible.contains(controller->listbox->visualRect(model().index(180))));
}

TEST_F(WindowTest, SelectionsMadeByCodeNeverRunTheUserSelectionCommand) {
    start();
    set_song(five_cues(), 0, 0, false);
    // Drains the commands sent while setting up, so only later ones are checked.
    sent();
    const auto status = controller->status_bar->text();

    // Selecting, clearing, rebuilding, repainting and a play-state round trip all change the
    // view's selection from code. None of them may move selected_index from 0, change the status
    // text, or send a command.
    controller->listbox_select_row(3, true);
    controller->listbox_select_row(4, false);
    controller->listbox_clear_selection();
    controller->listbox_select_row(2, false);
    controller->rebuild_listbox();
    controller->paint_list();
    controller->osc_queue.push({"is_playing", {std::int32_t{1}}});
    controller->osc_queue.push({"is_playing", {std::int32_t{0}}});
    controller->apply_osc_queue();
    EXPECT_EQ(controller->selected_index, 0);

    // Rows removed under a selection change the selection too.
    controller->listbox_select_row(4, true);
    {
        std::lock_guard lock(controller->state_lock);
        // The cues are replaced under the lock without set_song, so only the rebuild and the paint
        // react.
        controller->cues = {{"Only", 0.0}};
    }
    controller->rebuild_listbox();
    controller->paint_list();
    EXPECT_EQ(rows(), 1);

    EXPECT_EQ(controller->selected_index, 0);
    EXPECT_EQ(controller->status_bar->text(), status);
    EXPECT_TRUE(sent().empty());
}

TEST_F(WindowTest, AClickOrAnArrowKeyChoosesASection) {
    start();
    set_song(five_cues(), std::nullopt, std::nullopt, false);
    sent();
    QWidget* viewport = controller->listbox->viewport();

    // Stopped: a click on row 2 selects it, reports Ready, and sends prepare_from with Chorus's
    // start as a float beat.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, row_center(2));
    EXPECT_EQ(controller->selected_index, 2);
    EXPECT_EQ(controller->status_bar->text(), "Ready: Chorus");
    EXPECT_EQ(selected_rows(), std::vector<int>{2});
    auto messages = sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].address, "/live/song/prepare_from");
    EXPECT_EQ(messages[0].args, OscArgs{32.0f});

    // The same row again cues Live again.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, row_center(2));
    EXPECT_EQ(sent_addresses(), std::vector<std::string>{"/live/song/prepare_from"});

    controller->listbox->setFocus();
    // Down from row 2 chooses row 3 the same way, with a Ready status.
    QTest::keyClick(controller->listbox, Qt::Key_Down);
    EXPECT_EQ(controller->selected_index, 3);
    EXPECT_EQ(controller->status_bar->text(), "Ready: Bridge");
    EXPECT_EQ(selected_rows(), std::vector<int>{3});

    // While playing a click jumps there and the list shows no selection.
    {
        // is_playing is set directly, so only the click decides what is sent.
        std::lock_guard lock(controller->state_lock);
        controller->is_playing = true;
    }
    sent();
    // While playing, the click sends jump_to_time instead, and the view shows no selection even
    // though selected_index becomes 0.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, row_center(0));
    EXPECT_EQ(controller->selected_index, 0);
    EXPECT_EQ(controller->status_bar->text(), "Jumping to Intro");
    EXPECT_EQ(sent_addresses(), std::vector<std::string>{"/live/song/jump_to_time"});
    EXPECT_TRUE(selected_rows().empty());

    // Below the last row there is nothing to choose, and the selection stays.
    {
        std::lock_guard lock(controller->state_lock);
        controller->is_playing = false;
    }
    // Repainting while stopped shows row 0 selected again before the click under the rows.
    controller->paint_list();
    // A point 3 pixels above the viewport's bottom edge, under the last of the five rows.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(20, viewport->height() - 3));
    EXPECT_EQ(controller->selected_index, 0);
    EXPECT_EQ(selected_rows(), std::vector<int>{0});
    EXPECT_TRUE(sent().empty());
}

TEST_F(WindowTest, DraggingAcrossRowsDoesNotMoveTheSelection) {
    start();
    set_song(five_cues(), std::nullopt, std::nullopt, false);
    QWidget* viewport = controller->listbox->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, row_center(1));
    // A hand-built move event carries the held left button, as a real drag from row 1 to row 3
    // would.
    QMouseEvent move(QEvent::MouseMove, row_center(3), viewport->mapToGlobal(row_center(3)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, row_center(3));
    // The press chose row 1; neither the move nor the release over row 3 changes that.
    EXPECT_EQ(controller->selected_index, 1);
    EXPECT_EQ(selected_rows(), std::vector<int>{1});
}

TEST_F(WindowTest, SpaceTogglesPlaybackWhateverHasTheFocus) {
    start();
    set_song(five_cues(), 1, 1, false);
    sent();
    // The same checks run with focus on the list, on the read-only address field, and on the root
    // widget.
    for (QWidget* focus : {static_cast<QWidget*>(controller->listbox),
                           static_cast<QWidget*>(controller->web_label), root.get()}) {
        SCOPED_TRACE(focus->objectName().toStdString());
        {
            // Stopped: Space sends play_from for the selected Verse.
            std::lock_guard lock(controller->state_lock);
            controller->is_playing = false;
        }
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Space);
        EXPECT_EQ(controller->status_bar->text(), "Play from Verse");
        EXPECT_EQ(sent_addresses(), std::vector<std::string>{"/live/song/play_from"});
        {
            std::lock_guard lock(controller->state_lock);
            // Playing: the second Space sends stop_playing.
            controller->is_playing = true;
        }
        QTest::keyClick(focus, Qt::Key_Space);
        EXPECT_EQ(controller->status_bar->text(), "Stopped");
        EXPECT_EQ(sent_addresses(), std::vector<std::string>{"/live/song/stop_playing"});
        // Space never reaches the list, so it cannot choose the active row behind the performer's back.
        EXPECT_EQ(controller->selected_index, 1);
        // The address field did not take the key either.
        EXPECT_EQ(controller->web_label->text(), "Starting…");
    }
}

TEST_F(WindowTest, ButtonsPlayAndStop) {
    start();
    set_song(five_cues(), 2, std::nullopt, false);
    sent();
    // With row 2 selected while stopped, PLAY plays from Chorus, and the playback that starts
    // hides the view's selection.
    QTest::mouseClick(child<QPushButton>("play_button"), Qt::LeftButton);
    EXPECT_EQ(controller->status_bar->text(), "Play from Chorus");
    EXPECT_EQ(sent_addresses(), std::vector<std::string>{"/live/song/play_from"});
    EXPECT_TRUE(selected_rows().empty());
    QTest::mouseClick(child<QPushButton>("stop_button"), Qt::LeftButton);
    EXPECT_EQ(controller->status_bar->text(), "Stopped");
    EXPECT_EQ(sent_addresses(), std::vector<std::string>{"/live/song/stop_playing"});
}

TEST_F(WindowTest, SelectingTheAddressLeavesTheListSelectionAlone) {
    start();
    set_song(five_cues(), 3, std::nullopt, false);
    controller->web_label->setText("http://192.168.1.20:8765");
    controller->web_label->setFocus();
    // Selecting all the text in the address field, which now has focus, must leave the list's
    // selection on row 3.
    controller->web_label->selectAll();
    QTest::keyClick(controller->web_label, Qt::Key_X); // read-only: typing changes nothing
    EXPECT_EQ(controller->web_label->text(), "http://192.168.1.20:8765");
    EXPECT_TRUE(controller->web_label->hasSelectedText());
    EXPECT_EQ(selected_rows(), std::vector<int>{3});
}

TEST_F(WindowTest, IconIsSetWhenItDecodesAndReportedWhenItDoesNot) {
    // start() looks for the icon in the assets folder under base_dir; each of the three phases
    // changes that file and builds the window again.
    QDir(base_dir.path()).mkpath("assets");
    const QString icon = base_dir.filePath("assets/icon_dock.png");

    {
        SCOPED_TRACE("missing: silent, default icon");
        // Standard output is captured across start() to see whether an icon message was printed.
        testing::internal::CaptureStdout();
        start();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Icon error"), std::string::npos);
        EXPECT_TRUE(QApplication::windowIcon().isNull());
        EXPECT_TRUE(controller->app_icon_imgtk.isNull());
        // TearDown is called by hand so the next phase can build a fresh controller.
        TearDown();
    }
    {
        SCOPED_TRACE("broken file: one line, start-up goes on");
        QFile file(icon);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A short file whose contents are not a decodable image.
        file.write("\x89PNG\r\n\x1a\n but not really");
        file.close();
        testing::internal::CaptureStdout();
        start();
        const std::string out = testing::internal::GetCapturedStdout();
        // The output must begin with the error line, and construction must still finish with its
        // widgets in place.
        EXPECT_EQ(out.rfind("Icon error: ", 0), 0u) << out;
        EXPECT_TRUE(QApplication::windowIcon().isNull());
        EXPECT_NE(controller->top_label, nullptr);
        TearDown();
    }
    {
        SCOPED_TRACE("good file of any proportions: 512 x 512 on the window and as the default");
        // A 300 × 120 image, not square, must still yield an icon that has a 512 × 512 size.
        QImage image(300, 120, QImage::Format_RGB32);
        image.fill(Qt::green);
        ASSERT_TRUE(image.save(icon, "PNG"));
        testing::internal::CaptureStdout();
        start();
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("Icon error"), std::string::npos);
        ASSERT_FALSE(controller->app_icon_imgtk.isNull());
        EXPECT_TRUE(controller->app_icon_imgtk.availableSizes().contains(QSize(512, 512)));
        // Matching cache keys show that the window and the application both use this same icon.
        EXPECT_EQ(root->windowIcon().cacheKey(), controller->app_icon_imgtk.cacheKey());
        EXPECT_EQ(QApplication::windowIcon().cacheKey(), controller->app_icon_imgtk.cacheKey());
    }
}

TEST_F(WindowTest, SavesAScreenshot) {
    start();
    CueList cues = {{"Intro", 0.0},    {"Verse 1", 16.0},        {"Pre-chorus", 32.0}, {"Chorus", 40.0},
                    {"Verse 2", 56.0}, {"Canción puente", 72.0}, {"Solo", 88.0},       {"Outro", 104.0}};
    // Eight sections, with row 5 selected and row 3 current while playing at beat 45, inside
    // Chorus, which starts at 40.
    set_song(cues, 5, 3, true, 45.0);
    controller->top_devices_label->setText("iPhone        23 ms\nDesktop        4 ms");
    controller->web_label->setText("http://192.168.1.20:8765");
    controller->set_status("Play from Chorus");
    QApplication::processEvents();
    const QImage shot = root->grab().toImage();
    // Saved under WINDOW_ARTEFACT_DIR; the test fails if the file cannot be written.
    const QString path = QStringLiteral(WINDOW_ARTEFACT_DIR) + "/window_screenshot.png";
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
    // grab() returns device pixels, so the image is the widget size times the device pixel ratio.
    EXPECT_EQ(shot.size(), root->size() * root->devicePixelRatio());
    // The top bar is drawn in its own colour, the playing row in green.
    EXPECT_EQ(hex(shot.pixelColor(4, 4)), SURFACE);
    const QRect playing = controller->listbox->visualRect(model().index(3));
    // A point 4 pixels inside the right end of row 3, mapped from viewport to root coordinates
    // because the image is of root.
    const QPoint in_row =
        controller->listbox->viewport()->mapTo(root.get(), QPoint(playing.right() - 4, playing.center().y()));
    EXPECT_EQ(hex(shot.pixelColor(in_row)), GREEN_DIM);
}

} // namespace
