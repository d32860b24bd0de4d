#pragma once
// The status strips above the darkroom's work row, each shown while its member of the view model holds a
// value: the error banner, the notes banner, the export-done banner and the low-memory banner, in that order.
#include "platform/DriveQuestion.hpp"
#include "ui/darkroom/DarkroomHost.hpp"

#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace morv {

class DarkroomViewModel;

class DarkroomBanners : public QWidget {
    Q_OBJECT
public:
    DarkroomBanners(DarkroomViewModel& vm, DarkroomHost host, QWidget* parent = nullptr);

    // Shows the written files in the file manager, else their folder, else beeps.
    void revealExports(const std::vector<QString>& urls);

private:
    void tellDriveNotAnswering();
    void rebuild();
    QWidget* messageBanner(const QString& message, std::function<void()> onDismiss);
    QWidget* exportDoneBanner();
    QWidget* memoryBanner();

    DarkroomViewModel& vm_;
    DarkroomHost host_;
    QVBoxLayout* column_ = nullptr;
    DriveQuestion revealQuestion_;  // the exports may lie on a card that hangs
    std::vector<QString> revealing_;  // the files the last Show in Files asked for
};

} // namespace morv
