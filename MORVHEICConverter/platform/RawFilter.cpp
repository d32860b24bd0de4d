/*
 * Holds the process's one RAW filter in a function-local static, made on first use, so reading it
 * needs no earlier install.
 */
#include "platform/RawFilter.hpp"

namespace morv {
namespace {

class NoRawFilter final : public RawFilter {
public:
    std::optional<cv::Size> nativeSize(const QString&) const override { return std::nullopt; }
    Image outputImage(const QString&, float, std::optional<int>) const override { return {}; }
};

std::shared_ptr<const RawFilter>& installed() {
    static std::shared_ptr<const RawFilter> filter = std::make_shared<NoRawFilter>();
    return filter;
}

} // namespace

// The reference doesn't keep the filter alive: setRawFilter drops the share held here, so don't
// hold it across that call.
const RawFilter& rawFilter() { return *installed(); }

void setRawFilter(std::shared_ptr<const RawFilter> filter) {
    installed() = filter ? std::move(filter) : std::make_shared<NoRawFilter>();
}

} // namespace morv
