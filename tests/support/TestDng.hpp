#pragma once
// Writes small DNG files for the RAW tests: a Bayer (RGGB) mosaic or a linear three-channel DNG, from a
// linear 16-bit RGB picture, with a colour matrix, an as-shot neutral and an orientation tag.
#include <opencv2/core.hpp>

#include <QString>

#include <array>
#include <string>

namespace morv::test {

struct DngOptions {
    bool cfa = true;      // Bayer mosaic; false writes a linear (demosaiced) DNG
    int orientation = 1;  // TIFF orientation: 1 upright, 3 half turn, 6 and 8 quarter turns
    std::string make = "Morv";
    std::string model = "Test Camera";
    // XYZ → camera, row-major; the default is a plausible daylight matrix of a real sensor.
    std::array<float, 9> colorMatrix{0.6722f, -0.0635f, -0.0963f, -0.4287f, 1.2460f, 0.2028f,
                                     -0.0908f, 0.2162f, 0.5668f};
    std::array<float, 3> asShotNeutral{0.5f, 1.0f, 0.7f};
    uint32_t whiteLevel = 65535;
    float baselineExposure = 0;  // written when not 0 (EV)
};

// `rgb` is CV_16UC3 linear camera RGB (R, G, B order). Returns false when the file could not be written.
bool writeDng(const QString& path, const cv::Mat& rgb, const DngOptions& options = {});

// A smooth test picture: horizontal red ramp, vertical green ramp, constant blue, with a bright (45000)
// marker block in the top-left corner so that orientation can be told. Everything stays below 3/4 of
// full scale, where LibRaw would otherwise take the data maximum as its white level.
cv::Mat testPicture(int width, int height);

} // namespace morv::test
