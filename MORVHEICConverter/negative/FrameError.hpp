#pragma once
// The error type of the frame pipeline, also thrown by the RAW decoder. Its text is resolved in the current
// interface language each time it is read.
#include "platform/LocalizedError.hpp"

#include <QString>

#include <cstdint>

namespace morv::NegativeFramePipeline {

class FrameError : public LocalizedError {
public:
    enum class Case {
        unreadable,
        tooLarge,
        dustFailed,
        hdrGainBitmapFailed,
        scopeDenied,
        renderFailed,
        deepRenderFailed,
        positiveRawUnsupported,
        hdrKernelUnavailable,
        hdrGainEmpty,
        outOfMemory,
    };

    static FrameError unreadable(QString fileName) { return FrameError(Case::unreadable, std::move(fileName)); }
    static FrameError tooLarge(int64_t pixelCount) { return FrameError(Case::tooLarge, {}, pixelCount); }
    static FrameError dustFailed(int64_t count) { return FrameError(Case::dustFailed, {}, count); }
    static FrameError hdrGainBitmapFailed(int64_t width, int64_t height) {
        return FrameError(Case::hdrGainBitmapFailed, {}, width, height);
    }
    static FrameError scopeDenied() { return FrameError(Case::scopeDenied); }
    static FrameError renderFailed() { return FrameError(Case::renderFailed); }
    static FrameError deepRenderFailed() { return FrameError(Case::deepRenderFailed); }
    static FrameError positiveRawUnsupported() { return FrameError(Case::positiveRawUnsupported); }
    static FrameError hdrKernelUnavailable() { return FrameError(Case::hdrKernelUnavailable); }
    static FrameError hdrGainEmpty() { return FrameError(Case::hdrGainEmpty); }
    // Memory (or a thread) could not be had for the render; not the file's fault.
    static FrameError outOfMemory() { return FrameError(Case::outOfMemory); }

    Case errorCase() const { return case_; }
    // `unreadable`: the file's last path component.
    const QString& fileName() const { return fileName_; }
    // `tooLarge`: pixel count; `dustFailed`: mark count; `hdrGainBitmapFailed`: width.
    int64_t first() const { return first_; }
    // `hdrGainBitmapFailed`: height.
    int64_t second() const { return second_; }

    // The message in the current interface language.
    QString errorDescription() const override;

    bool operator==(const FrameError& o) const {
        return case_ == o.case_ && fileName_ == o.fileName_ && first_ == o.first_ && second_ == o.second_;
    }

private:
    explicit FrameError(Case c, QString fileName = {}, int64_t first = 0, int64_t second = 0)
        : case_(c), fileName_(std::move(fileName)), first_(first), second_(second) {}

    Case case_;
    QString fileName_;
    int64_t first_ = 0;
    int64_t second_ = 0;
};

} // namespace morv::NegativeFramePipeline
