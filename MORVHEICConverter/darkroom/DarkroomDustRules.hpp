#pragma once
// The pure rules of the dust tools: marks between stored and canvas coordinates, the click hit test, the
// overlap filter of suspect spots, the review order of the listed spots, and the tools' texts.
#include "negative/NegativeDustMark.hpp"
#include "negative/NegativeViewGeometry.hpp"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace morv::DarkroomDustRules {

inline constexpr int kMarkLimit = 300;

// A geometry whose insets leave a width or height of the frame (or are not finite) has no canvas: mapping
// through it would divide by zero.
bool canMap(const NegativeViewGeometry& geometry, int width, int height);

// One mark to canvas fractions and back; nothing when the geometry cannot map or the result is not finite.
std::optional<NegativeDustMark> toView(const NegativeDustMark& mark, const NegativeViewGeometry& geometry, int width, int height);
std::optional<NegativeDustMark> fromView(const NegativeDustMark& mark, const NegativeViewGeometry& geometry, int width, int height);

// Marks mapped to the canvas in order; the ones that cannot be mapped are left out and counted.
struct MappedMarks {
    std::vector<NegativeDustMark> marks;
    std::vector<int> sourceIndex;  // index in the input of each mapped mark
    std::int64_t dropped = 0;
};
MappedMarks toView(const std::vector<NegativeDustMark>& marks, const NegativeViewGeometry& geometry, int width, int height);

// A spot is shown when one of its points lies on the canvas (view fractions within 0…1).
bool isVisible(const NegativeDustMark& viewMark);

// The last of the view marks (searching from the end) whose stroke comes within max(its pixel radius,
// tolerance pixels) of the pixel point p; nothing when none does.
std::optional<int> lastHit(const std::vector<NegativeDustMark>& viewMarks, PointD p, double tolerance, int width, int height);

// Distance from p to the stroke minus the radius, in pixels.
double gap(const NegativeDustMark& viewMark, PointD p, int width, int height);

enum class ClickTarget { suspect, mark, none };
// Which of a hit suspect and a hit mark a click takes: the nearer edge, a tie to the suspect.
ClickTarget clickTarget(std::optional<double> suspectGap, std::optional<double> markGap);

// The candidates (stored coordinates) that no mark covers, in order and unchanged: covered when, in canvas
// pixels, the strokes come closer than the sum of the radii, or that test is not a number. Marks without
// points cover nothing. Unchanged input when there is nothing to compare or the geometry cannot map.
std::vector<NegativeDustMark> suspectsNotCovered(const std::vector<NegativeDustMark>& candidates,
                                                 const std::vector<NegativeDustMark>& marks, int width, int height,
                                                 const NegativeViewGeometry& geometry);

// Review order: the index shown after stepping by d from index i in a list of n (wraps both ways).
int steppedIndex(int i, int d, int n);
// The index of the spot to review once the spot at i has left a list of n: the next, else the one before,
// else nothing.
std::optional<int> nextIndexAfterRemoving(int i, int n);

// --- Texts, in the interface language ---
QString dustMarkLimitText();
QString healSourceFailedText();
QString suspectResultText(std::int64_t found, std::int64_t truncated, std::int64_t listed);
QString rollSuspectSummaryText(std::int64_t checked, std::int64_t spots, std::int64_t failed, std::int64_t changed,
                               bool cancelled);
QString suspectCheckFailedText();
QString suspectSlideText();
QString suspectChangedText();

} // namespace morv::DarkroomDustRules
