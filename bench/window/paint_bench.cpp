// One paint of the section list with 1,000 sections while Live plays, against the plain way of doing the
// same: deleting every row of a QListWidget and inserting it again with its colours.
//
// Run: build/bench/window/window_bench   (offscreen unless QT_QPA_PLATFORM says otherwise)
// It prints Google Benchmark's table (medians over repetitions) and then the ratios of the medians.
#include "controller/controller.h"
#include "window/section_list_model.h"
#include "window/section_rows.h"

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QUdpSocket>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

constexpr int SECTIONS = 1000;
constexpr double BEATS_PER_SECTION = 8.0;
constexpr double POLL_STEP = 0.25; // beats the song moves between two position replies, roughly

struct Stage {
    QUdpSocket live; // stands where Live listens; a paint sends nothing
    std::unique_ptr<QWidget> root;
    std::unique_ptr<AbletonLANController> controller;
    std::unique_ptr<QWidget> plain_root;
    QListWidget* plain = nullptr;

    Stage() {
        live.bind(QHostAddress::LocalHost, 0);
        ControllerConfig config;
        config.listen_port = 0;
        config.ableton_port = live.localPort();
        config.web_port = -1;
        config.start_timers = false;
        root = std::make_unique<QWidget>();
        controller = std::make_unique<AbletonLANController>(root.get(), config);
        {
            std::lock_guard lock(controller->state_lock);
            for (int i = 0; i < SECTIONS; ++i)
                controller->cues.push_back({"Section " + std::to_string(i + 1), BEATS_PER_SECTION * i});
            controller->selected_index = 10;
            controller->is_playing = true;
        }
        controller->rebuild_listbox();
        controller->paint_list();
        root->show();

        // The plain list: same window size, same font, same palette.
        plain_root = std::make_unique<QWidget>();
        plain_root->resize(root->size());
        auto* layout = new QVBoxLayout(plain_root.get());
        plain = new QListWidget(plain_root.get());
        plain->setFont(controller->listbox->font());
        plain->setPalette(controller->listbox->palette());
        layout->addWidget(plain);
        plain_root->show();
        QApplication::processEvents();
    }

    // The song moves on as it does between two position replies; the current section follows.
    void advance() {
        std::lock_guard lock(controller->state_lock);
        controller->current_time += POLL_STEP;
        if (controller->current_time >= SECTIONS * BEATS_PER_SECTION)
            controller->current_time = 0.0;
        controller->current_index = controller->find_current_index();
    }

    // Delete every row and insert it again, coloured: the paint done the obvious way.
    void plain_paint(const std::vector<QString>* prerendered) {
        QScrollBar* scroll = plain->verticalScrollBar();
        const int top = scroll->value();
        CueList cues;
        std::optional<int> selected;
        std::optional<int> current;
        bool playing = false;
        {
            std::lock_guard lock(controller->state_lock);
            cues = controller->cues;
            selected = controller->selected_index;
            current = controller->current_index;
            playing = controller->is_playing;
        }
        plain->clear();
        for (int i = 0; i < static_cast<int>(cues.size()); ++i) {
            const QString text =
                prerendered
                    ? (*prerendered)[static_cast<std::size_t>(i)]
                    : QString::fromStdString(controller->render_row(i, cues[static_cast<std::size_t>(i)]));
            auto* item = new QListWidgetItem(text);
            const RowColors colors = row_colors(row_style(i, selected, current, playing, cues.size()));
            item->setBackground(QColor(colors.background));
            item->setForeground(QColor(colors.foreground));
            plain->addItem(item);
        }
        if (!playing && selected && *selected < plain->count())
            plain->setCurrentRow(*selected);
        scroll->setValue(top);
    }
};

std::unique_ptr<Stage> the_stage; // made in main, gone before the QApplication is

Stage& stage() {
    return *the_stage;
}

void BM_paint_list(benchmark::State& state) {
    Stage& s = stage();
    for (auto _ : state) {
        s.advance();
        s.controller->paint_list();
    }
    state.counters["rows"] = s.controller->list_model->rowCount();
}

void BM_plain_rebuild(benchmark::State& state) {
    Stage& s = stage();
    for (auto _ : state) {
        s.advance();
        s.plain_paint(nullptr);
    }
    state.counters["rows"] = s.plain->count();
}

// The plain rebuild without even rendering the texts: what the widget work alone costs.
void BM_plain_rebuild_widgets_only(benchmark::State& state) {
    Stage& s = stage();
    std::vector<QString> texts;
    for (int i = 0; i < SECTIONS; ++i)
        texts.push_back(QString::fromStdString(
            s.controller->render_row(i, s.controller->cues[static_cast<std::size_t>(i)])));
    for (auto _ : state) {
        s.advance();
        s.plain_paint(&texts);
    }
}

// Both again, each followed by the event processing that lays the list out and draws it.
void BM_paint_list_and_draw(benchmark::State& state) {
    Stage& s = stage();
    for (auto _ : state) {
        s.advance();
        s.controller->paint_list();
        s.controller->listbox->viewport()->repaint();
        QApplication::processEvents();
    }
}

void BM_plain_rebuild_and_draw(benchmark::State& state) {
    Stage& s = stage();
    for (auto _ : state) {
        s.advance();
        s.plain_paint(nullptr);
        s.plain->viewport()->repaint();
        QApplication::processEvents();
    }
}

constexpr int REPETITIONS = 15;
BENCHMARK(BM_paint_list)->Unit(benchmark::kMicrosecond)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);
BENCHMARK(BM_plain_rebuild)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(REPETITIONS)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_plain_rebuild_widgets_only)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(REPETITIONS)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_paint_list_and_draw)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(REPETITIONS)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_plain_rebuild_and_draw)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(REPETITIONS)
    ->ReportAggregatesOnly(true);

// Keeps the medians so the ratios can be printed after the table.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    the_stage = std::make_unique<Stage>();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& m = reporter.medians;
    const auto ratio = [&](const char* slow, const char* fast) {
        if (m.count(slow) && m.count(fast) && m.at(fast) > 0)
            std::printf("%-34s / %-24s = %7.1fx  (%.1f us vs %.1f us)\n", slow, fast, m.at(slow) / m.at(fast),
                        m.at(slow), m.at(fast));
    };
    std::printf("\nRatios of medians, %d sections:\n", SECTIONS);
    ratio("BM_plain_rebuild", "BM_paint_list");
    ratio("BM_plain_rebuild_widgets_only", "BM_paint_list");
    ratio("BM_plain_rebuild_and_draw", "BM_paint_list_and_draw");
    the_stage.reset();
    benchmark::Shutdown();
    return 0;
}
