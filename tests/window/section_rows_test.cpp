/*
 * Checks the pure text and style helpers behind the section list: the progress bar's cell count
 * and glyphs, and the fixed-column row text in UTF-8 and UTF-16. It also checks the row style
 * chosen from selection, current row and play state, the colours of each style, and a cache that
 * re-renders only rows whose inputs changed. Local helpers count code points and convert expected
 * UTF-8 to UTF-16, so each row expectation is written once and compared in both encodings. Column
 * checks rest on a 56-character row whose position column starts at character 48.
 */
#include "window/palette.h"
#include "window/section_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Characters (code points) of UTF-8 text, for column arithmetic in expectations.
std::u32string code_points(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte alone decides the length: below 0x80 one byte, below 0xE0 two, below 0xF0
        // three, otherwise four. Continuation bytes are not checked, and the callers in this file
        // pass well-formed text.
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // The mask keeps the lead's payload bits: 0x3F >> 1 = 0x1F for two bytes, 0x0F for three,
        // 0x07 for four; each continuation byte then adds six bits.
        char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string repeat(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

// The filled and the empty bar cell; every bar expectation is built from these two glyphs.
const std::string FULL = "█";
const std::string SHADE = "░";

// Writes into a buffer that already holds longer text. A match with to_utf16 of the expected row
// therefore shows that write_row_text replaces the whole buffer rather than appending or leaving a
// tail.
std::u16string utf16_row(int index, std::string_view name, std::string_view position,
                         std::optional<double> progress) {
    std::u16string out = u"left over from an earlier row that was much longer than this one";
    write_row_text(out, index, name, position, progress);
    return out;
}

std::u16string to_utf16(const std::string& utf8) {
    std::u16string out;
    for (const char32_t cp : code_points(utf8)) {
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // Above the basic plane a code point becomes a surrogate pair, the high half carrying
            // the upper ten bits of cp − 0x10000 and the low half the lower ten; cp 0x10000 gives
            // 0xD800 then 0xDC00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

} // namespace

TEST(ProgressBar, RoundsHalfToEvenAndClamps) {
    struct Case {
        double value;
        int width;
        int filled;
    };
    const Case cases[] = {
        {0.0, 10, 0},
        {0.04, 10, 0},
        {0.05, 10, 0},
        {0.15, 10, 2},
        {0.25, 10, 2},
        {0.35, 10, 4},
        {0.4, 10, 4},
        {0.45, 10, 4},
        {0.55, 10, 6},
        {0.94, 10, 9},
        {0.95, 10, 10},
        {1.0, 10, 10},
        {1.7, 10, 10},
        {-0.3, 10, 0},
        {0.5, 4, 2},
        {0.125, 4, 0},
        {0.375, 4, 2},
        {0.5, 1, 0},
        {0.75, 2, 2},
        {std::numeric_limits<double>::quiet_NaN(), 10, 0},
        {std::numeric_limits<double>::infinity(), 10, 10},
        {-std::numeric_limits<double>::infinity(), 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " width " << c.width);
        EXPECT_EQ(progress_cells(c.value, c.width), c.filled);
        // The text must be exactly the filled cells followed by width − filled shaded ones, so the
        // bar is always as long as its width.
        EXPECT_EQ(progress_bar_text(c.value, c.width),
                  repeat(FULL, c.filled) + repeat(SHADE, c.width - c.filled));
    }
}

// Without a width the bar has ten cells, so 0.4 fills four of them; a zero or negative width gives
// an empty string rather than a negative repeat.
TEST(ProgressBar, DefaultWidthIsTenAndNonPositiveWidthIsEmpty) {
    EXPECT_EQ(progress_bar_text(0.4), repeat(FULL, 4) + repeat(SHADE, 6));
    EXPECT_EQ(progress_bar_text(0.5, 0), "");
    EXPECT_EQ(progress_bar_text(0.5, -3), "");
}

// The layout is two spaces, the one-based index padded to two digits, a space, the bracketed bar,
// two spaces, the name padded to 28, a space, and the position right-aligned in 8. For index 2
// that is "  03 [", and the widths add up to 6 + 10 + 3 + 28 + 1 + 8 = 56. Longer numbers, names
// and positions widen the row instead of being cut.
TEST(RowText, MatchesTheColumnLayout) {
    struct Case {
        const char* what;
        int index;
        std::string name;
        std::string position;
        std::optional<double> progress;
        std::string expected;
    };
    // Rows without progress show ten shaded cells.
    const std::string empty_bar = repeat(SHADE, 10);
    const Case cases[] = {
        {"current row with progress", 2, "Chorus", "17.1", 0.4,
         "  03 [" + repeat(FULL, 4) + repeat(SHADE, 6) + "]  Chorus" + std::string(22, ' ') + " " +
             "    17.1"},
        {"other rows show an empty bar", 0, "Intro", "1.1", std::nullopt,
         "  01 [" + empty_bar + "]  Intro" + std::string(23, ' ') + " " + "     1.1"},
        {"finished section", 8, "Outro", "65.1", 1.0,
         "  09 [" + repeat(FULL, 10) + "]  Outro" + std::string(23, ' ') + " " + "    65.1"},
        {"three-digit number", 99, "Coda", "401.1", std::nullopt,
         "  100 [" + empty_bar + "]  Coda" + std::string(24, ' ') + " " + "   401.1"},
        {"empty name", 4, "", "9.1", std::nullopt,
         "  05 [" + empty_bar + "]  " + std::string(28, ' ') + " " + "     9.1"},
        {"name of exactly 28", 1, std::string(28, 'x'), "5.1", std::nullopt,
         "  02 [" + empty_bar + "]  " + std::string(28, 'x') + " " + "     5.1"},
        {"longer name is not cut", 1, "A very long section name that goes on", "5.1", std::nullopt,
         "  02 [" + empty_bar + "]  A very long section name that goes on" + " " + "     5.1"},
        {"long position is not cut", 1, "Loop", "123456.12", std::nullopt,
         "  02 [" + empty_bar + "]  Loop" + std::string(24, ' ') + " " + "123456.12"},
        {"negative position", 0, "Count-in", "0.4", std::nullopt,
         "  01 [" + empty_bar + "]  Count-in" + std::string(20, ' ') + " " + "     0.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(row_text(c.index, c.name, c.position, c.progress), c.expected);
        // Every case is also checked through the UTF-16 writer, starting from a dirty buffer.
        EXPECT_EQ(utf16_row(c.index, c.name, c.position, c.progress), to_utf16(c.expected));
    }
}

TEST(RowText, PadsByCharactersSoNonAsciiNamesStayAligned) {
    const std::string ascii = row_text(5, "Bridge", "33.1", std::nullopt);
    const auto ascii_points = code_points(ascii);
    // An ASCII row has 56 code points. Each non-ASCII name below must give the same count, which
    // holds only if the padding counts characters, not bytes.
    ASSERT_EQ(ascii_points.size(), 56u);
    for (const std::string name :
         {"Canción", "Überleitung ÄÖÜ", "サビ", "Refrão 🎸", "Ωμέγα — κοντά", "ñññññññññññññññññññññññññññ"}) {
        SCOPED_TRACE(name);
        const std::string row = row_text(5, name, "33.1", std::nullopt);
        const auto points = code_points(row);
        EXPECT_EQ(points.size(), ascii_points.size());
        // The position column starts at the same character in every row.
        EXPECT_EQ(points.substr(48), ascii_points.substr(48));
        EXPECT_EQ(utf16_row(5, name, "33.1", std::nullopt), to_utf16(row));
    }
}

TEST(RowText, InvalidUtf8CountsOneCharacterPerBadByte) {
    const std::string name = "\xff\xfe"
                             "AB";
    // Each bad byte counts as one character in the padding: two bad bytes plus "AB" make 4,
    // leaving 24 of the 28 columns as spaces.
    const std::string row = row_text(0, name, "1.1", std::nullopt);
    // The bytes are kept; the padding treats each bad byte as one character.
    EXPECT_NE(row.find(name + std::string(24, ' ') + " "), std::string::npos);
    // In UTF-16 each bad byte becomes U+FFFD, one unit each, so the row still has 56 units.
    const std::u16string wide = utf16_row(0, name, "1.1", std::nullopt);
    EXPECT_EQ(wide.size(), 56u);
    EXPECT_NE(wide.find(u"\uFFFD\uFFFDAB"), std::u16string::npos);
    // A sequence cut short at the end of the name is one bad byte, not a swallowed padding space.
    EXPECT_EQ(utf16_row(0, "ok\xe2\x96", "1.1", std::nullopt).size(), 56u);
}

// A selection shows only while stopped. While stopped, a selection on the current row wins over
// current_stopped; while playing, the current row wins. Any negative index, or one at or past the
// row count, styles nothing.
TEST(RowStyle, FollowsSelectionCurrentAndPlayState) {
    using S = RowStyle;
    struct Case {
        int row;
        std::optional<int> selected;
        std::optional<int> current;
        bool playing;
        S expected;
    };
    // Five rows, so indices 5 and above are stale.
    const std::size_t rows = 5;
    const Case cases[] = {
        {1, std::nullopt, std::nullopt, false, S::plain},
        {1, std::nullopt, std::nullopt, true, S::plain},
        {1, 1, std::nullopt, false, S::selected},
        {1, 1, std::nullopt, true, S::plain},
        {1, std::nullopt, 1, false, S::current_stopped},
        {1, std::nullopt, 1, true, S::current_playing},
        {1, 1, 1, false, S::selected},
        {1, 1, 1, true, S::current_playing},
        {1, 2, 3, false, S::plain},
        {3, 2, 3, false, S::current_stopped},
        {2, 2, 3, true, S::plain},
        // Indices past the end of a shrunken list are no section at all.
        {4, 7, 9, false, S::plain},
        {0, 5, 5, true, S::plain},
        {0, -1, -1, false, S::plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " sel " << c.selected.value_or(-99) << " cur "
                                        << c.current.value_or(-99) << " playing " << c.playing);
        EXPECT_EQ(row_style(c.row, c.selected, c.current, c.playing, rows), c.expected);
    }
}

// Pins each style to its colour pair; the selected foreground is a literal colour, not a palette
// constant.
TEST(RowStyle, Colors) {
    const struct {
        RowStyle style;
        std::string background;
        std::string foreground;
    } cases[] = {
        {RowStyle::plain, SURFACE, TEXT2},
        {RowStyle::selected, BLUE_DIM, "#60afff"},
        {RowStyle::current_stopped, SURFACE3, TEXT},
        {RowStyle::current_playing, GREEN_DIM, GREEN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(row_colors(c.style).background, c.background);
        EXPECT_EQ(row_colors(c.style).foreground, c.foreground);
    }
}

TEST(RowTextCache, RendersAgainOnlyRowsWhoseInputsChanged) {
    CueList cues = {{"Intro", 0.0}, {"Verse", 16.0}, {"Chorus", 32.0}, {"Outro", 48.0}};
    RowTextCache cache;
    // Compares every cached row with a fresh row_text render, in which only the current row
    // carries progress, and compares its changed flag with the expected list.
    const auto expect_rows = [&](int num, int den, std::optional<int> current, double progress,
                                 std::vector<bool> changed) {
        ASSERT_EQ(cache.size(), cues.size());
        for (std::size_t i = 0; i < cues.size(); ++i) {
            SCOPED_TRACE(i);
            const bool is_current = current && static_cast<std::size_t>(*current) == i;
            const std::string expected =
                row_text(static_cast<int>(i), cues[i].name, beat_to_barbeat(cues[i].time, num, den),
                         is_current ? std::optional<double>(progress) : std::nullopt);
            EXPECT_EQ(cache.text(i), to_utf16(expected));
            EXPECT_EQ(cache.changed(i), changed[i]);
        }
    };

    cache.update(cues, 4, 4, 1, 0.25);
    expect_rows(4, 4, 1, 0.25, {true, true, true, true});
    // 0.25 × 10 = 2.5 and 0.24 × 10 = 2.4 both round to 2 cells, so no row's text changes.
    cache.update(cues, 4, 4, 1, 0.24); // same number of cells
    expect_rows(4, 4, 1, 0.24, {false, false, false, false});
    // 0.4 gives 4 cells, so only the current row 1 changes.
    cache.update(cues, 4, 4, 1, 0.4);
    expect_rows(4, 4, 1, 0.4, {false, true, false, false});
    // Row 2 gains a zero-cell bar, which reads the same as the empty bar of a non-current row, so
    // only row 1, losing its four cells, changes.
    cache.update(cues, 4, 4, 2, 0.0); // the next section starts: the old row empties, the new one is at 0
    expect_rows(4, 4, 2, 0.0, {false, true, false, false});
    cues[3].name = "Coda";
    cues[0].time = 4.0;
    // A renamed row 3 and a moved row 0 change their text; rows 1 and 2 keep theirs.
    cache.update(cues, 4, 4, 2, 0.0);
    expect_rows(4, 4, 2, 0.0, {true, false, false, true});
    cache.update(cues, 3, 4, 2, 0.0); // a new signature moves every position label
    expect_rows(3, 4, 2, 0.0, {true, true, true, true});
    // Row 2 stops being current, but its zero-cell bar already looked empty, so nothing changes.
    cache.update(cues, 3, 4, 9, 0.7); // a stale current index marks no row
    expect_rows(3, 4, 9, 0.7, {false, false, false, false});

    // Shrinking and growing again: the rows that come back are right for their new sections.
    const CueList all = cues;
    cues.resize(2);
    // Cutting to two rows leaves those two unchanged.
    cache.update(cues, 3, 4, std::nullopt, 0.0);
    expect_rows(3, 4, std::nullopt, 0.0, {false, false});
    cues = all;
    cues[2].name = "Chorus 2";
    // Of the returning rows, the renamed row 2 reports a change and row 3 does not, while both
    // texts must still match fresh renders.
    cache.update(cues, 3, 4, std::nullopt, 0.0);
    expect_rows(3, 4, std::nullopt, 0.0, {false, false, true, false});
    // An empty list empties the cache.
    cache.update({}, 3, 4, std::nullopt, 0.0);
    EXPECT_EQ(cache.size(), 0u);
}
