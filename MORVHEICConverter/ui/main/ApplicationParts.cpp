#include "ui/main/ApplicationParts.hpp"

#include "account/ServiceEndpoints.hpp"
#include "platform/PathCodec.hpp"
#include "samples/DarkroomImproveModel.hpp"
#include "samples/DarkroomSampleReporter.hpp"
#include "ui/darkroom/DarkroomMenu.hpp"
#include "ui/main/ContentView.hpp"
#include "ui/main/DesktopWindowServices.hpp"
#include "ui/main/ImproveViews.hpp"
#include "window/AppComposition.hpp"

#include <QMainWindow>
#include <QUrl>

namespace morv {

MORVHEICConverterApp::Parts desktopApplicationParts() {
    return {
        // Samples and consent changes left queued by an earlier run go out now.
        .flushSampleQueue = [] { DarkroomSampleReporter::shared().flush(); },
        // The window's object graph on the desktop's services; the root view keeps it for the window's life.
        .makeContent =
            [] {
                return new ContentView(std::make_unique<AppComposition>(desktopWindowServices(), ConverterEnvironment{},
                                                                        AccountEnvironment{.improve = &DarkroomImproveModel::shared()}));
            },
        .makeSettings =
            [] {
                const ServiceEndpoints endpoints = ServiceEndpoints::standard();
                return new ImproveSettingsView(DarkroomImproveModel::shared(), samplesPrivacyURL(endpoints), endpoints.supportEmail);
            },
        .installCommands = [](QMainWindow* w) { DarkroomCommands::install(w); },
        // Taken in as a drop on the converter would be: folders are walked, unreadable files skipped.
        .openPaths =
            [](QWidget* content, const QStringList& paths) {
                auto* view = qobject_cast<ContentView*>(content);
                if (!view) return;
                QList<QUrl> urls;
                for (const QString& path : paths) urls << localFileUrl(path);
                view->controller().handleDrop(urls);
            },
    };
}

} // namespace morv
