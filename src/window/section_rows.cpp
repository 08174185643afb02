/*
 * Builds the fixed-column texts of the section list and picks each row's colours. One template,
 * build_row, writes a row into either a UTF-8 std::string or a UTF-16 std::u16string through
 * overloaded append helpers, measuring name and position in code points with the same decoder that
 * writes them, so padding matches what is drawn. progress_cells turns a fraction into the cell
 * count both bar texts use, and RowTextCache rebuilds a row only when one of its inputs differs
 * from its stored copy.
 */
#include "section_rows.h"

#include "palette.h"

#include <charconv>
#include <cmath>

namespace {

// Invalid UTF-8 never reaches the screen as garbage alignment: each bad byte counts as one character
// (U+FFFD in UTF-16), the way Qt shows it.
constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one code point at `pos` and advances it; malformed input consumes one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte's high bits give the sequence length; a stray continuation byte or a byte of
    // 0xF8 or more lands in the final else.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        ++pos;
        return REPLACEMENT;
    }
    // A sequence running past the end is malformed; only its lead byte is consumed, so the bytes
    // after it are decoded on their own.
    if (pos + static_cast<std::size_t>(extra) >= text.size()) {
        ++pos;
        return REPLACEMENT;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return REPLACEMENT;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates. Example: C0 80 decodes to 0,
    // below the minimum 0x80, giving one U+FFFD; the 80 byte, a bad lead on its own, gives a
    // second.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return REPLACEMENT;
    }
    pos += static_cast<std::size_t>(extra) + 1;
    return cp;
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    // Counts with the same decoder as the UTF-16 writer, so each malformed byte counts as one
    // character here too.
    for (std::size_t pos = 0; pos < text.size(); ++count)
        next_code_point(text, pos);
    return count;
}

void append_ascii(std::string& out, std::string_view text) {
    out.append(text);
}
void append_ascii(std::u16string& out, std::string_view text) {
    // Widens byte by byte, which keeps the text only for ASCII; callers pass spaces, brackets and
    // digits.
    for (const char c : text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

void append_repeat(std::string& out, char16_t c, int count) {
    if (c < 0x80) {
        out.append(static_cast<std::size_t>(count), static_cast<char>(c));
        return;
    }
    // The two cell glyphs live in U+2000..U+FFFF: three UTF-8 bytes each.
    const char bytes[3] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (c & 0x3F))};
    // For U+2588 the three bytes are E2 96 88, appended once per cell.
    for (int i = 0; i < count; ++i)
        out.append(bytes, 3);
}
void append_repeat(std::u16string& out, char16_t c, int count) {
    out.append(static_cast<std::size_t>(count), c);
}

// Appends the text and returns its width in characters.
std::size_t append_text(std::string& out, std::string_view text) {
    out.append(text);
    // The bytes are copied as they are, malformed ones included, while the returned width counts
    // each bad byte as one character.
    return code_points(text);
}
std::size_t append_text(std::u16string& out, std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        const char32_t cp = next_code_point(text, pos);
        // Code points above U+FFFF become a surrogate pair yet count as one character: U+1F600
        // gives D83D then DE00.
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return count;
}

constexpr char16_t FULL_BLOCK = u'\u2588';
constexpr char16_t LIGHT_SHADE = u'\u2591';

template <class Text>
void build_row(Text& out, int index, std::string_view name, std::string_view position, int filled) {
    out.clear();
    append_ascii(out, "  ");
    char number[24];
    const auto end = std::to_chars(number, number + sizeof number, static_cast<long long>(index) + 1).ptr;
    // The 1-based number is padded to two digits: index 0 gives "01", index 11 gives "12", index
    // 99 gives "100" and widens the row by one.
    if (end - number < 2)
        append_ascii(out, "0");
    append_ascii(out, std::string_view(number, static_cast<std::size_t>(end - number)));
    append_ascii(out, " [");
    // Every caller passes progress_cells() with PROGRESS_CELLS or 0, so filled stays in [0,
    // PROGRESS_CELLS] and the bar is ten cells.
    append_repeat(out, FULL_BLOCK, filled);
    append_repeat(out, LIGHT_SHADE, PROGRESS_CELLS - filled);
    append_ascii(out, "]  ");
    const std::size_t name_width = append_text(out, name);
    // Names are left-aligned and padded to ROW_NAME_WIDTH; a longer name is not cut, so the
    // columns after it shift right.
    if (name_width < ROW_NAME_WIDTH)
        append_repeat(out, u' ', ROW_NAME_WIDTH - static_cast<int>(name_width));
    append_ascii(out, " ");
    const std::size_t position_width = code_points(position);
    // The position is right-aligned: a six-character position gets two spaces before it.
    if (position_width < ROW_POSITION_WIDTH)
        append_repeat(out, u' ', ROW_POSITION_WIDTH - static_cast<int>(position_width));
    append_text(out, position);
}

} // namespace

int progress_cells(double value, int width) {
    if (width <= 0)
        return 0;
    if (std::isnan(value) || value < 0.0)
        value = 0.0;
    if (value > 1.0)
        value = 1.0;
    // Round half to even by hand, so the result never depends on the floating-point rounding mode.
    const double exact = value * width;
    double whole = std::floor(exact);
    const double fraction = exact - whole;
    // Ties go to the even count: with width 10, 0.25 gives 2.5 and stays 2, 0.75 gives 7.5 and
    // becomes 8, 0.26 gives 2.6 and becomes 3.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    return static_cast<int>(whole);
}

std::string progress_bar_text(double value, int width) {
    std::string out;
    if (width <= 0)
        return out;
    const int filled = progress_cells(value, width);
    append_repeat(out, FULL_BLOCK, filled);
    append_repeat(out, LIGHT_SHADE, width - filled);
    return out;
}

std::string row_text(int index, std::string_view name, std::string_view position,
                     std::optional<double> progress) {
    std::string out;
    out.reserve(64 + name.size());
    build_row(out, index, name, position, progress ? progress_cells(*progress, PROGRESS_CELLS) : 0);
    return out;
}

void write_row_text(std::u16string& out, int index, std::string_view name, std::string_view position,
                    std::optional<double> progress) {
    build_row(out, index, name, position, progress ? progress_cells(*progress, PROGRESS_CELLS) : 0);
}

void RowTextCache::update(const CueList& cues, int signature_num, int signature_den,
                          std::optional<int> current_index, double progress) {
    count_ = cues.size();
    // Rows past count_ keep their last text and stay valid, so a list that grows back compares
    // against them as usual.
    if (rows_.size() < count_)
        rows_.resize(count_);
    const int current_cells = progress_cells(progress, PROGRESS_CELLS);
    for (std::size_t i = 0; i < count_; ++i) {
        const Cue& cue = cues[i];
        Row& row = rows_[i];
        // Every row but the current one shows an empty bar, the same text as a current row at 0.
        const int filled = current_index && static_cast<std::size_t>(*current_index) == i ? current_cells : 0;
        // Cheap numeric comparisons come before the name compare; a never-rendered row always
        // counts as changed, and the flag is rewritten on every call.
        row.changed = !row.valid || row.time != cue.time || row.signature_num != signature_num ||
                      row.signature_den != signature_den || row.filled_cells != filled ||
                      row.name != cue.name;
        if (!row.changed)
            continue;
        row.valid = true;
        row.name = cue.name;
        row.time = cue.time;
        row.signature_num = signature_num;
        row.signature_den = signature_den;
        row.filled_cells = filled;
        // beat_to_barbeat runs only for rows being re-rendered, which keeps a paint to one row
        // while a section plays.
        build_row(row.text, static_cast<int>(i), cue.name,
                  beat_to_barbeat(cue.time, signature_num, signature_den), filled);
    }
}

RowStyle row_style(int row, std::optional<int> selected_index, std::optional<int> current_index,
                   bool is_playing, std::size_t row_count) {
    const auto valid = [row_count](std::optional<int> i) {
        return i && *i >= 0 && static_cast<std::size_t>(*i) < row_count;
    };
    // Example: selected 3, current 5: stopped gives row 3 selected and row 5 current_stopped;
    // playing gives row 3 plain and row 5 current_playing. Both on row 2 while stopped gives
    // selected.
    const bool selected = valid(selected_index) && *selected_index == row;
    const bool current = valid(current_index) && *current_index == row;
    if (is_playing)
        return current ? RowStyle::current_playing : RowStyle::plain;
    if (selected)
        return RowStyle::selected;
    return current ? RowStyle::current_stopped : RowStyle::plain;
}

RowColors row_colors(RowStyle style) {
    // Every enumerator is listed, so compilers can warn when one is added; any other value gets
    // the plain colours.
    switch (style) {
    case RowStyle::selected:
        return {BLUE_DIM, SELECTED_ROW_TEXT};
    case RowStyle::current_stopped:
        return {SURFACE3, TEXT};
    case RowStyle::current_playing:
        return {GREEN_DIM, GREEN};
    case RowStyle::plain:
        break;
    }
    return {SURFACE, TEXT2};
}
