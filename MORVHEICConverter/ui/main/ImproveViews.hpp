#pragma once
// The sample programme on screen: the consent card the darkroom's single-frame view shows, and the
// contribution section of the settings window. Both only show the contribution model and call its operations;
// what each shows is worked out by pure functions.
#include "samples/DarkroomSampleReporter.hpp"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <stop_token>

class QCheckBox;
class QMessageBox;

namespace morv {

class DarkroomImproveModel;
struct ServiceEndpoints;

// The model's published state, as the settings section reads it.
struct ImproveSnapshot {
    bool loading = false;
    bool deleting = false;
    bool offline = false;
    std::optional<qint64> contributed;
    std::optional<QString> errorText;
    DarkroomSampleReporter::Status status;
    std::optional<QString> deletedNote;
    bool errorCanRetry = true;
    static ImproveSnapshot of(const DarkroomImproveModel& model);
};

// What the settings section's second part shows.
struct ImproveSettingsState {
    enum class Count { progress, number, placeholder };
    enum class Problem { none, offline, failure };
    Count count = Count::placeholder;
    QString countText;  // the number's text, or "—"
    std::optional<QString> waitingLine;
    bool dailyLimit = false;
    Problem problem = Problem::none;
    QString problemText;
    bool retry = false;          // Retry is offered: the problem is one a retry can mend
    bool actionsEnabled = true;  // Retry and the delete button
    std::optional<QString> deletedNote;
    bool operator==(const ImproveSettingsState&) const = default;
};
ImproveSettingsState improveSettingsState(const ImproveSnapshot& model);

QString contributedCountText(qint64 count);
QString waitingUploadText(int count);
QString keychainNoteText(const QString& supportEmail);
// The web service's privacy page on image samples; nothing when no valid address forms.
std::optional<QUrl> samplesPrivacyURL(const ServiceEndpoints& endpoints);

class ImproveConsentCard : public QWidget {
    Q_OBJECT
public:
    ImproveConsentCard(std::function<void()> onJoin, std::function<void()> onDecline, std::optional<QUrl> privacy,
                       QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retranslate();
    std::function<void()> onJoin_;
    std::function<void()> onDecline_;
    std::optional<QUrl> privacy_;
    QWidget* content_ = nullptr;
};

class ImproveSettingsView : public QWidget {
    Q_OBJECT
public:
    ImproveSettingsView(DarkroomImproveModel& model, std::optional<QUrl> privacy, QString supportEmail, QWidget* parent = nullptr);
    ~ImproveSettingsView() override { countStop_.request_stop(); }

    bool confirmingDelete() const { return confirmingDelete_; }
    QMessageBox* confirmation() const;
    void retry();
    void askToDelete();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();
    DarkroomImproveModel& model_;
    // Stops the count that coming on screen started, when the section leaves the screen.
    std::stop_source countStop_;
    std::optional<QUrl> privacy_;
    QString supportEmail_;
    bool confirmingDelete_ = false;
    QPointer<QMessageBox> confirmation_;
    QWidget* content_ = nullptr;
};

} // namespace morv
