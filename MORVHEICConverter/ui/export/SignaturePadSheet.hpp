#pragma once
// The handwritten-signature pad in a window of its own: the canvas, undo, clear, cancel and save.
#include "app/LiveTexts.hpp"
#include "ui/export/SignatureCanvasView.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace morv {

class SignaturePadSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCanvasWidth = 560, kCanvasHeight = 220;
    // The least room between a button's label and its edges.
    static constexpr int kButtonTextPadding = 14;

    SignaturePadSheet(std::function<void()> onSaved, std::function<void()> close, QWidget* parent = nullptr);

    // Opens the pad in its own window, or brings the open one forward (keeping its drawing and its onSaved).
    static void present(std::function<void()> onSaved);
    // Closes and releases the open pad window.
    static void closeWindow();
    // The open pad window, if any.
    static QWidget* openWindow();

    // Asked before a drawing is thrown away; true discards. A modal alert unless replaced (tests).
    static std::function<bool(QWidget* parent)>& discardConfirmation();

    const SignatureDrawing& strokes() const { return strokes_; }
    SignatureCanvasView* canvas() const { return canvas_; }
    QString error() const { return error_; }

    void undoStroke();
    void clear();
    void cancel();
    void save();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setStrokes(const SignatureDrawing& strokes);
    void refresh();

    std::function<void()> onSaved_;
    std::function<void()> close_;
    SignatureDrawing strokes_;
    QString error_;
    SignatureCanvasView* canvas_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* undo_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* save_ = nullptr;
    LiveTexts texts_{this};
};

} // namespace morv
