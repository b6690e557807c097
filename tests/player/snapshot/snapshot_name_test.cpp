// Snapshot file names: the device name made safe for a bare file name, in
// UTF-8 or Big5, cut to the name prefix, and the frame's local time; the
// default snapshot folder.
#include "player/snapshot/snapshot_name.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace corvexa;

// Checks how a camera's raw name field and a frame time become a snapshot file name, and which
// folder snapshots go to by default. Qt Test runs each slot ending in _data before the slot it is
// named after, which then runs once for each row. initTestCase fixes the local zone first, since
// the expected file names are written in UTC+8. The functions under test are called directly, with
// no saver and no window.
class SnapshotNameTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Eight hours east of UTC, without daylight saving, like the cameras' home zone.
        qputenv("TZ", "CST-8");
        // Changing the variable alone is not enough: localtime_r need not look at TZ again until
        // tzset has been called.
        tzset();
    }

    void deviceName_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("Gate") << QStringLiteral("Gate");
        QTest::newRow("empty") << QByteArray() << QString();
        // Only the dots at the front are replaced, so the first ".." becomes two underscores while
        // the second one, now inside the name, stays as it is.
        QTest::newRow("slashes") << QByteArray("../../etc/x") << QStringLiteral("___.._etc_x");
        QTest::newRow("backslash") << QByteArray("a\\b") << QStringLiteral("a_b");
        QTest::newRow("two dots") << QByteArray("..") << QStringLiteral("__");
        QTest::newRow("one dot") << QByteArray(".") << QStringLiteral("_");
        QTest::newRow("leading dot") << QByteArray(".cam") << QStringLiteral("_cam");
        QTest::newRow("dots inside stay") << QByteArray("cam.1") << QStringLiteral("cam.1");
        QTest::newRow("control characters")
            << QByteArray("a\tb\nc\x7f") << QStringLiteral("a_b_c_");
        QTest::newRow("utf-8 chinese")
            << QByteArray("\xe5\xa4\xa7\xe9\x96\x80") << QString::fromUtf8("大門");
        // The same two characters as the row above. 0xa4 cannot begin a UTF-8 sequence, so these
        // bytes can only be read as Big5.
        QTest::newRow("big5 chinese")
            << QByteArray("\xa4\x6a\xaa\xf9") << QString::fromUtf8("大門");
        QTest::newRow("big5 with slash trail")
            // 0x5c is a valid Big5 trail byte: it is part of the character, not a separator.
            << QByteArray("\xa5\x5c\x2f") << QString::fromUtf8("功_");
        QTest::newRow("ascii cut to 31 bytes")
            << QByteArray(40, 'x') << QString(31, QLatin1Char('x'));
        // 13 characters make 39 bytes. A cut at 31 would leave one byte of the eleventh character,
        // so ten characters (30 bytes) remain.
        QTest::newRow("utf-8 cut at a character")
            << QByteArray("\xe5\xa4\xa7").repeated(13) << QString::fromUtf8("大").repeated(10);
        // 20 pairs fill all 40 bytes, leaving no terminator. The 31st byte is a lead byte without
        // its trail byte and is dropped, which leaves 15 pairs.
        QTest::newRow("big5 cut at a pair")
            << QByteArray("\xa4\x6a").repeated(20) << QString::fromUtf8("大").repeated(15);
    }

    void deviceName() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        // The header's 40-byte field, NUL padded.
        QByteArray field = bytes.left(40);
        // A 40-byte row gets no padding here, so it also covers a field without a NUL.
        field.append(QByteArray(40 - field.size(), '\0'));
        const QString name =
            deviceNameForFile(reinterpret_cast<const uint8_t*>(field.constData()), 40);
        QCOMPARE(name, expected);
        QVERIFY(!name.contains(QLatin1Char('/')));
        // The limit of 31 counts bytes in the camera's encoding. The UTF-8 result may be longer:
        // 15 Big5 pairs are 30 bytes there and 45 here.
        QVERIFY(name.toUtf8().size() <= 3 * 31);
    }

    // The array goes on with more of the same letter, so a read beyond the given size of 5 would
    // show up as a longer name.
    void nameWithoutTerminatorStopsAtTheLimit() {
        const QByteArray field(40, 'y');
        QCOMPARE(deviceNameForFile(reinterpret_cast<const uint8_t*>(field.constData()), 5),
                 QStringLiteral("yyyyy"));
    }

    void fileNameUsesTheFramesLocalTime() {
        // The fixed offset makes this one instant (01:05:02 UTC) whatever TZ says, so only the
        // function's own conversion depends on the zone.
        const QDateTime local(QDate(2016, 3, 7), QTime(9, 5, 2), Qt::OffsetFromUTC, 8 * 3600);
        QCOMPARE(snapshotFileName(QStringLiteral("Gate"), local.toSecsSinceEpoch()),
                 QStringLiteral("Gate_20160307_090502.jpg"));
        // An empty device name still leaves the underscore before the date.
        QCOMPARE(snapshotFileName(QString(), local.toSecsSinceEpoch()),
                 QStringLiteral("_20160307_090502.jpg"));
        // The prefix is text, never a format.
        QCOMPARE(snapshotFileName(QStringLiteral("%1%s"), local.toSecsSinceEpoch()),
                 QStringLiteral("%1%s_20160307_090502.jpg"));
    }

    void timeZeroMeansNow() {
        // The clock may move to the next second around the call, so it is read on both sides and
        // either reading is accepted.
        const std::time_t before = std::time(nullptr);
        const QString name = snapshotFileName(QStringLiteral("n"), 0);
        const std::time_t after = std::time(nullptr);
        auto format = [](std::time_t t) {
            struct tm local {};
            localtime_r(&t, &local);
            // The longest text here has 21 characters and a NUL, so strftime has room to spare.
            char text[32];
            std::strftime(text, sizeof text, "n_%Y%m%d_%H%M%S.jpg", &local);
            return QString::fromLatin1(text);
        };
        QVERIFY(name == format(before) || name == format(after));
    }

    void defaultFolder_data() {
        QTest::addColumn<QString>("current"); // under a scratch folder holding home/ and case/
        QTest::addColumn<QString>("pictures");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a case folder") << "case"
                                       << "pics"
                                       << "case";
        QTest::newRow("home") << "home"
                              << "pics"
                              << "pics/Corvexa";
        // The same folder under another spelling, so comparing the two paths as plain strings
        // would miss that it is home.
        QTest::newRow("home spelt otherwise") << "home/."
                                              << "pics"
                                              << "pics/Corvexa";
        QTest::newRow("a removed folder") << "gone"
                                          << "pics"
                                          << "pics/Corvexa";
        // With no pictures folder given, the result falls back to Pictures below home.
        QTest::newRow("no pictures folder known") << "home"
                                                  << ""
                                                  << "home/Pictures/Corvexa";
    }

    void defaultFolder() {
        QFETCH(QString, current);
        QFETCH(QString, pictures);
        QFETCH(QString, expected);
        QTemporaryDir scratch;
        const QDir root(scratch.path());
        // Neither "gone" nor "pics" is created: the first has to be missing for its row, and the
        // second shows that missing parent folders are made too.
        QVERIFY(root.mkdir(QStringLiteral("home")) && root.mkdir(QStringLiteral("case")));
        // An empty path has to stay empty, because filePath would turn it into the scratch folder
        // itself and the row without a pictures folder would test something else.
        const auto at = [&root](const QString& relative) {
            return relative.isEmpty() ? QString() : root.filePath(relative);
        };
        const QString folder =
            defaultSnapshotFolder(at(current), at(QStringLiteral("home")), at(pictures));
        QCOMPARE(QDir::cleanPath(folder), QDir::cleanPath(at(expected)));
        QVERIFY(QFileInfo(folder).isDir()); // the pictures subfolder is made
    }
};

// Only a core application is created, so these tests run without a display.
QTEST_GUILESS_MAIN(SnapshotNameTest)
#include "snapshot_name_test.moc"
