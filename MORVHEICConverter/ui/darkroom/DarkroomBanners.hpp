#pragma once
// The status strips above the darkroom's work row, each shown while its member of the view model holds a
// value: the error banner and the low-memory banner.
#include <QWidget>

class QVBoxLayout;

namespace morv {

class DarkroomViewModel;

class DarkroomBanners : public QWidget {
    Q_OBJECT
public:
    explicit DarkroomBanners(DarkroomViewModel& vm, QWidget* parent = nullptr);

private:
    void rebuild();
    QWidget* messageBanner(const QString& message, std::function<void()> onDismiss);
    QWidget* memoryBanner();

    DarkroomViewModel& vm_;
    QVBoxLayout* column_ = nullptr;
};

} // namespace morv
