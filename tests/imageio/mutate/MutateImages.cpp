// Mutation run over a seed corpus of every readable format, run by hand (scripts in this folder), not in CI.
// Built with AddressSanitizer and UBSan: any read past a buffer or undefined behaviour aborts the run with
// the case that caused it saved. Every other outcome — a picture, or the decoder's own error — is fine.
//
//   imageio_mutate CASES [SEED] [OUTPUT_FOLDER]
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "support/ImageFixtures.hpp"

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

#include <jpeglib.h>
#include <cstdlib>
#include <random>
#include <string>

using namespace morv;
using namespace morv::test;

namespace {

struct Seed {
    std::string name;
    QByteArray bytes;
};

// A TIFF written by libtiff with the given layout (tiles when tile > 0).
QByteArray tiffSeed(const QString& path, int width, int height, int bits, int tile, bool planar, std::uint16_t compression) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    // A file that can't be created gives an empty seed, which mutate passes on unchanged.
    if (!tif) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (bits == 32) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    const int planes = planar ? 3 : 1, perPixel = planar ? 1 : 3, bytes = bits / 8;
    std::vector<unsigned char> buf;
    if (tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, std::uint32_t(tile));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, std::uint32_t(tile));
        // One full tile serves every position, including those that hang over the right and bottom
        // edges, because libtiff always takes whole tiles.
        buf.assign(std::size_t(tile) * tile * perPixel * bytes, 0x40);
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < height; y += tile)
                for (int x = 0; x < width; x += tile) TIFFWriteTile(tif, buf.data(), std::uint32_t(x), std::uint32_t(y), 0, std::uint16_t(p));
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(4));
        // The fill works at each depth used here. As a 32-bit float, four bytes of 0x40 are about
        // 3.004, a finite positive number, so the float seed has usable samples.
        buf.assign(std::size_t(width) * perPixel * bytes, 0x40);
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < height; ++y) TIFFWriteScanline(tif, buf.data(), std::uint32_t(y), std::uint16_t(p));
    }
    // The directory is written on closing, so the bytes must be read back after this.
    TIFFClose(tif);
    return fileBytes(path);
}

// A small progressive JPEG straight from libjpeg (the writer makes only baseline files).
QByteArray progressiveJpeg(int width, int height) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager has to be in place before jpeg_create_compress, which already reports
    // through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // A null buffer of size 0 makes jpeg_mem_dest allocate one itself. That memory belongs to the
    // caller and is released with free below.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. The progressive script
    // then replaces the default baseline scan and has to come before compression starts.
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(std::size_t(width) * 3);
    // jpeg_write_scanlines advances next_scanline, which ends the loop and also supplies the row
    // number for the green gradient.
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x) row[3 * x] = (unsigned char)(x * 5), row[3 * x + 1] = (unsigned char)(cinfo.next_scanline * 9), row[3 * x + 2] = 90;
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    // The buffer pointer and size are final only after this call. The QByteArray then takes its
    // own copy, so the buffer can be freed.
    jpeg_finish_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(out), int(size));
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

// Returns 11 seeds in a fixed order. main picks them by case number, so adding or moving one
// changes which case a given run produces.
std::vector<Seed> makeSeeds(const QTemporaryDir& dir) {
    std::vector<Seed> seeds;
    DecodedImage img = gradient16(40, 28);
    img.iccProfile = displayP3Profile();
    img.hasAlpha = true;
    const ImageProperties meta = allGroups();
    EncodeOptions withMeta;
    // Only a pointer is stored, so the properties must outlive the encoding loop.
    withMeta.metadata = &meta;
    const struct { const char* name; ImageFileType type; bool sixteen; } encoded[] = {
        {"jpg", ImageFileType::jpeg, false}, {"png", ImageFileType::png, false}, {"tif", ImageFileType::tiff, true},
        {"tif8", ImageFileType::tiff, false}, {"heic", ImageFileType::heif, true}};
    for (const auto& e : encoded) {
        const QString path = dir.filePath(QString("seed.") + e.name);
        DecodedImage source = img;
        // The 8-bit source is a fresh picture. The colour profile is copied over from the 16-bit
        // one, but not the alpha flag set above.
        if (!e.sixteen) source = gradient8(40, 28), source.iccProfile = img.iccProfile;
        encodeImage(source, e.type, path, withMeta);
        seeds.push_back({e.name, fileBytes(path)});
    }
    // At 40×10 with 16-pixel tiles there are three tiles in one row: the last is half outside on
    // the right, and all reach 6 rows below the image.
    seeds.push_back({"tiff-tiled-ragged", tiffSeed(dir.filePath("t1.tif"), 40, 10, 8, 16, false, COMPRESSION_ADOBE_DEFLATE)});
    // 33×35 needs 3×3 tiles, with one real column in the last column of tiles and three real rows
    // in the last row.
    seeds.push_back({"tiff-tiled-16", tiffSeed(dir.filePath("t2.tif"), 33, 35, 16, 16, false, COMPRESSION_LZW)});
    seeds.push_back({"tiff-planar", tiffSeed(dir.filePath("t3.tif"), 20, 12, 8, 0, true, COMPRESSION_PACKBITS)});
    seeds.push_back({"tiff-float", tiffSeed(dir.filePath("t4.tif"), 20, 12, 32, 0, false, COMPRESSION_NONE)});
    const QString dng = dir.filePath("seed.dng");
    writeLinearDng(dng, 64, 48);
    seeds.push_back({"dng", fileBytes(dng)});
    seeds.push_back({"jpeg-progressive", progressiveJpeg(40, 28)});
    return seeds;
}

QByteArray mutate(const QByteArray& seed, std::mt19937& rng) {
    QByteArray b = seed;
    // One to eight edits, each applied to the result of the one before. All choices come from the
    // generator passed in, so an extra draw anywhere shifts every later case of the run.
    const int edits = 1 + int(rng() % 8);
    static const std::uint32_t interesting[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    // A removal can empty the buffer, and the position below is taken modulo its size, so the loop
    // has to stop there.
    for (int e = 0; e < edits && !b.isEmpty(); ++e) {
        const int at = int(rng() % unsigned(b.size()));
        switch (rng() % 6) {
        case 0: b[at] = char(b[at] ^ char(1u << (rng() % 8))); break;           // bit flip
        case 1: b[at] = char(rng()); break;                                     // random byte
        case 2: {                                                               // interesting number, either order
            const std::uint32_t v = interesting[rng() % std::size(interesting)];
            // Gives 1, 2 or 4 bytes. The loop below stops at the end of the buffer, so a number
            // placed near the end is cut short and the file doesn't grow.
            const int width = 1 << (rng() % 3);
            for (int k = 0; k < width && at + k < b.size(); ++k)
                b[at + k] = char(rng() % 2 ? v >> (8 * k) : v >> (8 * (width - 1 - k)));
            break;
        }
        // Keeps the byte at the chosen position, so a cut leaves at least one byte.
        case 3: b.truncate(at + 1); break;                                      // cut
        case 4: {                                                               // duplicate a chunk
            // The chunk has 1 to 64 bytes, or fewer near the end because mid stops there. The copy
            // goes in right before the original and pushes the rest back, which leaves offsets
            // stored in the file pointing at other bytes.
            const int length = 1 + int(rng() % 64u);
            b.insert(at, b.mid(at, length));
            break;
        }
        default: b.remove(at, 1 + int(rng() % 16u)); break;                    // drop a chunk
        }
    }
    return b;
}

} // namespace

int main(int argc, char** argv) {
    const long cases = argc > 1 ? std::atol(argv[1]) : 3000;
    const unsigned seed = argc > 2 ? unsigned(std::atol(argv[2])) : 1;
    const QString keep = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QDir::currentPath();
    QTemporaryDir dir;
    const std::vector<Seed> seeds = makeSeeds(dir);
    // One generator runs through all cases, so a case depends on those before it. Repeating it
    // means running from the start with the same seed, or using the saved file.
    std::mt19937 rng(seed);
    long decoded = 0, refused = 0;
    const QString current = keep + "/mutate-current.bin";
    for (long i = 0; i < cases; ++i) {
        // The seeds take turns. The default 3000 cases over 11 seeds give each one 272 or 273
        // mutations.
        const Seed& s = seeds[std::size_t(i) % seeds.size()];
        // The case on disk before it is read: after a sanitizer abort it is the reproducer.
        writeBytes(current, mutate(s.bytes, rng));
        try {
            const ImageSource source = ImageSource::open(current);
            (void)source.properties();
            DecodeOptions options;
            // Every third case takes the reduced path. As 3 and 11 share no factor, each seed
            // meets both paths: seed 0 is reduced at case 0, full at 11 and 22, and reduced again
            // at 33.
            if (i % 3 == 0) options.minimumLongEdge = 16;
            (void)source.decode(options);
            // Counted only when opening, reading the properties and decoding have all succeeded;
            // an ImageReadError from any of the three counts the case as refused.
            ++decoded;
        } catch (const ImageReadError&) {
            ++refused;
        }
    }
    // Reached only after the last case. An abort or another kind of exception ends the program
    // earlier and leaves the file in place.
    QFile::remove(current);
    std::printf("%ld cases over %zu seeds (seed %u): %ld decoded, %ld refused, no sanitizer report\n", cases, seeds.size(),
                seed, decoded, refused);
    return 0;
}
