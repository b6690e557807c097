/*
 * Exports a recording, or a cut of it, as MKV, MP4 or an MSD clip. Opening the dialog starts a
 * planner thread; its result reaches planArrived, which fills in the file name and enables the
 * Export button. startExport then runs the export on a worker thread, which queues its progress
 * and at last its result for the GUI thread, where finished() makes the dialog ready for another
 * run. The threads change widgets only through such queued calls, and the destructor joins both.
 */
#include "player/ui/export_dialog.h"

#include "player/export/export_container.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <ctime>

namespace corvexa {

namespace {

using namespace exporting;

// "HH:MM:SS.mmm" in local time, as the file names give the times.
QString localTimeText(int64_t ms) {
    // Whole seconds go through the calendar and the rest is printed as is: 1700000001234 gives
    // second 1700000001 and ".234".
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return QString::asprintf("%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                             static_cast<int>(ms % 1000));
}

} // namespace

CDlgExport::CDlgExport(QWidget* parent, const QString& source, std::optional<int64_t> inMs,
                       std::optional<int64_t> outMs, const QString& folder)
    : QDialog(parent), m_source(source), m_inMs(inMs), m_outMs(outMs) {
    setWindowTitle(QStringLiteral("Export"));
    m_format = new QComboBox(this);
    m_format->addItem(QStringLiteral("MKV (Matroska)"));
    m_format->addItem(QStringLiteral("MP4"));
    m_format->addItem(QStringLiteral("MSD clip (records copied)"));
    m_name = new QLineEdit(this);
    m_folder = new QLineEdit(folder, this);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setFixedWidth(32);
    m_start = new QLabel(this);
    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    m_proof =
        new QCheckBox(QStringLiteral("write proof files (.sha256, .framemd5, .log.txt)"), this);
    m_proof->setChecked(true);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_export = new QPushButton(QStringLiteral("Export"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_export->setDefault(true);

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_folder);
    folderRow->addWidget(browse);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Recording:"), new QLabel(QDir::toNativeSeparators(source), this));
    form->addRow(QStringLiteral("Format:"), m_format);
    form->addRow(QStringLiteral("File name:"), m_name);
    form->addRow(QStringLiteral("Folder:"), folderRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_export);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_start);
    layout->addWidget(m_note);
    layout->addWidget(m_proof);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    setMinimumWidth(520);

    // The cut as the export will make it (an .msd clip fits every recording),
    // read off the GUI thread: a recording can be gigabytes.
    m_start->setText(QStringLiteral("reading the recording..."));
    // Stays disabled until a plan arrives, and for good if planning fails.
    m_export->setEnabled(false);
    QPointer<CDlgExport> self(this);
    // The path and times are captured by value, so the planner reads no member of the dialog.
    m_planner = std::thread([self, path = source.toStdString(), inMs, outMs] {
        std::string error;
        const auto plan = planExport(path, inMs, outMs, ExportFormat::MsdClip, error);
        // If the dialog is destroyed first, its destructor waits for the planner and Qt then
        // discards the queued call.
        QMetaObject::invokeMethod(
            self,
            [self, plan, error] {
                if (self)
                    self->planArrived(plan, error);
            },
            Qt::QueuedConnection);
    });

    // Connecting after the thread has started loses nothing, since its result waits in the queue
    // until the event loop runs.
    connect(m_format, &QComboBox::currentIndexChanged, this, &CDlgExport::formatChanged);
    connect(m_export, &QPushButton::clicked, this, &CDlgExport::startExport);
    connect(m_cancel, &QPushButton::clicked, this, &CDlgExport::cancelOrClose);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, QString(), m_folder->text());
        if (!chosen.isEmpty())
            m_folder->setText(chosen);
    });
}

CDlgExport::~CDlgExport() {
    // Set before joining, so that a running export ends early instead of being waited out. The
    // planner does not look at the flag and is waited for to its end. Both joins are needed
    // because destroying a joinable std::thread terminates the program.
    m_cancelFlag = true;
    if (m_planner.joinable())
        m_planner.join();
    joinWorker();
}

void CDlgExport::planArrived(const std::optional<ExportSummary>& plan, const std::string& error) {
    // Posting this call was the planner's last act, so the join hardly waits; it also leaves the
    // thread unjoinable, and the destructor then skips it.
    m_planner.join();
    m_planned = true;
    m_plan = plan;
    if (m_plan) {
        m_start->setText(QStringLiteral("starts at the key frame at %1")
                             .arg(localTimeText(m_plan->firstFrameMs)));
        m_export->setEnabled(true);
    } else {
        m_start->setText(QString::fromStdString(error));
    }
    formatChanged();
}

// The cases follow the order of the addItem calls in the constructor, so a new format has to be
// added in both places. Index 0, and -1 for no selection, give Matroska.
ExportFormat CDlgExport::format() const {
    switch (m_format->currentIndex()) {
    case 1:
        return ExportFormat::Mp4;
    case 2:
        return ExportFormat::MsdClip;
    default:
        return ExportFormat::Matroska;
    }
}

// Needs the plan's header and frame times, so it does nothing before they are there; planArrived
// calls it again then. The name is rebuilt each time, which replaces one typed before a change of
// format.
void CDlgExport::formatChanged() {
    if (!m_plan)
        return;
    m_name->setText(QString::fromStdString(
        exportFileName(m_plan->header, m_plan->firstFrameMs, m_plan->lastFrameMs, format())));
    if (format() != ExportFormat::MsdClip && containerReencodes(m_plan->header))
        m_note->setText(QStringLiteral("Note: the camera record stream cannot be copied into "
                                       "MKV or MP4; its video is re-encoded with libx264 "
                                       "(crf %1, visually lossless). An MSD clip copies it as "
                                       "recorded.")
                            .arg(kReencodeCrf));
    else
        m_note->setText(QStringLiteral("The pictures are copied as recorded, not re-encoded."));
}

void CDlgExport::startExport() {
    if (running() || !m_plan)
        return;
    // Assigning a new thread over one that is still joinable would terminate the program.
    joinWorker();
    const QString folder = m_folder->text();
    const std::string name = m_name->text().toStdString();
    QDir().mkpath(folder);
    // Never over an existing file: a taken name gets -2, -3, ...
    const std::string output = unusedExportPath(folder.toStdString(), name);
    m_output = QString::fromStdString(output);

    // The request holds copies of all inputs, so edits to the folder or name during the export do
    // not reach the worker.
    ExportRequest request;
    request.source = m_source.toStdString();
    request.output = output;
    request.format = format();
    request.fromMs = m_inMs;
    request.toMs = m_outMs;
    request.proofFiles = m_proof->isChecked();
    request.program = "corvexa";
    request.command = "corvexa: export of " + request.source;

    // A flag left over from a cancelled run would otherwise stop this one too.
    m_cancelFlag = false;
    m_finished = false;
    m_progress->setValue(0);
    m_status->setText(QStringLiteral("Exporting to %1").arg(QDir::toNativeSeparators(m_output)));
    m_export->setEnabled(false);
    m_format->setEnabled(false);
    m_proof->setEnabled(false);

    QPointer<CDlgExport> self(this);
    // The worker uses this only for the cancel flag, which outlives it because the destructor
    // joins the thread first.
    m_worker = std::thread([this, self, request] {
        ExportControl control;
        control.cancel = &m_cancelFlag;
        int lastPercent = -1; // the worker's own: posts only when the per cent changes
        control.progress = [self, &lastPercent](double fraction) {
            // Cut to whole per cents: 0.237 and 0.239 both give 23, and the second is not posted.
            // This keeps the GUI queue short however often progress is reported.
            const int percent = static_cast<int>(fraction * 100);
            if (percent == lastPercent)
                return;
            lastPercent = percent;
            QMetaObject::invokeMethod(
                self,
                [self, percent] {
                    if (self)
                        self->m_progress->setValue(percent);
                },
                Qt::QueuedConnection);
        };
        const ExportResult result = exportRecording(request, control);
        // Queued behind the progress calls and delivered after them, so the bar value that
        // finished() sets is not overwritten by a late one.
        QMetaObject::invokeMethod(
            self,
            [self, result] {
                if (self)
                    self->finished(result);
            },
            Qt::QueuedConnection);
    });
}

// Runs on the GUI thread once the worker has posted its result, so the join waits only for the
// thread to wind up. Every outcome unlocks the controls again; after a failure the bar stays where
// it stopped.
void CDlgExport::finished(const ExportResult& result) {
    m_finished = true;
    joinWorker();
    m_export->setEnabled(true);
    m_format->setEnabled(true);
    m_proof->setEnabled(true);
    const bool ok = result.status == ExportStatus::Done;
    if (ok) {
        m_progress->setValue(100);
        m_status->setText(QStringLiteral("Done: %1").arg(QDir::toNativeSeparators(m_output)));
    } else if (result.status == ExportStatus::Cancelled) {
        m_progress->setValue(0);
        m_status->setText(QStringLiteral("Cancelled; the partial file was removed."));
    } else {
        m_status->setText(
            QStringLiteral("Export failed: %1").arg(QString::fromStdString(result.error)));
    }
    emit exportFinished(ok);
}

// During an export the dialog stays open: the first click asks the worker to stop, finished()
// reports, and a further click closes it.
void CDlgExport::cancelOrClose() {
    if (running())
        m_cancelFlag = true; // the worker stops at its next frame and reports
    else
        reject();
}

// Does nothing if no export was started or the thread is already joined; otherwise it blocks the
// calling thread until the worker ends.
void CDlgExport::joinWorker() {
    if (m_worker.joinable())
        m_worker.join();
}

} // namespace corvexa
