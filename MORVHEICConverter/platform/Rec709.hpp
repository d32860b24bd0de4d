#pragma once
// Rec.709 luma: the weights of red, green and blue in one grey value, wherever an engine, the writer or the
// samples reduce a colour to its brightness. The float form keeps float arithmetic in the per-pixel kernels.

namespace morv::Rec709 {

inline constexpr double kRed = 0.2126, kGreen = 0.7152, kBlue = 0.0722;
inline constexpr float kRedF = 0.2126f, kGreenF = 0.7152f, kBlueF = 0.0722f;

constexpr double luma(double r, double g, double b) { return kRed * r + kGreen * g + kBlue * b; }
constexpr float lumaF(float r, float g, float b) { return kRedF * r + kGreenF * g + kBlueF * b; }

} // namespace morv::Rec709
