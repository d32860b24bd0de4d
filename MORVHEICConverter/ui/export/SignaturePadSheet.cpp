#include "ui/export/SignaturePadSheet.hpp"

#include "app/Controls.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "app/Theme.hpp"
#include "settings/SignatureStore.hpp"
#include "platform/LanguageManager.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace morv {
namespace {

// The canvas's outline: a 1-point rounded rectangle over the drawing, transparent to the mouse.
class CanvasOutline : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::hairline(), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

// The pad's own window. It has no close control of its own; a window manager's close request is Cancel. The
// program's end closes it without asking: any question was answered first, and the drawing can't outlive it.
class PadWindow;
QPointer<PadWindow> openPad;

class PadWindow : public QWidget {
public:
    PadWindow() : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {}
    SignaturePadSheet* pad = nullptr;
    bool closing = false;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (MORVHEICConverterApp::ending()) {
            // Gone with the program's windows: no later Save writes from it. Not deleted here: a question of it may
            // still be on the stack beneath, its loop ending once this event is over.
            if (openPad == this) {
                openPad = nullptr;
                closing = true;
            }
            return event->accept();
        }
        if (closing || !pad) return event->accept();
        event->ignore();
        pad->cancel();
    }
};

// The style gives a button its label's width plus a few pixels, or a minimum width: a short label sits in room
// to spare while a longer one nearly touches the edges. This one keeps the room on both sides of any label.
class PaddedButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    QSize sizeHint() const override {
        QSize size = QPushButton::sizeHint();
        size.setWidth(std::max(size.width(), fontMetrics().horizontalAdvance(text()) + 2 * SignaturePadSheet::kButtonTextPadding));
        return size;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

} // namespace

std::function<bool(QWidget*)>& SignaturePadSheet::discardConfirmation() {
    static std::function<bool(QWidget*)> confirm = [](QWidget* parent) {
        QMessageBox box(parent);
        box.setIcon(QMessageBox::Warning);
        box.setText(localized("要放弃这个签名吗？", "Discard this signature?", "要放棄這個簽名嗎？", "この署名を破棄しますか？"));
        QPushButton* discard = box.addButton(localized("放弃", "Discard", "放棄", "破棄"), QMessageBox::DestructiveRole);
        box.addButton(localized("继续写", "Keep writing", "繼續寫", "書き続ける"), QMessageBox::RejectRole);
        box.setDefaultButton(discard);
        box.exec();
        return box.clickedButton() == discard;
    };
    return confirm;
}

SignaturePadSheet::SignaturePadSheet(std::function<void()> onSaved, std::function<void()> close, QWidget* parent)
    : QWidget(parent), onSaved_(std::move(onSaved)), close_(std::move(close)) {
    Theme::fillBackground(*this, Theme::windowBackground());
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(Theme::Metric::section);

    // The pad is a window of its own: the language can change while it is open.
    QLabel* title = makeLabel(QString(), Theme::systemFont(14, Theme::Weight::semibold), Theme::textPrimary(), this);
    texts_.label(title, [] { return localized("在这里签名", "Sign here", "在這裡簽名", "ここに署名"); });
    stack->addWidget(title);
    QLabel* hint = makeLabel(QString(), Theme::systemFont(11), Theme::textTertiary(), this);
    texts_.label(hint, [] {
        return localized("用触控板或鼠标按住拖动来书写。保存为透明背景，每次导出都会使用。也可以在 iPad 上写好后导入 PNG。",
                         "Press and drag on the trackpad or mouse to write. It's saved with a transparent "
                         "background and used on every export. You can also write it on an iPad and import the PNG.",
                         "用觸控板或滑鼠按住拖動來書寫。儲存為透明背景，每次匯出都會使用。也可以在 iPad 上寫好後匯入 PNG。",
                         "トラックパッドやマウスを押したままドラッグして書きます。透明な背景で保存され、毎回の書き出しに使われます。"
                         "iPad で書いた PNG を読み込むこともできます。");
    });
    hint->setWordWrap(true);
    hint->setMaximumWidth(int(kCanvasWidth));
    stack->addWidget(hint);

    canvas_ = new SignatureCanvasView(this);
    canvas_->setFixedSize(int(kCanvasWidth), int(kCanvasHeight));
    canvas_->onChange = [this](const SignatureDrawing& drawing) { setStrokes(drawing); };
    auto* outline = new CanvasOutline(canvas_);
    outline->setAttribute(Qt::WA_TransparentForMouseEvents);
    outline->setGeometry(canvas_->rect());
    placeholder_ = makeLabel(QString(), Theme::systemFont(12), Theme::textTertiary(), canvas_);
    texts_.label(placeholder_,
                 [] { return localized("在这里写下你的签名", "Write your signature here", "在這裡寫下你的簽名", "ここに署名を書いてください"); });
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setGeometry(canvas_->rect());
    stack->addWidget(canvas_);

    errorLabel_ = makeLabel(QString(), Theme::systemFont(11), Theme::danger(), this);
    errorLabel_->setWordWrap(true);
    errorLabel_->hide();
    stack->addWidget(errorLabel_);

    auto* row = new QHBoxLayout();
    row->setSpacing(Theme::Metric::roomy);
    undo_ = new PaddedButton(this);
    texts_.button(undo_, [] { return localized("撤销一笔", "Undo stroke", "復原一筆", "1画戻す"); });
    clear_ = new PaddedButton(this);
    texts_.button(clear_, [] { return localized("清空", "Clear", "清除", "クリア"); });
    QPushButton* cancelButton = new PaddedButton(this);
    texts_.button(cancelButton, [] { return localized("取消", "Cancel", "取消", "キャンセル"); });
    save_ = new PaddedButton(this);
    texts_.button(save_, [] { return localized("保存", "Save", "儲存", "保存"); });
    save_->setDefault(true);
    for (QPushButton* b : {undo_, clear_, cancelButton, save_}) b->setAutoDefault(false);
    save_->setDefault(true);
    row->addWidget(undo_);
    row->addWidget(clear_);
    row->addStretch(1);
    row->addWidget(cancelButton);
    row->addWidget(save_);
    stack->addLayout(row);

    connect(undo_, &QPushButton::clicked, this, &SignaturePadSheet::undoStroke);
    connect(clear_, &QPushButton::clicked, this, &SignaturePadSheet::clear);
    connect(cancelButton, &QPushButton::clicked, this, &SignaturePadSheet::cancel);
    connect(save_, &QPushButton::clicked, this, &SignaturePadSheet::save);
    refresh();
}

void SignaturePadSheet::keyPressEvent(QKeyEvent* event) {
    // Escape is Cancel; Return is Save while Save is enabled.
    if (event->key() == Qt::Key_Escape) return cancel();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (save_->isEnabled()) save();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SignaturePadSheet::setStrokes(const SignatureDrawing& strokes) {
    strokes_ = strokes;
    canvas_->setStrokes(strokes_);
    refresh();
}

void SignaturePadSheet::refresh() {
    const bool empty = strokes_.empty();
    undo_->setEnabled(!empty);
    clear_->setEnabled(!empty);
    save_->setEnabled(!empty);
    placeholder_->setVisible(empty);
    errorLabel_->setText(error_);
    errorLabel_->setVisible(!error_.isEmpty());
}

void SignaturePadSheet::undoStroke() {
    if (strokes_.empty()) return;
    SignatureDrawing next = strokes_;
    next.pop_back();
    setStrokes(next);
}

void SignaturePadSheet::clear() { setStrokes({}); }

void SignaturePadSheet::cancel() {
    if (strokes_.empty() || discardConfirmation()(window())) {
        if (close_) close_();
    }
}

void SignaturePadSheet::save() {
    // A pad that isn't up (its window closed with the program's) writes nothing.
    if (strokes_.empty() || !isVisible()) return;
    const auto image = SignatureCanvasView::renderInkImage(strokes_, QSizeF(kCanvasWidth, kCanvasHeight));
    if (!image) {
        error_ = SignatureStore::StoreError::importBlank().errorDescription();
        refresh();
        return;
    }
    try {
        const std::string json = nlohmann::json(strokes_).dump();
        SignatureStore::save(*image, QByteArray::fromStdString(json));
    } catch (const LocalizedError& e) {
        error_ = e.errorDescription();
        refresh();
        return;
    } catch (const std::exception& e) {
        error_ = QString::fromLocal8Bit(e.what());
        refresh();
        return;
    }
    if (onSaved_) onSaved_();
    if (close_) close_();
}

QWidget* SignaturePadSheet::openWindow() { return openPad.data(); }

void SignaturePadSheet::present(std::function<void()> onSaved) {
    // One hidden without its close (its platform window destroyed beneath it) is gone: a new pad opens.
    if (openPad && !openPad->isVisible()) closeWindow();
    if (openPad) {
        openPad->raise();
        openPad->activateWindow();
        return;
    }
    auto* window = new PadWindow();
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    window->pad = new SignaturePadSheet(std::move(onSaved), &SignaturePadSheet::closeWindow, window);
    window->pad->texts_.bind(window, [window](const QString& t) { window->setWindowTitle(t); },
                             [] { return localized("手写签名", "Handwritten signature", "手寫簽名", "手書き署名"); });
    layout->addWidget(window->pad);
    window->setFixedSize(window->sizeHint().isValid() ? window->sizeHint() : QSize(600, 360));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    openPad = window;
    window->show();
    window->raise();
    window->activateWindow();
}

void SignaturePadSheet::closeWindow() {
    if (!openPad) return;
    PadWindow* window = openPad;
    openPad = nullptr;
    window->closing = true;
    window->hide();
    window->deleteLater();
}

} // namespace morv

#include "moc_SignaturePadSheet.cpp"
