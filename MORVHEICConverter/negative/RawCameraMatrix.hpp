#pragma once
// Camera colour matrices for the RAW decode of negatives: the matrix that takes linear sRGB into a camera's
// own RGB (found by make and model, else an average of reference cameras), its inverse, and its application.
#include "platform/Image.hpp"

#include <QString>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace morv::RawCameraMatrix {

using Rows = std::array<std::array<double, 3>, 3>;

struct Entry {
    std::string label;
    std::string make;                 // lower case; the camera's make must contain it
    std::vector<std::string> models;  // the camera's model must contain one of these (compared in lower case)
    std::array<double, 9> camXYZ;     // XYZ → camera, row-major, each value × 10000
};

const std::vector<Entry>& table();
// The four reference cameras whose mean is the generic matrix.
const std::vector<Entry>& genericSources();

struct Match {
    Rows matrix;
    std::string label;
};

// The matching row's sRGB → camera matrix and label, or the generic matrix and "generic".
Match lookup(const std::optional<QString>& make, const std::optional<QString>& model);
// sRGB → camera for a camera's XYZ → camera coefficients; every row sums to 1.
Rows rgbToCamera(const std::array<double, 9>& camXYZ);
// The element-wise mean of the reference cameras' matrices, rows renormalised to sum to 1. Built once.
const Rows& generic();
// Nine values of the inverse, row-major; nothing when the input is not three rows of three or is singular.
std::optional<std::vector<double>> invert(const std::vector<std::vector<double>>& rows);
std::optional<std::vector<double>> invert(const Rows& rows);
// The matrix applied to every pixel's linear RGB; alpha unchanged. The pixels become float RGBA.
Image apply(const Rows& matrix, const Image& linear);

} // namespace morv::RawCameraMatrix
