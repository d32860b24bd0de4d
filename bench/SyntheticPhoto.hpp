#pragma once
// A generated stand-in for a 24-megapixel 16-bit scan: soft multi-scale shading like skies and skin, hard
// edged shapes like architecture, and fine grain. Encoders find in it the mix of flat areas, edges and
// noise that decides their speed and size on real photographs.
#include "imageio/DecodedImage.hpp"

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

} // namespace morv::bench
