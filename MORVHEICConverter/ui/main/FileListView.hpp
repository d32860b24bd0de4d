#pragma once
// The converter's queue on screen: an empty state, or a header with the finished count over one row per file.
// Only the rows on screen (and a few around them) exist as widgets; they are reused while scrolling and
// updated in place when a file changes state, so a long queue stays cheap.
#include "ui/main/RowHeights.hpp"

#include <QHash>
#include <QList>
#include <QUuid>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;
class QLabel;

namespace morv {

class ConverterViewModel;
class MainWindowController;
class FileRow;
struct ConversionTask;

class FileListView : public QWidget {
    Q_OBJECT
public:
    FileListView(MainWindowController& controller, QWidget* parent = nullptr);
    // The row of a file while it is built (on screen or close to it).
    FileRow* row(const QUuid& id) const { return rows_.value(id); }
    int builtRowCount() const { return int(rows_.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // A run changes the list as each conversion starts and ends, often several times a turn of the event loop: the
    // list is measured once for all of them, at the end of the turn.
    void refreshSoon();
    // The count and whether the list is empty: told at once.
    void showCount();
    void showAdding();
    void placeRows();
    int rowHeight(const ConversionTask& task, int width) const;
    MainWindowController& controller_;
    QWidget* empty_ = nullptr;
    QLabel* emptyLine_ = nullptr;  // waiting for files, or adding them
    QWidget* list_ = nullptr;
    QLabel* adding_ = nullptr;     // beside the count while files are added
    QLabel* counter_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* rowsHolder_ = nullptr;
    QHash<QUuid, FileRow*> rows_;
    QList<FileRow*> spare_;
    RowHeights heights_;
    int baseRowHeight_ = 0;
    bool placing_ = false;
    bool refreshAsked_ = false;
};

class FileRow : public QWidget {
    Q_OBJECT
public:
    FileRow(MainWindowController& controller, QWidget* parent);
    // `rowWidth`: the width the row is given.
    void display(const ConversionTask& task, int rowWidth);
    QString sizesText() const;
    QString ratioText() const;
    QString errorText() const;
    QString indicator() const { return indicator_; }

    QUuid id() const { return id_; }
    // The line under the name: a failure's text, the note of an output that took another name (each file's name
    // shortened in its middle to the line's width, so that its number shows), or what a pending entry waits for;
    // empty for none.
    static QString secondLine(const ConverterViewModel& vm, const ConversionTask& task, int rowWidth);
    // The height of that line for a text at a row width.
    static int errorLineHeight(const QString& text, int rowWidth);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MainWindowController& controller_;
    QUuid id_;
    QString outputURL_;
    QString indicator_;
    QColor tint_ = Qt::transparent;
    QWidget* indicatorBox_ = nullptr;
    QWidget* indicatorWidget_ = nullptr;
    class ElidedLabel* name_ = nullptr;
    QLabel* sizes_ = nullptr;
    QLabel* ratio_ = nullptr;
    QWidget* reveal_ = nullptr;
    QWidget* remove_ = nullptr;
    QLabel* error_ = nullptr;
    int lastStatus_ = -1;
};

} // namespace morv
