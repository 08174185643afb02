// The section list and the now-playing labels, redrawn from the song state after every change.
#include "controller/controller.h"
#include "window/palette.h"
#include "window/section_list_model.h"
#include "window/section_rows.h"

#include <QLabel>
#include <QListView>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

const QString PLAY_BADGE = QStringLiteral("  PLAY  ");
const QString STOP_BADGE = QStringLiteral("  STOP  ");
const std::string NO_SECTION = "—";

// The selection as it stood when the rows were rendered, and how many there are.
struct StagedRows {
    std::optional<int> selected;
    std::size_t count = 0;
};

// Renders the rows from the song state into the model's cache, under state_lock; nothing here touches a
// widget, so the caller writes them after the lock is released.
StagedRows stage_rows(AbletonLANController& controller) {
    std::lock_guard lock(controller.state_lock);
    const std::optional<int> current = controller.current_index;
    const double progress =
        index_valid(current, controller.cues.size()) ? controller.get_current_progress() : 0.0;
    controller.list_model->stage_texts(controller.cues, controller.signature_num, controller.signature_den,
                                       current, progress);
    return {controller.selected_index, controller.cues.size()};
}

// Selects one row; as the active row it is also the anchor of keyboard movement.
void select_row(QListView* view, int row, bool make_active) {
    QItemSelectionModel* selection = view->selectionModel();
    if (!selection || row < 0 || row >= view->model()->rowCount())
        return;
    const QModelIndex index = view->model()->index(row, 0);
    if (make_active)
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else
        selection->select(index, QItemSelectionModel::ClearAndSelect);
}

void set_badge(QLabel* badge, bool playing) {
    const QString& text = playing ? PLAY_BADGE : STOP_BADGE;
    if (badge->text() == text)
        return;
    badge->setText(text);
    QPalette palette = badge->palette();
    palette.setColor(QPalette::Window, QColor(playing ? GREEN_DIM : SURFACE3));
    palette.setColor(QPalette::WindowText, QColor(playing ? GREEN : TEXT3));
    badge->setPalette(palette);
}

} // namespace

std::string AbletonLANController::progress_bar(double value, int width) {
    return progress_bar_text(value, width);
}

std::string AbletonLANController::render_row(int index, const Cue& cue) {
    std::optional<double> progress;
    if (current_index && *current_index == index)
        progress = get_current_progress();
    return row_text(index, cue.name, beat_to_barbeat(cue.time), progress);
}

void AbletonLANController::rebuild_listbox() {
    if (!listbox || !list_model)
        return;
    const auto [selected, count] = stage_rows(*this);
    list_model->commit_texts();
    // Fresh rows wear the list's own colours until the paint that follows.
    auto& styles = list_model->stage_styles();
    std::fill(styles.begin(), styles.end(), RowStyle::plain);
    list_model->commit_styles();

    listbox_clear_selection();
    if (index_valid(selected, count))
        select_row(listbox, *selected, true);
    listbox->scrollToTop(); // a new section list starts from its first row
}

void AbletonLANController::refresh_listbox_texts() {
    if (!listbox || !list_model)
        return;
    QScrollBar* scroll = listbox->verticalScrollBar();
    const int old_count = list_model->rowCount();
    const int old_top = scroll->value(); // rows scroll one at a time: the value is the top row
    const double fraction = old_count > 0 ? static_cast<double>(old_top) / old_count : 0.0;

    const auto [selected, count] = stage_rows(*this);
    list_model->commit_texts();

    // Re-created rows carry no selection; the selected section is selected again only while stopped.
    if (index_valid(selected, count) && !is_playing)
        select_row(listbox, *selected, true);
    else
        listbox_clear_selection();

    int top = old_top;
    if (static_cast<int>(count) != old_count) {
        top = static_cast<int>(std::lround(fraction * count));
        listbox->doItemsLayout(); // the scroll range must know the new row count before we scroll
    }
    if (scroll->value() != top)
        scroll->setValue(top);
}

void AbletonLANController::refresh_labels() {
    std::string position;
    std::string current_name = NO_SECTION;
    std::string selected_name = NO_SECTION;
    std::string selected_position;
    bool playing = false;
    {
        std::lock_guard lock(state_lock);
        position = beat_to_barbeat(current_time);
        if (index_valid(current_index, cues.size()))
            current_name = cues[static_cast<std::size_t>(*current_index)].name;
        if (index_valid(selected_index, cues.size())) {
            const Cue& cue = cues[static_cast<std::size_t>(*selected_index)];
            selected_name = cue.name;
            selected_position = beat_to_barbeat(cue.time);
        }
        playing = is_playing;
    }
    if (status_badge)
        set_badge(status_badge, playing);
    if (top_label)
        top_label->setText(QString::fromStdString(current_name + "   " + position));
    if (sub_label) {
        sub_label->setText(
            selected_position.empty()
                ? QStringLiteral("Selected: —")
                : QString::fromStdString("Seleccionado: " + selected_name + "  ·  " + selected_position));
    }
}

void AbletonLANController::paint_list() {
    if (!listbox || !list_model)
        return;
    refresh_listbox_texts();
    std::optional<int> selected;
    std::optional<int> current;
    bool playing = false;
    {
        std::lock_guard lock(state_lock);
        selected = selected_index;
        current = current_index;
        playing = is_playing;
    }
    const int count = list_model->rowCount();
    auto& styles = list_model->stage_styles();
    std::fill(styles.begin(), styles.end(), RowStyle::plain);
    // Only the selected and the current row can differ from plain.
    for (const std::optional<int>& index : {selected, current}) {
        if (index_valid(index, static_cast<std::size_t>(count)))
            styles[static_cast<std::size_t>(*index)] =
                row_style(*index, selected, current, playing, static_cast<std::size_t>(count));
    }
    list_model->commit_styles();

    if (playing)
        listbox_clear_selection();
    else if (index_valid(selected, count))
        select_row(listbox, *selected, false);
}

void AbletonLANController::listbox_clear_selection() {
    if (listbox && listbox->selectionModel())
        listbox->selectionModel()->clearSelection();
}

void AbletonLANController::listbox_select_row(int row, bool make_active) {
    if (!listbox || row < 0 || row >= listbox->model()->rowCount())
        return;
    select_row(listbox, row, make_active);
    // Choosing a section from elsewhere (the web remote) brings its row into view.
    if (make_active)
        listbox->scrollTo(listbox->model()->index(row, 0));
}

std::optional<int> AbletonLANController::listbox_first_selected_row() const {
    if (!listbox || !listbox->selectionModel())
        return std::nullopt;
    std::optional<int> first;
    for (const QModelIndex& index : listbox->selectionModel()->selectedIndexes()) {
        if (!first || index.row() < *first)
            first = index.row();
    }
    return first;
}
