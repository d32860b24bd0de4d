#pragma once
// The update check on screen: the forced-update screen over the whole window while the build is blocked,
// and the offer sheet while a newer build is available. The texts are pure functions; the prompt binds the
// checker and the gate to a window's content.
#include "app/LiveTexts.hpp"

#include <QDialog>
#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <optional>

class QLabel;

namespace morv {

class MacUpdateChecker;
class MacUpdateGate;
struct MacUpdateConfig;

// The part of the notes for the current language: Chinese first, English from the "- what changed" line.
QString releaseNotesText(const MacUpdateConfig& info);
QString releaseNotesSection(const QString& notes, bool whatChanged);
QString updateDialogTitle(const MacUpdateConfig& info);
QString forcedUpdateMessage(const MacUpdateConfig& info);

// The scrolling, selectable notes box: as tall as its text, at least 20 and at most `maxHeight` points.
class MacUpdateNotes : public QScrollArea {
    Q_OBJECT
public:
    MacUpdateNotes(const QString& text, int maxHeight, QWidget* parent = nullptr);
    void setText(const QString& text);
    int contentHeight() const { return contentHeight_; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void measure();
    QLabel* label_;
    int maxHeight_;
    int contentHeight_ = 80;
};

// What the update views do outside themselves; tests count instead.
struct UpdateActions {
    std::function<void(const MacUpdateConfig&)> openDownload;
    std::function<void()> quit;
    static UpdateActions standard();
};

// The forced-update screen: a dark backdrop over the whole window with a centred card. It takes every click
// and key; Return downloads, there is no Escape.
class MacUpdateBlockView : public QWidget {
    Q_OBJECT
public:
    MacUpdateBlockView(const MacUpdateConfig& info, UpdateActions actions, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<MacUpdateConfig> info_;
    UpdateActions actions_;
    QWidget* card_ = nullptr;
    LiveTexts texts_{this};
};

// The offer sheet: Escape is Later (records the dismissal), Return is Update.
class MacUpdateDialog : public QDialog {
    Q_OBJECT
public:
    MacUpdateDialog(const MacUpdateConfig& info, std::function<void()> onUpdate, std::function<void()> onLater,
                    QWidget* parent = nullptr);

    void done(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> onUpdate_;
    std::function<void()> onLater_;
    bool updating_ = false;
    LiveTexts texts_{this};
};

// Binds the checker and the gate to `content`: starts the check once shown, disables, hides from assistive
// technology and covers the content while blocked, presents the offer while one is available.
class MacUpdatePrompt : public QObject {
    Q_OBJECT
public:
    MacUpdatePrompt(QWidget* content, MacUpdateChecker& checker, MacUpdateGate& gate, UpdateActions actions = UpdateActions::standard());

    MacUpdateBlockView* blockView() const { return block_; }
    MacUpdateDialog* offer() const { return offer_; }
    void start();

    void update();
    void later();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyBlock();
    void applyOffer();
    void hideContent(bool hidden);

    QPointer<QWidget> content_;
    MacUpdateChecker& checker_;
    MacUpdateGate& gate_;
    UpdateActions actions_;
    QPointer<MacUpdateBlockView> block_;
    QPointer<MacUpdateDialog> offer_;
    // The content's parts hidden by the block, shown again when it lifts.
    QList<QPointer<QWidget>> hiddenParts_;
    bool started_ = false;
};

} // namespace morv
