#include "section_list_view.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {
// Rows sit a little apart so the block glyphs of neighbouring progress bars do not touch.
constexpr int ROW_LEADING = 2;
// Text starts a hair inside the row, as in a classic list box.
constexpr int TEXT_INSET = 2;
// Rows the list asks room for before the layout stretches it.
constexpr int REQUESTED_ROWS = 14;
constexpr int REQUESTED_COLUMNS = 20;

QList<int> selected_rows(const QItemSelectionModel* selection) {
    QList<int> rows;
    if (!selection)
        return rows;
    for (const QModelIndex& index : selection->selectedIndexes())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}
} // namespace

SectionListView::SectionListView(QWidget* parent) : QListView(parent) {}

int SectionListView::row_height() const {
    return fontMetrics().height() + ROW_LEADING;
}

QSize SectionListView::sizeHint() const {
    const int frame = 2 * frameWidth();
    return {REQUESTED_COLUMNS * fontMetrics().horizontalAdvance(QLatin1Char('0')) + frame,
            REQUESTED_ROWS * row_height() + frame};
}

QSize SectionListView::minimumSizeHint() const {
    return {0, 0};
}

void SectionListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !indexAt(event->position().toPoint()).isValid()) {
        // Only the left button on a row chooses a section; elsewhere the selection shown stays the chosen
        // one.
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
    // A press on a row always counts, even on the row already selected: choosing the same section again
    // cues Live to its start again.
    emit userSelected();
}

void SectionListView::mouseMoveEvent(QMouseEvent* event) {
    // Dragging over the rows does not move the selection: one press chooses one section, and a shaky
    // hand on stage must not fire a jump per row it crosses.
    if (event->buttons() & Qt::LeftButton) {
        event->accept();
        return;
    }
    QListView::mouseMoveEvent(event);
}

void SectionListView::keyPressEvent(QKeyEvent* event) {
    const QList<int> before = selected_rows(selectionModel());
    QListView::keyPressEvent(event);
    const QList<int> after = selected_rows(selectionModel());
    if (after != before && !after.isEmpty())
        emit userSelected();
}

void SectionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const QBrush background = selected ? option.palette.brush(group, QPalette::Highlight)
                                       : index.data(Qt::BackgroundRole).value<QBrush>();
    const QColor foreground = selected ? option.palette.color(group, QPalette::HighlightedText)
                                       : index.data(Qt::ForegroundRole).value<QBrush>().color();
    painter->save();
    painter->fillRect(option.rect, background);
    painter->setFont(option.font);
    painter->setPen(foreground);
    painter->drawText(option.rect.adjusted(TEXT_INSET, 0, 0, 0),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

QSize SectionRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    return {option.fontMetrics.horizontalAdvance(text) + TEXT_INSET,
            option.fontMetrics.height() + ROW_LEADING};
}
