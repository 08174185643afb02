#pragma once

#include "section_rows.h"

#include <QAbstractListModel>
#include <QBrush>
#include <QString>

#include <array>
#include <string>
#include <vector>

// Rows of the section list: one text and one colour style per section.
//
// The list is repainted several times a second, yet between two paints usually only the progress bar of
// one row differs. So fresh texts and styles are staged first (texts through a cache that renders only the
// rows whose inputs changed) and then committed: only rows whose text or style really changed are
// reported to the view, and rows are inserted or removed only when the count changes.
class SectionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit SectionListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Renders the rows of `cues` (see RowTextCache) without telling the view yet: callers do this under the
    // song-state lock and commit after releasing it. Rows added by the commit start plain; the styles of
    // the other rows are kept.
    void stage_texts(const CueList& cues, int signature_num, int signature_den,
                     std::optional<int> current_index, double progress);
    void commit_texts();

    // Buffer of one style per current row; fill it, then commit_styles().
    std::vector<RowStyle>& stage_styles();
    void commit_styles();

private:
    struct Row {
        QString text;
        RowStyle style = RowStyle::plain;
    };
    void emit_changed(int first, int last, const QList<int>& roles);

    std::vector<Row> rows_;
    RowTextCache staged_texts_;
    std::vector<RowStyle> staged_styles_;
    std::array<QBrush, ROW_STYLE_COUNT> backgrounds_;
    std::array<QBrush, ROW_STYLE_COUNT> foregrounds_;
    const QList<int> text_roles_{Qt::DisplayRole};
    const QList<int> style_roles_{Qt::BackgroundRole, Qt::ForegroundRole};
};
