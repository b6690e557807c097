#!/usr/bin/env python3
"""Prints scripts/bench's table from the benchmarks' JSON output.

Each row: our figure, the peer's figure on the same work in the same run, and
ours / peer (above 1: ours does more per second). A row without a peer shows
headroom only (the engine walk: nothing else does its work). With repetitions
the medians are used.
"""
import json
import os
import sys

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load_runs(directory, program):
    path = os.path.join(directory, program + ".json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                runs[name] = b
        elif name not in runs or runs[name].get("run_type") != "aggregate":
            # Without repetitions the single run stands; the last one wins.
            runs[name] = b
    return runs


def per_second(run):
    return 1.0 / (run["real_time"] * UNIT_SECONDS[run["time_unit"]])


def counter(name):
    return lambda run: run[name]


def gib_per_second(run):
    return run["bytes_per_second"] / 2**30


def milliseconds(run):
    return run["real_time"] * UNIT_SECONDS[run["time_unit"]] * 1000


# (label, program, ours, peer, unit, figure, pending check)
ROWS = [
    ("Intra pictures 352x288", "talvik_intra_bench", "Talvik/352/288", "Libavcodec/352/288",
     "pictures/s", counter("pictures/s"), None),
    ("Intra pictures 720x576", "talvik_intra_bench", "Talvik/720/576", "Libavcodec/720/576",
     "pictures/s", counter("pictures/s"), None),
    ("P pictures 352x288", "talvik_inter_bench", "Talvik/352/288", "Libavcodec/352/288",
     "pictures/s", counter("pictures/s"), "failed"),
    ("P pictures 720x576", "talvik_inter_bench", "Talvik/720/576", "Libavcodec/720/576",
     "pictures/s", counter("pictures/s"), "failed"),
    ("P pictures alone 352x288", "talvik_inter_bench", "TalvikP/352/288/manual_time",
     "LibavcodecP/352/288/manual_time", "pictures/s", counter("P pictures/s"), "failed"),
    ("P pictures alone 720x576", "talvik_inter_bench", "TalvikP/720/576/manual_time",
     "LibavcodecP/720/576/manual_time", "pictures/s", counter("P pictures/s"), "failed"),
    ("YUV 4:2:0 -> BGR24 640x352", "yuv_bench", "BM_ConvertYuv420ToBgr24/640/352",
     "BM_SwsScale/640/352", "pictures/s", per_second, None),
    ("YUV 4:2:0 -> BGR24 1920x1080", "yuv_bench", "BM_ConvertYuv420ToBgr24/1920/1080",
     "BM_SwsScale/1920/1080", "pictures/s", per_second, None),
    ("Decode + convert 1280x720 H.264", "yuv_bench", "BM_PlayerDecodeAndConvert720/manual_time",
     "BM_LibavcodecDecode720/manual_time", "pictures/s", counter("pictures/s"), None),
    ("Snapshot JPEG 1920x1080 + write", "snapshot_bench", "BM_SnapshotSave1080/real_time",
     "BM_TjCompress2Write1080/real_time", "files/s", per_second, None),
    ("Load 1 GiB recording (warm cache)", "recording_load_bench", "BM_LoadRecording/real_time",
     "BM_ReadIntoFreshBuffer/real_time", "GiB/s", gib_per_second, None),
    ("Timeline of a one-hour recording", "timeline_bench", "BM_TimelineBuildHour/real_time",
     None, "ms", milliseconds, None),
    ("Open 2 GiB recording to first picture (warm cache)", "recording_open_bench",
     "BM_OpenToFirstPicture2GiB/real_time", "BM_CatRead2GiB/real_time", "opens/s", per_second,
     None),
    ("Open 2 GiB recording: resident memory", "recording_open_bench",
     "BM_OpenToFirstPicture2GiB/real_time", None, "MiB", counter("resident_MiB"), None),
    ("Engine walk, virtual time", "engine_walk_bench", "BM_EngineWalkVirtualTime/real_time",
     None, "rec. s/s", counter("recorded_s_per_s"), None),
    ("Four panels 1280x720 H.264", "four_panels_bench", "BM_FourPanels720/real_time",
     "BM_FourLibavcodecDecoders720/real_time", "pictures/s", counter("pictures/s"), None),
    ("Four panels 1280x720 in the window (Xvfb), while playing", "window_play_bench",
     "BM_WindowFourPanels720/iterations:1/real_time",
     "BM_FourLibavcodecDecodersCpu720/iterations:1/real_time", "pictures/CPU s",
     counter("pictures/cpu_s"), None),
    ("Four panels 1280x720 in the window (Xvfb), against decoding paced", "window_play_bench",
     "BM_WindowFourPanels720/iterations:1/real_time",
     "BM_FourPacedLibavcodecDecodersCpu720/iterations:1/real_time", "pictures/CPU s",
     counter("pictures/cpu_s"), None),
    ("Four panels 1920x1080 in the window (Xvfb), while playing", "window_play_bench",
     "BM_WindowFourPanels1080/iterations:1/real_time",
     "BM_FourLibavcodecDecodersCpu1080/iterations:1/real_time", "pictures/CPU s",
     counter("pictures/cpu_s"), None),
    ("Export 1 h 1280x720 H.264 to MKV", "export_bench", "BM_ExportHour720Mkv/iterations:1/real_time",
     None, "x real time", counter("x_real_time"), None),
    ("Export 1 h 1280x720 H.264 as .msd clip", "export_bench",
     "BM_ExportHour720MsdClip/iterations:1/real_time", None, "x real time",
     counter("x_real_time"), None),
]

PEERS = {
    "talvik_intra_bench": "libavcodec H.264, 1 thread",
    "talvik_inter_bench": "libavcodec H.264, 1 thread",
    "yuv_bench": "libswscale",
    "snapshot_bench": "tjCompress2 q75 + fwrite",
    "recording_load_bench": "one read() into a fresh buffer",
    "timeline_bench": "none: built off the window's thread, wanted under 50 ms",
    "recording_open_bench": "cat of the same file",
    "engine_walk_bench": "none: headroom",
    "four_panels_bench": "4 libavcodec decoders",
    "window_play_bench": "libavcodec decoding alone, same pictures",
    "export_bench": "none: real time is 1, the target at least 20",
}


# Rows whose peer is not the program's usual one, or does other work.
PEER_OF_ROW = {
    "P pictures 352x288": "libavcodec H.264, 1 thread (interpolates chroma)",
    "P pictures 720x576": "libavcodec H.264, 1 thread (interpolates chroma)",
    "P pictures alone 352x288": "libavcodec H.264, 1 thread (interpolates chroma)",
    "P pictures alone 720x576": "libavcodec H.264, 1 thread (interpolates chroma)",
    "Decode + convert 1280x720 H.264": "libavcodec decoding alone, 1 thread",
    "Four panels 1280x720 in the window (Xvfb), against decoding paced":
    "libavcodec alone, 4 threads, 25 pictures/s each",
    "Open 2 GiB recording: resident memory": "none: the whole process, file 2048 MiB",
}


def figure_text(value):
    if value >= 100:
        return "%.0f" % value
    if value >= 10:
        return "%.1f" % value
    return "%.2f" % value


def print_table(directory):
    lines = ["| Work | Unit | Ours | Peer | Peer figure | Ours / peer |",
             "|---|---|---:|---|---:|---:|"]
    cache = {}
    for label, program, ours, peer, unit, figure, pending_counter in ROWS:
        runs = cache.setdefault(program, load_runs(directory, program))
        a, b = runs.get(ours), runs.get(peer)
        if peer is None:
            text = figure_text(figure(a)) if a and not a.get("error_occurred") else "not run"
            lines.append("| %s | %s | %s | %s | | |"
                         % (label, unit, text, PEER_OF_ROW.get(label, PEERS[program])))
            continue
        if not a or not b or a.get("error_occurred") or b.get("error_occurred"):
            lines.append("| %s | %s | not run | %s | | |" % (label, unit, PEER_OF_ROW.get(label, PEERS[program])))
            continue
        if pending_counter and a.get(pending_counter, 0) > 0:
            lines.append("| %s | %s | pending | %s | %s | |"
                         % (label, unit, PEER_OF_ROW.get(label, PEERS[program]), figure_text(figure(b))))
            continue
        x, y = figure(a), figure(b)
        lines.append("| %s | %s | %s | %s | %s | %.2f |"
                     % (label, unit, figure_text(x), PEER_OF_ROW.get(label, PEERS[program]), figure_text(y), x / y))
    print("\n".join(lines))
    notes = []
    pieces = cache.get("recording_load_bench", {}).get("BM_CatLikeRead/real_time")
    if pieces and not pieces.get("error_occurred"):
        notes.append("read() of the file in 128 KiB pieces into one reused buffer (cat): %s GiB/s"
                     % figure_text(gib_per_second(pieces)))
    qt = cache.get("snapshot_bench", {}).get("BM_QtJpegWriterOnly1080/real_time")
    if qt and not qt.get("error_occurred"):
        notes.append("Qt's JPEG writer alone on a ready 1920x1080 image: %s files/s"
                     % figure_text(per_second(qt)))
    burst = cache.get("window_play_bench", {}).get(
        "BM_FourPacedLibavcodecDecodersBurst8Cpu720/iterations:1/real_time")
    if burst and not burst.get("error_occurred"):
        notes.append("libavcodec alone paced as playback, 8 pictures per wake-up (4 threads, "
                     "1280x720): %s pictures/CPU s" % figure_text(burst["pictures/cpu_s"]))
    if notes:
        print("\nFor comparison, same run:")
        for note in notes:
            print("  " + note)


def read_pairs(path):
    values = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    values[parts[0]] = int(parts[1]) if parts[1].isdigit() else parts[1]
    return values


def print_memory(directory):
    m = read_pairs(os.path.join(directory, "memory.txt"))
    if "peak_kib" not in m:
        print("\nmemory: not measured")
        return
    mib = lambda kib: kib / 1024
    explained = m["start_kib"] + m["recordings_kib"] + m["picture_buffers_kib"]
    print("\nPeak resident memory, four panels playing 1280x720 recordings to the end (%d pictures):"
          % m["pictures"])
    print("  peak                      %7.1f MiB" % mib(m["peak_kib"]))
    print("  program and libraries    %7.1f MiB  (before the panels)" % mib(m["start_kib"]))
    print("  four recordings          %7.1f MiB  (file size + 1 each)" % mib(m["recordings_kib"]))
    print("  four picture buffers     %7.1f MiB  (1920x1080x3 + 32 each)"
          % mib(m["picture_buffers_kib"]))
    print("  after loading            %7.1f MiB" % mib(m["loaded_kib"]))
    print("  decoders and the rest    %7.1f MiB  (peak - the above)" % mib(m["peak_kib"] - explained))
    p = read_pairs(os.path.join(directory, "player.txt"))
    if "player_peak_kib" in p:
        shown = [p[k] for k in sorted(p) if k.startswith("panel")]
        print("\nThe player's window, four panels playing the same recordings in real time for 10 s:")
        print("  peak                      %7.1f MiB" % mib(p["player_peak_kib"]))
        print("  Qt and the program        %7.1f MiB  (before the window)" % mib(p["player_start_kib"]))
        print("  last pictures shown: " + ", ".join(shown))


def main():
    directory = sys.argv[1]
    print_table(directory)
    print_memory(directory)


if __name__ == "__main__":
    main()
