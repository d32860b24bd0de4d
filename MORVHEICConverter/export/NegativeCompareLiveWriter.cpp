#include "export/NegativeCompareLiveWriter.hpp"

#include "export/LivePhotoMetadata.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/Isobmff.hpp"
#include "imageio/MemoryHeadroom.hpp"
#include "platform/PathCodec.hpp"

#include <QFile>
#include <QThread>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

namespace morv::NegativeCompareLiveWriter {

// --- Composition ---

const cv::Vec4b& paperMatColor() {
    static const cv::Vec4b color(250, 246, 236, 255);
    return color;
}

cv::Size outputSize(double w, double h) {
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return {2, 2};
    const double longSide = std::max(w, h), shortSide = std::min(w, h);
    const double s = std::min(1.0, kMaxLongSide / (longSide + 2 * 0.06 * shortSide));
    const auto side = [s](double v) { return int(std::max(2.0, std::round(s * v))); };
    return {side(w), side(h)};
}

int evenPixels(double x) {
    if (!(x >= 2) || !std::isfinite(x)) return 2;
    const auto f = static_cast<long long>(std::floor(x));
    return int(f % 2 ? f - 1 : f);
}

double matWidth(cv::Size photo) { return std::round(std::min(photo.width, photo.height) * 0.06); }

std::optional<cv::Mat> prepare(const cv::Mat& image, cv::Size size) {
    if (image.empty() || size.width <= 0 || size.height <= 0) return std::nullopt;
    if (image.channels() != 4 && image.channels() != 3) return std::nullopt;
    cv::Mat rgba;
    if (image.depth() == CV_8U) rgba = image;
    else if (image.depth() == CV_16U) image.convertTo(rgba, CV_8U, 1.0 / 257.0);
    else if (image.depth() == CV_32F) image.convertTo(rgba, CV_8U, 255.0);
    else return std::nullopt;
    if (rgba.channels() == 3) cv::cvtColor(rgba, rgba, cv::COLOR_RGB2RGBA);
    // Each axis is scaled on its own: a source of another shape is stretched, never cropped.
    const bool shrinking = size.width <= rgba.cols && size.height <= rgba.rows;
    const double s = std::min(double(size.width) / rgba.cols, double(size.height) / rgba.rows);
    cv::Mat out;
    cv::resize(rgba, out, size, 0, 0, shrinking && s < 0.5 ? cv::INTER_AREA : cv::INTER_LANCZOS4);
    return out;
}

Phases phases(int frame) {
    const double t = frame / double(kFramesPerSecond);
    const auto smooth = [](double x) {
        if (x <= 0) return 0.0;
        if (x > 1) return 1.0;
        return x * x * (3 - 2 * x);
    };
    if (t < 0.25) return {0, 0};
    if (t < 0.55) return {smooth((t - 0.25) / (0.55 - 0.25)), 0};
    if (t < 0.95) return {1, 0};
    if (t < 2.15) return {1, smooth((t - 0.95) / 1.2)};
    return {1, 1};
}

void Composer::wipeLine(cv::Mat& photoImage, double x, double strength) const {
    const double b = std::max(2.0, 0.006 * photo.width);
    const double xl = x - b / 2, xr = x + b / 2;
    // Opacity at a position: a ramp up to the bar, the bar, a ramp down after it (straight-alpha gradients).
    const auto alphaAt = [&](double p) {
        if (p < xl - 2 * b || p >= xr + 2 * b) return 0.0;
        if (p < xl) return strength * (p - (xl - 2 * b)) / (2 * b);
        if (p < xr) return strength;
        return strength * (1 - (p - xr) / (2 * b));
    };
    const cv::Vec3d color(255.0, 0.965 * 255.0, 0.902 * 255.0);
    const int c0 = std::max(0, int(std::floor(xl - 2 * b))), c1 = std::min(photoImage.cols, int(std::ceil(xr + 2 * b)));
    std::vector<double> alpha;
    for (int c = c0; c < c1; ++c) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += alphaAt(c + (k + 0.5) / 4);
        alpha.push_back(sum / 4);
    }
    for (int r = 0; r < photoImage.rows; ++r) {
        auto* row = photoImage.ptr<cv::Vec4b>(r);
        for (int c = c0; c < c1; ++c) {
            const double a = alpha[std::size_t(c - c0)];
            if (a <= 0) continue;
            cv::Vec4b& p = row[c];
            for (int ch = 0; ch < 3; ++ch) p[ch] = cv::saturate_cast<uchar>(color[ch] * a + p[ch] * (1 - a));
            p[3] = cv::saturate_cast<uchar>(255 * a + p[3] * (1 - a));
        }
    }
}

namespace {

// The photo of one frame, drawn over `base` (photo-sized).
void drawPhoto(const Composer& c, cv::Mat& base, double fade, double wipe) {
    const int pw = c.photo.width, ph = c.photo.height;
    const int split = int(std::lround(wipe * pw));
    c.after.copyTo(base);
    if (fade > 0 && split < pw) {
        const cv::Rect band(std::max(0, split), 0, pw - std::max(0, split), ph);
        cv::Mat target = base(band);
        if (fade < 1) cv::addWeighted(c.before(band), fade, c.after(band), 1 - fade, 0, target);
        else c.before(band).copyTo(target);
    }
    if (wipe > 0 && wipe < 1) c.wipeLine(base, split, std::min(1.0, 12 * std::min(wipe, 1 - wipe)));
}

// The matted frame with its paper mat; the photo area is left for drawPhoto.
cv::Mat mattedFrame(const Composer& c) {
    const int pw = c.photo.width, ph = c.photo.height, m = int(c.mat);
    const cv::Scalar paper(c.matColor[0], c.matColor[1], c.matColor[2], c.matColor[3]);
    cv::Mat framed(ph + 2 * m, pw + 2 * m, CV_8UC4);
    framed.rowRange(0, m).setTo(paper);
    framed.rowRange(m + ph, framed.rows).setTo(paper);
    framed(cv::Rect(0, m, m, ph)).setTo(paper);
    framed(cv::Rect(m + pw, m, framed.cols - m - pw, ph)).setTo(paper);
    return framed;
}

// The decorated frame cut (lower-left anchored) or scaled to width × height, into `scaled`/`padded` when
// new pixels are needed.
cv::Mat finishFrame(const Composer& c, const cv::Mat& decorated, cv::Mat& scaled, cv::Mat& padded) {
    const int width = c.width, height = c.height;
    // The frame is cut from the lower-left corner, where the picture's origin is.
    if (c.outputScale < 1) {
        const double s = c.outputScale, hd = decorated.rows;
        const cv::Matx23d toSource(1 / s, 0, 0.5 / s - 0.5, 0, 1 / s, hd - 0.5 - (height - 0.5) / s);
        cv::warpAffine(decorated, scaled, toSource, cv::Size(width, height), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
        return scaled;
    }
    if (width <= decorated.cols && height <= decorated.rows)
        return decorated(cv::Rect(0, decorated.rows - height, width, height));
    padded.create(height, width, CV_8UC4);
    padded.setTo(cv::Scalar(0, 0, 0, 0));
    const int w = std::min(width, decorated.cols), h = std::min(height, decorated.rows);
    decorated(cv::Rect(0, decorated.rows - h, w, h)).copyTo(padded(cv::Rect(0, height - h, w, h)));
    return padded;
}

} // namespace

cv::Mat Composer::compose(double fade, double wipe) const {
    // The photo is composed in place inside the matted frame: one full-size buffer instead of three.
    cv::Mat framed = mattedFrame(*this);
    const int m = int(mat);
    cv::Mat base = framed(cv::Rect(m, m, photo.width, photo.height));
    drawPhoto(*this, base, fade, wipe);
    const cv::Mat decorated = decorate ? decorate(framed) : framed;
    cv::Mat scaled, padded;
    return finishFrame(*this, decorated, scaled, padded);
}

cv::Mat Composer::compose(double fade, double wipe, Workspace& w) const {
    const int m = int(mat);
    if (!w.prepared) {
        w.prepared = true;
        // Decorate an opaque frame with a blank photo once; reusable when every frame is opaque (the band
        // composites translucent pictures) and the matted frame comes back unchanged at the top of the
        // decorated picture, with the same width.
        const auto opaque = [](const cv::Mat& rgba) {
            cv::Mat alpha;
            cv::extractChannel(rgba, alpha, 3);
            double lowest = 0;
            cv::minMaxLoc(alpha, &lowest);
            return lowest == 255;
        };
        cv::Mat framed = mattedFrame(*this);
        const cv::Scalar paper(matColor[0], matColor[1], matColor[2], matColor[3]);
        framed(cv::Rect(m, m, photo.width, photo.height)).setTo(paper);
        cv::Mat decorated = decorate ? decorate(framed) : framed;
        if (matColor[3] == 255 && opaque(before) && opaque(after) && decorated.type() == CV_8UC4 &&
            decorated.cols == framed.cols && decorated.rows >= framed.rows &&
            cv::norm(decorated.rowRange(0, framed.rows), framed, cv::NORM_INF) == 0) {
            w.decorated = decorated.isContinuous() && decorated.data != framed.data ? decorated : decorated.clone();
            w.photoArea = w.decorated(cv::Rect(m, m, photo.width, photo.height));
        }
    }
    if (w.decorated.empty()) {
        const cv::Mat frame = compose(fade, wipe);
        return frame;
    }
    drawPhoto(*this, w.photoArea, fade, wipe);
    return finishFrame(*this, w.decorated, w.scaled, w.padded);
}

std::int64_t averageBitRate(int width, int height) {
    return std::max<std::int64_t>(4'000'000, std::int64_t(3.0 * width * height));
}

// --- Movies ---

namespace {

QString avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// FFmpeg's code for a system error is the negated errno; its own codes are tags far outside that range.
int systemErrorOf(int code) { return code < 0 && code > -4096 ? -code : 0; }

WriteError avFailure(const QString& what, int code) { return WriteError::writerFailed(what + avError(code), systemErrorOf(code)); }

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// One movie being written: its container, its encoder and its file.
class MovieSink {
public:
    // Opens the first encoder of `codecs` that accepts the settings; nothing when none does. No file is made.
    static std::unique_ptr<MovieSink> open(const QString& path, const char* container, const std::vector<std::string>& codecs,
                                           int width, int height) {
        for (const std::string& name : codecs) {
            const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
            if (!codec) continue;
            auto sink = std::unique_ptr<MovieSink>(new MovieSink);
            sink->path_ = path;
            if (avformat_alloc_output_context2(&sink->fmt_, nullptr, container, nullptr) < 0 || !sink->fmt_)
                throw WriteError::writerFailed(QStringLiteral("container ") + QString::fromLatin1(container));
            sink->enc_ = avcodec_alloc_context3(codec);
            AVCodecContext* c = sink->enc_;
            c->width = width;
            c->height = height;
            c->pix_fmt = AV_PIX_FMT_YUV420P;
            c->time_base = {1, kFramesPerSecond};
            c->framerate = {kFramesPerSecond, 1};
            c->bit_rate = averageBitRate(width, height);
            c->gop_size = kFramesPerSecond;
            c->color_primaries = AVCOL_PRI_BT709;
            c->color_trc = AVCOL_TRC_BT709;
            c->colorspace = AVCOL_SPC_BT709;
            c->color_range = AVCOL_RANGE_MPEG;
            // The encoders hang or crash when an allocation or a thread start fails inside them: what they
            // will need is checked first, with fewer threads when that is what fits.
            const int threads = encoderThreadsThatFit(2, width, height);
            if (threads == 0) throw WriteError::writerFailed(QStringLiteral("no memory for the video encoder"), ENOMEM);
            c->thread_count = threads;
            if (sink->fmt_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            AVDictionary* options = nullptr;
            // The animation is mostly still: the fastest presets lose little here and keep a 4K export short.
            const bool hevc = codec->id == AV_CODEC_ID_HEVC;
            av_dict_set(&options, "preset", hevc ? "ultrafast" : "veryfast", 0);
            // Memory: each encoder holds a queue of whole frames for its frame threads, its lookahead and
            // the reordering of B-frames (3.8 GB for a 24-MP frame with both movies at the defaults). A mostly
            // still animation has little for a lookahead or B-frames to find: one x265 frame thread, P-frames
            // only and a one-frame lookahead hold each encoder near its reference and the frame in work
            // (about 0.55 GB for x265 and 0.3 GB for x264 at 3840 × 2560, against 1.0 and 0.75 GB).
            if (hevc)
                av_dict_set(&options, "x265-params",
                            "log-level=error:frame-threads=1:rc-lookahead=1:lookahead-slices=0:bframes=0", 0);
            else av_dict_set(&options, "x264-params", "rc-lookahead=1:bframes=0:sync-lookahead=0", 0);
            // x265 sets up its shared tables on the first encoder opened at a depth, unguarded against a
            // HEIC encode opening one at the same moment.
            if (hevc) prepareHevcEncoder(8);
            const int opened = avcodec_open2(c, codec, &options);
            av_dict_free(&options);
            if (opened < 0) continue;
            sink->stream_ = avformat_new_stream(sink->fmt_, nullptr);
            if (!sink->stream_ || avcodec_parameters_from_context(sink->stream_->codecpar, c) < 0)
                throw WriteError::writerFailed(QStringLiteral("stream"));
            sink->stream_->time_base = c->time_base;
            sink->stream_->avg_frame_rate = c->framerate;
            if (hevc) sink->stream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
            sink->packet_ = av_packet_alloc();
            return sink;
        }
        return nullptr;
    }

    ~MovieSink() {
        if (fmt_ && fmt_->pb) avio_closep(&fmt_->pb);
        avformat_free_context(fmt_);
        avcodec_free_context(&enc_);
        av_packet_free(&packet_);
    }

    void start() {
        int err = avio_open(&fmt_->pb, encodePath(path_).constData(), AVIO_FLAG_WRITE);
        if (err < 0) throw avFailure({}, err);
        err = avformat_write_header(fmt_, nullptr);
        if (err < 0) throw avFailure({}, err);
        writing_ = true;
    }

    void append(const AVFrame* frame, int index) {
        const int err = avcodec_send_frame(enc_, frame);
        if (err < 0) throw avFailure(QStringLiteral("append %1: ").arg(index), err);
        drain();
    }

    void finish() {
        int err = avcodec_send_frame(enc_, nullptr);
        if (err < 0) throw avFailure(QStringLiteral("finishWriting: "), err);
        drain();
        err = av_write_trailer(fmt_);
        writing_ = false;
        if (err < 0) throw avFailure(QStringLiteral("finishWriting: "), err);
        err = avio_closep(&fmt_->pb);
        if (err < 0) throw avFailure(QStringLiteral("finishWriting: "), err);
    }

    // Stops without finishing the file: what was written stays for the caller to remove.
    void cancel() {
        writing_ = false;
        if (fmt_ && fmt_->pb) avio_closep(&fmt_->pb);
    }

    bool writing() const { return writing_; }

private:
    MovieSink() = default;

    void drain() {
        for (;;) {
            const int got = avcodec_receive_packet(enc_, packet_);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) throw avFailure({}, got);
            av_packet_rescale_ts(packet_, enc_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            const int err = av_interleaved_write_frame(fmt_, packet_);
            if (err < 0) throw avFailure({}, err);
        }
    }

    QString path_;
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* enc_ = nullptr;
    AVStream* stream_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool writing_ = false;
};

// RGBA frames into BT.709 limited-range 4:2:0.
class FrameConverter {
public:
    FrameConverter(int width, int height) : width_(width), height_(height) {
        sws_ = sws_alloc_context();
        av_opt_set_int(sws_, "srcw", width, 0);
        av_opt_set_int(sws_, "srch", height, 0);
        av_opt_set_int(sws_, "src_format", AV_PIX_FMT_RGBA, 0);
        av_opt_set_int(sws_, "dstw", width, 0);
        av_opt_set_int(sws_, "dsth", height, 0);
        av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(sws_, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, 0);
        av_opt_set_int(sws_, "threads", std::max(1, QThread::idealThreadCount()), 0);
        if (sws_init_context(sws_, nullptr, nullptr) < 0) throw WriteError::writerFailed(QStringLiteral("no pixel buffer pool"));
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(sws_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    ~FrameConverter() { sws_freeContext(sws_); }

    // The converted frame, in one buffer kept across calls: the encoders copy what they are sent, and a
    // buffer still referenced elsewhere is replaced rather than overwritten.
    AVFrame* convert(const cv::Mat& rgba, int index) {
        const auto failed = [index] { return WriteError::writerFailed(QStringLiteral("pixel buffer %1").arg(index)); };
        if (!frame_) {
            frame_.reset(av_frame_alloc());
            if (!frame_) throw failed();
            AVFrame* f = frame_.get();
            f->format = AV_PIX_FMT_YUV420P;
            f->width = width_;
            f->height = height_;
            f->color_primaries = AVCOL_PRI_BT709;
            f->color_trc = AVCOL_TRC_BT709;
            f->colorspace = AVCOL_SPC_BT709;
            f->color_range = AVCOL_RANGE_MPEG;
            if (av_frame_get_buffer(f, 0) < 0) throw failed();
        } else if (av_frame_make_writable(frame_.get()) < 0) {
            throw failed();
        }
        const uint8_t* src[1] = {rgba.data};
        const int stride[1] = {int(rgba.step[0])};
        sws_scale(sws_, src, stride, 0, height_, frame_->data, frame_->linesize);
        return frame_.get();
    }

private:
    int width_, height_;
    SwsContext* sws_ = nullptr;
    FramePtr frame_;
};

} // namespace

void write(const Composer& composer, const std::optional<LiveTarget>& live, const std::optional<QString>& mp4,
           std::stop_token stop, const EncoderChoice& encoders, const std::function<void(int)>& beforeFrame) {
    // The encoders' statistics are no concern of the user's; their errors still reach the WriteError texts.
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)quiet;
    std::vector<std::unique_ptr<MovieSink>> sinks;
    if (live) {
        auto sink = MovieSink::open(live->url, "mov", encoders.live, composer.width, composer.height);
        if (!sink) throw WriteError::encoderUnavailable();
        sinks.push_back(std::move(sink));
    }
    if (mp4) {
        auto sink = MovieSink::open(*mp4, "mp4", encoders.mp4, composer.width, composer.height);
        if (!sink) throw WriteError::encoderUnavailable();
        sinks.push_back(std::move(sink));
    }
    if (sinks.empty()) return;
    for (auto& sink : sinks) sink->start();

    try {
        FrameConverter converter(composer.width, composer.height);
        // Frames with the same phases are the same picture: the still stretches are composed once.
        Composer::Workspace workspace;
        std::optional<Phases> previous;
        AVFrame* picture = nullptr;
        for (int i = 0; i < kFrameCount; ++i) {
            if (stop.stop_requested()) throw CancellationError();
            if (beforeFrame) beforeFrame(i);
            const Phases p = phases(i);
            if (!previous || !(*previous == p)) {
                picture = converter.convert(composer.compose(p.fade, p.wipe, workspace), i);
                previous = p;
            }
            picture->pts = i;
            for (auto& sink : sinks) sink->append(picture, i);
        }
        for (auto& sink : sinks) sink->finish();
        if (live) {
            try {
                LivePhotoMetadata::addLivePhotoMetadata(live->url, live->identifier.toStdString(),
                                                        double(kKeyFrame) / kFramesPerSecond, 1.0 / kFramesPerSecond);
            } catch (const std::exception& e) {
                throw WriteError::writerFailed(QStringLiteral("still-image-time: ") + QString::fromUtf8(e.what()));
            }
        }
    } catch (...) {
        for (auto& sink : sinks)
            if (sink->writing()) sink->cancel();
        throw;
    }
}

void writeStill(const Composer& composer, const QString& identifier, const QString& url) {
    try {
        const Phases p = phases(kKeyFrame);
        DecodedImage image;
        image.pixels = composer.compose(p.fade, p.wipe).clone();
        image.bitDepth = 8;
        const std::vector<unsigned char> exif = LivePhotoMetadata::buildKeyPhotoExif(identifier.toStdString(), 1);
        EncodeOptions options;
        options.quality = kStillQuality;
        options.heifBitDepth = 8;
        options.exifBlock = &exif;
        // The key photo is written while the user waits for the whole pair, like a phone's: speed over size.
        options.fastHeif = true;
        encodeImage(image, ImageFileType::heif, url, options);
    } catch (const std::exception& e) {
        if (isOutOfMemory(e)) throw WriteError::writerFailed(QStringLiteral("still: ") + QString::fromLocal8Bit(e.what()), ENOMEM);
        throw WriteError::stillFailed();
    }
}

namespace {

// The file's bytes, mapped; empty when it can't be opened.
struct MappedFile {
    QFile file;
    std::span<const std::uint8_t> bytes;
    explicit MappedFile(const QString& path) : file(path) {
        if (!file.open(QIODevice::ReadOnly) || file.size() <= 0) return;
        if (uchar* p = file.map(0, file.size())) bytes = {p, std::size_t(file.size())};
    }
};

} // namespace

PairReport verifyPair(const QString& still, const QString& movie) {
    PairReport report;
    {
        MappedFile photo(still);
        if (const auto exif = LivePhotoMetadata::heifExifBlock(photo.bytes))
            if (const auto id = LivePhotoMetadata::readMakerNoteContentIdentifier(*exif)) report.stillIdentifier = QString::fromStdString(*id);
    }
    MappedFile video(movie);
    try {
        const auto info = LivePhotoMetadata::readMovieInfo(video.bytes);
        if (info.contentIdentifier) report.movieIdentifier = QString::fromStdString(*info.contentIdentifier);
        report.hasStillImageTime = info.hasStillImageTime();
    } catch (const isobmff::ParseError&) {
    } catch (const std::out_of_range&) {
    }
    return report;
}

} // namespace morv::NegativeCompareLiveWriter
