#include "app/MORVHEICConverterApp.hpp"
#include "app/startup/RawDecoderHooks.hpp"
#include "account/ServiceEndpoints.hpp"
#include "samples/DarkroomImproveModel.hpp"
#include "samples/DarkroomSampleReporter.hpp"
#include "ui/darkroom/DarkroomMenu.hpp"
#include "ui/main/ContentView.hpp"
#include "ui/main/ImproveViews.hpp"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    morv::MORVHEICConverterApp app({
        .installRawDecoderHooks = &morv::installRawDecoderHooks,
        // Samples and consent changes left queued by an earlier run go out now.
        .flushSampleQueue = [] { morv::DarkroomSampleReporter::shared().flush(); },
        .makeContent = [] { return new morv::ContentView; },
        .makeSettings =
            [] {
                const morv::ServiceEndpoints endpoints = morv::ServiceEndpoints::standard();
                return new morv::ImproveSettingsView(morv::DarkroomImproveModel::shared(), morv::samplesPrivacyURL(endpoints),
                                                     endpoints.supportEmail);
            },
        .installCommands = [](QMainWindow* w) { morv::DarkroomCommands::install(w); },
    });
    return app.run();
}
