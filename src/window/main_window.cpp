// The desktop window: icon, palette, fonts and the widget tree the rest of the program writes into.
#include "controller/controller.h"
#include "window/palette.h"
#include "window/section_list_model.h"
#include "window/section_list_view.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFontDatabase>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include <iostream>

namespace {

// Colours of the connected-devices box and of the buttons, used nowhere else.
constexpr const char* DEVICES_BG = "#0d0b12";
// Used as the devices box's WindowText colour, because a plain box frame draws its outline in that
// colour, not in its background colour.
constexpr const char* DEVICES_OUTLINE = "#211a2e";
constexpr const char* DEVICES_TITLE = "#5f5674";
constexpr const char* DEVICES_TEXT = "#9d93b8";
constexpr const char* PLAY_PRESSED = "#28b84e";
constexpr const char* STOP_PRESSED = "#e03530";
constexpr const char* BUTTON_TEXT = "#000000";

// The icon is scaled to ICON_SIZE × ICON_SIZE with the aspect ratio ignored, so a non-square
// source file is stretched to a square.
constexpr int ICON_SIZE = 512;

// Walks the list in order and returns the first family the font database reports as installed. If
// none is installed, it returns the family of the platform's system font of the given kind.
// Example: on a machine that has only Consolas and Courier New, mono_font gets Consolas.
QString first_family(std::initializer_list<const char*> families, QFontDatabase::SystemFont fallback) {
    for (const char* family : families) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family)))
            return QString::fromLatin1(family);
    }
    return QFontDatabase::systemFont(fallback).family();
}

// Menlo on macOS; elsewhere the first monospaced face installed. Rows and the devices list are laid out
// in columns of spaces, so the face must be fixed-pitch.
QFont mono_font(int points, bool bold = false) {
    // The family is chosen once, at the first call, and reused by every later call, so a font
    // installed while the program runs is not picked up.
    static const QString family =
        first_family({"Menlo", "DejaVu Sans Mono", "Liberation Mono", "Consolas", "Courier New"},
                     QFontDatabase::FixedFont);
    QFont font(family);
    // The style hint and fixed pitch steer Qt's font matching toward a monospaced face even if the
    // chosen family cannot be loaded.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// Works like mono_font but with sans-serif candidates and no fixed-pitch request.
QFont sans_font(int points, bool bold = false) {
    static const QString family =
        first_family({"Helvetica Neue", "Helvetica", "DejaVu Sans", "Liberation Sans", "Segoe UI", "Arial"},
                     QFontDatabase::GeneralFont);
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// Only Window and, when given, WindowText are changed on a copy of the widget's palette. A null
// foreground keeps the inherited text colour. Auto-fill makes the widget paint its own Window
// colour; without it, a label or frame shows its parent's background instead.
void set_colors(QWidget* widget, const char* background, const char* foreground = nullptr) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(background));
    if (foreground)
        palette.setColor(QPalette::WindowText, QColor(foreground));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Returns a named frame filled with the given background. It has no layout yet; callers add one.
QFrame* make_frame(const char* name, const char* background, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    set_colors(frame, background);
    return frame;
}

// A label whose text may change. It never asks for the width of its text, so a long section name or
// status line is cut off at the right edge instead of widening the window.
QLabel* make_text_label(const QString& text, const QFont& font, const char* background,
                        const char* foreground, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    set_colors(label, background, foreground);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A fixed vertical policy holds the label at its one-line hint height; it never stretches to
    // fill its column.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Plain text, so a section name or status line containing "<" is shown as written rather than
    // parsed as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A heading: fixed text, so it may ask for its natural size.
QLabel* make_heading(const char* text, const QFont& font, const char* background, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setFont(font);
    // Headings always use the desktop TEXT3 from palette.h, not the wizard's lighter colour of the
    // same name.
    set_colors(label, background, TEXT3);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Places a widget in a box layout with its own outer margins, as a packer gives each child its own.
void add_with_margins(QBoxLayout* into, QWidget* widget, QMargins margins, Qt::Alignment alignment = {},
                      int stretch = 0) {
    // The widget sits in its own zero-spacing vertical layout whose margins surround it, and the
    // stretch is given to that slot in the outer layout. Example: {24, 16, 24, 8} leaves 24 px on
    // each side, 16 px above and 8 px below.
    auto* slot = new QVBoxLayout;
    slot->setContentsMargins(margins);
    slot->setSpacing(0);
    slot->addWidget(widget, 0, alignment);
    into->addLayout(slot, stretch);
}

// The multi-argument arg call fills %1 with the background and both %2 markers with BUTTON_TEXT.
// The next call fills %3 with inset, and the last fills %4 with the pressed colour. Example: PLAY
// gets "padding: 12px 0px". The zero horizontal padding leaves the button's width to the layout,
// and the style sheet replaces the native look so the background colour is drawn.
QPushButton* make_button(const char* text, const char* background, const char* pressed, int inset,
                         QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setFont(mono_font(13, true));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; "
                                         "padding: %3px 0px; outline: none; }"
                                         "QPushButton:pressed { background-color: %4; color: %2; }")
                              .arg(background, BUTTON_TEXT)
                              .arg(inset)
                              .arg(pressed));
    return button;
}

// Clears the style's default margins and spacing, so every gap in the window comes only from
// explicit calls. It returns the same pointer, so it can wrap a constructor call.
QBoxLayout* bare_layout(QBoxLayout* layout) {
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

// The error_code overload of exists keeps a filesystem error from throwing; any error there is
// treated like a missing file. The path goes through its UTF-8 form so non-ASCII folder names
// reach Qt intact. Every failure prints an "Icon error" line and leaves the current icon in place.
void AbletonLANController::set_app_icon() {
    const std::filesystem::path path = icon_path(config.base_dir);
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return; // the platform's own icon stays
    try {
        const auto utf8 = path.u8string();
        QImageReader reader(QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()),
                                              static_cast<qsizetype>(utf8.size())));
        QImage image = reader.read();
        if (image.isNull()) {
            std::cout << "Icon error: " << reader.errorString().toStdString() << std::endl;
            return;
        }
        // The image is converted to 8-bit RGBA before scaling; smooth scaling blends neighbouring
        // pixels rather than picking single ones.
        image = image.convertToFormat(QImage::Format_RGBA8888)
                    .scaled(ICON_SIZE, ICON_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QPixmap pixmap = QPixmap::fromImage(image);
        if (pixmap.isNull()) {
            std::cout << "Icon error: the image could not be converted for display" << std::endl;
            return;
        }
        app_icon_imgtk = QIcon(pixmap);
        root->setWindowIcon(app_icon_imgtk);
        QApplication::setWindowIcon(app_icon_imgtk); // default for every window opened later
    } catch (const std::exception& e) {
        std::cout << "Icon error: " << e.what() << std::endl;
    }
}

// Builds the widget tree into root and stores the widgets other methods write into: status_badge,
// the devices labels, top_label, sub_label, status_bar, listbox, list_model, web_label and
// qr_label. The first layout is installed on root, so root must not have one yet, because Qt
// refuses a second.
void AbletonLANController::_build_ui() {
    auto* root_layout = bare_layout(new QVBoxLayout(root));
    // The window keeps the size it was given: nothing inside may impose a minimum on it.
    root_layout->setSizeConstraint(QLayout::SetNoConstraint);

    // --- top bar: wordmark and play-state badge ---
    auto* top = make_frame("top", SURFACE, root);
    // An 80 px bar minus margins of 16 px above and below leaves 48 px for the wordmark row.
    top->setFixedHeight(80);
    root_layout->addWidget(top);
    auto* top_layout = bare_layout(new QVBoxLayout(top));
    top_layout->setContentsMargins(24, 16, 24, 16);
    auto* inner_top = make_frame("inner_top", SURFACE, top);
    top_layout->addWidget(inner_top);
    auto* inner_top_layout = bare_layout(new QHBoxLayout(inner_top));
    auto* wordmark =
        make_text_label(QStringLiteral("mavrin__ // osc_lan_ctrl"), mono_font(10), SURFACE, TEXT3, inner_top);
    wordmark->setObjectName("wordmark");
    // The wordmark gets stretch 1 and so takes every spare pixel, which pushes the badge to the
    // right edge at its own size.
    inner_top_layout->addWidget(wordmark, 1);
    status_badge = new QLabel(QStringLiteral("  STOP  "), inner_top);
    status_badge->setObjectName("status_badge");
    status_badge->setFont(mono_font(10));
    status_badge->setTextFormat(Qt::PlainText);
    status_badge->setAlignment(Qt::AlignCenter);
    status_badge->setContentsMargins(8, 3, 8, 3);
    // The badge's size is its text plus its 8 px side margins and 3 px top and bottom margins; it
    // neither grows nor shrinks.
    status_badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    set_colors(status_badge, SURFACE3, TEXT3);
    inner_top_layout->addWidget(status_badge, 0, Qt::AlignRight | Qt::AlignVCenter);

    // --- now playing, with the connected-devices box on its right ---
    auto* np_frame = make_frame("np_frame", BG, root);
    // Fixed height keeps this strip at its hint, so extra window height goes to the body instead.
    np_frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    add_with_margins(root_layout, np_frame, {24, 16, 24, 8});
    auto* np_layout = bare_layout(new QHBoxLayout(np_frame));
    auto* np_left = bare_layout(new QVBoxLayout);
    np_layout->addLayout(np_left, 1);
    np_layout->addSpacing(12);

    top_devices_panel = make_frame("top_devices_panel", DEVICES_BG, np_frame);
    // At a fixed 290 × 88, a devices list too long to fit is cut off rather than enlarging the
    // box.
    top_devices_panel->setFixedSize(290, 88);
    top_devices_panel->setFrameStyle(QFrame::Box | QFrame::Plain);
    top_devices_panel->setLineWidth(1);
    {
        QPalette palette = top_devices_panel->palette();
        palette.setColor(QPalette::WindowText,
                         QColor(DEVICES_OUTLINE)); // a plain box is drawn in this colour
        top_devices_panel->setPalette(palette);
    }
    np_layout->addWidget(top_devices_panel, 0, Qt::AlignVCenter);
    auto* devices_layout = bare_layout(new QVBoxLayout(top_devices_panel));
    top_devices_title = make_text_label(QStringLiteral("CONNECTED DEVICES"), mono_font(9), DEVICES_BG,
                                        DEVICES_TITLE, top_devices_panel);
    top_devices_title->setObjectName("top_devices_title");
    top_devices_title->setContentsMargins(12, 0, 12, 0);
    top_devices_label =
        make_text_label(QStringLiteral("—"), mono_font(10), DEVICES_BG, DEVICES_TEXT, top_devices_panel);
    top_devices_label->setObjectName("top_devices_label");
    top_devices_label->setContentsMargins(12, 0, 12, 0);
    top_devices_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Ignored in both directions, so the label's text size never feeds back into the box. Top
    // alignment keeps the first devices visible when the text is clipped.
    top_devices_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The vertical order is 8 px, title, 2 px, list (stretch 1), 8 px, so the list gets what is
    // left of the box's 88 px.
    devices_layout->addSpacing(8);
    devices_layout->addWidget(top_devices_title);
    devices_layout->addSpacing(2);
    devices_layout->addWidget(top_devices_label, 1);
    devices_layout->addSpacing(8);

    auto* np_heading = make_heading("NOW PLAYING", mono_font(9), BG, np_frame);
    np_left->addWidget(np_heading, 0, Qt::AlignLeft);
    top_label = make_text_label(QStringLiteral("—"), sans_font(26, true), BG, TEXT, np_frame);
    top_label->setObjectName("top_label");
    np_left->addSpacing(4);
    np_left->addWidget(top_label);
    sub_label = make_text_label(QStringLiteral("Selected: —"), sans_font(13), BG, TEXT2, np_frame);
    sub_label->setObjectName("sub_label");
    np_left->addSpacing(4);
    np_left->addWidget(sub_label);
    status_bar =
        make_text_label(QStringLiteral("Waiting for AbletonOSC…"), mono_font(11), BG, TEXT3, np_frame);
    status_bar->setObjectName("status_bar");
    np_left->addSpacing(4);
    np_left->addWidget(status_bar);
    // When the devices box is taller than the labels, the stretch packs the labels against the top
    // of their column.
    np_left->addStretch(1);

    auto* top_separator = make_frame("top_separator", BORDER, root);
    top_separator->setFixedHeight(1);
    // Drawn as a 1 px frame filled with BORDER, with 8 px of space above it.
    add_with_margins(root_layout, top_separator, {0, 8, 0, 0});

    // --- body: the list takes every spare pixel, the control panel keeps its width ---
    auto* body = make_frame("body", BG, root);
    // This is the only widget added to root_layout with a stretch, so all extra window height goes
    // to the body.
    root_layout->addWidget(body, 1);
    auto* body_layout = bare_layout(new QHBoxLayout(body));

    auto* left = make_frame("left", BG, body);
    // No right margin here, because the 1 px separator follows directly.
    add_with_margins(body_layout, left, {16, 12, 0, 12}, {}, 1);
    auto* left_layout = bare_layout(new QVBoxLayout(left));
    auto* sections_heading = make_heading("SECTIONS", mono_font(10), BG, left);
    add_with_margins(left_layout, sections_heading, {8, 0, 8, 6}, Qt::AlignLeft);
    auto* list_frame = make_frame("list_frame", BORDER, left);
    left_layout->addWidget(list_frame, 1);
    auto* list_layout = bare_layout(new QHBoxLayout(list_frame));

    auto* view = new SectionListView(list_frame);
    view->setObjectName("listbox");
    view->setFont(mono_font(14));
    view->setFrameShape(QFrame::NoFrame);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setUniformItemSizes(true); // one font, one line per row: no need to measure every row
    view->setTextElideMode(Qt::ElideNone);
    // Scrolling moves by whole rows, so the top row is never partly hidden.
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // With eliding off and no horizontal scroll bar, a long section name is simply cut at the
    // view's right edge.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    view->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Parenting the delegate to the view makes Qt delete it with the view; setItemDelegate itself
    // does not take ownership.
    view->setItemDelegate(new SectionRowDelegate(view));
    {
        QPalette palette = view->palette();
        // Base is the list's background; Highlight and HighlightedText colour the selected row.
        palette.setColor(QPalette::Base, QColor(SURFACE));
        palette.setColor(QPalette::Window, QColor(SURFACE));
        palette.setColor(QPalette::Text, QColor(TEXT2));
        palette.setColor(QPalette::Highlight, QColor(BLUE_DIM));
        palette.setColor(QPalette::HighlightedText, QColor(SELECTED_ROW_TEXT));
        view->setPalette(palette);
    }
    // arg fills %1 with SURFACE for the track and page areas, %2 with BORDER for the handle and %3
    // with TEXT3 for the hovered handle. The zero-height add-line and sub-line remove the arrow
    // buttons.
    view->verticalScrollBar()->setStyleSheet(
        QStringLiteral(
            "QScrollBar:vertical { background: %1; width: 12px; margin: 0px; border: none; }"
            "QScrollBar::handle:vertical { background: %2; min-height: 24px; margin: 2px; }"
            "QScrollBar::handle:vertical:hover { background: %3; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; "
            "background: none; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: %1; }")
            .arg(SURFACE, BORDER, TEXT3));
    // The model is owned by the view and deleted with it; list_model keeps a pointer for the
    // methods that fill it.
    list_model = new SectionListModel(view);
    view->setModel(list_model);
    list_layout->addWidget(view, 1);
    listbox = view;
    // Selections are reported through the view's userSelected signal to on_user_select_section.
    connect(view, &SectionListView::userSelected, this, &AbletonLANController::on_user_select_section);

    auto* body_separator = make_frame("body_separator", BORDER, body);
    body_separator->setFixedWidth(1);
    body_layout->addWidget(body_separator);
    body_layout->addSpacing(12);

    // --- control panel ---
    auto* right = make_frame("right", SURFACE, body);
    // A fixed 270 px width minus the 18 px margins on each side leaves 234 px for the buttons and
    // the address field.
    right->setFixedWidth(270);
    body_layout->addWidget(right);
    auto* right_layout = bare_layout(new QVBoxLayout(right));
    right_layout->setContentsMargins(18, 18, 18, 18);
    auto* right_inner = make_frame("right_inner", SURFACE, right);
    right_layout->addWidget(right_inner);
    auto* panel = bare_layout(new QVBoxLayout(right_inner));

    panel->addWidget(make_heading("CONTROL", mono_font(10), SURFACE, right_inner), 0, Qt::AlignLeft);
    panel->addSpacing(10);
    // The insets differ: PLAY has 12 px of padding above and below and STOP has 10 px, so with the
    // same font PLAY stands 4 px taller.
    auto* play_button = make_button("▶  PLAY", GREEN, PLAY_PRESSED, 12, right_inner);
    play_button->setObjectName("play_button");
    panel->addWidget(play_button);
    panel->addSpacing(8);
    auto* stop_button = make_button("■  STOP", RED, STOP_PRESSED, 10, right_inner);
    stop_button->setObjectName("stop_button");
    panel->addWidget(stop_button);
    // Each lambda drops the clicked(bool) argument. With this as the context object, the
    // connection ends when the controller is destroyed.
    connect(play_button, &QPushButton::clicked, this, [this] { play(); });
    connect(stop_button, &QPushButton::clicked, this, [this] { stop(); });

    auto* panel_separator = make_frame("panel_separator", BORDER, right_inner);
    panel_separator->setFixedHeight(1);
    panel->addSpacing(16);
    panel->addWidget(panel_separator);
    panel->addSpacing(16);

    panel->addWidget(make_heading("REMOTE CONTROL", mono_font(10), SURFACE, right_inner), 0, Qt::AlignLeft);
    panel->addSpacing(6);
    // web_var holds a placeholder until fill_remote_panel replaces it with the address.
    web_var = QStringLiteral("Starting…");
    web_label = new QLineEdit(web_var, right_inner);
    web_label->setObjectName("web_label");
    web_label->setFont(mono_font(11));
    web_label->setAlignment(Qt::AlignCenter);
    web_label->setStyleSheet(
        QStringLiteral("QLineEdit { background-color: %1; color: %2; border: 1px solid %3; "
                       "padding: 5px 0px; }")
            .arg(SURFACE2, TEXT2, BORDER));
    {
        QPalette palette = web_label->palette();
        palette.setColor(QPalette::Text, QColor(TEXT2)); // also the insertion cursor
        web_label->setPalette(palette);
    }
    panel->addWidget(web_label);
    panel->addSpacing(6);
    // The address can be selected and copied, not edited.
    web_label->setReadOnly(true);

    // Placeholder text that render_qr replaces with the QR pixmap, or with an error message.
    qr_label = new QLabel(QStringLiteral("QR starting…"), right_inner);
    qr_label->setObjectName("qr_label");
    qr_label->setFont(mono_font(10));
    qr_label->setTextFormat(Qt::PlainText);
    qr_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    set_colors(qr_label, SURFACE, TEXT3);
    panel->addSpacing(4);
    panel->addWidget(qr_label, 0, Qt::AlignHCenter);
    // The final stretch keeps the panel's contents packed at the top of the column.
    panel->addStretch(1);
}
