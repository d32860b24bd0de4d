#pragma once
// A notification centre that shows nothing, for benchmarks that run the converter without a desktop.
#include "platform/NotificationCenter.hpp"

namespace morv::bench {

class SilentCenter : public NotificationCenter {
public:
    void getNotificationSettings(std::function<void(NotificationSettings)>) override {}
    void requestAuthorization(std::function<void(bool)>) override {}
    void add(const NotificationRequest&, std::function<void(QString)>) override {}
};

} // namespace morv::bench
