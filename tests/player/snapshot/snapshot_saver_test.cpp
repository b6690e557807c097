// SnapShotDlg: the picture copy written as a real JPEG (decoded back with
// libjpeg-turbo) or PNG (read back by Qt), its name, its directory, the popup and the failure
// message.
#include "player/snapshot/snapshot_saver.h"
#include "player/ui/snapshot_popup.h"
#include "tests/player/ui/ui_test_support.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <turbojpeg.h>

#include <unistd.h>

#include <cstdlib>
#include <vector>

using namespace corvexa;
using corvexa::testing::MessageRecorder;
using corvexa::testing::ScratchCurrentDir;

namespace {

// A picture with smooth gradients and a few blocks: packed BGR rows.
std::vector<uint8_t> makePicture(int width, int height) {
    // Widening the first factor makes the whole product size_t, so it cannot overflow int.
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &bgr[(static_cast<size_t>(y) * width + x) * 3];
            // Scaled by the width, so the ramp spans nearly the full range at any size: with width
            // 64 the last column gets 63 * 255 / 64 = 251.
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>(y * 255 / height);
            // A checkerboard of 16-pixel squares in the red channel: pixel (16, 0) gives 1 + 0,
            // which is odd, so 200, while (16, 16) gives 2 and so 40.
            p[2] = (x / 16 + y / 16) % 2 ? 200 : 40;
        }
    }
    return bgr;
}

// Decodes a JPEG file into packed BGR rows with libjpeg-turbo.
bool decodeJpeg(const QString& path, int& width, int& height, std::vector<uint8_t>& bgr) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    tjhandle handle = tjInitDecompress();
    int subsampling = 0;
    int colourspace = 0;
    // The header is read first because the output buffer can only be sized once the dimensions are
    // known.
    bool ok = tjDecompressHeader3(handle, reinterpret_cast<unsigned char*>(bytes.data()),
                                  static_cast<unsigned long>(bytes.size()), &width, &height,
                                  &subsampling, &colourspace) == 0;
    if (ok) {
        bgr.resize(static_cast<size_t>(width) * height * 3);
        // A pitch of width * 3 and BGR order give the same layout as makePicture, so the two
        // buffers can be compared byte by byte.
        ok = tjDecompress2(handle, reinterpret_cast<unsigned char*>(bytes.data()),
                           static_cast<unsigned long>(bytes.size()), bgr.data(), width, width * 3,
                           height, TJPF_BGR, 0) == 0;
    }
    // Reached whether or not decoding worked, so the handle is released on both paths.
    tjDestroy(handle);
    return ok;
}

// The encoder settings a JPEG file shows: its quantisation tables (DQT
// segments) and its components' sampling factors (from the frame header).
QByteArray jpegSettings(const QByteArray& jpeg) {
    QByteArray settings;
    int at = 2; // after the start-of-image marker
    // Each pass needs a marker and its length, four bytes in all. The walk also stops where no
    // marker begins.
    while (at + 4 <= jpeg.size() && uint8_t(jpeg[at]) == 0xff) {
        const uint8_t marker = uint8_t(jpeg[at + 1]);
        // The length is big-endian and counts its own two bytes but not the marker. The payload is
        // therefore length - 2 bytes from at + 4, and the next marker lies 2 + length further on.
        const int length = (uint8_t(jpeg[at + 2]) << 8) | uint8_t(jpeg[at + 3]);
        const QByteArray segment = jpeg.mid(at + 4, length - 2);
        if (marker == 0xdb)
            settings += segment;
        // In a baseline frame header the payload holds one byte of precision, two each of height
        // and width, then the component count at index 5.
        if (marker == 0xc0 && segment.size() >= 6) {
            const int components = uint8_t(segment[5]);
            // Each component has three bytes from index 6: its id, its sampling factors and its
            // table number. Entry c ends at 9 + 3 * c, so with three components the last one needs
            // a payload of 15 bytes.
            for (int c = 0; c < components && 9 + 3 * c <= segment.size(); ++c)
                settings += segment.mid(6 + 3 * c, 3);
        }
        // Compressed picture data follows the scan header and has no length to step over. The
        // tables and the frame header come before it.
        if (marker == 0xda)
            break;
        at += 2 + length;
    }
    // Payloads are joined without their lengths, so two tables in one segment give the same bytes
    // as the same tables in two segments.
    return settings;
}

// Returns the average difference per colour byte, on a scale of 0 to 255. b is indexed by a's
// length, so callers compare the dimensions first.
double meanAbsoluteDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t k = 0; k < a.size(); ++k)
        sum += std::abs(int(a[k]) - int(b[k]));
    return sum / double(a.size());
}

// Passes the name as the recording header holds it, in a 40-byte field filled up with NULs.
void setName(SnapShotDlg& snapshot, const char* name) {
    QByteArray field(name);
    field.append(QByteArray(40 - field.size(), '\0'));
    snapshot.SetNamePrefix(reinterpret_cast<const uint8_t*>(field.constData()), 40);
}

} // namespace

// Drives the saver as a caller would: set a name and a picture, optionally choose a folder and
// format, save, then look at the result code, the file on disk, the popup and the recorded
// messages. Without SetOutput the file is a JPEG in the current directory, so each test first
// moves into a scratch folder of its own. A success shows up as a popup, a failure as a message,
// and a missing picture as neither.
class SnapshotDlgTest final : public QObject {
    Q_OBJECT

private:
    // 09:05:02 at UTC+8, which gives the 20160307_090502 in the expected names. The offset is
    // explicit because members are initialised before initTestCase sets TZ.
    const uint32_t m_frameTime =
        uint32_t(QDateTime(QDate(2016, 3, 7), QTime(9, 5, 2), Qt::OffsetFromUTC, 8 * 3600)
                     .toSecsSinceEpoch());

private slots:
    void initTestCase() {
        // File names carry local time, so the zone must match the offset used for m_frameTime.
        qputenv("TZ", "CST-8");
        tzset();
    }

    void writesTheJpegOfThePicture_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("rows a multiple of 4 bytes") << 64 << 48;
        // 50 pixels take 150 bytes, which is not a multiple of 4. Code that expected rows padded
        // to 152 would slip two bytes further with every row.
        QTest::newRow("packed rows of odd length") << 50 << 31;
    }

    void writesTheJpegOfThePicture() {
        QFETCH(int, width);
        QFETCH(int, height);
        ScratchCurrentDir scratch;
        MessageRecorder messages;
        const std::vector<uint8_t> picture = makePicture(width, height);
        SnapShotDlg snapshot;
        snapshot.SetPicture(picture.data(), width, height, m_frameTime, 480);
        setName(snapshot, "Gate");
        // The two arguments are the popup's position, checked at the end of this test.
        QCOMPARE(snapshot.SaveSnapshot(100, 120), SnapShotDlg::Result::Saved);

        QCOMPARE(snapshot.fileName(), QStringLiteral("Gate_20160307_090502.jpg"));
        QCOMPARE(scratch.files(), QStringList{snapshot.fileName()});
        int decodedWidth = 0;
        int decodedHeight = 0;
        std::vector<uint8_t> decoded;
        QVERIFY(decodeJpeg(QDir(scratch.path()).filePath(snapshot.fileName()), decodedWidth,
                           decodedHeight, decoded));
        // The dimensions must be checked before the pixels, since the comparison relies on both
        // buffers having the same length.
        QCOMPARE(decodedWidth, width);
        QCOMPARE(decodedHeight, height);
        QVERIFY2(meanAbsoluteDifference(decoded, picture) < 6.0, "pixels differ beyond JPEG error");
        QVERIFY(messages.shown.empty());

        CDlgSnapshotStatus* popup = snapshot.popup();
        QVERIFY(popup);
        QVERIFY(popup->isShown());
        // The popup says where the file went: the name, then the folder.
        QCOMPARE(popup->visibleText(), QStringLiteral("Gate_20160307_090502.jpg 保存\n") +
                                           QDir(scratch.path()).absolutePath());
        QCOMPARE(snapshot.filePath(), QDir(scratch.path()).filePath(snapshot.fileName()));
        QCOMPARE(popup->pos(), QPoint(100, 120));
    }

    // Names resolve to whole seconds, so two pictures with the same device name and frame time
    // share one file. The last SetPicture argument differs between them (0 and 900) and does not
    // make the names differ.
    void secondSnapshotOfTheSameSecondReplacesTheFirst() {
        ScratchCurrentDir scratch;
        MessageRecorder messages;
        const std::vector<uint8_t> picture = makePicture(32, 32);
        SnapShotDlg snapshot;
        setName(snapshot, "Gate");
        snapshot.SetPicture(picture.data(), 32, 32, m_frameTime, 0);
        QCOMPARE(snapshot.SaveSnapshot(0, 0), SnapShotDlg::Result::Saved);
        // The second picture has another size and its colours inverted, so
        // the file shows which of the two it holds.
        std::vector<uint8_t> second = makePicture(48, 24);
        for (uint8_t& byte : second)
            byte = static_cast<uint8_t>(255 - byte);
        snapshot.SetPicture(second.data(), 48, 24, m_frameTime, 900);
        QCOMPARE(snapshot.SaveSnapshot(0, 0), SnapShotDlg::Result::Saved);
        // One entry in the list shows that the second save neither added a file under another name
        // nor left a temporary one behind.
        QCOMPARE(scratch.files(), QStringList{snapshot.fileName()});
        int width = 0;
        int height = 0;
        std::vector<uint8_t> decoded;
        QVERIFY(
            decodeJpeg(QDir(scratch.path()).filePath(snapshot.fileName()), width, height, decoded));
        QCOMPARE(width, 48);
        QCOMPARE(height, 24);
        QVERIFY2(meanAbsoluteDifference(decoded, second) < 6.0,
                 "the file is not the second picture");
    }

    void hostileDeviceNameStaysInTheCurrentDirectory() {
        ScratchCurrentDir scratch;
        QDir(scratch.path()).mkdir(QStringLiteral("inner"));
        // Working one level down makes an escape visible: used unchanged, the prefix would give
        // "../.._20160307_090502.jpg", a file in the scratch folder above.
        QDir::setCurrent(QDir(scratch.path()).filePath(QStringLiteral("inner")));
        MessageRecorder messages;
        const std::vector<uint8_t> picture = makePicture(16, 16);
        SnapShotDlg snapshot;
        setName(snapshot, "../..");
        snapshot.SetPicture(picture.data(), 16, 16, m_frameTime, 0);
        QCOMPARE(snapshot.SaveSnapshot(0, 0), SnapShotDlg::Result::Saved);
        QVERIFY(!snapshot.fileName().contains(QLatin1Char('/')));
        // Hidden files are listed too, because a name that kept its leading dot would otherwise be
        // missed.
        QCOMPARE(QDir::current().entryList(QDir::Files | QDir::Hidden),
                 QStringList{snapshot.fileName()});
        QCOMPARE(scratch.files(), QStringList());
    }

    void unwritableDirectoryShowsTheFailureMessage() {
        ScratchCurrentDir scratch;
        // A removed folder refuses new files, whoever runs the test. (A removed
        // current directory would send the snapshot to the pictures folder.)
        const QString doomed = QDir(scratch.path()).filePath(QStringLiteral("gone"));
        // Made and removed again, so the path is well formed and its parent exists, and only the
        // folder itself is missing.
        QDir().mkdir(doomed);
        QVERIFY(QDir().rmdir(doomed));
        MessageRecorder messages;
        const std::vector<uint8_t> picture = makePicture(16, 16);
        SnapShotDlg snapshot;
        snapshot.SetOutput(doomed, SnapshotFormat::Jpeg);
        setName(snapshot, "Gate");
        snapshot.SetPicture(picture.data(), 16, 16, m_frameTime, 0);
        // A failed save gives exactly one message and no popup, so the user is not told of a file
        // that does not exist.
        QCOMPARE(snapshot.SaveSnapshot(0, 0), SnapShotDlg::Result::Failed);
        QCOMPARE(messages.shown.size(), size_t(1));
        QCOMPARE(messages.shown[0].first, BoxIcon::None);
        QCOMPARE(messages.shown[0].second, QString::fromUtf8("保存文件失敗"));
        QVERIFY(!snapshot.popup());
    }

    void pngIntoTheChosenFolderIsLossless_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("noise");
        QTest::newRow("gradients, packed rows of odd length") << 50 << 31 << false;
        // Noise defeats every filter: each byte must still come back.
        QTest::newRow("noise 1920x1080") << 1920 << 1080 << true;
    }

    void pngIntoTheChosenFolderIsLossless() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, noise);
        ScratchCurrentDir scratch;
        QTemporaryDir chosen;
        MessageRecorder messages;
        std::vector<uint8_t> picture = makePicture(width, height);
        // A fixed seed gives the same noise on every run, so a failure can be repeated.
        uint32_t seed = 12345;
        // The sequence relies on unsigned arithmetic wrapping at 32 bits. The shift and the cast
        // keep bits 23 to 30, since the low bits of such a generator repeat after short periods.
        for (uint8_t& byte : picture)
            if (noise)
                byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
        SnapShotDlg snapshot;
        snapshot.SetOutput(chosen.path(), SnapshotFormat::Png);
        setName(snapshot, "Gate");
        snapshot.SetPicture(picture.data(), width, height, m_frameTime, 0);
        QCOMPARE(snapshot.SaveSnapshot(0, 0), SnapShotDlg::Result::Saved);
        QCOMPARE(snapshot.fileName(), QStringLiteral("Gate_20160307_090502.png"));
        // The chosen folder replaces the current directory; nothing is written to both.
        QVERIFY(scratch.files().isEmpty());
        QCOMPARE(QDir(chosen.path()).entryList(QDir::Files), QStringList{snapshot.fileName()});
        // Read back by Qt's own PNG reader (libpng), not by the writer's library.
        QImage saved;
        QVERIFY(saved.load(snapshot.filePath(), "PNG"));
        // Qt may load the PNG in another pixel format. BGR888 has the byte order of the source
        // picture, so rows can be compared directly.
        saved = saved.convertToFormat(QImage::Format_BGR888);
        QCOMPARE(saved.size(), QSize(width, height));
        // Rows are compared one at a time because QImage pads its scan lines to 4 bytes: at width
        // 50 they lie 152 bytes apart, against 150 in the packed picture.
        const size_t rowBytes = static_cast<size_t>(width) * 3;
        for (int row = 0; row < height; ++row)
            QVERIFY(std::memcmp(saved.constScanLine(row), picture.data() + row * rowBytes,
                                rowBytes) == 0);
        QVERIFY(snapshot.popup()->visibleText().endsWith(QDir(chosen.path()).absolutePath()));
        QVERIFY(messages.shown.empty());
    }

    // Having no picture is a result of its own, apart from Failed: a name alone leads to no file,
    // no message and no popup.
    void withoutPictureNothingHappens() {
        ScratchCurrentDir scratch;
        MessageRecorder messages;
        SnapShotDlg snapshot;
        setName(snapshot, "Gate");
        QCOMPARE(snapshot.SaveSnapshot(0, 0), SnapShotDlg::Result::NoPicture);
        QVERIFY(scratch.files().isEmpty());
        QVERIFY(messages.shown.empty());
        QVERIFY(!snapshot.popup());
    }

    // Snapshots keep the quality and chroma subsampling of the files Qt's
    // JPEG writer made before: the same quantisation tables and sampling
    // factors as its file of the same picture.
    void jpegSettingsMatchQtsWriter() {
        ScratchCurrentDir scratch;
        MessageRecorder messages;
        const std::vector<uint8_t> picture = makePicture(64, 48);
        SnapShotDlg snapshot;
        setName(snapshot, "Gate");
        snapshot.SetPicture(picture.data(), 64, 48, m_frameTime, 0);
        QCOMPARE(snapshot.SaveSnapshot(0, 0), SnapShotDlg::Result::Saved);
        QFile ours(snapshot.filePath());
        QVERIFY(ours.open(QIODevice::ReadOnly));

        QImage image(64, 48, QImage::Format_BGR888);
        // Copied row by row through scanLine, which leaves the image's row stride to Qt.
        for (int row = 0; row < 48; ++row)
            std::memcpy(image.scanLine(row), picture.data() + row * 64 * 3, 64 * 3);
        QBuffer qts;
        qts.open(QIODevice::WriteOnly);
        // No quality is set, so Qt's default applies, and that is what the saver's tables are
        // compared with.
        QVERIFY(QImageWriter(&qts, "jpeg").write(image));

        const QByteArray settings = jpegSettings(ours.readAll());
        // Two empty results would compare equal, so this makes sure that the walk found something
        // in our file.
        QVERIFY(!settings.isEmpty());
        QCOMPARE(settings, jpegSettings(qts.data()));
    }
};

// The popup is a real window, so this test needs a GUI application, unlike the file name test.
QTEST_MAIN(SnapshotDlgTest)
#include "snapshot_saver_test.moc"
