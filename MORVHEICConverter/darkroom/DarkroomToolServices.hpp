#pragma once
// What the darkroom's tools need besides the view model's own state: the selected frame's decoded preview
// source and the recording of an edit (both owned by the preview and the undo history), and the work that
// runs off the main thread (the heal-source search, the suspect-dust search, decoding a frame's source).
// Tests put gated versions in place of the standard work.
#include "negative/DustCanvas.hpp"
#include "negative/FrameRender.hpp"

#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

namespace morv {

struct NegativeBatchItem;
struct DarkroomSample;

using DarkroomSuspectSearch = std::variant<NegativeFramePipeline::SuspectDustOutcome, std::exception_ptr>;
using DarkroomLoadedSource = std::variant<Image, std::exception_ptr>;

enum class DarkroomWorkPriority { userInitiated, utility };

struct DarkroomToolServices {
    // The frame's decoded source (at most the preview size on the long side) while the preview holds it for the
    // frame as it is now; nothing while it is loading.
    std::function<std::optional<Image>(const NegativeBatchItem&)> previewSource;
    // One undoable edit of the frame: its adjustments pushed onto its history, undo state, session.
    std::function<void(const QUuid& frame)> commitEdit;
    // After every stored hand-made mark (not an adopted spot): the sample programme's consent offer and
    // its sample capture. The standard one offers consent.
    std::function<void(const QUuid& frame, const NegativeDustMark& stored)> manualMarkStored;

    // The sample programme: whether the person consented, where a captured sample goes (called off the GUI
    // thread) and the low-priority runner of the capture work. The standard ones use the process's consent,
    // its reporter and a low-priority pool; without a consent check nothing is captured.
    std::function<bool()> sampleConsent;
    std::function<void(DarkroomSample)> sampleSink;
    std::function<void(std::function<void()>)> runSampleCapture;

    std::function<QCoro::Task<std::optional<NegativeDustMark>>(NegativeDust::Canvas, NegativeDustMark,
                                                               std::vector<NegativeDustMark>)>
        healSource;
    std::function<QCoro::Task<DarkroomSuspectSearch>(NegativeDust::Canvas, std::vector<NegativeDustMark> marks,
                                                     std::vector<NegativeDustMark> ignored, FilmType, double sensitivity,
                                                     DarkroomWorkPriority)>
        detectSuspects;
    std::function<QCoro::Task<DarkroomLoadedSource>(QString path, FilmType, DarkroomWorkPriority)> loadSource;

    // The engines of the negative pipeline on worker threads; no preview source and no commit.
    static DarkroomToolServices standard();
};

} // namespace morv
