#pragma once
// The converter as the window has it, for benchmarks: its settings in a file of their own, no notification shown,
// writing one format into one folder.
#include "SilentNotifications.hpp"
#include "converter/ConverterViewModel.hpp"
#include "platform/UserDefaults.hpp"

#include <QString>

namespace morv::bench {

class QuietConverter {
public:
    QuietConverter(const QString& settingsFile, OutputFormat format, const QString& outputs) : defaults_(settingsFile) {
        vm.outputSettings().outputFormat.set(format);
        vm.outputSettings().outputMode.set(OutputMode::custom(outputs));
    }

private:
    static ConverterEnvironment environment(UserDefaults& defaults, NotificationCenter& center) {
        ConverterEnvironment env;
        env.defaults = &defaults;
        env.notifications = &center;
        return env;
    }

    UserDefaults defaults_;
    SilentCenter center_;

public:
    ConverterViewModel vm{environment(defaults_, center_)};
};

} // namespace morv::bench
