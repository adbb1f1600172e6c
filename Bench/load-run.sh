#!/usr/bin/env bash
# Load run: for each N of a sweep, N sessions full duplex in real time for a
# fixed time with the host simulator (kov-audio-host), then one markdown table
# of CPU, latency, gaps and memory per N. Not part of the test command: it
# needs the whole machine for minutes.
#
# usage: Bench/load-run.sh [-b BUILD_DIR] [-p PLUGIN] [-s SECONDS] [-o OUT_DIR] [N ...]
#   -b  build folder with bin/kov-audio-host (default: build/default)
#   -p  plug-in library to load (default: the one beside the simulator)
#   -s  playing time per run in seconds (default: 10)
#   -o  folder for the runs' reports (default: a new folder under /tmp)
#   N   session counts (default: 1 10 50 100 200 300 400 500)
# Every session plays the same tone and records the same tone (WAV files made
# by make-tones.py), so that all sessions carry the same work; WAV output is deleted after
# each run, the reports (report.json, stdout.txt) are kept.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build/default"
seconds=10
out=""
plugin=()
while getopts "b:p:s:o:h" opt; do
  case "$opt" in
    b) build="$OPTARG" ;;
    p) plugin=(--plugin "$OPTARG") ;;
    s) seconds="$OPTARG" ;;
    o) out="$OPTARG" ;;
    *) sed -n '2,15p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
counts=("$@")
if [ ${#counts[@]} -eq 0 ]; then
  counts=(1 10 50 100 200 300 400 500)
fi
host="$build/bin/kov-audio-host"
if [ ! -x "$host" ]; then
  echo "load-run: $host not found (build the kov-audio-host target first)" >&2
  exit 1
fi
command -v python3 >/dev/null || { echo "load-run: python3 is needed for the signals and the table" >&2; exit 1; }
if [ -z "$out" ]; then
  out="$(mktemp -d /tmp/kov-load-run.XXXXXX)"
fi
mkdir -p "$out"

# The tones every session plays and records, the same in both runs.
python3 "$here/make-tones.py" "$out"

for n in "${counts[@]}"; do
  run="$out/n$n"
  mkdir -p "$run"
  echo "load-run: $n session(s), $seconds s ..." >&2
  rc=0
  "$host" "${plugin[@]}" --sessions "$n" --seconds "$seconds" --out "$run" --report "$run/report.json" \
    --play "$out/play.wav" --mic "$out/mic.wav" >"$run/stdout.txt" 2>"$run/stderr.txt" || rc=$?
  echo "$rc" >"$run/rc"
  rm -f "$run"/*.wav
done

python3 - "$out" "$seconds" "${counts[@]}" <<'PY'
import json, os, platform, subprocess, sys
out, seconds, counts = sys.argv[1], sys.argv[2], sys.argv[3:]
model = "unknown"
try:
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip(); break
except OSError:
    pass
print(f"Machine: {os.cpu_count()} logical CPUs, {model}, {platform.system()} {platform.release()}; "
      f"{seconds} s of full duplex per run; reports in {out}\n")
print("| sessions | CPU per session, process / plug-in (% of one core) | process CPU (cores) "
      "| playback latency p50 / p99 / max (ms) | gaps | missing samples | sessions ok "
      "| memory per session at load / after playing (MiB) | peak RSS (MiB) |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for n in counts:
    run = f"{out}/n{n}"
    try:
        r = json.load(open(f"{run}/report.json"))
    except (OSError, ValueError):
        rc = open(f"{run}/rc").read().strip() if os.path.exists(f"{run}/rc") else "?"
        print(f"| {n} | run failed (exit {rc}, see {run}/stderr.txt) | | | | | | | |")
        continue
    t = r["total"]; load = t.get("load", {}); lat = t["latency_ms"]
    ok = sum(1 for s in r["sessions"] if s["ok"])
    cores = load.get("play_cpu_seconds", 0) / load["play_wall_seconds"] if load.get("play_wall_seconds") else 0
    print(f"| {n} | {load.get('cpu_percent_of_one_core_per_session', 0):.2f} / "
          f"{load.get('plugin_cpu_percent_of_one_core_per_session', 0):.2f} | {cores:.2f} "
          f"| {lat['p50']:.1f} / {lat['p99']:.1f} / {lat['max']:.1f} | {t['gaps']} | {t['missing_samples']} "
          f"| {ok} of {len(r['sessions'])} | {load.get('memory_per_session_at_load_mib', 0):.2f} / "
          f"{load.get('memory_per_session_played_mib', 0):.2f} | {load.get('peak_resident_bytes', 0) / 1048576:.0f} |")
PY
