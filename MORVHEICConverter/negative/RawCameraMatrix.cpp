/*
 * Supplies the matrix from linear sRGB to a camera's RGB, inverts it and applies it to images. A
 * lookup by make and model builds the matrix from the matching row's coefficients, and falls back
 * to a mean of reference cameras that is computed on first use. Both routes end in rows that sum
 * to 1, so white stays (1, 1, 1) in camera RGB.
 */
#include "negative/RawCameraMatrix.hpp"

#include "negative/Matrix3.hpp"

#include <algorithm>

namespace morv::RawCameraMatrix {
namespace {

// sRGB → XYZ (D65), by rows.
constexpr Rows kSrgbToXyz{{{0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}}};

// Divides in place; a row whose sum is zero would turn into infinities or NaN, so the coefficients
// must not cancel out.
void normaliseRows(Rows& m) {
    for (auto& row : m) {
        const double sum = row[0] + row[1] + row[2];
        for (double& v : row) v /= sum;
    }
}

std::string lower(const std::optional<QString>& s) { return s ? s->toLower().toStdString() : std::string(); }

std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF, which a signed char could hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

const std::vector<Entry>& table() {
    static const std::vector<Entry> rows{
        {"Hasselblad 100C (X2D 100C / 907X CFV 100C)", "hasselblad", {"X2D 100C", "CFV 100C"},
         {6468, -1899, -545, -4526, 12267, 2542, -388, 1276, 6096}},
    };
    return rows;
}

const std::vector<Entry>& genericSources() {
    static const std::vector<Entry> rows{
        {"Sony ILCE-7RM4", "", {}, {7662, -2686, -660, -5240, 12965, 2530, -796, 1508, 6167}},
        {"Canon EOS R5", "", {}, {9766, -2953, -1254, -4276, 12116, 2433, -437, 1336, 5131}},
        {"Fujifilm GFX 100S", "", {}, {16212, -8423, -1583, -4336, 12583, 1937, -195, 726, 6199}},
        {"Hasselblad 100C", "", {}, {6468, -1899, -545, -4526, 12267, 2542, -388, 1276, 6096}},
    };
    return rows;
}

// Multiplies the camera's XYZ matrix by sRGB → XYZ, then normalises. For the X2D 100C row the
// first element is 0.6468 × 0.412453 − 0.1899 × 0.212671 − 0.0545 × 0.019334 ≈ 0.225; its row sums
// to about 0.366, which makes it about 0.616.
Rows rgbToCamera(const std::array<double, 9>& camXYZ) {
    Rows m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += camXYZ[3 * i + k] / 10000.0 * kSrgbToXyz[k][j];
            m[i][j] = sum;
        }
    normaliseRows(m);
    return m;
}

const Rows& generic() {
    static const Rows mean = [] {
        Rows m{};
        for (const Entry& e : genericSources()) {
            const Rows c = rgbToCamera(e.camXYZ);
            // The matrices are averaged after their own normalisation, so each camera counts
            // equally. The divisor matches the four reference rows, and the normalisation that
            // follows cancels any common factor.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) m[i][j] += c[i][j] / 4.0;
        }
        normaliseRows(m);
        return m;
    }();
    return mean;
}

// The first row that matches wins. Make and model are compared as lower-case substrings, so extra
// words around the model name do no harm, while a missing make or model leads to the generic
// matrix.
Match lookup(const std::optional<QString>& make, const std::optional<QString>& model) {
    const std::string mk = lower(make), md = lower(model);
    for (const Entry& row : table()) {
        if (mk.find(row.make) == std::string::npos) continue;
        for (const std::string& candidate : row.models)
            if (md.find(lower(candidate)) != std::string::npos) return {rgbToCamera(row.camXYZ), row.label};
    }
    return {generic(), "generic"};
}

std::optional<std::vector<double>> invert(const std::vector<std::vector<double>>& rows) {
    const auto inverse = invert3x3(rows);
    if (!inverse) return std::nullopt;
    return std::vector<double>(inverse->begin(), inverse->end());
}

// Goes through nested vectors so that both overloads share the same inversion and failure result.
std::optional<std::vector<double>> invert(const Rows& rows) {
    return invert(std::vector<std::vector<double>>{{rows[0].begin(), rows[0].end()},
                                                   {rows[1].begin(), rows[1].end()},
                                                   {rows[2].begin(), rows[2].end()}});
}

Image apply(const Rows& matrix, const Image& linear) {
    cv::Mat src;
    // Float pixels are shared without a copy, which is fine because the result goes to a separate
    // buffer; integer pixels are scaled to 0…1 first.
    if (linear.pixels.depth() == CV_32F) src = linear.pixels;
    else linear.pixels.convertTo(src, CV_32F, 1.0 / Image::unitValue(linear.pixels.depth()));
    cv::Mat out(src.size(), CV_32FC4);
    float m[9];
    for (int i = 0; i < 9; ++i) m[i] = float(matrix[i / 3][i % 3]);
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const float* s = src.ptr<float>(y);
            float* d = out.ptr<float>(y);
            // Pointers advance by four floats, so the image must have four channels. Results are
            // not clamped and may fall below 0 or above 1.
            for (int x = 0; x < src.cols; ++x, s += 4, d += 4) {
                const float r = s[0], g = s[1], b = s[2];
                d[0] = m[0] * r + m[1] * g + m[2] * b;
                d[1] = m[3] * r + m[4] * g + m[5] * b;
                d[2] = m[6] * r + m[7] * g + m[8] * b;
                d[3] = s[3];
            }
        }
    });
    return Image(out, linear.extent);
}

} // namespace morv::RawCameraMatrix
