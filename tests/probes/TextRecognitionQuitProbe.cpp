// A program that ends while a text reading runs on a pool thread, as the application does when it is quit
// during an edge-print reading: the owner of the engines stops the reading, waits for it and ends every
// engine before the process's statics go. Prints what was running at the end and what was left after it.
#include "platform/TextRecognizer.hpp"

#include <QCoreApplication>
#include <QThreadPool>

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Lines of print, enough for a reading that lasts well past the moment of quitting.
    cv::Mat page(1600, 3000, CV_8UC1, cv::Scalar(235));
    for (int line = 0; line < 24; ++line)
        cv::putText(page, "KODAK PORTRA 400 5  24 25 26A 27 28 > 29", {40, 60 + line * 64}, cv::FONT_HERSHEY_SIMPLEX, 1.6,
                    cv::Scalar(30), 3);
    morv::GreyImage8 image;
    image.width = page.cols;
    image.height = page.rows;
    image.pixels.assign(page.datastart, page.dataend);
    int running = 0;
    {
        const morv::TextRecognition recognition;
        QThreadPool::globalInstance()->start([image] {
            morv::TextRecognizer::forCurrentThread().recognizeTextLines(image, morv::ImageOrientation::up);
        });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (morv::TextRecognition::engineCount() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The model is loaded: the reading is under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        running = morv::TextRecognition::readingCount();
    }
    std::printf("quit while %d reading(s) ran; after: %d engine(s), %d reading(s)\n", running,
                morv::TextRecognition::engineCount(), morv::TextRecognition::readingCount());
    return 0;
}
