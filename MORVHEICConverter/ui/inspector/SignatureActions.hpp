#pragma once
// What the signature rows do with the one stored handwritten signature, apart from the dialogs that ask
// first: import an image file, record a drawing saved in the pad, delete. Holds the grey note and the
// action message the rows show; changes the shared settings' source and signature version.
#include <QObject>
#include <QString>

#include <optional>

namespace morv {

class OutputSettingsModel;

class SignatureActions : public QObject {
    Q_OBJECT
public:
    explicit SignatureActions(OutputSettingsModel& settings, QObject* parent = nullptr);

    const std::optional<QString>& note() const { return note_; }
    const std::optional<QString>& actionError() const { return actionError_; }
    // Whether "signature.png" exists.
    static bool hasSignature();

    // After a new signature was stored: the note, no action message, a new version, source handwritten.
    void signatureChanged(std::optional<QString> note);
    // Imports the image file as the signature (after the user picked it).
    void importImage(const QString& path);
    // Deletes the stored signature (after the user confirmed). The version moves whenever a file went away,
    // also when the delete fails half-way, so that previews of the old signature are redrawn.
    void deleteSignature();

signals:
    void changed();

private:
    OutputSettingsModel& settings_;
    std::optional<QString> note_;
    std::optional<QString> actionError_;
};

} // namespace morv
