#pragma once
// The sheet in which the signed-in user posts a darkroom image to the community: the picture, a caption, the
// upload with its progress, and what went wrong. On success it tells its presenter and closes.
#include "window/ComposePostPayload.hpp"

#include <QDialog>
#include <QPointer>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QWidget;

namespace morv {

class MacAPIClient;
class MacAuthManager;
class MorvCtaButton;
class MorvGlassChip;
class RoundedPicture;

class ComposePostSheet : public QDialog {
    Q_OBJECT
public:
    // What the darkroom hands over.
    using Payload = ComposePostPayload;

    ComposePostSheet(Payload payload, MacAuthManager* auth, MacAPIClient* api, std::function<void()> onPosted,
                     QWidget* parent = nullptr);
    ~ComposePostSheet() override;

    const Payload& payload() const { return payload_; }
    QString caption() const;
    const std::optional<double>& progress() const { return progress_; }
    const std::optional<QString>& error() const { return error_; }
    bool isOffline() const { return isOffline_; }
    bool isSubmitting() const { return isSubmitting_; }
    // An earlier try whose outcome was unknown had made the post: the sheet says so and offers Done.
    bool hadGoneThrough() const { return hadGoneThrough_; }

    // Post / Retry: one posting run at a time.
    void startPosting();
    // Cancel: stops a run under way and closes the sheet.
    void cancelAndDismiss();
    // Stops a run under way without a message.
    void cancelPosting();

signals:
    void stateChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent*) override;
    void reject() override;

private:
    QCoro::Task<void> post(std::stop_token stop, quint64 run);
    void applyProgress(double value, quint64 run);
    void retranslate();
    void refresh();

    Payload payload_;
    QPointer<MacAuthManager> auth_;
    QPointer<MacAPIClient> api_;
    std::function<void()> onPosted_;

    std::optional<double> progress_;
    std::optional<QString> error_;
    bool isOffline_ = false;
    bool isSubmitting_ = false;
    bool hadGoneThrough_ = false;
    std::optional<std::stop_source> postTask_;
    // Numbers the runs, so that a progress value still queued from an ended run changes nothing.
    quint64 run_ = 0;

    QLabel* title_;
    RoundedPicture* preview_;
    QLabel* filmStock_;
    QPlainTextEdit* caption_;
    QWidget* errorRow_;
    QLabel* goneThrough_;
    QLabel* errorText_;
    QProgressBar* progressBar_;
    MorvGlassChip* cancelButton_;
    QLabel* offline_;
    MorvCtaButton* mainButton_;
};

} // namespace morv
