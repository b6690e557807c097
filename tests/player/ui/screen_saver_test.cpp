// The screen saver is held off while any panel plays: a private dbus-daemon
// carries a stand-in org.freedesktop.ScreenSaver service, served by this test,
// and the real window asks it through the player's inhibitor as panels play,
// pause and stop. Without a bus nothing is asked and nothing is printed.
#include "player/ui/control_panel.h"
#include "player/ui/main_window.h"
#include "player/ui/screen_saver_inhibitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

using namespace corvexa;

namespace {

const QString kDemo = QStringLiteral(CORVEXA_FIXTURE_DIR "/demo.msd");

} // namespace

// The desktop's side: hands out cookies and keeps the ones not yet released.
class FakeScreenSaver final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QSet<uint> held;
    int inhibitCalls = 0;
    QString lastApplication;

public slots:
    Q_SCRIPTABLE uint Inhibit(const QString& application, const QString& reason) {
        Q_UNUSED(reason);
        lastApplication = application;
        ++inhibitCalls;
        held.insert(++m_next);
        return m_next;
    }
    Q_SCRIPTABLE void UnInhibit(uint cookie) { held.remove(cookie); }

private:
    uint m_next = 40;
};

class ScreenSaverTest final : public QObject {
    Q_OBJECT

private:
    QProcess m_daemon;
    QString m_address;
    FakeScreenSaver m_service;

private slots:
    void initTestCase() {
        QVERIFY(QFile::exists(kDemo));
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return; // only the no-bus case runs
        m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1")});
        QVERIFY(m_daemon.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 10000);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
        // The window's inhibitor uses the session bus: this one, from the start.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
        QDBusConnection service =
            QDBusConnection::connectToBus(m_address, QStringLiteral("screen-saver"));
        QVERIFY(service.isConnected());
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &m_service,
                                       QDBusConnection::ExportScriptableSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }

    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus(QStringLiteral("screen-saver"));
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished();
        }
    }

    void withoutABusNothingIsAskedAndNothingPrinted() {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QDBusConnection none = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/corvexa-bus"), QStringLiteral("none"));
        QVERIFY(!none.isConnected());
        {
            ScreenSaverInhibitor inhibitor(none);
            inhibitor.setInhibited(true);
            QVERIFY(inhibitor.wanted());
            QVERIFY(!inhibitor.isInhibited());
            inhibitor.setInhibited(false);
            inhibitor.setInhibited(true);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    }

    void heldWhileAnyPanelPlays() {
        if (m_address.isEmpty())
            QSKIP("no dbus-daemon to run a private session bus");
        CDlgRecordPlayback window;
        window.openRecordings({kDemo, kDemo});
        window.show();
        ScreenSaverInhibitor& inhibitor = window.screenSaver();
        QVERIFY(!inhibitor.wanted());

        window.panel(0)->Play();
        QTRY_COMPARE(m_service.held.size(), 1);
        QTRY_VERIFY(inhibitor.isInhibited());
        QCOMPARE(m_service.lastApplication, QStringLiteral("Corvexa"));
        const int calls = m_service.inhibitCalls;
        window.panel(1)->Play(); // still one hold for the window
        window.panel(0)->Pause();
        QVERIFY(inhibitor.wanted());
        window.panel(1)->Stop(); // none plays now
        QVERIFY(!inhibitor.wanted());
        QTRY_VERIFY(m_service.held.isEmpty());
        QCOMPARE(m_service.inhibitCalls, calls);

        // Play, then closing the window, releases too.
        window.panel(0)->Play();
        QTRY_COMPARE(m_service.held.size(), 1);
        window.reject();
        QTRY_VERIFY(m_service.held.isEmpty());
    }

    void releasedWhenPlayingEndsBeforeTheServiceAnswers() {
        if (m_address.isEmpty())
            QSKIP("no dbus-daemon to run a private session bus");
        QDBusConnection client = QDBusConnection::connectToBus(m_address, QStringLiteral("client"));
        QVERIFY(client.isConnected());
        {
            ScreenSaverInhibitor inhibitor(client);
            const int calls = m_service.inhibitCalls;
            inhibitor.setInhibited(true);
            inhibitor.setInhibited(false); // before the answer
            QTRY_COMPARE(m_service.inhibitCalls, calls + 1);
            QTRY_VERIFY(m_service.held.isEmpty());
            QVERIFY(!inhibitor.isInhibited());

            // A hold still in place when the inhibitor goes is given back.
            inhibitor.setInhibited(true);
            QTRY_VERIFY(inhibitor.isInhibited());
            QCOMPARE(m_service.held.size(), 1);
        }
        QTRY_VERIFY(m_service.held.isEmpty());
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }
};

QTEST_MAIN(ScreenSaverTest)
#include "screen_saver_test.moc"
