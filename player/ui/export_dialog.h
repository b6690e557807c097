// The export dialog of a panel (Ctrl+E): the recording between the panel's
// in and out marks (the whole recording without them) as MKV, MP4 or an .msd
// clip, under a suggested name in a folder, with the key frame the cut really
// starts at, proof files on request, a progress bar and Cancel.
//
// Threads: reading the recording for the cut (the start key frame and the
// name) and the export each run on a worker thread of their own (player/export,
// which knows nothing of Qt); the cut, the progress and the result come back
// to this dialog by queued calls, so the window never waits for the file. Cancel sets the export's
// flag; closing the dialog cancels and joins the worker, which never waits for the GUI thread.
#pragma once

#include "player/export/export_job.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace corvexa {

class CDlgExport final : public QDialog {
    Q_OBJECT

public:
    CDlgExport(QWidget* parent, const QString& source, std::optional<int64_t> inMs,
               std::optional<int64_t> outMs, const QString& folder);
    ~CDlgExport() override;

    // The dialog's parts, for tests.
    QComboBox* formatBox() const { return m_format; }
    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* folderEdit() const { return m_folder; }
    QLabel* startLabel() const { return m_start; }
    QLabel* noteLabel() const { return m_note; }
    QLabel* statusLabel() const { return m_status; }
    QCheckBox* proofBox() const { return m_proof; }
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* exportButton() const { return m_export; }
    QPushButton* cancelButton() const { return m_cancel; }
    bool running() const { return m_worker.joinable() && !m_finished; }
    // The cut is known (or known to be impossible): the name and start are shown.
    bool planned() const { return m_planned; }
    // The file of the last export started.
    QString outputPath() const { return m_output; }

    // Starts the export (the Export button).
    void startExport();

signals:
    // The export ended: done, failed or cancelled (text in statusLabel()).
    void exportFinished(bool ok);

private:
    exporting::ExportFormat format() const;
    void planArrived(const std::optional<exporting::ExportSummary>& plan, const std::string& error);
    void formatChanged();
    void finished(const exporting::ExportResult& result);
    void cancelOrClose();
    void joinWorker();

    QString m_source;
    std::optional<int64_t> m_inMs, m_outMs;
    std::optional<exporting::ExportSummary> m_plan; // nullopt when the recording cannot be cut
    QComboBox* m_format;
    QLineEdit* m_name;
    QLineEdit* m_folder;
    QLabel* m_start;
    QLabel* m_note;
    QCheckBox* m_proof;
    QProgressBar* m_progress;
    QLabel* m_status;
    QPushButton* m_export;
    QPushButton* m_cancel;
    QString m_output;
    std::atomic<bool> m_cancelFlag{false}; // set by the GUI thread, read by the worker
    std::thread m_planner;                 // reads the cut once, when the dialog opens
    std::thread m_worker;
    bool m_planned = false;  // GUI thread
    bool m_finished = false; // GUI thread
};

} // namespace corvexa
