#pragma once

// What the section list shows, as plain text and colour decisions: no widgets, so it is tested on its own.

#include "controller/song_state.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int PROGRESS_CELLS = 10;
inline constexpr int ROW_NAME_WIDTH = 28;
inline constexpr int ROW_POSITION_WIDTH = 8;

// `width` cells: round(value * width) full blocks, ties to even, then light shades. The value is clamped to
// [0, 1]; NaN counts as 0.
std::string progress_bar_text(double value, int width = PROGRESS_CELLS);
int progress_cells(double value, int width);

// One row of the list: "  NN [bar]  name(28)  position(8)". Widths count code points, so names in any
// script line up. `progress` is set only for the row of the current section; other rows show an empty bar.
std::string row_text(int index, std::string_view name, std::string_view position,
                     std::optional<double> progress);
// The same text in UTF-16, written over `out` (its capacity is kept, so a reused buffer never allocates).
void write_row_text(std::u16string& out, int index, std::string_view name, std::string_view position,
                    std::optional<double> progress);

// The texts of all rows of the list, kept between paints. A row is rendered again only when its section's
// name or time, the time signature or its progress bar changed; with the position moving through one
// section that is one row per paint, not a thousand.
class RowTextCache {
public:
    // Brings the rows up to date with `cues`. `progress` is the current section's, shown on row
    // `current_index` only.
    void update(const CueList& cues, int signature_num, int signature_den, std::optional<int> current_index,
                double progress);

    std::size_t size() const { return count_; }
    const std::u16string& text(std::size_t row) const { return rows_[row].text; }
    // Whether the row's text was rendered again by the last update.
    bool changed(std::size_t row) const { return rows_[row].changed; }

private:
    struct Row {
        bool valid = false;
        bool changed = false;
        std::string name;
        double time = 0.0;
        int signature_num = 0;
        int signature_den = 0;
        int filled_cells = 0;
        std::u16string text;
    };
    std::vector<Row> rows_; // never shrinks, so the strings keep their buffers for the next paint
    std::size_t count_ = 0;
};

// How a row is coloured; see row_style().
enum class RowStyle : unsigned char { plain, selected, current_stopped, current_playing };
inline constexpr int ROW_STYLE_COUNT = 4;

struct RowColors {
    const char* background;
    const char* foreground;
};

// The style of `row` given the song state. Indices outside [0, row_count) count as none. While stopped the
// selected row wins over the current one; while playing the selection is not shown at all.
RowStyle row_style(int row, std::optional<int> selected_index, std::optional<int> current_index,
                   bool is_playing, std::size_t row_count);
RowColors row_colors(RowStyle style);

// Text colour of the selected row (the list's own selection colour as well).
inline constexpr const char* SELECTED_ROW_TEXT = "#60afff";
