/*
 * Holds the rows the view reads and applies staged texts and styles to them, telling the view only
 * what really changed. commit_texts removes surplus rows, then walks the rows both counts share
 * and reports each run of consecutive changed rows with one dataChanged, then appends new rows.
 * commit_styles walks the styles the same way. Colours become brushes once per style, so data()
 * only indexes two arrays.
 */
#include "section_list_model.h"

#include <QColor>

#include <algorithm>

// One brush pair per RowStyle, indexed by the enum's underlying value; this relies on the
// enumerators running from 0 to ROW_STYLE_COUNT - 1.
SectionListModel::SectionListModel(QObject* parent) : QAbstractListModel(parent) {
    for (int i = 0; i < ROW_STYLE_COUNT; ++i) {
        const RowColors colors = row_colors(static_cast<RowStyle>(i));
        backgrounds_[static_cast<std::size_t>(i)] = QBrush(QColor(colors.background));
        foregrounds_[static_cast<std::size_t>(i)] = QBrush(QColor(colors.foreground));
    }
}

int SectionListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent asks for children of a row, and a flat list has none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SectionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const auto style = static_cast<std::size_t>(row.style);
    switch (role) {
    case Qt::DisplayRole:
        return row.text;
    case Qt::BackgroundRole:
        return backgrounds_[style];
    case Qt::ForegroundRole:
        return foregrounds_[style];
    default:
        return {};
    }
}

void SectionListModel::stage_texts(const CueList& cues, int signature_num, int signature_den,
                                   std::optional<int> current_index, double progress) {
    staged_texts_.update(cues, signature_num, signature_den, current_index, progress);
}

void SectionListModel::emit_changed(int first, int last, const QList<int>& roles) {
    emit dataChanged(index(first), index(last), roles);
}

void SectionListModel::commit_texts() {
    const int old_count = rowCount();
    const int count = static_cast<int>(staged_texts_.size());
    const auto staged = [this](int row) {
        return QStringView(staged_texts_.text(static_cast<std::size_t>(row)));
    };

    // Surplus rows go first, inside begin/endRemoveRows, so the view never reads an index past the
    // end of rows_.
    if (count < old_count) {
        beginRemoveRows({}, count, old_count - 1);
        rows_.resize(static_cast<std::size_t>(count));
        endRemoveRows();
    }

    const int kept = std::min(old_count, count);
    int run_start = -1;
    for (int row = 0; row < kept; ++row) {
        Row& target = rows_[static_cast<std::size_t>(row)];
        // A row is reported only if the cache re-rendered it and the text really differs; a
        // re-render that produced the same string stays silent.
        const bool differs =
            staged_texts_.changed(static_cast<std::size_t>(row)) && QStringView(target.text) != staged(row);
        if (!differs) {
            // Changed rows are batched into runs: with rows 2, 3 and 4 changed and row 5 not, one
            // signal covers 2..4.
            if (run_start >= 0) {
                emit_changed(run_start, row - 1, text_roles_);
                run_start = -1;
            }
            continue;
        }
        target.text = staged(row).toString();
        if (run_start < 0)
            run_start = row;
    }
    if (run_start >= 0)
        emit_changed(run_start, kept - 1, text_roles_);

    // New rows are appended after the walk and start plain until the next commit_styles colours
    // them.
    if (count > old_count) {
        beginInsertRows({}, old_count, count - 1);
        rows_.reserve(static_cast<std::size_t>(count));
        for (int row = old_count; row < count; ++row)
            rows_.push_back({staged(row).toString(), RowStyle::plain});
        endInsertRows();
    }
}

std::vector<RowStyle>& SectionListModel::stage_styles() {
    // Grown entries start plain, the enum's zero value; existing entries keep what was staged
    // last, so callers refill the whole buffer.
    staged_styles_.resize(rows_.size());
    return staged_styles_;
}

void SectionListModel::commit_styles() {
    // If rows were added or removed since stage_styles(), only the rows both sizes share are
    // compared.
    const int count = std::min(rowCount(), static_cast<int>(staged_styles_.size()));
    int run_start = -1;
    for (int row = 0; row < count; ++row) {
        Row& target = rows_[static_cast<std::size_t>(row)];
        const RowStyle fresh = staged_styles_[static_cast<std::size_t>(row)];
        if (target.style == fresh) {
            if (run_start >= 0) {
                emit_changed(run_start, row - 1, style_roles_);
                run_start = -1;
            }
            continue;
        }
        target.style = fresh;
        if (run_start < 0)
            run_start = row;
    }
    if (run_start >= 0)
        emit_changed(run_start, count - 1, style_roles_);
}
