#pragma once
// The converter's queue on screen: an empty state, or a header with the finished count over one row per file.
// Rows follow the queue in place: a status change repaints its own row only, so a long run stays smooth.
#include <QHash>
#include <QList>
#include <QUuid>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;
class QLabel;

namespace morv {

class MainWindowController;
class FileRow;
struct ConversionTask;

class FileListView : public QWidget {
    Q_OBJECT
public:
    FileListView(MainWindowController& controller, QWidget* parent = nullptr);
    FileRow* row(const QUuid& id) const { return rows_.value(id); }

private:
    void refresh();
    MainWindowController& controller_;
    QWidget* empty_ = nullptr;
    QWidget* list_ = nullptr;
    QLabel* counter_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* rowsHolder_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QHash<QUuid, FileRow*> rows_;
    QList<QUuid> order_;
};

class FileRow : public QWidget {
    Q_OBJECT
public:
    FileRow(MainWindowController& controller, QWidget* parent);
    void show(const ConversionTask& task);
    QString sizesText() const;
    QString ratioText() const;
    QString errorText() const;
    QString indicator() const { return indicator_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void fitError();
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
