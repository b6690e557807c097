// One export from start to end, the same for corvexa-cli and the window:
// the recording loaded, cut, written as Matroska, MP4 or an .msd clip and,
// on request, its proof files beside it; the fraction done reported and a
// cancel honoured at every frame (a cancelled or failed export removes every
// file it wrote). Export file names and the formats by extension live here.
#pragma once

#include "player/engine/recording_format.h"
#include "player/export/export_control.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace corvexa::exporting {

enum class ExportFormat { Matroska, Mp4, MsdClip };

// ".mkv", ".mp4" or ".msd".
const char* exportExtension(ExportFormat format);
// By the extension of path (any case); nullopt for any other.
std::optional<ExportFormat> exportFormatOfPath(const std::string& path);
// By the name "mkv", "mp4" or "msd".
std::optional<ExportFormat> exportFormatByName(std::string_view name);

// "DEVICE_YYYYMMDD_HHMMSS-HHMMSS.mkv": the device name made safe as for
// snapshots, the date and time of firstMs and the time of lastMs, local time.
std::string exportFileName(const RecordingHeader& header, int64_t firstMs, int64_t lastMs,
                           ExportFormat format);

// folder/name when no file has that name and taken does not hold it, else
// the first free of folder/STEM-2.EXT, STEM-3.EXT, ...: an export never
// overwrites a file.
std::string unusedExportPath(const std::string& folder, const std::string& name,
                             const std::set<std::string>& taken = {});

struct ExportRequest {
    std::string source;
    std::string output;
    ExportFormat format = ExportFormat::Matroska;
    std::optional<int64_t> fromMs, toMs; // recorded times, ms since 1970; none: the whole recording
    bool proofFiles = false;             // OUTPUT.sha256, .framemd5 and .log.txt
    std::string program = "corvexa-cli"; // for the log: the program that exported
    std::string command;                 // the command line, for the log
};

// What an export holds, known before anything is written.
struct ExportSummary {
    RecordingHeader header;
    int64_t firstFrameMs = 0; // the key frame the cut starts at
    int64_t lastFrameMs = 0;
    uint64_t frames = 0;
    uint64_t sourceSize = 0;
    bool damaged = false;   // the cut ends where the recording's records break
    bool reencoded = false; // the video goes through libx264 (the camera record stream)
};

enum class ExportStatus {
    Done,
    Refused,   // the source cannot be read or exported this way; nothing written
    Failed,    // writing failed; nothing left behind
    Cancelled, // stopped by the cancel flag; nothing left behind
};

struct ExportResult {
    ExportStatus status = ExportStatus::Failed;
    std::string error; // for Refused and Failed
    std::optional<ExportSummary> summary;
};

// Runs the export on the calling thread. planned, when set, hears the
// summary once the cut is known, before anything is written.
ExportResult exportRecording(const ExportRequest& request, const ExportControl& control,
                             const std::function<void(const ExportSummary&)>& planned = {});

// The summary of an export of source between the bounds, without writing
// anything (what a dialog shows before the export runs). nullopt with error set.
std::optional<ExportSummary> planExport(const std::string& source, std::optional<int64_t> fromMs,
                                        std::optional<int64_t> toMs, ExportFormat format,
                                        std::string& error);

// The recorded time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string recordedTimeText(int64_t ms);

// Removes output and its proof files.
void removeExportFiles(const std::string& output);

} // namespace corvexa::exporting
