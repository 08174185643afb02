#pragma once

#include <QListView>
#include <QStyledItemDelegate>

// The section list box. It tells user selections apart from the selection changes the program makes:
// only a press on a row or a key that moves the selection raises userSelected(), so code that selects
// rows can never loop back into the selection command.
class SectionListView : public QListView {
    Q_OBJECT
public:
    explicit SectionListView(QWidget* parent = nullptr);

    // Height of one row in the current font, the same for every row.
    int row_height() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void userSelected();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// Paints one row as fixed-width text on its background colour; the list's own selection colours win.
class SectionRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
