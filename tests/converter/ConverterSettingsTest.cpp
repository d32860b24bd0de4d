#include "ConverterTestSupport.hpp"

#include "imageio/ImageSource.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/Paths.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "support/FatCard.hpp"
#include "support/TestSupport.hpp"
#include "writer/HDRGainMapWriter.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <list>
#include <map>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

using namespace morv;

namespace {

// The reads of an image's first blocks (libblkid's probe of a file) that the test names, counted.
std::atomic<const QByteArray*> probesCounted{nullptr};
std::atomic<int> probesOfTheImage{0};

// A card pulled at one step of a look at the output folder off the main thread: as the folder is looked at for
// the `looks`-th time (a stat of it), between the two reads of its drive's identity (the stat and the statfs of
// the mount point), or as that identity is read from the card's image (its probe).
struct CardPulledAt {
    enum class Step { folderLook, identityRead, identityProbe };
    Step step;
    int looks = 0;
    QByteArray folder, mountPoint, image;
    std::function<void()> pull;
    std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<int> looked{0};
    std::atomic<bool> pulled{false};

    void reached(Step at, const char* path) {
        if (at != step || std::this_thread::get_id() == mainThread) return;
        const QByteArray& of = at == Step::folderLook ? folder : at == Step::identityRead ? mountPoint : image;
        if (of != path || (at == Step::folderLook && ++looked != looks)) return;
        if (!pulled.exchange(true)) pull();
    }
};
std::atomic<CardPulledAt*> cardPulledAt{nullptr};

} // namespace

extern "C" {
struct blkid_struct_probe;
struct blkid_struct_probe* blkid_new_probe_from_filename(const char* filename) noexcept {
    using Probe = struct blkid_struct_probe* (*)(const char*);
    static const auto probe = reinterpret_cast<Probe>(::dlsym(RTLD_NEXT, "blkid_new_probe_from_filename"));
    if (const QByteArray* image = probesCounted.load(); image && *image == filename) ++probesOfTheImage;
    if (CardPulledAt* pulling = cardPulledAt.load()) pulling->reached(CardPulledAt::Step::identityProbe, filename);
    return probe(filename);
}
int stat(const char* __restrict path, struct stat* __restrict st) noexcept {
    if (CardPulledAt* pulling = cardPulledAt.load()) pulling->reached(CardPulledAt::Step::folderLook, path);
    return ::fstatat(AT_FDCWD, path, st, 0);
}
int statfs(const char* path, struct statfs* fs) noexcept {
    using StatFs = int (*)(const char*, struct statfs*);
    static const auto real = reinterpret_cast<StatFs>(::dlsym(RTLD_NEXT, "statfs"));
    if (CardPulledAt* pulling = cardPulledAt.load()) pulling->reached(CardPulledAt::Step::identityRead, path);
    return real(path, fs);
}
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// What a key holds, as "kind:value", or "absent".
QString stored(const UserDefaults& d, const QString& key) {
    switch (d.kind(key)) {
    case UserDefaults::Kind::absent: return QStringLiteral("absent");
    case UserDefaults::Kind::boolean: return QStringLiteral("b:") + (*d.boolValue(key) ? "true" : "false");
    case UserDefaults::Kind::real: return QStringLiteral("d:") + QString::number(*d.doubleValue(key));
    case UserDefaults::Kind::integer: return QStringLiteral("i:") + QString::number(*d.integerValue(key));
    case UserDefaults::Kind::string: return QStringLiteral("s:") + *d.stringValue(key);
    case UserDefaults::Kind::data: return QStringLiteral("x:data");
    }
    return {};
}

QString describe(const ConverterViewModel& vm) {
    const OutputSettingsModel& s = vm.outputSettings();
    return QStringList{s.outputFormat().rawValue(), s.sizeMode().rawValue(), s.darkroomColorSpace().rawValue(),
                       s.borderStyle().rawValue(), QString::number(s.borderEvenPct()),
                       QString::number(s.borderBottomPct()), s.borderMetaLine() ? "meta" : "nometa",
                       s.signatureSource().rawValue(), s.signatureText(), s.signatureFont().rawValue(),
                       s.signatureTone().rawValue(), QString::number(s.signatureSizePct()),
                       s.signaturePosition().rawValue(), QString::number(s.signatureVersion()),
                       s.hdrEnabled() ? "hdr" : "sdr", QString::number(s.hdrHeadroom()),
                       QString::number(s.customLongEdge()), QString::number(s.qualityPreset().rawValue()),
                       vm.watchModeRaw()}
        .join(u'|');
}

class ConverterSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { LanguageManager::shared().setLocale(LanguageManager::AppLocale::en); }

    std::unique_ptr<ConverterViewModel> makeViewModel() {
        ConverterEnvironment env;
        env.defaults = defaults.get();
        env.notifications = &center;
        env.convertFile = [](const ConversionJob&) -> std::int64_t { return 0; };
        return std::make_unique<ConverterViewModel>(env);
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.conf"));
    test::RecordingCenter center;
};

TEST_F(ConverterSettingsTest, FreshStartHasInitialValuesAndWritesNothing) {
    auto vm = makeViewModel();
    EXPECT_EQ(describe(*vm), "heic|original|sRGB|none|2|9|meta|none||sacramento|paper|4|right|0|sdr|2|6000|0.95|convert");
    EXPECT_EQ(vm->outputSettings().metadataMode(), MetadataMode::keep);
    EXPECT_TRUE(vm->outputSettings().outputMode() == OutputMode::downloads());
    EXPECT_EQ(vm->outputSettings().watermark(), WatermarkSettings{});
    EXPECT_TRUE(defaults->keys().isEmpty()) << defaults->keys().join(", ").toStdString();
}

// Each row stores one key, starts the view model and checks what it took and what the key holds afterwards.
TEST_F(ConverterSettingsTest, StoredValuesAreCheckedClampedAndWrittenBack) {
    struct Row {
        const char* key;
        std::function<void(UserDefaults&, const QString&)> store;
        const char* property;  // the value in describe()'s field for this key
        int field;
        const char* storedAfter;
    };
    const auto str = [](const char* v) { return [v](UserDefaults& d, const QString& k) { d.setString(k, v); }; };
    const auto dbl = [](double v) { return [v](UserDefaults& d, const QString& k) { d.setDouble(k, v); }; };
    const auto integer = [](qint64 v) { return [v](UserDefaults& d, const QString& k) { d.setInteger(k, v); }; };
    const auto boolean = [](bool v) { return [v](UserDefaults& d, const QString& k) { d.setBool(k, v); }; };
    const QString grapheme = QString::fromUtf8("👍🏽");  // one user-perceived character, four UTF-16 units
    const Row rows[] = {
        {"morv.export.format", str("jpeg"), "jpeg", 0, "s:jpeg"},
        {"morv.export.format", str("JPEG"), "heic", 0, "s:JPEG"},
        {"morv.export.format", str("jpg"), "heic", 0, "s:jpg"},
        {"morv.export.sizeMode", str("4k"), "4k", 1, "s:4k"},
        {"morv.export.sizeMode", str("fourK"), "original", 1, "s:fourK"},
        {"morv.darkroom.colorSpace", str("displayP3"), "displayP3", 2, "s:displayP3"},
        {"morv.darkroom.colorSpace", str("Display P3"), "sRGB", 2, "s:Display P3"},
        {"morv.darkroom.border.style", str("gallery"), "gallery", 3, "s:gallery"},
        {"morv.darkroom.border.evenPct", dbl(25), "10", 4, "d:10"},
        {"morv.darkroom.border.evenPct", dbl(kNaN), "0.5", 4, "d:0.5"},
        {"morv.darkroom.border.evenPct", dbl(kInf), "0.5", 4, "d:0.5"},
        {"morv.darkroom.border.evenPct", dbl(3.25), "3.25", 4, "d:3.25"},
        {"morv.darkroom.border.evenPct", str("wide"), "0.5", 4, "d:0.5"},
        {"morv.darkroom.border.bottomPct", dbl(1), "3", 5, "d:3"},
        {"morv.darkroom.border.bottomPct", integer(50), "20", 5, "d:20"},
        {"morv.darkroom.border.metaLine", boolean(false), "nometa", 6, "b:false"},
        {"morv.darkroom.border.metaLine", integer(0), "nometa", 6, "b:false"},
        {"morv.darkroom.signature.source", str("text"), "text", 7, "s:text"},
        {"morv.darkroom.signature.source", str("Text"), "none", 7, "s:Text"},
        {"morv.darkroom.signature.font", str("greatVibes"), "greatVibes", 9, "s:greatVibes"},
        {"morv.darkroom.signature.tone", str("gold"), "gold", 10, "s:gold"},
        {"morv.darkroom.signature.sizePct", dbl(0), "1", 11, "d:1"},
        {"morv.darkroom.signature.sizePct", dbl(-kInf), "1", 11, "d:1"},
        {"morv.darkroom.signature.sizePct", dbl(9), "8", 11, "d:8"},
        {"morv.darkroom.signature.position", str("center"), "center", 12, "s:center"},
        {"morv.darkroom.signature.position", str("middle"), "right", 12, "s:middle"},
        {"morv.darkroom.signature.drawnVersion", integer(7), "7", 13, "i:7"},
        {"morv.darkroom.hdr", boolean(true), "hdr", 14, "b:true"},
        {"morv.darkroom.hdrHeadroom", dbl(100), "8", 15, "d:8"},
        {"morv.darkroom.hdrHeadroom", dbl(kNaN), "1.2", 15, "d:1.2"},
        {"morv.export.customLongEdge", integer(100), "512", 16, "i:512"},
        {"morv.export.customLongEdge", integer(20000), "16384", 16, "i:16384"},
        {"morv.export.customLongEdge", dbl(3000.9), "3000", 16, "i:3000"},
        {"morv.export.quality", dbl(0.85), "0.95", 17, "d:0.85"},
        {"morv.export.quality", dbl(0.8), "0.8", 17, "d:0.8"},
        {"morv.export.quality", str("lossless"), "0.95", 17, "s:lossless"},
        {"watchFolderMode", str("darkroom"), "darkroom", 18, "s:darkroom"},
        {"watchFolderMode", str("sideways"), "sideways", 18, "s:sideways"},
    };
    for (const Row& row : rows) {
        QTemporaryDir rowDir;
        defaults = std::make_unique<UserDefaults>(rowDir.filePath("defaults.conf"));
        const QString key = QString::fromLatin1(row.key);
        row.store(*defaults, key);
        auto vm = makeViewModel();
        const QStringList fields = describe(*vm).split(u'|');
        EXPECT_EQ(fields[row.field], QString::fromUtf8(row.property)) << row.key << " → " << row.storedAfter;
        EXPECT_EQ(stored(*defaults, key), QString::fromUtf8(row.storedAfter)) << row.key;
        EXPECT_EQ(defaults->keys(), QStringList{key}) << row.key << ": another key was written";
    }

    // The signature text is cut to 40 user-perceived characters, not 40 bytes or code units.
    QTemporaryDir textDir;
    defaults = std::make_unique<UserDefaults>(textDir.filePath("defaults.conf"));
    defaults->setString("morv.darkroom.signature.text", grapheme.repeated(45));
    auto vm = makeViewModel();
    EXPECT_EQ(vm->outputSettings().signatureText(), grapheme.repeated(40));
    EXPECT_EQ(*defaults->stringValue("morv.darkroom.signature.text"), grapheme.repeated(40));
}

TEST_F(ConverterSettingsTest, LaterChangesAreClampedAndSurviveARestart) {
    {
        auto vm = makeViewModel();
        vm->outputSettings().outputFormat.set(OutputFormat::tiff);
        vm->outputSettings().sizeMode.set(SizeMode::custom);
        vm->outputSettings().customLongEdge.set(300);
        EXPECT_EQ(vm->outputSettings().customLongEdge(), 512);
        vm->outputSettings().qualityPreset.set(QualityPreset::compact);
        vm->outputSettings().darkroomColorSpace.set(DarkroomColorSpace::rec2020);
        vm->outputSettings().borderStyle.set(FilmBorderStyle::even);
        vm->outputSettings().borderEvenPct.set(12);
        EXPECT_EQ(vm->outputSettings().borderEvenPct(), 10);
        vm->outputSettings().borderBottomPct.set(kNaN);
        EXPECT_EQ(vm->outputSettings().borderBottomPct(), 3);
        vm->outputSettings().borderMetaLine.set(false);
        vm->outputSettings().signatureSource.set(SignatureSource::drawn);
        vm->outputSettings().signatureText.set(QString(41, u'a'));
        EXPECT_EQ(vm->outputSettings().signatureText(), QString(40, u'a'));
        vm->outputSettings().signatureFont.set(SignatureFontChoice::longcang);
        vm->outputSettings().signatureTone.set(SignatureTone::white);
        vm->outputSettings().signatureSizePct.set(5.5);
        vm->outputSettings().signaturePosition.set(SignaturePosition::left);
        vm->outputSettings().bumpSignatureVersion();
        vm->outputSettings().bumpSignatureVersion();
        vm->outputSettings().hdrEnabled.set(true);
        vm->outputSettings().hdrHeadroom.set(3);
        vm->setWatchModeRaw("darkroom");
        // Not stored: they start from their defaults at every launch.
        vm->outputSettings().metadataMode.set(MetadataMode::strip);
        WatermarkSettings w;
        w.enabled = true;
        w.text = "mine";
        vm->outputSettings().watermark.set(w);
    }
    EXPECT_EQ(*defaults->integerValue("morv.darkroom.signature.drawnVersion"), 2);
    auto vm = makeViewModel();
    EXPECT_EQ(describe(*vm), "tiff|custom|rec2020|even|10|3|nometa|drawn|" + QString(40, u'a') +
                                 "|longcang|white|5.5|left|2|hdr|3|512|0.8|darkroom");
    EXPECT_EQ(vm->outputSettings().metadataMode(), MetadataMode::keep);
    EXPECT_EQ(vm->outputSettings().watermark(), WatermarkSettings{});
}

TEST_F(ConverterSettingsTest, DerivedLongEdgeAndHdr) {
    auto vm = makeViewModel();
    vm->outputSettings().customLongEdge.set(5000);
    EXPECT_EQ(vm->outputSettings().maxLongEdge(), std::nullopt);
    vm->outputSettings().sizeMode.set(SizeMode::fourK);
    EXPECT_EQ(vm->outputSettings().maxLongEdge(), 3840);
    vm->outputSettings().sizeMode.set(SizeMode::custom);
    EXPECT_EQ(vm->outputSettings().maxLongEdge(), 5000);

    struct Case {
        OutputFormat format;
        DarkroomColorSpace space;
        const char* reason;
    };
    const Case cases[] = {
        {OutputFormat::png, DarkroomColorSpace::displayP3, "HDR needs JPEG or HEIC"},
        {OutputFormat::tiff, DarkroomColorSpace::sRGB, "HDR needs JPEG or HEIC"},
        {OutputFormat::heic, DarkroomColorSpace::adobeRGB, "HDR needs the Display P3 color space"},
        {OutputFormat::jpeg, DarkroomColorSpace::sRGB, "HDR needs the Display P3 color space"},
        {OutputFormat::heic, DarkroomColorSpace::displayP3, nullptr},
        {OutputFormat::jpeg, DarkroomColorSpace::displayP3, nullptr},
    };
    vm->outputSettings().hdrHeadroom.set(2.5);
    for (const Case& c : cases) {
        vm->outputSettings().outputFormat.set(c.format);
        vm->outputSettings().darkroomColorSpace.set(c.space);
        vm->outputSettings().hdrEnabled.set(false);
        EXPECT_EQ(vm->outputSettings().hdrUnavailableReason().value_or("none"), c.reason ? c.reason : "none") << c.format.rawValue().toStdString();
        EXPECT_EQ(vm->outputSettings().effectiveHDRHeadroom(), std::nullopt);
        vm->outputSettings().hdrEnabled.set(true);
        EXPECT_EQ(vm->outputSettings().effectiveHDRHeadroom(), c.reason ? std::nullopt : std::optional<double>(2.5));
    }
    // Without a gain-map writer the first reason wins over every format and colour space.
    setHDRGainMapWriterAvailable(false);
    for (const Case& c : cases) {
        vm->outputSettings().outputFormat.set(c.format);
        vm->outputSettings().darkroomColorSpace.set(c.space);
        EXPECT_EQ(vm->outputSettings().hdrUnavailableReason().value_or("none"),
                  "HDR export isn't available on this computer (the ISO gain map can't be written here)");
        EXPECT_EQ(vm->outputSettings().effectiveHDRHeadroom(), std::nullopt);
    }
    setHDRGainMapWriterAvailable(true);
}

TEST_F(ConverterSettingsTest, FilmBorderResolution) {
    auto vm = makeViewModel();
    EXPECT_TRUE(vm->outputSettings().resolveFilmBorder().isOff());

    vm->outputSettings().signatureSource.set(SignatureSource::text);
    vm->outputSettings().signatureText.set("   ");
    auto r = vm->outputSettings().resolveFilmBorder();
    ASSERT_TRUE(r.isUnavailable());
    EXPECT_EQ(r.reason(), "Typed signature is on but the text is empty");

    vm->outputSettings().signatureText.set("  abc \n");
    vm->outputSettings().signatureFont.set(SignatureFontChoice::greatVibes);
    vm->outputSettings().signatureTone.set(SignatureTone::gold);
    vm->outputSettings().signaturePosition.set(SignaturePosition::center);
    r = vm->outputSettings().resolveFilmBorder();
    ASSERT_TRUE(r.isOn());
    EXPECT_EQ(r.settings()->style, FilmBorderStyle::none);
    ASSERT_TRUE(r.settings()->signature);
    const auto* text = std::get_if<SignatureSpec::Text>(&r.settings()->signature->mark);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "abc");
    EXPECT_EQ(text->font, SignatureFontChoice::greatVibes);
    EXPECT_EQ(r.settings()->signature->tone, SignatureTone::gold);
    EXPECT_EQ(r.settings()->signature->position, SignaturePosition::center);
    EXPECT_DOUBLE_EQ(r.settings()->signature->sizeFraction, 0.04);
    EXPECT_EQ(vm->outputSettings().signatureText(), "  abc \n");

    vm->outputSettings().signatureSource.set(SignatureSource::none);
    vm->outputSettings().borderStyle.set(FilmBorderStyle::gallery);
    vm->outputSettings().borderMetaLine.set(false);
    r = vm->outputSettings().resolveFilmBorder();
    ASSERT_TRUE(r.isOn());
    EXPECT_DOUBLE_EQ(r.settings()->evenFraction, 0.02);
    EXPECT_DOUBLE_EQ(r.settings()->bottomFraction, 0.09);
    EXPECT_FALSE(r.settings()->metaLine);
    EXPECT_FALSE(r.settings()->signature);
}

TEST_F(ConverterSettingsTest, DrawnSignatureComesFromTheSignatureFolder) {
    auto vm = makeViewModel();
    vm->outputSettings().signatureSource.set(SignatureSource::drawn);
    const QString folder = Paths::applicationSupport() + "/" + Paths::kAppIdentifier + "/Signature";
    QDir(folder).removeRecursively();
    auto r = vm->outputSettings().resolveFilmBorder();
    ASSERT_TRUE(r.isUnavailable());
    EXPECT_EQ(r.reason(), "No handwritten signature yet — write one or import an image");

    ASSERT_TRUE(QDir().mkpath(folder));
    test::writeBytes(folder + "/signature.png", 64);  // not a PNG
    r = vm->outputSettings().resolveFilmBorder();
    ASSERT_TRUE(r.isUnavailable());
    EXPECT_EQ(r.reason(), "Couldn't read the signature file — write or import it again");

    QImage mark(40, 12, QImage::Format_RGBA8888);
    mark.fill(QColor(255, 255, 255, 200));
    ASSERT_TRUE(mark.save(folder + "/signature.png", "PNG"));
    r = vm->outputSettings().resolveFilmBorder();
    ASSERT_TRUE(r.isOn());
    const auto* drawn = std::get_if<SignatureSpec::Drawn>(&r.settings()->signature->mark);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->image.cols, 40);
    EXPECT_EQ(drawn->image.rows, 12);
    QDir(folder).removeRecursively();
}

TEST_F(ConverterSettingsTest, DarkroomExportSettingsComeFromTheOutputSettings) {
    auto vm = makeViewModel();
    defaults->setBool(OutputSettingsModel::kWriteSidecarKey, true);
    vm->outputSettings().outputFormat.set(OutputFormat::jpeg);
    vm->outputSettings().sizeMode.set(SizeMode::fourK);
    vm->outputSettings().qualityPreset.set(QualityPreset::standard);
    vm->outputSettings().darkroomColorSpace.set(DarkroomColorSpace::displayP3);
    vm->outputSettings().hdrEnabled.set(true);
    WatermarkSettings w;
    w.enabled = true;
    w.text = "never on darkroom exports";
    vm->outputSettings().watermark.set(w);
    const DarkroomExportSettings s = vm->outputSettings().darkroomExportSettings();
    EXPECT_EQ(s.format, OutputFormat::jpeg);
    EXPECT_EQ(s.maxLongEdge, 3840);
    EXPECT_EQ(s.quality, 0.9);
    EXPECT_FALSE(s.watermark);
    EXPECT_TRUE(s.outputMode == OutputMode::downloads());
    EXPECT_TRUE(s.writeSidecar);
    EXPECT_EQ(s.colorSpace, DarkroomColorSpace::displayP3);
    EXPECT_TRUE(s.filmBorder.isOff());
    EXPECT_EQ(s.hdrHeadroom, 2.0);
}

// The converter works on the settings object it is given; each change of the object comes out once, as the
// object's changed() of that setting, and the converter relays none of them (views bind the object itself).
TEST_F(ConverterSettingsTest, SharedSettingsObjectIsTheConvertersOwn) {
    OutputSettingsModel settings(*defaults);
    ConverterEnvironment env;
    env.defaults = defaults.get();
    env.outputSettings = &settings;
    env.notifications = &center;
    ConverterViewModel vm(env);
    EXPECT_EQ(&vm.outputSettings(), &settings);

    std::map<QByteArray, std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject* meta = vm.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() == QMetaMethod::Signal) spies[m.name()] = std::make_unique<QSignalSpy>(&vm, m);
    }
    WatermarkSettings marked;
    marked.enabled = true;
    using F = OutputSettingsModel::Field;
    QSignalSpy changed(&settings, &OutputSettingsModel::changed);
    const std::pair<std::function<void()>, F> rows[] = {
        {[&] { settings.sizeMode.set(SizeMode::fourK); }, F::sizeMode},
        {[&] { settings.customLongEdge.set(4000); }, F::customLongEdge},
        {[&] { settings.qualityPreset.set(QualityPreset::compact); }, F::qualityPreset},
        {[&] { settings.metadataMode.set(MetadataMode::strip); }, F::metadataMode},
        {[&] { settings.outputMode.set(OutputMode::custom(dir.filePath("out"))); }, F::outputMode},
        {[&] { settings.outputFormat.set(OutputFormat::png); }, F::outputFormat},
        {[&] { settings.darkroomColorSpace.set(DarkroomColorSpace::adobeRGB); }, F::darkroomColorSpace},
        {[&] { settings.borderStyle.set(FilmBorderStyle::even); }, F::borderStyle},
        {[&] { settings.borderEvenPct.set(3); }, F::borderEvenPct},
        {[&] { settings.borderBottomPct.set(4); }, F::borderBottomPct},
        {[&] { settings.borderMetaLine.set(false); }, F::borderMetaLine},
        {[&] { settings.signatureSource.set(SignatureSource::text); }, F::signatureSource},
        {[&] { settings.signatureText.set("me"); }, F::signatureText},
        {[&] { settings.signatureFont.set(SignatureFontChoice::longcang); }, F::signatureFont},
        {[&] { settings.signatureTone.set(SignatureTone::gold); }, F::signatureTone},
        {[&] { settings.signatureSizePct.set(2); }, F::signatureSizePct},
        {[&] { settings.signaturePosition.set(SignaturePosition::left); }, F::signaturePosition},
        {[&] { settings.bumpSignatureVersion(); }, F::signatureVersion},
        {[&] { settings.hdrEnabled.set(true); }, F::hdrEnabled},
        {[&] { settings.hdrHeadroom.set(4); }, F::hdrHeadroom},
        {[&] { settings.watermark.set(marked); }, F::watermark},
    };
    static_assert(std::size(rows) == OutputSettingsModel::kFieldCount);
    for (const auto& [change, field] : rows) {
        for (auto& [name, spy] : spies) spy->clear();
        changed.clear();
        change();
        ASSERT_EQ(changed.count(), 1) << int(field);
        EXPECT_EQ(changed.at(0).at(0).value<F>(), field);
        for (auto& [name, spy] : spies) EXPECT_EQ(spy->count(), 0) << int(field) << " fired " << name.data();
    }
    EXPECT_EQ(describe(vm), "png|4k|adobeRGB|even|3|4|nometa|text|me|longcang|gold|2|left|1|hdr|4|4000|0.8|convert");
    EXPECT_EQ(vm.outputSettings().metadataMode(), MetadataMode::strip);
    EXPECT_EQ(vm.outputSettings().watermark(), marked);
    EXPECT_TRUE(vm.outputSettings().outputMode() == OutputMode::custom(dir.filePath("out")));
    settings.outputMode.set(OutputMode::downloads());
}

class OutputFolderTest : public ConverterSettingsTest {
protected:
    QString makeFolder(const QString& name) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    // The folder the stored bookmark names; empty when none is stored.
    QString remembered() const {
        const auto data = defaults->dataValue(key);
        const auto resolved = data ? SecurityScopedBookmark::resolve(*data) : std::nullopt;
        return resolved ? resolved->path : QString();
    }
    const QString key = QStringLiteral("morv.export.outputBookmark");
};

// A folder chosen is used at once; its access, its bookmark and its drive follow once its drive has answered, with
// nothing more to show.
TEST_F(OutputFolderTest, ChoosingFoldersKeepsAccessAndBookmarkInStep) {
    const QString a = makeFolder("A"), b = makeFolder("B");
    auto vm = makeViewModel();
    OutputSettingsModel& settings = vm->outputSettings();
    QSignalSpy changed(&settings, &OutputSettingsModel::changed);
    settings.outputMode.set(OutputMode::custom(a));
    EXPECT_TRUE(settings.outputMode() == OutputMode::custom(a));
    ASSERT_TRUE(test::waitUntil([&] { return remembered() == a; }));
    EXPECT_EQ(SecurityScopedBookmark::accessCount(a), 1);
    EXPECT_EQ(settings.outputMode().drive(), driveOf(a));
    EXPECT_EQ(changed.count(), 1);

    // The same folder again changes nothing: no access, no bookmark written, on the drive noted.
    defaults->remove(key);
    settings.outputMode.set(OutputMode::custom(a));
    test::pumpFor(200);
    EXPECT_EQ(SecurityScopedBookmark::accessCount(a), 1);
    EXPECT_FALSE(defaults->contains(key));
    EXPECT_EQ(settings.outputMode().drive(), driveOf(a));

    settings.outputMode.set(OutputMode::custom(b));
    EXPECT_EQ(SecurityScopedBookmark::accessCount(a), 0);
    ASSERT_TRUE(test::waitUntil([&] { return remembered() == b; }));
    EXPECT_EQ(SecurityScopedBookmark::accessCount(b), 1);

    settings.outputMode.set(OutputMode::downloads());
    EXPECT_EQ(SecurityScopedBookmark::accessCount(b), 0);
    EXPECT_FALSE(defaults->contains(key));

    // A folder whose bookmark cannot be made is used, but not remembered.
    settings.outputMode.set(OutputMode::custom(a));
    ASSERT_TRUE(test::waitUntil([&] { return remembered() == a; }));
    const QString never = dir.filePath("never-created");
    settings.outputMode.set(OutputMode::custom(never));
    EXPECT_TRUE(test::waitUntil([&] { return !defaults->contains(key); }));
    EXPECT_TRUE(settings.outputMode() == OutputMode::custom(never));
    EXPECT_EQ(SecurityScopedBookmark::accessCount(a), 0);
    settings.outputMode.set(OutputMode::downloads());
}

// The folder chosen at the last quit is used from the start unless it lies in the Trash. One its drive finds gone
// stays chosen, its bookmark kept: the next write makes it again, and only the user puts the default folder in its
// place.
TEST_F(OutputFolderTest, RestoredFolderIsUsedUnlessInTheTrash) {
    const QString out = makeFolder("Out");
    defaults->setData(key, *SecurityScopedBookmark::create(out));
    {
        auto vm = makeViewModel();
        EXPECT_TRUE(vm->outputSettings().outputMode() == OutputMode::custom(out));
        EXPECT_TRUE(test::waitUntil([&] { return SecurityScopedBookmark::accessCount(out) == 1; }));
        EXPECT_EQ(defaults->keys(), QStringList{key});
        vm->outputSettings().outputMode.set(OutputMode::downloads());
    }

    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files/Out";
    ASSERT_TRUE(QDir().mkpath(trash));
    defaults->setData(key, *SecurityScopedBookmark::create(trash));
    EXPECT_TRUE(makeViewModel()->outputSettings().outputMode() == OutputMode::downloads());
    EXPECT_FALSE(defaults->contains(key));
    QDir(trash).removeRecursively();

    const QString gone = makeFolder("Gone");
    defaults->setData(key, *SecurityScopedBookmark::create(gone));
    QDir(gone).removeRecursively();
    {
        auto vm = makeViewModel();
        test::pumpFor(300);
        EXPECT_TRUE(vm->outputSettings().outputMode() == OutputMode::custom(gone));
        EXPECT_FALSE(vm->outputSettings().outputDriveOut());
        EXPECT_TRUE(defaults->contains(key));
        vm->outputSettings().outputMode.set(OutputMode::downloads());
    }

    defaults->setData(key, QByteArray("not a bookmark"));
    EXPECT_TRUE(makeViewModel()->outputSettings().outputMode() == OutputMode::downloads());
    EXPECT_FALSE(defaults->contains(key));
}

// A stored output folder that names no folder (damaged) leaves the default folder in use, and says so until the
// user chooses one; one the user put in the Trash, or one that reads, says nothing.
TEST_F(OutputFolderTest, AStoredFolderThatCantBeReadIsSaid) {
    const QString out = makeFolder("Out");
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files/Out";
    ASSERT_TRUE(QDir().mkpath(trash));
    // A good bookmark of the folder whose path is these bytes instead.
    const auto withPathBytes = [&](const QJsonValue& value) {
        QJsonObject o = QJsonDocument::fromJson(*SecurityScopedBookmark::create(out)).object();
        o.remove("path");
        o.insert("pathBytes", value);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    const struct {
        const char* name;
        QByteArray stored;
        bool said;
    } cases[] = {
        {"no bookmark", "not a bookmark", true},
        {"path bytes that aren't base64", withPathBytes("%%%"), true},
        {"path bytes with a nul", withPathBytes(QString::fromLatin1(QByteArray("/a\0b", 4).toBase64())), true},
        {"path bytes that aren't text", withPathBytes(17), true},
        {"no path at all", withPathBytes(""), true},
        {"a path that isn't absolute", withPathBytes(QString::fromLatin1(QByteArray("Out").toBase64())), true},
        {"the folder by its bytes", withPathBytes(QString::fromLatin1(QFile::encodeName(out).toBase64())), false},
        {"a folder", *SecurityScopedBookmark::create(out), false},
        {"a folder in the Trash", *SecurityScopedBookmark::create(trash), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->setData(key, c.stored);
        auto vm = makeViewModel();
        OutputSettingsModel& settings = vm->outputSettings();
        EXPECT_EQ(settings.storedFolderUnreadableNote().isEmpty(), !c.said) << settings.storedFolderUnreadableNote().toStdString();
        if (c.said) {
            EXPECT_TRUE(settings.outputMode() == OutputMode::downloads());
            EXPECT_TRUE(settings.storedFolderUnreadableNote().contains(OutputMode::downloads().displayText()));
            // The default chosen by the user answers it.
            QSignalSpy changed(&settings, &OutputSettingsModel::changed);
            settings.outputMode.set(OutputMode::downloads());
            EXPECT_EQ(settings.storedFolderUnreadableNote(), QString());
            EXPECT_GE(changed.count(), 1);
        }
        settings.outputMode.set(OutputMode::downloads());
    }
    QDir(trash).removeRecursively();
}

// The output folder was a drive's own folder, and the drive is out when the application starts: the bare folder
// at its mount point is not taken for it. The folder stays chosen, on its drive, its bookmark as it was; a
// conversion waits for the drive, saying so, and writes nothing into the bare folder. Bookmarks made
// before the drive was noted name it by the folder's having been a mount point.
TEST_F(OutputFolderTest, AFolderOfADriveThatIsOutAtTheStartStaysOnItsDriveAndIsNotWrittenInto) {
    const QString card = makeFolder("card");
    QTemporaryDir local;
    const QString photo = local.filePath("photo.png");
    QImage(8, 8, QImage::Format_RGB32).save(photo);
    const auto bookmark = [&](const QJsonObject& more) {
        QJsonObject o{{"format", "morv-bookmark-1"}, {"path", card}, {"device", "1"}, {"inode", "1"}, {"mountRoot", "1"}};
        for (auto it = more.begin(); it != more.end(); ++it) o.insert(it.key(), it.value());
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    for (const QByteArray& data : {bookmark({{"drive", card}}), bookmark({})}) {
        SCOPED_TRACE(data.toStdString());
        defaults->setData(key, data);
        ConverterEnvironment env;
        env.defaults = defaults.get();
        env.notifications = &center;
        ConverterViewModel vm(env);
        EXPECT_TRUE(vm.outputSettings().outputMode() == OutputMode::custom(card));
        EXPECT_EQ(vm.outputSettings().outputMode().drive(), card);
        EXPECT_EQ(defaults->dataValue(key), data) << "the bookmark was made to name the bare folder";

        vm.addFiles({photo});
        ASSERT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }));
        vm.startConversion();
        ASSERT_TRUE(test::waitUntil([&] { return !vm.isConverting(); }, 30000));
        ASSERT_EQ(vm.tasks().size(), 1);
        EXPECT_EQ(vm.tasks()[0].status, ConversionTask::Status::pending);
        EXPECT_EQ(vm.waitNote(vm.tasks()[0]), "Can't write to " + card + ": no drive is mounted at " + card +
                                                  ", where it was looked for — plug it in there, or choose the folder where it is now");
        EXPECT_FALSE(vm.tasks()[0].errorMessage);
        EXPECT_EQ(QDir(card).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        vm.outputSettings().outputMode.set(OutputMode::downloads());
    }
}

TEST_F(OutputFolderTest, StaleBookmarkOfAUsableFolderIsRenewed) {
    const QString out = makeFolder("Out");
    const QByteArray old = *SecurityScopedBookmark::create(out);
    ASSERT_TRUE(QDir().rename(out, dir.filePath("Out-old")));
    makeFolder("Out");
    ASSERT_TRUE(SecurityScopedBookmark::resolve(old)->isStale);
    defaults->setData(key, old);

    auto vm = makeViewModel();
    EXPECT_TRUE(vm->outputSettings().outputMode() == OutputMode::custom(out));
    EXPECT_TRUE(test::waitUntil([&] { return !SecurityScopedBookmark::resolve(*defaults->dataValue(key))->isStale; }));
    EXPECT_EQ(remembered(), out);
    vm->outputSettings().outputMode.set(OutputMode::downloads());
}

// A run that ended while a write hung left its temporaries in the output folder: the next start's look at the folder
// sweeps them, without a write into it. A user's file named like one stays, and so do the temporaries of a writer
// still under way (another copy of the application: its lock is held, or it began after this start).
TEST_F(OutputFolderTest, TheStartSweepsTheTemporariesAnEarlierRunLeftInTheOutputFolder) {
    const QString out = makeFolder("Out");
    const QString target = out + "/IMG_0001.jpg";
    const auto make = [](const QString& path, const QByteArray& bytes, qint64 ageSeconds) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        EXPECT_EQ(f.write(bytes), bytes.size());
        EXPECT_TRUE(f.flush());
        if (ageSeconds > 0) {
            EXPECT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        }
    };
    const QStringList left{randomStemBeside(target) + "part", randomStemBeside(out + "/IMG_0002-compare.png") + "export"};
    for (const QString& path : left) make(path, "half a file", 3600);
    const QString stem = randomStemBeside(target), upper = out + u'/' + QFileInfo(stem).fileName().toUpper();
    const QStringList users{out + "/IMG_0001.jpg.part", out + "/.IMG_0001.jpg.part", stem + "partial",
                            stem.chopped(2) + ".part", upper + "part", stem + "part.jpg"};
    for (const QString& path : users) make(path, "the user's", 3600);
    const QString held = randomStemBeside(target) + "part", fresh = randomStemBeside(target) + "export";
    make(held, "being written", 3600);
    make(fresh, "being written", 0);
    // Held as another process holds it: a lock on a description of its own.
    const int heldFd = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heldFd, 0);
    const auto unlock = qScopeGuard([heldFd] { ::close(heldFd); });
    ASSERT_EQ(::flock(heldFd, LOCK_EX | LOCK_NB), 0);
    defaults->setData(key, *SecurityScopedBookmark::create(out));

    OutputSettingsModel settings(*defaults);
    EXPECT_TRUE(test::waitUntil([&] { return std::none_of(left.begin(), left.end(), [](const QString& p) { return QFile::exists(p); }); }))
        << "the temporaries left stay after the start";
    for (const QString& path : users + QStringList{held, fresh}) EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    settings.outputMode.set(OutputMode::downloads());
}

// The output folder is a folder on a card, and the card is out when the application starts (its mount point left
// empty, or removed as an automounter does): the folder stays chosen on its card, its row says the drive isn't there,
// its bookmark stays, and a conversion waits for it saying so, writing nothing anywhere (Downloads included). Once the
// card is back, what waited is written onto it, and the next run too, also where the folder is gone from it: the
// default folder never takes the place of one chosen on a drive that comes back.
TEST(ConverterOnACard, AnOutputFolderOnACardOutAtTheStartIsKeptAndWrittenOnceItIsBack) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const QString key = QStringLiteral("morv.export.outputBookmark");
    struct Case {
        const char* name;
        bool removed, folderGone;
    };
    for (const Case& c : {Case{"its mount point left empty", false, false}, Case{"its mount point removed", true, false},
                          Case{"its folder gone from it when it is back", false, true}}) {
        SCOPED_TRACE(c.name);
        const bool removed = c.removed;
        QTemporaryDir root, settings, local;
        UserDefaults defaults(settings.filePath("defaults.conf"));
        test::RecordingCenter center;
        ConverterEnvironment env;
        env.defaults = &defaults;
        env.notifications = &center;
        test::FatCard card(root.path());
        if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
        const QString out = card.mountPoint() + "/Converted";
        ASSERT_TRUE(QDir().mkpath(out));
        const QByteArray bookmark = *SecurityScopedBookmark::create(out, SecurityScopedBookmark::DriveNote::identity);
        defaults.setData(key, bookmark);
        // The card back without the folder (emptied elsewhere) is still the folder's: it is made again there.
        if (c.folderGone) {
            ASSERT_TRUE(QDir(out).removeRecursively());
        }
        card.takeOut();
        if (removed) {
            ASSERT_TRUE(QDir().rmdir(card.mountPoint()));
        }
        const QString downloads = OutputMode::downloads().directoryURL();
        // The card's driver hides a file removed while open until the release reaches it: listed once it has.
        const auto filesIn = [](const QString& folder) {
            return test::filesOnTheCard(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::AllDirs);
        };
        const QStringList inDownloads = filesIn(downloads);

        ConverterViewModel vm(env);
        OutputSettingsModel& output = vm.outputSettings();
        EXPECT_TRUE(test::waitUntil([&] { return output.outputDriveOut(); }, 5000));
        test::pumpFor(300);
        EXPECT_TRUE(output.outputMode() == OutputMode::custom(out));
        EXPECT_EQ(output.outputMode().drive(), card.mountPoint());
        EXPECT_EQ(output.outputFolderRowText(), "card/Converted — The drive it is on isn't there");
        EXPECT_EQ(defaults.dataValue(key), bookmark);

        const auto convert = [&](const QString& name) {
            const QString photo = local.filePath(name + ".png");
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::darkGreen);
            EXPECT_TRUE(image.save(photo));
            vm.addFiles({photo});
            EXPECT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }));
            vm.startConversion();
            EXPECT_TRUE(test::waitUntil([&] { return !vm.isConverting(); }, 30000));
            return vm.tasks().empty() ? ConversionTask{} : vm.tasks().back();
        };
        const ConversionTask whileOut = convert("first");
        EXPECT_EQ(whileOut.status, ConversionTask::Status::pending);
        EXPECT_TRUE(vm.waitNote(whileOut).value_or(QString()).contains("the drive it is on isn't there")) << vm.waitNote(whileOut).value_or(QString()).toStdString();
        EXPECT_EQ(filesIn(downloads), inDownloads) << "written to the default folder";
        EXPECT_EQ(filesIn(card.mountPoint()), QStringList()) << "written under the bare mount point";

        if (removed) {
            ASSERT_TRUE(QDir().mkpath(card.mountPoint()));
        }
        ASSERT_TRUE(card.putIn());
        EXPECT_TRUE(test::waitUntil([&] { return !output.outputDriveOut(); }, 10000)) << "the row still says the drive is out";
        EXPECT_EQ(output.outputFolderRowText(), "card/Converted");
        // What waited for the card is written once it is back, without a Convert.
        EXPECT_TRUE(test::waitUntil([&] { return !vm.isConverting() && vm.tasks().front().status == ConversionTask::Status::completed; }, 30000));
        const ConversionTask back = convert("second");
        EXPECT_EQ(back.status, ConversionTask::Status::completed) << back.errorMessage.value_or(QString()).toStdString();
        EXPECT_EQ(filesIn(out).size(), 2) << filesIn(out).join(',').toStdString();
        EXPECT_EQ(filesIn(downloads), inDownloads);
        EXPECT_TRUE(output.outputMode() == OutputMode::custom(out));
        card.takeOut();
    }
}

// The output folder is on a card that is out when the application starts, and the card comes back at another mount
// point (its old one taken, or left behind by an automounter). A card known by its identity is found there: the
// folder there becomes the output folder, its row says nothing is missing, and the next run writes onto the card. A
// card without an identity of its own can't be told from another there: its row says where the folder was looked
// for, its entries wait, and nothing is written.
TEST(ConverterOnACard, AnOutputFolderWhoseCardIsBackAtAnotherMountPointIsFoundThereByTheCardsIdentity) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const QString key = QStringLiteral("morv.export.outputBookmark");
    for (const auto source : {test::FatCard::Source::named, test::FatCard::Source::unnamed}) {
        const bool known = source == test::FatCard::Source::named;
        SCOPED_TRACE(known ? "a card with an identity" : "a card without one");
        QTemporaryDir root, settings, local;
        UserDefaults defaults(settings.filePath("defaults.conf"));
        test::RecordingCenter center;
        ConverterEnvironment env;
        env.defaults = &defaults;
        env.notifications = &center;
        test::FatCard card(root.path(), "card", {}, source);
        if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
        const QString out = card.mountPoint() + "/Converted";
        ASSERT_TRUE(QDir().mkpath(out));
        {
            // Chosen in an earlier run.
            OutputSettingsModel chosen(defaults);
            chosen.outputMode.set(OutputMode::custom(out));
            ASSERT_TRUE(test::waitUntil([&] { return defaults.contains(key); }));
        }
        card.takeOut();

        ConverterViewModel vm(env);
        OutputSettingsModel& output = vm.outputSettings();
        ASSERT_TRUE(test::waitUntil([&] { return output.outputDriveOut(); }, 5000));
        const QString lookedAt = card.mountPoint(), elsewhere = root.path() + "/media/CARD";
        ASSERT_TRUE(card.putInAt(elsewhere));
        const QString convertedThere = elsewhere + "/Converted";

        QString photo = local.filePath("photo.png");
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        ASSERT_TRUE(image.save(photo));
        const auto convert = [&] {
            vm.addFiles({photo});
            EXPECT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }));
            vm.startConversion();
            EXPECT_TRUE(test::waitUntil([&] { return !vm.isConverting(); }, 30000));
            return vm.tasks().empty() ? ConversionTask{} : vm.tasks().back();
        };
        const auto filesIn = [](const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot); };
        if (known) {
            EXPECT_TRUE(test::waitUntil([&] { return !output.outputDriveOut(); }, 10000)) << output.outputFolderRowText().toStdString();
            EXPECT_TRUE(output.outputMode() == OutputMode::custom(convertedThere));
            EXPECT_EQ(output.outputMode().drive(), elsewhere);
            EXPECT_EQ(output.outputFolderRowText(), "CARD/Converted");
            EXPECT_EQ(SecurityScopedBookmark::resolve(*defaults.dataValue(key))->path, convertedThere);
            const ConversionTask task = convert();
            EXPECT_EQ(task.status, ConversionTask::Status::completed) << task.errorMessage.value_or(QString()).toStdString();
            EXPECT_EQ(filesIn(convertedThere).size(), 1);
        } else {
            // Looked for again meanwhile, as a card out is.
            test::pumpFor(3000);
            EXPECT_TRUE(output.outputDriveOut());
            EXPECT_TRUE(output.outputMode() == OutputMode::custom(out));
            EXPECT_EQ(output.outputFolderRowText(), "card/Converted — Looked for at " + out + ": its drive isn't there");
            const ConversionTask task = convert();
            EXPECT_EQ(task.status, ConversionTask::Status::pending);
            EXPECT_EQ(vm.waitNote(task), "Can't write to " + out + ": no drive is mounted at " + lookedAt +
                                             ", where it was looked for — plug it in there, or choose the folder where it is now");
            EXPECT_EQ(filesIn(convertedThere), QStringList());
        }
        vm.outputSettings().outputMode.set(OutputMode::downloads());
        card.takeOut();
    }
}

// A card's own volume id: cases that run side by side each know their cards by it.
QString aVolumeId() { return QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, u'0'); }

// A converter whose output folder is on a card, and what its runs leave where.
struct OutputCardRun {
    QTemporaryDir root, settings, local;
    UserDefaults defaults{settings.filePath("defaults.conf")};
    test::RecordingCenter center;
    std::unique_ptr<ConverterViewModel> vm;
    int photos = 0;

    void start() {
        ConverterEnvironment env;
        env.defaults = &defaults;
        env.notifications = &center;
        vm = std::make_unique<ConverterViewModel>(env);
    }
    OutputSettingsModel& output() { return vm->outputSettings(); }
    // Chosen as a user chooses it, and kept once its drive has answered.
    void choose(const QString& folder) {
        output().outputMode.set(OutputMode::custom(folder));
        EXPECT_TRUE(test::waitUntil([&] { return defaults.contains("morv.export.outputBookmark") && output().outputMode().driveNoted(); }));
    }
    ConversionTask convert() {
        const QString photo = local.filePath(QStringLiteral("photo%1.png").arg(++photos));
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        EXPECT_TRUE(image.save(photo));
        vm->addFiles({photo});
        EXPECT_TRUE(test::waitUntil([&] { return !vm->isAddingFiles(); }));
        vm->startConversion();
        EXPECT_TRUE(test::waitUntil([&] { return !vm->isConverting(); }, 30000));
        return vm->tasks().empty() ? ConversionTask{} : vm->tasks().back();
    }
    bool isAt(const QString& folder) { return output().outputMode() == OutputMode::custom(folder); }
    // The output folder is followed to `folder`, its drive in, and the next photo lands there.
    void expectTheNextPhotoIn(const QString& folder) {
        EXPECT_TRUE(test::waitUntil([&] { return isAt(folder) && !output().outputDriveOut(); }, 5000))
            << output().outputFolderRowText().toStdString();
        // What waited for the drive is written first, by a run of its own.
        EXPECT_TRUE(test::waitUntil([&] {
            return !vm->isConverting() && std::none_of(vm->tasks().cbegin(), vm->tasks().cend(), [](const ConversionTask& t) {
                return t.status == ConversionTask::Status::pending;
            });
        }, 30000));
        const qsizetype before = filesIn(folder).size();
        const ConversionTask task = convert();
        EXPECT_EQ(task.status, ConversionTask::Status::completed) << task.errorMessage.value_or(QString()).toStdString();
        EXPECT_EQ(filesIn(folder).size(), before + 1) << filesIn(folder).join(',').toStdString();
    }
    static QStringList filesIn(const QString& folder) {
        return test::filesOnTheCard(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::AllDirs);
    }
};

// The output card is taken out while the application runs and comes back at another mount point: the row says the
// drive isn't there meanwhile, and the folder is followed to the card's new place without a restart, where the next
// photo lands.
TEST(ConverterOnACard, AnOutputCardMovedWhileTheAppRunsIsFollowedToItsNewPlace) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    OutputCardRun run;
    test::FatCard card(run.root.path(), "card", aVolumeId());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString out = card.mountPoint() + "/Converted", elsewhere = run.root.path() + "/media/CARD";
    ASSERT_TRUE(QDir().mkpath(out));
    run.start();
    run.choose(out);
    const ConversionTask first = run.convert();
    EXPECT_EQ(first.status, ConversionTask::Status::completed) << first.errorMessage.value_or(QString()).toStdString();

    card.takeOut();
    EXPECT_TRUE(test::waitUntil([&] { return run.output().outputDriveOut(); }, 5000)) << "the row says nothing";
    EXPECT_EQ(run.output().outputFolderRowText(), "card/Converted — The drive it is on isn't there");
    const ConversionTask whileOut = run.convert();
    EXPECT_EQ(whileOut.status, ConversionTask::Status::pending);
    EXPECT_EQ(run.vm->waitNote(whileOut), "Can't write to " + out +
                                         ": the drive it is on isn't there — plug it in, or choose the folder where it is now");

    ASSERT_TRUE(card.putInAt(elsewhere));
    run.expectTheNextPhotoIn(elsewhere + "/Converted");
    EXPECT_EQ(run.output().outputMode().drive(), elsewhere);
    EXPECT_EQ(OutputCardRun::filesIn(elsewhere + "/Converted"), QStringList({"photo1.heic", "photo2.heic", "photo3.heic"}));
    run.output().outputMode.set(OutputMode::downloads());
}

// Another card is put in at the output card's old mount point (automounters name two cards of one label alike),
// with a folder of the output folder's name on it or without: it is not the output card, whether it is there at the
// start or comes while the application runs. The folder stays chosen, its row says the drive isn't there, nothing
// is written onto the other card or into the default folder, and the bookmark still names the output card, which,
// put in elsewhere, takes the next photo.
TEST(ConverterOnACard, AnotherCardAtTheOutputCardsPlaceIsNotIt) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const QString key = QStringLiteral("morv.export.outputBookmark");
    for (const bool atTheStart : {false, true}) {
        for (const bool withTheFolder : {true, false}) {
            SCOPED_TRACE(std::string(atTheStart ? "at the start" : "while it runs") + (withTheFolder ? ", with the folder" : ", without it"));
            OutputCardRun run;
            test::FatCard card(run.root.path(), "card", aVolumeId()), other(run.root.path(), "other", aVolumeId());
            if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
            const QString out = card.mountPoint() + "/Converted", elsewhere = run.root.path() + "/media/CARD";
            ASSERT_TRUE(QDir().mkpath(out));
            run.start();
            run.choose(out);
            const QByteArray bookmark = *run.defaults.dataValue(key);
            if (atTheStart) run.vm.reset();
            card.takeOut();
            if (const auto why = other.make()) GTEST_SKIP() << why->toStdString();
            ASSERT_EQ(other.mountPoint(), card.mountPoint());
            if (withTheFolder) {
                ASSERT_TRUE(QDir().mkpath(out));
            }
            const QString downloads = OutputMode::downloads().directoryURL();
            const QStringList inDownloads = OutputCardRun::filesIn(downloads);
            if (atTheStart) run.start();

            EXPECT_TRUE(test::waitUntil([&] { return run.output().outputDriveOut(); }, 5000)) << run.output().outputFolderRowText().toStdString();
            test::pumpFor(300);
            EXPECT_TRUE(run.isAt(out));
            EXPECT_EQ(run.output().outputFolderRowText(), "card/Converted — The drive it is on isn't there");
            const ConversionTask onTheOther = run.convert();
            EXPECT_EQ(onTheOther.status, ConversionTask::Status::pending);
            EXPECT_EQ(run.vm->waitNote(onTheOther), "Can't write to " + out +
                                                   ": the drive it is on isn't there — plug it in, or choose the folder where it is now");
            EXPECT_EQ(OutputCardRun::filesIn(other.mountPoint()), withTheFolder ? QStringList{"Converted"} : QStringList{});
            EXPECT_EQ(OutputCardRun::filesIn(out), QStringList{});
            EXPECT_EQ(OutputCardRun::filesIn(downloads), inDownloads) << "written to the default folder";
            EXPECT_EQ(run.defaults.dataValue(key), bookmark);

            other.takeOut();
            ASSERT_TRUE(card.putInAt(elsewhere));
            run.expectTheNextPhotoIn(elsewhere + "/Converted");
            run.output().outputMode.set(OutputMode::downloads());
        }
    }
}

// A bookmark kept from before its drive's identity (or that identity's medium) was noted gains it the first time its
// folder is found on its drive: a copy of the card put in at its place later is then not it (nothing is written onto
// it, nor is it taken as the output folder), and the card itself is followed when it is put in elsewhere.
TEST(ConverterOnACard, AnOutputBookmarkWithoutTheDrivesIdentityGainsItWhereTheDriveIsFound) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const QString key = QStringLiteral("morv.export.outputBookmark");
    enum class Kept { itsPlaceOnly, asEarlierVersionsWroteIt, beforeItsMedium };
    for (const Kept kept : {Kept::itsPlaceOnly, Kept::asEarlierVersionsWroteIt, Kept::beforeItsMedium}) {
        SCOPED_TRACE(kept == Kept::itsPlaceOnly ? "its drive's place noted" : kept == Kept::asEarlierVersionsWroteIt ? "as earlier versions wrote it" : "its identity noted without its medium");
        OutputCardRun run;
        test::FatCard card(run.root.path(), "card", aVolumeId()), copy(run.root.path(), "copy");
        if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
        const QString out = card.mountPoint() + "/Converted", elsewhere = run.root.path() + "/media/CARD";
        ASSERT_TRUE(QDir().mkpath(out));
        QByteArray old;
        if (kept == Kept::itsPlaceOnly) {
            old = *SecurityScopedBookmark::create(out);
        } else if (kept == Kept::asEarlierVersionsWroteIt) {
            // No drive, and its device and inode as texts.
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &st), 0);
            old = QJsonDocument(QJsonObject{{"format", "morv-bookmark-1"}, {"path", out}, {"device", QString::number(st.st_dev)},
                                            {"inode", QString::number(st.st_ino)}})
                      .toJson(QJsonDocument::Compact);
        } else {
            QJsonObject o = QJsonDocument::fromJson(*SecurityScopedBookmark::create(out, SecurityScopedBookmark::DriveNote::identity)).object();
            o["driveIdentity"] = fileSystemIdentity(card.mountPoint());
            old = QJsonDocument(o).toJson(QJsonDocument::Compact);
        }
        ASSERT_NE(SecurityScopedBookmark::stored(old)->driveIdentity, driveIdentity(card.mountPoint()));
        run.defaults.setData(key, old);

        run.start();
        EXPECT_TRUE(run.isAt(out));
        EXPECT_TRUE(test::waitUntil([&] {
            return SecurityScopedBookmark::stored(*run.defaults.dataValue(key))->driveIdentity == driveIdentity(card.mountPoint());
        })) << "the bookmark never noted its drive's identity: " << run.defaults.dataValue(key)->toStdString();
        EXPECT_EQ(SecurityScopedBookmark::stored(*run.defaults.dataValue(key))->path, out);
        const QByteArray gained = *run.defaults.dataValue(key);

        card.takeOut();
        if (const auto why = copy.makeCopyOf(card)) GTEST_SKIP() << why->toStdString();
        ASSERT_EQ(copy.mountPoint(), card.mountPoint());
        EXPECT_TRUE(test::waitUntil([&] { return run.output().outputDriveOut(); }, 5000)) << run.output().outputFolderRowText().toStdString();
        test::pumpFor(300);
        const ConversionTask onTheCopy = run.convert();
        EXPECT_EQ(onTheCopy.status, ConversionTask::Status::pending);
        EXPECT_EQ(OutputCardRun::filesIn(out), QStringList{}) << "written onto the copy";
        EXPECT_TRUE(run.isAt(out) && run.output().outputDriveOut()) << "taken as the output folder";
        EXPECT_EQ(run.defaults.dataValue(key), gained);

        copy.takeOut();
        ASSERT_TRUE(card.putInAt(elsewhere));
        run.expectTheNextPhotoIn(elsewhere + "/Converted");
        run.output().outputMode.set(OutputMode::downloads());
    }
}

// A copy of the output card made block by block (dd: its volume id, its folders and their times) is not the card:
// put in at the card's place while the card is out, the row says the drive isn't there and nothing is written onto
// it; the card put in elsewhere meanwhile is followed. A bookmark that noted the card's identity without its medium
// (an earlier version's) can't tell the two apart: while both are in, it takes neither, and the row and the failed
// entries say where they are. With the copy out, the card is followed, and the bookmark then notes its medium: the
// copy put in again is not taken.
TEST(ConverterOnACard, ACopyOfTheOutputCardIsNotItAndTwoThatCantBeToldApartAreTold) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const QString key = QStringLiteral("morv.export.outputBookmark");
    OutputCardRun run;
    test::FatCard card(run.root.path(), "card", aVolumeId()), copy(run.root.path(), "copy");
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString place = card.mountPoint(), out = place + "/Converted", elsewhere = run.root.path() + "/media/CARD";
    ASSERT_TRUE(QDir().mkpath(out));
    run.start();
    run.choose(out);
    const ConversionTask first = run.convert();
    EXPECT_EQ(first.status, ConversionTask::Status::completed) << first.errorMessage.value_or(QString()).toStdString();
    const QByteArray bookmark = *run.defaults.dataValue(key);

    card.takeOut();
    if (const auto why = copy.makeCopyOf(card)) GTEST_SKIP() << why->toStdString();
    ASSERT_EQ(copy.mountPoint(), place);
    ASSERT_EQ(fileSystemIdentity(place), SecurityScopedBookmark::stored(bookmark)->driveIdentity.section(u'@', 0, 0)) << "not a copy";
    EXPECT_TRUE(test::waitUntil([&] { return run.output().outputDriveOut(); }, 5000)) << run.output().outputFolderRowText().toStdString();
    test::pumpFor(300);
    EXPECT_EQ(run.output().outputFolderRowText(), "card/Converted — The drive it is on isn't there");
    const ConversionTask onTheCopy = run.convert();
    EXPECT_EQ(onTheCopy.status, ConversionTask::Status::pending);
    EXPECT_EQ(run.vm->waitNote(onTheCopy), "Can't write to " + out + ": the drive it is on isn't there — plug it in, or choose the folder where it is now");
    EXPECT_EQ(OutputCardRun::filesIn(out), QStringList{"photo1.heic"}) << "written onto the copy";
    EXPECT_EQ(run.defaults.dataValue(key), bookmark);
    // Nor is the copy's folder shown for it.
    std::optional<QString> opened, told;
    run.output().revealOutputFolder([&](const QString& folder) { opened = folder; }, [&](const QString&, const QString& why) { told = why; });
    EXPECT_TRUE(test::waitUntil([&] { return opened || told; }));
    EXPECT_EQ(told, "The drive it is on (" + place + ") isn't there — plug it in again");

    ASSERT_TRUE(card.putInAt(elsewhere));
    run.expectTheNextPhotoIn(elsewhere + "/Converted");
    EXPECT_EQ(OutputCardRun::filesIn(out), QStringList{"photo1.heic"}) << "written onto the copy";
    run.vm.reset();

    // Noted as an earlier version noted it: the card's UUID alone.
    QJsonObject o = QJsonDocument::fromJson(*SecurityScopedBookmark::create(out, SecurityScopedBookmark::DriveNote::identity)).object();
    ASSERT_EQ(o["drive"].toString(), place);
    o["driveIdentity"] = fileSystemIdentity(place);
    run.defaults.setData(key, QJsonDocument(o).toJson(QJsonDocument::Compact));
    const QStringList onTheCard = OutputCardRun::filesIn(elsewhere + "/Converted");
    run.start();
    EXPECT_TRUE(test::waitUntil([&] { return run.output().outputDriveOut(); }, 5000)) << run.output().outputFolderRowText().toStdString();
    test::pumpFor(300);
    EXPECT_TRUE(run.isAt(out));
    EXPECT_EQ(run.output().outputFolderRowText(),
              "card/Converted — More than one drive looks like the one it is on (" + place + ", " + elsewhere + ") — take out the ones it isn't on");
    const ConversionTask onEither = run.convert();
    EXPECT_EQ(onEither.status, ConversionTask::Status::pending);
    EXPECT_EQ(run.vm->waitNote(onEither), "Can't write to " + out + ": more than one drive looks like the one it is on (" + place + ", " + elsewhere +
                                         ") — take out the ones it isn't on");
    EXPECT_EQ(OutputCardRun::filesIn(out), QStringList{"photo1.heic"});
    EXPECT_EQ(OutputCardRun::filesIn(elsewhere + "/Converted"), onTheCard);

    copy.takeOut();
    run.expectTheNextPhotoIn(elsewhere + "/Converted");
    EXPECT_EQ(SecurityScopedBookmark::stored(*run.defaults.dataValue(key))->driveIdentity, driveIdentity(elsewhere)) << "its medium not noted";
    ASSERT_TRUE(copy.putIn());
    run.expectTheNextPhotoIn(elsewhere + "/Converted");
    EXPECT_EQ(OutputCardRun::filesIn(out), QStringList{"photo1.heic"}) << "written onto the copy";
    run.output().outputMode.set(OutputMode::downloads());
}

// The output card comes back at another mount point without the output folder (removed from it meanwhile): the row
// says the folder isn't on its drive and where that drive is, in every language, and a conversion waits for the
// folder's drive, writing nothing there.
TEST(ConverterOnACard, AnOutputFolderGoneFromItsCardIsToldWhereTheCardIs) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    OutputCardRun run;
    test::FatCard card(run.root.path(), "card", aVolumeId());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString out = card.mountPoint() + "/Converted", elsewhere = run.root.path() + "/media/CARD";
    ASSERT_TRUE(QDir().mkpath(out));
    run.start();
    run.choose(out);
    run.vm.reset();
    ASSERT_TRUE(QDir(out).removeRecursively());
    card.takeOut();

    run.start();
    EXPECT_TRUE(test::waitUntil([&] { return run.output().outputDriveOut(); }, 5000));
    EXPECT_EQ(run.output().outputFolderRowText(), "card/Converted — The drive it is on isn't there");
    ASSERT_TRUE(card.putInAt(elsewhere));
    EXPECT_TRUE(test::waitUntil([&] { return run.output().outputFolderRowText() != "card/Converted — The drive it is on isn't there"; }, 5000));
    EXPECT_TRUE(run.output().outputDriveOut());
    EXPECT_TRUE(run.isAt(out));
    EXPECT_EQ(run.output().outputFolderRowText(), "card/Converted — The folder isn't on its drive, which is at " + elsewhere + " now");
    const ConversionTask task = run.convert();
    EXPECT_EQ(task.status, ConversionTask::Status::pending);
    EXPECT_EQ(run.vm->waitNote(task), "Can't write to " + out + ": the drive it is on is at " + elsewhere + " now — choose the folder there");
    EXPECT_EQ(OutputCardRun::filesIn(elsewhere), QStringList{});
    for (const auto locale : {LanguageManager::AppLocale::zh, LanguageManager::AppLocale::zhHant, LanguageManager::AppLocale::ja}) {
        LanguageManager::shared().setLocale(locale);
        const QString note = run.output().outputDriveOutNote();
        EXPECT_TRUE(note.contains(elsewhere) && !note.contains("drive")) << note.toStdString();
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    run.output().outputMode.set(OutputMode::downloads());
}

// Whether the table of mounts changed since the last look: the kernel marks each open table file on each change.
class MountTableChanges {
public:
    MountTableChanges() : fd_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}
    ~MountTableChanges() { ::close(fd_); }
    bool seen() {
        pollfd table{fd_, POLLPRI, 0};
        return ::poll(&table, 1, 0) != 0;
    }

private:
    const int fd_;
};

// What a write to the output card reads of the card's identity: nothing while the card stays mounted, whatever
// other drives come and go meanwhile (the image's first blocks are read once for the mount, not five times a write,
// nor once a change of the table of mounts), and the card's image again once it has been seen out and is back.
TEST(ConverterOnACard, TheOutputCardsIdentityIsReadOncePerMountNotPerWrite) {
    OutputCardRun run;
    test::FatCard card(run.root.path(), "card", aVolumeId());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString out = card.mountPoint() + "/Converted";
    ASSERT_TRUE(QDir().mkpath(out));
    run.start();
    run.choose(out);
    const QByteArray image = QFile::encodeName(card.image());
    probesCounted = &image;
    const auto stop = qScopeGuard([] { probesCounted = nullptr; });
    // fusefat fails to make a file in a folder that has had some thirty renamed into it: the card is emptied as it goes.
    const auto writesRead = [&](int writes) {
        for (int i = 0; i < writes; ++i) {
            const ConversionTask task = run.convert();
            EXPECT_EQ(task.status, ConversionTask::Status::completed) << task.errorMessage.value_or(QString()).toStdString();
            for (const QString& name : QDir(out).entryList(QDir::Files)) QFile::remove(out + "/" + name);
        }
        return probesOfTheImage.load();
    };
    // Only a kernel that gives each mount an id of its own (Linux 6.8 on) tells the card's mount from the next one
    // there; elsewhere what was read of a mount goes at each change of the table of mounts.
    struct statx root {};
    const bool mountIds = ::statx(AT_FDCWD, "/", AT_STATX_DONT_SYNC, 0x4000, &root) == 0 && (root.stx_mask & 0x4000);
    // Counted over writes after one that takes what a change before them dropped; without mount ids, over writes
    // during which no mount came or went (other cases' cards come and go in this table too).
    const auto whileTheTableStays = [&] {
        MountTableChanges changes;
        for (int round = 0; round < 30; ++round) {
            changes.seen();
            writesRead(1);
            probesOfTheImage = 0;
            const int read = writesRead(2);
            if (mountIds || !changes.seen()) return std::optional(read);
        }
        return std::optional<int>();
    };
    writesRead(1);
    EXPECT_EQ(whileTheTableStays(), 0) << "the card's identity is read by each write";

    // Another card put in and taken out before each write: the table of mounts changes, the output card's mount not.
    if (!mountIds) {
        card.takeOut();
        GTEST_SKIP() << "this kernel gives mounts no id of their own: what was read of a mount goes at each change of the table";
    }
    QTemporaryDir elsewhere;
    test::FatCard other(elsewhere.path(), "other");
    ASSERT_FALSE(other.make());
    probesOfTheImage = 0;
    for (int write = 0; write < 3; ++write) {
        other.takeOut();
        writesRead(1);
        ASSERT_TRUE(other.putIn());
        writesRead(1);
    }
    EXPECT_EQ(probesOfTheImage.load(), 0) << "the card's identity is read again as other drives come and go";

    card.takeOut();
    EXPECT_TRUE(test::waitUntil([&] { return run.output().outputDriveOut(); }, 5000));
    probesOfTheImage = 0;
    ASSERT_TRUE(card.putIn());
    EXPECT_TRUE(test::waitUntil([&] { return !run.output().outputDriveOut(); }, 5000));
    EXPECT_GE(writesRead(1), 1) << "taken from what was read of the card while it was mounted before";
    EXPECT_EQ(whileTheTableStays(), 0);
    run.output().outputMode.set(OutputMode::downloads());
}

// A folder not made yet is chosen on a card, and the card is pulled while its drive is asked about: once its
// identity is read (as the folder's bookmark is tried, or as the identity is read from the card's image), the folder
// stays on the card known by that identity, and its photos wait for the card wherever it is put in; pulled between
// the two reads of its identity, it is known by none (that of the disk below never stands for the card), and they
// wait for a drive at its place. Either way they land on the card once it is back, never in the folder chosen before.
TEST(ConverterOnACard, AnUnmadeOutputFolderWhoseCardIsPulledAsItIsChosenKeepsTheCardsIdentityOrNone) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    struct Row {
        const char* name;
        CardPulledAt::Step step;
        int looks;
        bool identityRead;  // before the card went
    };
    // The folder is looked at three times: whether it is there, on the way to its drive, and as its bookmark is tried.
    // Each row's pull outlives the row: a look under way as the row ends may still reach it.
    std::list<CardPulledAt> pulls;
    for (const Row& row : {Row{"as its bookmark is tried", CardPulledAt::Step::folderLook, 3, true},
                           Row{"as its identity is read from the card's image", CardPulledAt::Step::identityProbe, 0, true},
                           Row{"between the two reads of its identity", CardPulledAt::Step::identityRead, 0, false}}) {
        SCOPED_TRACE(row.name);
        OutputCardRun run;
        test::FatCard card(run.root.path(), "card", aVolumeId());
        if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
        const QString place = card.mountPoint(), out = place + "/Converted", elsewhere = run.root.path() + "/media/CARD";
        run.start();
        // The folder chosen before it: its bookmark is not taken for the new one's.
        const QString earlier = run.local.filePath("Earlier");
        ASSERT_TRUE(QDir().mkpath(earlier));
        run.choose(earlier);
        CardPulledAt& pulling = pulls.emplace_back(CardPulledAt::Step(row.step), row.looks, QFile::encodeName(out),
                                                   QFile::encodeName(place), QFile::encodeName(card.image()),
                                                   [&card] { card.takeOut(); });
        cardPulledAt = &pulling;
        const auto disarm = qScopeGuard([] { cardPulledAt = nullptr; });
        run.output().outputMode.set(OutputMode::custom(out));
        ASSERT_TRUE(test::waitUntil([&] { return pulling.pulled && run.output().outputDriveOut(); }, 10000))
            << (pulling.pulled ? "the card went, and the folder's drive counts as in" : "the card was never pulled");
        cardPulledAt = nullptr;
        EXPECT_EQ(run.output().outputMode().drive(), place);
        const QString noted = run.output().outputMode().driveIdentity();

        const ConversionTask whileOut = run.convert();
        EXPECT_EQ(whileOut.status, ConversionTask::Status::pending);
        EXPECT_EQ(run.vm->waitNote(whileOut),
                  "Can't write to " + out +
                      (row.identityRead ? QString(": the drive it is on isn't there — plug it in, or choose the folder where it is now")
                                        : ": no drive is mounted at " + place +
                                              ", where it was looked for — plug it in there, or choose the folder where it is now"));

        // Put in elsewhere, the card is found there by the identity noted, and the folder with it; by none, it isn't.
        ASSERT_TRUE(card.putInAt(elsewhere));
        const QString itsIdentity = driveIdentity(elsewhere);
        ASSERT_TRUE(canBeFoundElsewhere(itsIdentity));
        EXPECT_EQ(noted, row.identityRead ? itsIdentity : QString());
        if (row.identityRead) {
            run.expectTheNextPhotoIn(elsewhere + "/Converted");
        } else {
            const ConversionTask whileElsewhere = run.convert();
            EXPECT_EQ(whileElsewhere.status, ConversionTask::Status::pending);
            EXPECT_EQ(run.vm->waitNote(whileElsewhere), "Can't write to " + out + ": no drive is mounted at " + place +
                                                            ", where it was looked for — plug it in there, or choose the folder where it is now");
            EXPECT_EQ(OutputCardRun::filesIn(elsewhere), QStringList());
        }

        // Back at its first place, it is followed there too.
        card.takeOut();
        ASSERT_TRUE(card.putInAt(place));
        run.expectTheNextPhotoIn(out);
        EXPECT_EQ(OutputCardRun::filesIn(out), QStringList({"photo1.heic", "photo2.heic", "photo3.heic"}));
        EXPECT_EQ(OutputCardRun::filesIn(earlier), QStringList());
        run.output().outputMode.set(OutputMode::downloads());
    }
}

// A folder not made yet (the first write makes it) is chosen on a card, which is pulled and put in again at another
// mount point: the folder goes with the card, known by the identity read as it was chosen, and the photo that waited
// for it is written into it there without a second choice. The card's old place gets nothing, whether its mount
// point is left bare, is gone, or has another card in it. A card without an identity of its own can't be told from
// another elsewhere: its photo waits for a drive at its place.
TEST(ConverterOnACard, AnUnmadeOutputFolderGoesWithItsCardToAnotherMountPoint) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    enum class OldPlace { leftBare, gone, anotherCard };
    struct Row {
        const char* name;
        test::FatCard::Source source;
        OldPlace oldPlace;
    };
    for (const Row& row : {Row{"its mount point left bare", test::FatCard::Source::named, OldPlace::leftBare},
                           Row{"its mount point gone", test::FatCard::Source::named, OldPlace::gone},
                           Row{"another card at its place", test::FatCard::Source::named, OldPlace::anotherCard},
                           Row{"a card without an identity", test::FatCard::Source::unnamed, OldPlace::leftBare}}) {
        SCOPED_TRACE(row.name);
        const bool known = row.source == test::FatCard::Source::named;
        OutputCardRun run;
        test::FatCard card(run.root.path(), "card", aVolumeId(), row.source), other(run.root.path(), "other", aVolumeId());
        if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
        const QString place = card.mountPoint(), out = place + "/Converted", elsewhere = run.root.path() + "/media/CARD";
        const QString there = elsewhere + "/Converted";
        run.start();
        run.output().outputMode.set(OutputMode::custom(out));
        ASSERT_TRUE(test::waitUntil([&] { return run.output().outputMode().driveNoted(); }, 10000));
        ASSERT_EQ(run.output().outputMode().drive(), place);
        ASSERT_EQ(canBeFoundElsewhere(run.output().outputMode().driveIdentity()), known);
        ASSERT_FALSE(QFileInfo::exists(out));

        card.pull();
        ASSERT_TRUE(test::waitUntil([&] { return run.output().outputDriveOut(); }, 5000));
        switch (row.oldPlace) {
        case OldPlace::leftBare: break;
        case OldPlace::gone: ASSERT_TRUE(QDir().rmdir(place)); break;
        case OldPlace::anotherCard:
            if (const auto why = other.make()) GTEST_SKIP() << why->toStdString();
            ASSERT_EQ(other.mountPoint(), place);
            break;
        }
        const ConversionTask waiting = run.convert();
        EXPECT_EQ(waiting.status, ConversionTask::Status::pending);

        ASSERT_TRUE(card.putInAt(elsewhere));
        if (known) {
            EXPECT_TRUE(test::waitUntil([&] {
                return run.isAt(there) && !run.vm->isConverting() && run.vm->tasks().back().status == ConversionTask::Status::completed;
            }, 30000)) << run.output().outputFolderRowText().toStdString();
            EXPECT_EQ(run.output().outputMode().drive(), elsewhere);
            EXPECT_EQ(run.output().outputMode().driveIdentity(), driveIdentity(elsewhere));
            EXPECT_EQ(OutputCardRun::filesIn(there), QStringList{"photo1.heic"});
            const auto written = ImageSource::open(there + "/photo1.heic").decode();
            EXPECT_EQ(written.pixels.rows, 8);
            EXPECT_EQ(written.pixels.cols, 8);
        } else {
            test::pumpFor(3000);
            EXPECT_TRUE(run.isAt(out));
            EXPECT_TRUE(run.output().outputDriveOut());
            EXPECT_EQ(run.vm->tasks().back().status, ConversionTask::Status::pending);
            EXPECT_EQ(run.vm->waitNote(run.vm->tasks().back()), "Can't write to " + out + ": no drive is mounted at " + place +
                                                                   ", where it was looked for — plug it in there, or choose the folder where it is now");
            EXPECT_EQ(OutputCardRun::filesIn(elsewhere), QStringList());
        }
        switch (row.oldPlace) {
        case OldPlace::leftBare: EXPECT_EQ(OutputCardRun::filesIn(place), QStringList()); break;
        case OldPlace::gone: EXPECT_FALSE(QFileInfo::exists(place)); break;
        case OldPlace::anotherCard: EXPECT_EQ(OutputCardRun::filesIn(place), QStringList()); break;
        }
        run.output().outputMode.set(OutputMode::downloads());
    }
}

// An output folder through a symbolic link onto a card is on the card: its drive is the card's mount point (the one
// the darkroom's exports there wait behind, and the one their wait names), and the card's identity is the one noted.
TEST(ConverterOnACard, AnOutputFolderThroughALinkIsOnTheCardItLeadsTo) {
    OutputCardRun run;
    test::FatCard card(run.root.path(), "card", aVolumeId());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString out = card.mountPoint() + "/Converted", link = run.local.filePath("Output");
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(QFile::link(out, link));
    run.start();
    run.choose(link);
    EXPECT_TRUE(run.isAt(link));
    EXPECT_EQ(run.output().outputMode().drive(), card.mountPoint());
    EXPECT_EQ(run.output().outputMode().driveIdentity(), driveIdentity(card.mountPoint()));
    EXPECT_FALSE(run.output().outputDriveOut());
    const ConversionTask task = run.convert();
    EXPECT_EQ(task.status, ConversionTask::Status::completed) << task.errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(OutputCardRun::filesIn(out).size(), 1) << OutputCardRun::filesIn(out).join(',').toStdString();
    run.output().outputMode.set(OutputMode::downloads());
}

// The output folder chosen at the last quit is on a card that has stopped answering when the application starts,
// and another folder on it is chosen while it still hangs: neither waits for the card. The stored folder stays
// chosen, on its card, its bookmark as it was; the card's answer, when it comes, is for the folder chosen last. A
// stored folder that the late answer finds gone stays chosen, as at a start whose drive answers at once: the next
// write makes it again on its card.
TEST(ConverterOnASlowCard, TheStartAndTheFolderPickerNeverWaitForTheOutputCard) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    QTemporaryDir root, settings;
    UserDefaults defaults(settings.filePath("defaults.conf"));
    test::RecordingCenter center;
    ConverterEnvironment env;
    env.defaults = &defaults;
    env.notifications = &center;
    test::FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString key = QStringLiteral("morv.export.outputBookmark");
    const QString out = card.mountPoint() + "/out", other = card.mountPoint() + "/other", gone = card.mountPoint() + "/gone";
    for (const QString& folder : {out, other, gone}) ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray outBookmark = *SecurityScopedBookmark::create(out), goneBookmark = *SecurityScopedBookmark::create(gone);
    ASSERT_TRUE(QDir(gone).removeRecursively());
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    const auto startWhileTheCardHangs = [&](const QByteArray& bookmark) {
        defaults.setData(key, bookmark);
        card.freeze();
        // Past the second the driver's last answers are kept for.
        test::pumpFor(2000);
        std::unique_ptr<ConverterViewModel> vm;
        EXPECT_TRUE(test::returnsWhileTheCardHangs(card, [&] { vm = std::make_unique<ConverterViewModel>(env); }))
            << "the start waited for the output card";
        return vm;
    };

    {
        const auto vm = startWhileTheCardHangs(outBookmark);
        OutputSettingsModel& output = vm->outputSettings();
        EXPECT_TRUE(output.outputMode() == OutputMode::custom(out));
        EXPECT_EQ(output.outputMode().drive(), card.mountPoint());
        EXPECT_EQ(defaults.dataValue(key), outBookmark);
        EXPECT_TRUE(test::returnsWhileTheCardHangs(card, [&] { output.outputMode.set(OutputMode::custom(other)); }))
            << "choosing a folder on the card waited for it";
        card.thaw();
        const auto remembered = [&] {
            const auto data = defaults.dataValue(key);
            const auto resolved = data ? SecurityScopedBookmark::resolve(*data) : std::nullopt;
            return resolved ? resolved->path : QString();
        };
        ASSERT_TRUE(test::waitUntil([&] { return remembered() == other; }, 10000)) << remembered().toStdString();
        // Time for the stored folder's answer as well, which no longer counts.
        test::pumpFor(500);
        EXPECT_TRUE(output.outputMode() == OutputMode::custom(other));
        EXPECT_EQ(output.outputMode().drive(), card.mountPoint());
        EXPECT_EQ(SecurityScopedBookmark::accessCount(other), 1);
        EXPECT_EQ(SecurityScopedBookmark::accessCount(out), 0);
        EXPECT_EQ(remembered(), other);
        output.outputMode.set(OutputMode::downloads());
    }

    const auto vm = startWhileTheCardHangs(goneBookmark);
    EXPECT_TRUE(vm->outputSettings().outputMode() == OutputMode::custom(gone));
    card.thaw();
    const QString photo = settings.filePath("photo.png");
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(photo));
    vm->addFiles({photo});
    ASSERT_TRUE(test::waitUntil([&] { return !vm->isAddingFiles(); }));
    vm->startConversion();
    ASSERT_TRUE(test::waitUntil([&] { return !vm->isConverting(); }, 30000));
    ASSERT_EQ(vm->tasks().size(), 1);
    EXPECT_EQ(vm->tasks()[0].status, ConversionTask::Status::completed) << vm->tasks()[0].errorMessage.value_or(QString()).toStdString();
    EXPECT_TRUE(vm->outputSettings().outputMode() == OutputMode::custom(gone));
    EXPECT_TRUE(QFileInfo::exists(gone + "/photo.heic"));
    EXPECT_EQ(SecurityScopedBookmark::storedPath(defaults.dataValue(key).value_or(QByteArray())), gone);
    vm->outputSettings().outputMode.set(OutputMode::downloads());
}

// A run was writing into the output folder on a card when the card stopped answering, and it was killed: its
// temporary keeps its lock, and the card stamps it, only once the card answers. The next start, made while the card
// hangs, goes on without the card; its look at the folder, sweep included, comes once the card answers and sweeps
// what the killed run left.
TEST(ConverterOnASlowCard, TheStartsSweepOfTheOutputFolderRunsOnceTheCardAnswers) {
    QTemporaryDir root, settings;
    UserDefaults defaults(settings.filePath("defaults.conf"));
    test::FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString out = card.mountPoint() + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    defaults.setData(QStringLiteral("morv.export.outputBookmark"), *SecurityScopedBookmark::create(out));
    const QString left = randomStemBeside(out + "/IMG_0001.jpg") + "part";
    // The earlier run: a process that holds its temporary's lock, as a writer does, and has written to it.
    QProcess writer;
    writer.start("sh", {"-c", "exec 3<>\"$0\" && flock 3 && printf 'half a file' >&3 && echo held && exec sleep 600", left});
    ASSERT_TRUE(writer.waitForReadyRead(10000)) << writer.readAllStandardError().toStdString();
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    card.freeze();
    // Past the second the driver's last answers are kept for.
    test::pumpFor(2000);
    // Killed while the card hangs: it lets go of the file only once the card has answered its close.
    writer.kill();
    std::unique_ptr<OutputSettingsModel> output;
    EXPECT_TRUE(test::returnsWhileTheCardHangs(card, [&] { output = std::make_unique<OutputSettingsModel>(defaults); }))
        << "the start waited for the output card";
    test::pumpFor(500);
    card.thaw();
    EXPECT_TRUE(writer.waitForFinished(10000));
    EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(left); }, 15000)) << "the killed run's temporary stays once the card answers";
    EXPECT_TRUE(output->outputMode() == OutputMode::custom(out));
    output->outputMode.set(OutputMode::downloads());
}

} // namespace
