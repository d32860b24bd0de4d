/*
 * Carries out changes to the stored signature and turns their outcome into a note, a message and
 * updated settings. A successful import runs through signatureChanged(), which can also be called
 * directly once a signature has been stored. Exceptions from the store are caught here and become
 * the action message. State is updated before changed() is emitted, so a listener that reads
 * note() and actionError() sees the new values.
 */
#include "ui/inspector/SignatureActions.hpp"

#include "platform/LanguageManager.hpp"
#include "settings/OutputSettingsModel.hpp"
#include "settings/SignatureStore.hpp"

#include <QFileInfo>

#include <array>

namespace morv {
namespace {

// A LocalizedError brings its own description; for other exceptions what() is read in the system's
// 8-bit encoding.
QString errorText(const std::exception& e) {
    if (const auto* localizedError = dynamic_cast<const LocalizedError*>(&e)) return localizedError->errorDescription();
    return QString::fromLocal8Bit(e.what());
}

// Which of the signature's two files exist.
std::array<bool, 2> storedFiles() {
    const QString dir = SignatureStore::directory();
    return {QFileInfo::exists(dir + QStringLiteral("/signature.png")), QFileInfo::exists(dir + QStringLiteral("/strokes.json"))};
}

} // namespace

SignatureActions::SignatureActions(OutputSettingsModel& settings, QObject* parent) : QObject(parent), settings_(settings) {}

bool SignatureActions::hasSignature() { return SignatureStore::hasSignature(); }

void SignatureActions::signatureChanged(std::optional<QString> note) {
    note_ = std::move(note);
    actionError_.reset();
    settings_.bumpSignatureVersion();
    if (settings_.signatureSource() != SignatureSource::drawn) settings_.signatureSource.set(SignatureSource::drawn);
    emit changed();
}

void SignatureActions::importImage(const QString& path) {
    try {
        // Both store calls come before any change of state here. If either throws, the note, the
        // version and the source stay as they were and only the message is set.
        const SignatureStore::Import imported = SignatureStore::importImage(path);
        SignatureStore::save(imported.image, std::nullopt);
        std::optional<QString> note;
        if (imported.keyedByBrightness) {
            note = localized("这张图没有透明背景,已按亮度去掉白底(深色笔迹保留)。",
                             "The image had no transparency, so the white background was removed by brightness (dark ink kept).",
                             "這張圖沒有透明背景,已按亮度去掉白底(深色筆跡保留)。",
                             "透明背景がないため、明るさで白地を取り除きました(濃い筆跡は残ります)。");
        }
        signatureChanged(std::move(note));
    } catch (const std::exception& e) {
        actionError_ = errorText(e);
        emit changed();
    }
}

void SignatureActions::deleteSignature() {
    // Taken before the deletion so that a partial one shows up. If both files existed and only the
    // image went before an exception, {true, true} becomes {false, true} and the version moves
    // although the deletion failed.
    const auto before = storedFiles();
    std::optional<QString> failure;
    try {
        SignatureStore::deleteSignature();
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (storedFiles() != before) settings_.bumpSignatureVersion();
    // After a failure the source and the note are left alone.
    if (failure) {
        actionError_ = failure;
        emit changed();
        return;
    }
    if (settings_.signatureSource() == SignatureSource::drawn) settings_.signatureSource.set(SignatureSource::none);
    note_.reset();
    // The same field carries the confirmation of a success as well as error texts.
    actionError_ = localized("手写签名已删除,签名改为「不签」。", "Signature deleted; set to None.",
                             "手寫簽名已刪除,簽名改為「不簽」。", "署名を削除し、「なし」にしました。");
    emit changed();
}

} // namespace morv

#include "moc_SignatureActions.cpp"
