#pragma once
// What the window hands the darkroom screen besides its view model: the shared output settings, the user's
// equipment for the inspector, the post request, the consent card, and the desktop's file manager (tests
// replace it so that nothing leaves the process).
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

namespace morv {

class DarkroomImproveModel;
class EquipmentProvider;
class OutputSettingsModel;
struct DecodedImage;

struct DarkroomHost {
    OutputSettingsModel* output = nullptr;   // exports and comparisons read it; absent: the export controls stay shut
    EquipmentProvider* equipment = nullptr;  // handed on to the inspector; absent: no equipment
    std::function<void(const DecodedImage& image, const QString& filmStock)> onPost;
    // The consent card of the sample programme, made by the window (the card lives above this layer), shown
    // while `improve` asks for it.
    std::function<QWidget*(QWidget* parent)> makeConsentCard;
    DarkroomImproveModel* improve = nullptr;
    // The file manager: show files selected, open a folder; and the beep when there is nothing to show.
    std::function<void(const QStringList& paths)> revealFiles;
    std::function<void(const QUrl& url)> openURL;
    std::function<void()> beep;
    // The folder couldn't be shown yet, and why (its drive isn't answering).
    std::function<void(const QString& folder, const QString& why)> tellNotOpened;

    // Empty members take the desktop's file manager and beep.
    DarkroomHost withDesktopDefaults() const;
};

} // namespace morv
