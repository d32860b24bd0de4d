#pragma once
// What the stage shows while the roll has no frames: the invitation to drop a roll, the accepted kinds, a
// browse button and a dashed frame that lights up while a drag the screen accepts hovers over it.
#include <QWidget>

namespace morv {

class MorvCtaButton;

class DarkroomEmptyState : public QWidget {
    Q_OBJECT
public:
    explicit DarkroomEmptyState(QWidget* parent = nullptr);
    bool isTargeted() const { return targeted_; }
    void setTargeted(bool targeted);
    MorvCtaButton* browseButton() const { return browse_; }

signals:
    void browseRequested();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void retranslate();
    QRectF cardRect() const;
    void layoutCard();

    bool targeted_ = false;
    MorvCtaButton* browse_ = nullptr;
    QString title_;
};

} // namespace morv
