#pragma once
// The picture the crop and dust tools of the selected frame work on, shared by the tool operations.
#include "darkroom/DarkroomViewModel.hpp"
#include "negative/DustCanvas.hpp"

#include <functional>

namespace morv {

struct DarkroomTools::ToolCanvas {
    Image whole;                  // the source in the frame's geometry, uncut
    Image framed;                 // the same cut to the frame crop (or the default inset)
    NegativeDust::Canvas canvas;  // the whole image with the film edge kept, else the frame image
    int width = 0, height = 0;    // canvas size in whole pixels

    // What the canvas was built from: reused while the frame, its geometry, its crop choice and the source's
    // pixels are the same.
    QUuid frame;
    NegativeGeometry geometry;
    std::optional<NegativeCrop> frameCrop;
    bool keepFilmEdge = false;
    const void* sourcePixels = nullptr;
    bool builtFrom(const NegativeBatchItem& item, const Image& decoded) const {
        return frame == item.id && geometry == item.geometry() &&
               frameCrop == item.frameCrop && keepFilmEdge == item.adjustments.keepFilmEdge &&
               sourcePixels == decoded.pixels.data;
    }
};

// One stored-mark request: waits for the dust task before it, searches the heal source, stores the mark.
// Both callbacks get the frame's id as it is when the job ends (a rebuild meanwhile gives it a new one); a frame
// that has left the roll has none.
struct DarkroomTools::DustJob {
    DarkroomHeldFrame frame;
    NegativeDust::Canvas canvas;
    NegativeDustMark mark;  // stored coordinates
    int width = 0, height = 0;
    QString sourcePath;     // empty: none
    std::function<void(DarkroomTools&, const QUuid& frame, const NegativeDustMark&)> onStored;
    std::function<void(DarkroomTools&, const std::optional<QUuid>& frame)> onDropped;
};

} // namespace morv
