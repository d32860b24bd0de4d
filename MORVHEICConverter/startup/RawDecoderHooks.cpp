#include "startup/RawDecoderHooks.hpp"

#include "negative/RawDecoderHookSlots.hpp"
#include "negative/rawbridge/RawDecoder.hpp"

namespace morv {

void installRawDecoderHooks() {
    NegativeFramePipeline::rawDecodeHook = [](const QUrl& url, std::optional<double> maxSize) {
        return RawDecoder::decode(url, maxSize);
    };
    // Every failure of the probe is "no size", so the pipeline falls back to the file's own properties.
    NegativeFramePipeline::rawProbeHook = [](const QUrl& url) -> std::optional<std::pair<int, int>> {
        const RawDecoder::ProbeOutcome p = RawDecoder::probe(url);
        if (p.kind != RawDecoder::ProbeOutcome::Kind::size) return std::nullopt;
        return std::pair{p.width, p.height};
    };
}

} // namespace morv
