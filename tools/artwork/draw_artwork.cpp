// Draws Mavrin's artwork: the mark (assets/icon_dock.png, assets/logo.png) and the setup illustration of
// where the control-surface choice sits in Live's settings (setup_assets/). Everything is drawn here from
// shapes and text; nothing is taken from Live.
//
//   mavrin_artwork <source dir>     writes the PNGs into the source tree
//   mavrin_artwork <source dir> --preview <dir>   also writes small-size previews of the mark into <dir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>

namespace {

const QColor BG("#0a0a0c");
const QColor SURFACE("#111114");
const QColor SURFACE2("#18181d");
const QColor BORDER("#2a2a32");
const QColor TEXT("#f0f0f5");
const QColor TEXT2("#9898a8");
const QColor TEXT3("#5f5f70");
const QColor GREEN("#30d158");

// The mark: a dark rounded tile holding a green "M" drawn as one stroke (two peaks, like two sections of a
// set), over a short progress line. Strokes scale with the tile so the M still reads at 16 px.
QImage draw_mark(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;

    const QRectF tile(s * 0.03, s * 0.03, s * 0.94, s * 0.94);
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, QColor("#202027"));
    fill.setColorAt(1, BG);
    p.setBrush(fill);
    p.setPen(QPen(BORDER, qMax<qreal>(1.0, s * 0.008)));
    p.drawRoundedRect(tile, s * 0.22, s * 0.22);

    QPainterPath m;
    m.moveTo(s * 0.25, s * 0.70);
    m.lineTo(s * 0.25, s * 0.30);
    m.lineTo(s * 0.50, s * 0.56);
    m.lineTo(s * 0.75, s * 0.30);
    m.lineTo(s * 0.75, s * 0.70);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(GREEN, s * 0.115, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(m);

    if (size >= 32) {
        // The progress line: played part bright, the rest dim. Too fine to draw at the smallest sizes.
        const qreal y = s * 0.82;
        p.setPen(QPen(TEXT3, s * 0.035, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.25, y), QPointF(s * 0.75, y));
        p.setPen(QPen(TEXT, s * 0.035, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.25, y), QPointF(s * 0.52, y));
    }
    p.end();
    return image;
}

QFont sans(int pixels, bool bold = false) {
    QFont font("DejaVu Sans");
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

void text_at(QPainter& p, const QRectF& box, const QString& text, const QFont& font, const QColor& colour,
             int flags = Qt::AlignLeft | Qt::AlignVCenter) {
    p.setFont(font);
    p.setPen(colour);
    p.drawText(box, flags, text);
}

// A menu box as drawn in a settings table: text and a small down-pointing chevron.
void choice_box(QPainter& p, const QRectF& box, const QString& text, bool chosen) {
    p.setPen(QPen(chosen ? GREEN : BORDER, chosen ? 3 : 2));
    p.setBrush(chosen ? QColor("#14251a") : SURFACE2);
    p.drawRoundedRect(box, 8, 8);
    text_at(p, box.adjusted(16, 0, -40, 0), text, sans(25, chosen), chosen ? TEXT : TEXT3);
    QPainterPath chevron;
    const QPointF c(box.right() - 24, box.center().y());
    chevron.moveTo(c + QPointF(-8, -4));
    chevron.lineTo(c + QPointF(0, 4));
    chevron.lineTo(c + QPointF(8, -4));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(chosen ? GREEN : TEXT3, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(chevron);
}

void badge(QPainter& p, const QPointF& centre, const QString& number) {
    p.setPen(Qt::NoPen);
    p.setBrush(GREEN);
    p.drawEllipse(centre, 22, 22);
    text_at(p, QRectF(centre.x() - 22, centre.y() - 22, 44, 44), number, sans(26, true), BG, Qt::AlignCenter);
}

// The settings window in outline: tabs on the left, the control-surface table on the right, and numbered
// call-outs for the three choices. 1160 x 1000, shown at half size by the wizard.
QImage draw_setup_illustration() {
    const int w = 1160, h = 1000;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(SURFACE); // the wizard's screenshot panel: the drawing sits on it without a seam
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Window frame and title bar.
    const QRectF window(40, 40, w - 80, 740);
    p.setPen(QPen(BORDER, 2));
    p.setBrush(BG);
    p.drawRoundedRect(window, 18, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(SURFACE2);
    p.drawRoundedRect(QRectF(window.left() + 1, window.top() + 1, window.width() - 2, 70), 17, 17);
    p.drawRect(QRectF(window.left() + 1, window.top() + 40, window.width() - 2, 31));
    for (int i = 0; i < 3; ++i) {
        p.setBrush(BORDER);
        p.drawEllipse(QPointF(window.left() + 40 + i * 34, window.top() + 36), 10, 10);
    }
    text_at(p, QRectF(window.left(), window.top(), window.width(), 72), "Settings", sans(28, true), TEXT2,
            Qt::AlignCenter);

    // Tabs.
    const QRectF sidebar(window.left() + 24, window.top() + 100, 300, 600);
    const QStringList tabs{"Display", "Audio", "Link, Tempo & MIDI", "Files", "Library", "Plug-Ins"};
    for (int i = 0; i < tabs.size(); ++i) {
        const QRectF tab(sidebar.left(), sidebar.top() + i * 72, sidebar.width(), 60);
        const bool active = i == 2;
        if (active) {
            p.setPen(QPen(GREEN, 3));
            p.setBrush(QColor("#14251a"));
            p.drawRoundedRect(tab, 10, 10);
        }
        text_at(p, tab.adjusted(18, 0, -8, 0), tabs[i], sans(23, active), active ? TEXT : TEXT3);
    }
    badge(p, QPointF(sidebar.right() - 4, sidebar.top() + 2 * 72 - 4), "1");

    // Divider between the tabs and the page.
    p.setPen(QPen(BORDER, 2));
    p.drawLine(QPointF(sidebar.right() + 24, window.top() + 96),
               QPointF(sidebar.right() + 24, window.bottom() - 24));

    // The MIDI page: a table of control-surface slots.
    const qreal left = sidebar.right() + 56;
    const qreal right = window.right() - 32;
    text_at(p, QRectF(left, window.top() + 100, 400, 50), "MIDI", sans(32, true), TEXT);
    const qreal col_surface = left, col_input = left + 290, col_output = left + 490;
    const qreal col_width_surface = 270, col_width_io = 180;
    const qreal header_y = window.top() + 170;
    text_at(p, QRectF(col_surface, header_y, col_width_surface, 40), "Control Surface", sans(24), TEXT2);
    text_at(p, QRectF(col_input, header_y, col_width_io, 40), "Input", sans(24), TEXT2);
    text_at(p, QRectF(col_output, header_y, col_width_io, 40), "Output", sans(24), TEXT2);
    for (int row = 0; row < 4; ++row) {
        const qreal y = header_y + 56 + row * 78;
        const bool chosen = row == 0;
        choice_box(p, QRectF(col_surface, y, col_width_surface, 60), chosen ? "AbletonOSC" : "None", chosen);
        choice_box(p, QRectF(col_input, y, col_width_io, 60), "None", chosen);
        choice_box(p, QRectF(col_output, y, qMin(col_width_io, right - col_output), 60), "None", chosen);
    }
    const qreal first_row = header_y + 56;
    badge(p, QPointF(col_surface + col_width_surface - 4, first_row - 6), "2");
    badge(p, QPointF(col_input + col_width_io - 4, first_row - 6), "3");
    badge(p, QPointF(col_output + qMin(col_width_io, right - col_output) - 4, first_row - 6), "3");

    // The steps, under the window.
    const qreal steps_top = window.bottom() + 44;
    const QStringList steps{"Settings  \u2192  Link, Tempo & MIDI",
                            "Control Surface: AbletonOSC (any empty slot)",
                            "Input: None  \u00b7  Output: None"};
    for (int i = 0; i < steps.size(); ++i) {
        const qreal y = steps_top + i * 54;
        badge(p, QPointF(64, y + 20), QString::number(i + 1));
        text_at(p, QRectF(104, y, w - 144, 40), steps[i], sans(27, i == 1), i == 1 ? TEXT : TEXT2);
    }
    p.end();
    return image;
}

bool save(const QImage& image, const QString& path) {
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: mavrin_artwork <source dir> [--preview <dir>]\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    bool ok = save(draw_mark(1024), source + "/assets/icon_dock.png");
    ok = save(draw_mark(512), source + "/assets/logo.png") && ok;
    ok = save(draw_setup_illustration(), source + "/setup_assets/01_live_settings_control_surface.png") && ok;
    if (argc >= 4 && QString(argv[2]) == "--preview") {
        const QString dir = QString::fromLocal8Bit(argv[3]);
        // Each small size drawn directly, and the big mark scaled down as a window manager would.
        // A sheet to look at: each size at 1:1 on a dark and a light ground, then magnified 8 times.
        QImage sheet(900, 420, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(QColor("#808080"));
        QPainter p(&sheet);
        p.fillRect(0, 0, 450, 80, BG);
        p.fillRect(450, 0, 450, 80, Qt::white);
        int x = 10;
        for (int size : {16, 24, 32, 64}) {
            const QImage mark =
                draw_mark(1024).scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            p.drawImage(x, 8, mark);
            p.drawImage(450 + x, 8, mark);
            x += size + 20;
        }
        const QImage small = draw_mark(1024).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        p.drawImage(QRect(10, 90, 128, 128), small);
        const QImage mid = draw_mark(1024).scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        p.drawImage(QRect(160, 90, 256, 256), mid);
        p.drawImage(QRect(440, 90, 320, 320), draw_mark(1024));
        p.end();
        ok = save(sheet, dir + "/mark_sheet.png") && ok;
    }
    return ok ? 0 : 1;
}
