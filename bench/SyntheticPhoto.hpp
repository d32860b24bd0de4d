#pragma once
// A generated stand-in for a 24-megapixel 16-bit scan: soft multi-scale shading like skies and skin, hard
// edged shapes like architecture, and fine grain. Encoders find in it the mix of flat areas, edges and
// noise that decides their speed and size on real photographs.
#include "imageio/DecodedImage.hpp"
#include "writer/HDRGainMapWriter.hpp"

#include <opencv2/imgproc.hpp>

#include <random>

namespace morv::bench {

inline DecodedImage syntheticPhoto(int width = 6000, int height = 4000, unsigned seed = 2025) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    cv::Mat acc(height, width, CV_32FC3, cv::Scalar(0.35, 0.32, 0.30));
    // Shading: octaves of smooth noise, each half the scale and half the strength of the one before.
    float amplitude = 0.35f;
    for (int cells = 4; cells <= 512; cells *= 2, amplitude *= 0.55f) {
        cv::Mat coarse(std::max(2, cells * height / width), cells, CV_32FC3);
        for (auto it = coarse.begin<cv::Vec3f>(); it != coarse.end<cv::Vec3f>(); ++it) {
            const float base = unit(rng) - 0.5f;  // mostly luminance, a little colour
            *it = cv::Vec3f(base + 0.3f * (unit(rng) - 0.5f), base + 0.3f * (unit(rng) - 0.5f), base + 0.3f * (unit(rng) - 0.5f));
        }
        cv::Mat up;
        cv::resize(coarse, up, acc.size(), 0, 0, cv::INTER_CUBIC);
        acc += up * amplitude;
    }
    // Shapes with hard edges.
    for (int i = 0; i < 120; ++i) {
        const cv::Scalar colour(unit(rng), unit(rng), unit(rng));
        const cv::Point a(int(unit(rng) * width), int(unit(rng) * height));
        const int r = 20 + int(unit(rng) * width / 12);
        if (i % 3 == 0) cv::circle(acc, a, r, colour, cv::FILLED, cv::LINE_AA);
        else if (i % 3 == 1) cv::rectangle(acc, a, a + cv::Point(r, r / 2), colour, cv::FILLED, cv::LINE_AA);
        else cv::line(acc, a, a + cv::Point(r, -r), colour, 2 + i % 7, cv::LINE_AA);
    }
    // Grain.
    cv::Mat grain(height, width, CV_32FC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(0.006));
    acc += grain;

    cv::Mat rgb16, rgba16;
    acc.convertTo(rgb16, CV_16UC3, 65535.0);
    cv::cvtColor(rgb16, rgba16, cv::COLOR_RGB2RGBA);  // opaque: alpha at full scale
    DecodedImage out;
    out.pixels = rgba16;
    out.bitDepth = 16;
    return out;
}

// A gain image for an 8-bit RGBA frame as the frame pipeline makes it: half size, float RGBA, 1 below the
// highlights and up to 4 in them.
inline HDRPayload syntheticGain(const cv::Mat& rgba8) {
    HDRPayload hdr;
    cv::Mat luma;
    cv::resize(rgba8, luma, rgba8.size() / 2, 0, 0, cv::INTER_AREA);
    hdr.gain.create(luma.size(), CV_32FC4);
    for (int y = 0; y < luma.rows; ++y) {
        for (int x = 0; x < luma.cols; ++x) {
            const auto& p = luma.at<cv::Vec4b>(y, x);
            const float v = std::max({p[0], p[1], p[2]}) / 255.0f;
            const float g = v > 0.8f ? 1 + 15 * (v - 0.8f) : 1;
            hdr.gain.at<cv::Vec4f>(y, x) = {g, g, g, 1};
        }
    }
    hdr.headroom = 4;
    return hdr;
}

} // namespace morv::bench
