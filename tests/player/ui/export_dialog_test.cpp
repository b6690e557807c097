// The window's export: i and o mark the recorded times of the pictures on
// screen (ticks on the slider), Ctrl+E opens the dialog with the suggested
// name and the key frame the cut starts at, and the export it runs on its
// worker is a real file libavformat reads and libavcodec decodes.
#include "player/export/export_job.h"
#include "player/panel/panel_session.h"
#include "player/ui/control_panel.h"
#include "player/ui/export_dialog.h"
#include "player/ui/main_window.h"
#include "player/ui/player_settings.h"
#include "player/ui/position_slider.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <ctime>

using namespace corvexa;

namespace {

constexpr int64_t kStartMs = 1704067200000; // msdmux's default first second

// Pictures decoded from the video of a file, and its first packet's time; -1 when unreadable.
int decodedPictures(const QString& path, int64_t* firstMs = nullptr) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return -1;
    avformat_find_stream_info(fmt, nullptr);
    const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        avformat_close_input(&fmt);
        return -1;
    }
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[video]->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, fmt->streams[video]->codecpar);
    avcodec_open2(c, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int pictures = 0;
    bool first = true;
    const auto drain = [&] {
        while (avcodec_receive_frame(c, frame) == 0)
            ++pictures;
    };
    while (av_read_frame(fmt, packet) >= 0) {
        if (packet->stream_index == video) {
            if (first && firstMs)
                *firstMs = av_rescale_q(packet->pts, fmt->streams[video]->time_base, {1, 1000});
            first = false;
            avcodec_send_packet(c, packet);
            drain();
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(c, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
    return pictures;
}

// Plays the panel until its picture is at or after atMs, then pauses it there.
bool playUntil(CCorvexaCtl* panel, int64_t atMs) {
    if (panel->playerState() != kPlayerPlaying)
        panel->togglePlayPause();
    const auto shown = [&] {
        const LastPicture p = panel->session().lastPicture();
        return int64_t(p.second) * 1000 + p.milliseconds;
    };
    if (!QTest::qWaitFor([&] { return shown() >= atMs; }, 15000))
        return false;
    panel->togglePlayPause();
    return QTest::qWaitFor([&] { return panel->playerState() == kPlayerPaused; }, 5000);
}

} // namespace

class ExportDialogTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        qputenv("TZ", "UTC"); // the names and the start text use local time
        tzset();
        QVERIFY(m_dir.isValid());
        m_recording = m_dir.filePath(QStringLiteral("gate.msd"));
        // A key frame every second, so the start key frame is the mark's whole second.
        QCOMPARE(QProcess::execute(QStringLiteral(MSDMUX_PATH),
                                   {QStringLiteral("--synthetic"), QStringLiteral("--duration"),
                                    QStringLiteral("8"), QStringLiteral("--size"),
                                    QStringLiteral("320x240"), QStringLiteral("--device"),
                                    QStringLiteral("Gate/A"), QStringLiteral("--quiet"),
                                    QStringLiteral("-o"), m_recording}),
                 0);
    }

    void marksNameStartAndARealExport() {
        PlayerSettings settings(m_dir.filePath(QStringLiteral("corvexa.conf")));
        const QString folder = m_dir.filePath(QStringLiteral("exports"));
        settings.setSnapshotFolder(folder);
        CDlgRecordPlayback window(nullptr, &settings);
        window.openRecordings({m_recording});
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        CCorvexaCtl* panel = window.panel(0);

        // i while paused after 1.5 s, o while paused after 4.2 s.
        QVERIFY(playUntil(panel, kStartMs + 1500));
        QTest::keyClick(&window, Qt::Key_I);
        QVERIFY(playUntil(panel, kStartMs + 4200));
        QTest::keyClick(&window, Qt::Key_O);
        const auto marks = window.exportMarks(0);
        QVERIFY(marks.inMs && marks.outMs);
        const LastPicture shown = panel->session().lastPicture();
        QCOMPARE(*marks.outMs, int64_t(shown.second) * 1000 + shown.milliseconds);
        QVERIFY(*marks.inMs >= kStartMs + 1500 && *marks.inMs < *marks.outMs);
        // Both marks show on the slider, in order.
        QVERIFY(panel->slider()->inMark() && panel->slider()->outMark());
        QVERIFY(*panel->slider()->inMark() < *panel->slider()->outMark());

        QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
        CDlgExport* dialog = window.exportDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->planned()); // the recording is read off the GUI thread
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const int64_t keySecond = *marks.inMs / 1000; // the key frame at or before the in mark
        const int64_t lastSecond = *marks.outMs / 1000;
        const auto hms = [](int64_t s) {
            return QString::asprintf("%02d%02d%02d", int(s / 3600 % 24), int(s / 60 % 60),
                                     int(s % 60));
        };
        QCOMPARE(dialog->nameEdit()->text(),
                 QStringLiteral("Gate_A_20240101_%1-%2.mkv").arg(hms(keySecond), hms(lastSecond)));
        QCOMPARE(dialog->startLabel()->text(),
                 QStringLiteral("starts at the key frame at %1:%2:%3.000")
                     .arg(keySecond / 3600 % 24, 2, 10, QChar('0'))
                     .arg(keySecond / 60 % 60, 2, 10, QChar('0'))
                     .arg(keySecond % 60, 2, 10, QChar('0')));
        QCOMPARE(dialog->folderEdit()->text(), folder);
        QVERIFY(dialog->proofBox()->isChecked());
        dialog->formatBox()->setCurrentIndex(1);
        QVERIFY(dialog->nameEdit()->text().endsWith(QStringLiteral(".mp4")));
        dialog->formatBox()->setCurrentIndex(0);

        // The export runs on its worker while the window goes on.
        QSignalSpy done(dialog, &CDlgExport::exportFinished);
        QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
        QVERIFY(done.wait(20000));
        QCOMPARE(done.front().front().toBool(), true);
        QCOMPARE(dialog->progressBar()->value(), 100);
        const QString out = dialog->outputPath();
        QCOMPARE(out, QDir(folder).filePath(dialog->nameEdit()->text()));
        int64_t firstMs = -1;
        // From the key frame to the last frame at or before the out mark, 25 a second.
        const int expected = int((*marks.outMs - keySecond * 1000) / 40) + 1;
        QCOMPARE(decodedPictures(out, &firstMs), expected);
        QCOMPARE(firstMs, int64_t(0));
        for (const char* proof : {".sha256", ".framemd5", ".log.txt"})
            QVERIFY2(QFile::exists(out + QString::fromLatin1(proof)), proof);
        const QDir shots(QStringLiteral(CORVEXA_BINARY_DIR "/screenshots"));
        QDir().mkpath(shots.path());
        QVERIFY(dialog->grab().save(shots.filePath(QStringLiteral("export_dialog.png")), "PNG"));
        QVERIFY(panel->grab().save(shots.filePath(QStringLiteral("export_marks.png")), "PNG"));

        // A second export of the same name never overwrites the first one.
        QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
        QVERIFY(done.wait(20000));
        QVERIFY(dialog->outputPath() != out);
        QVERIFY(dialog->outputPath().endsWith(QStringLiteral("-2.mkv")));
    }

    void cancelLeavesNoFileAndWithoutMarksTheWholeRecording() {
        CDlgRecordPlayback window;
        window.openRecordings({m_recording});
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
        CDlgExport* dialog = window.exportDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->planned()); // the recording is read off the GUI thread
        // No marks: from the first key frame to the end.
        QCOMPARE(dialog->startLabel()->text(),
                 QStringLiteral("starts at the key frame at 00:00:00.000"));
        QCOMPARE(dialog->nameEdit()->text(), QStringLiteral("Gate_A_20240101_000000-000007.mkv"));
        dialog->folderEdit()->setText(m_dir.filePath(QStringLiteral("cancelled")));
        dialog->formatBox()->setCurrentIndex(1);
        QSignalSpy done(dialog, &CDlgExport::exportFinished);
        dialog->startExport();
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton); // cancels, never closes
        QVERIFY(done.wait(20000));
        // A cancel can come after the last frame; either way no partial file stays.
        if (!done.front().front().toBool()) {
            QVERIFY(!QFile::exists(dialog->outputPath()));
            QVERIFY(dialog->statusLabel()->text().contains(QStringLiteral("Cancelled")));
        }
        QVERIFY(dialog->isVisible());
    }

    // The camera record stream goes into MKV and MP4 re-encoded: the dialog says so.
    void reencodingNoteForTheCameraRecordStream() {
        const QString talvik = m_dir.filePath(QStringLiteral("talvik.msd"));
        QCOMPARE(QProcess::execute(QStringLiteral(MSDMUX_PATH),
                                   {QStringLiteral("--synthetic"), QStringLiteral("--talvik"),
                                    QStringLiteral("--duration"), QStringLiteral("2"),
                                    QStringLiteral("--quiet"), QStringLiteral("-o"), talvik}),
                 0);
        CDlgRecordPlayback window;
        window.openRecordings({talvik});
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
        CDlgExport* dialog = window.exportDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->planned()); // the recording is read off the GUI thread
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QVERIFY(dialog->noteLabel()->text().contains(QStringLiteral("re-encoded with libx264")));
        const QDir shots(QStringLiteral(CORVEXA_BINARY_DIR "/screenshots"));
        QDir().mkpath(shots.path());
        QVERIFY(dialog->grab().save(shots.filePath(QStringLiteral("export_dialog_reencode.png")),
                                    "PNG"));
        dialog->formatBox()->setCurrentIndex(2); // an .msd clip copies the records
        QVERIFY(dialog->noteLabel()->text().contains(QStringLiteral("copied as recorded")));
    }

private:
    QTemporaryDir m_dir;
    QString m_recording;
};

QTEST_MAIN(ExportDialogTest)
#include "export_dialog_test.moc"
