#!/usr/bin/env bash
# Capacity of K cores: how many full-duplex sessions the plug-in's own threads
# carry on K cores while everything else of the simulator runs on the other
# cores. For each N of a sweep, one run of kov-audio-host --sessions N; the
# plug-in's worker threads (kovplay<id>, kovcmd<id>, found by name in
# /proc/<pid>/task/*/comm) are moved onto the K cores (as taskset -p does) as they
# appear, the rest of the process is started on the other cores. Then one
# markdown table: the plug-in threads' CPU, latency, gaps, and the bare codec
# work per packet (KovAudioBench, run on one of the K cores in the same run)
# as the floor; and the largest N with no gap and p99 <= 10 ms.
#
# usage: Bench/capacity.sh [-b BUILD_DIR] [-p PLUGIN] [-k K] [-c CPUS] [-s SECONDS]
#                          [-n NICE] [-r REPEATS] [-o OUT_DIR] [N ...]
#   -b  build folder with bin/kov-audio-host and bin/KovAudioBench (default: build/default)
#   -p  plug-in library to load (default: the one beside the simulator)
#   -k  number of cores for the plug-in's threads (default: 2; the last K online CPUs)
#   -c  the plug-in's cores as a taskset list instead (e.g. 6,7); overrides -k
#   -s  playing time per run in seconds (default: 10)
#   -n  nice value of the plug-in's threads (default: 0); below 0 (root) they
#       keep their cores against other jobs of a shared machine
#   -r  runs per N (default: 1); N passes only when every run of it passes
#   -o  folder for the runs' reports (default: a new folder under /tmp)
#   N   session counts (default: 100 200 300 350 400 450 500)
# Not part of the test command: it needs most of the machine for minutes.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build/default"
seconds=10
repeats=1
out=""
plugin=()
k=2
cpus=""
nice=0
while getopts "b:p:k:c:s:n:r:o:h" opt; do
  case "$opt" in
    b) build="$OPTARG" ;;
    p) plugin=(--plugin "$OPTARG") ;;
    k) k="$OPTARG" ;;
    c) cpus="$OPTARG" ;;
    s) seconds="$OPTARG" ;;
    n) nice="$OPTARG" ;;
    r) repeats="$OPTARG" ;;
    o) out="$OPTARG" ;;
    *) sed -n '2,24p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
counts=("$@")
if [ ${#counts[@]} -eq 0 ]; then
  counts=(100 200 300 350 400 450 500)
fi
host="$build/bin/kov-audio-host"
bench="$build/bin/KovAudioBench"
for tool in "$host" "$bench"; do
  if [ ! -x "$tool" ]; then
    echo "capacity: $tool not found (build the kov-audio-host and KovAudioBench targets first)" >&2
    exit 1
  fi
done
for cmd in python3 taskset; do
  command -v "$cmd" >/dev/null || { echo "capacity: $cmd is needed" >&2; exit 1; }
done
if [ -z "$out" ]; then
  out="$(mktemp -d /tmp/kov-capacity.XXXXXX)"
fi
mkdir -p "$out"

# The plug-in's cores and the others, as taskset lists; refuses a split that
# leaves either side empty.
read -r plugin_cpus other_cpus < <(python3 - "$k" "$cpus" <<'PY'
import os, sys
k, given = int(sys.argv[1]), sys.argv[2]
online = sorted(os.sched_getaffinity(0))
def parse(text):
    got = set()
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-"); got.update(range(int(a), int(b) + 1))
        elif part:
            got.add(int(part))
    return got
mine = sorted(parse(given) & set(online)) if given else online[-k:] if k > 0 else []
rest = [c for c in online if c not in mine]
if not mine or not rest:
    sys.exit("capacity: need at least one core for the plug-in and one for the rest")
print(",".join(map(str, mine)), ",".join(map(str, rest)))
PY
)
first_plugin_cpu="${plugin_cpus%%,*}"
echo "capacity: plug-in threads on CPUs $plugin_cpus, everything else on $other_cpus; reports in $out" >&2

# The tones every session plays and records, the same in both runs.
python3 "$here/make-tones.py" "$out"

# The codec floor: the bare Opus encode of one 20 ms 48 kHz stereo packet (the
# play thread's codec work) and the play path around it, on a plug-in core.
echo "capacity: codec floor (KovAudioBench on CPU $first_plugin_cpu) ..." >&2
nice -n "$nice" taskset -c "$first_plugin_cpu" "$bench" --benchmark_filter='^Play/ordinary/codec1/(bare|path)$' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/codec-floor.json" --benchmark_out_format=json >"$out/codec-floor.txt" 2>&1

# Moves every plug-in worker of process $1 onto the plug-in's cores as soon as
# it appears (sched_setaffinity on its thread id, what taskset -p does), and
# every 0.25 s writes a line to $2: the busy cores of those threads, of the
# whole process, and how often per second a play thread was put on a CPU,
# each from per-thread differences since the line before.
pin_and_sample() {
  taskset -c "$other_cpus" python3 - "$1" "$2" "$plugin_cpus" "$nice" <<'PY'
import os, re, sys, time
pid, samples, cpus, nice = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
mine = set()
for part in cpus.split(","):
    a, _, b = part.partition("-")
    mine.update(range(int(a), int(b or a) + 1))
name = re.compile(r"^kov(play|cmd)[0-9]+$")
tick = os.sysconf("SC_CLK_TCK")
pinned, failed = set(), set()
last = {}  # tid -> (time, ns on a CPU, times put on a CPU, is a play thread)
def process_cpu():
    # utime and stime of the whole process: fields 14 and 15, after the name.
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick
prev_proc = None
with open(samples, "w") as log:
    while True:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
            proc = (time.monotonic(), process_cpu())
        except OSError:
            break
        now, cores, plays, runs, workers = {}, 0.0, 0, 0.0, 0
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    comm = f.read().strip()
                if not name.match(comm):
                    continue
                if tid not in pinned and tid not in failed:
                    try:
                        os.sched_setaffinity(int(tid), mine)
                        if nice != 0:
                            os.setpriority(os.PRIO_PROCESS, int(tid), nice)
                        pinned.add(tid)
                    except OSError:
                        failed.add(tid)
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    ns, _, slices = map(int, f.read().split()[:3])
            except (OSError, ValueError):
                continue  # the thread ended meanwhile
            t = time.monotonic()
            play = comm.startswith("kovplay")
            now[tid] = (t, ns, slices, play)
            workers += 1
            if tid in last and t > last[tid][0]:
                dt = t - last[tid][0]
                cores += (ns - last[tid][1]) / 1e9 / dt
                if play:
                    plays += 1
                    runs += (slices - last[tid][2]) / dt
        last = now
        if prev_proc is not None and proc[0] > prev_proc[0]:
            proc_cores = (proc[1] - prev_proc[1]) / (proc[0] - prev_proc[0])
            log.write(f"{proc[0]:.3f} {workers} {cores:.4f} {proc_cores:.4f} {len(pinned)} {len(failed)} "
                      f"{plays} {runs / max(plays, 1):.1f}\n")
            log.flush()
        prev_proc = proc
        time.sleep(0.25)
PY
}

for n in "${counts[@]}"; do
  for rep in $(seq 1 "$repeats"); do
    run="$out/n$n-r$rep"
    mkdir -p "$run"
    echo "capacity: $n session(s), run $rep of $repeats, $seconds s ..." >&2
    cut -d' ' -f1-3 /proc/loadavg >"$run/load-before"
    taskset -c "$other_cpus" "$host" "${plugin[@]}" --sessions "$n" --seconds "$seconds" --out "$run" \
      --report "$run/report.json" --play "$out/play.wav" --mic "$out/mic.wav" \
      >"$run/stdout.txt" 2>"$run/stderr.txt" &
    pid=$!
    pin_and_sample "$pid" "$run/samples" &
    pinner=$!
    rc=0
    wait "$pid" || rc=$?
    wait "$pinner" || true
    echo "$rc" >"$run/rc"
    cut -d' ' -f1-3 /proc/loadavg >"$run/load-after"
    rm -f "$run"/*.wav
  done
done

python3 - "$out" "$seconds" "$repeats" "$plugin_cpus" "$other_cpus" "$nice" "${counts[@]}" <<'PY'
import json, os, platform, statistics, sys
out, seconds, repeats, pcpus, ocpus, nice, counts = (sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4],
                                                     sys.argv[5], sys.argv[6], sys.argv[7:])
k = len(pcpus.split(","))
model = "unknown"
try:
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip(); break
except OSError:
    pass

bare = path = None
try:
    for b in json.load(open(f"{out}/codec-floor.json"))["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        us = b["cpu_time"] * {"ns": 1e-3, "us": 1.0, "ms": 1e3}.get(b.get("time_unit", "ns"), 1e-3)
        if b["run_name"].endswith("/bare"):
            bare = us
        elif b["run_name"].endswith("/path"):
            path = us
except (OSError, ValueError, KeyError):
    pass
packets_per_second = 50  # 20 ms packets

def steady_rate(samples_path):
    # While the sessions play: the means of the sampled rates over the lines
    # whose plug-in rate is at least half the highest one, without the first
    # and the last of them (connects, the end), and with every worker present.
    try:
        rows = [list(map(float, l.split())) for l in open(samples_path) if l.strip()]
    except OSError:
        return None
    if not rows:
        return None
    full = max(r[1] for r in rows)
    iv = [r for r in rows if r[1] == full and full > 0]
    if not iv:
        return None
    top = max(r[2] for r in iv)
    busy = [r for r in iv if r[2] >= top / 2]
    if len(busy) > 2:
        busy = busy[1:-1]
    return {"cores": statistics.mean(r[2] for r in busy), "process": statistics.mean(r[3] for r in busy),
            "wakeups": statistics.mean(r[7] for r in busy),
            "pinned": int(max(r[4] for r in rows)), "failed": int(max(r[5] for r in rows))}

print(f"Machine: {os.cpu_count()} logical CPUs, {model}, {platform.system()} {platform.release()}; "
      f"plug-in threads on CPUs {pcpus} ({k} cores, nice {nice}), the rest of the simulator on CPUs {ocpus}; "
      f"{seconds} s of full duplex per run; reports in {out}\n")
if bare is not None:
    floor_pct = bare * packets_per_second / 1e4
    print(f"Codec floor (same run, on CPU {pcpus.split(',')[0]}): bare Opus encode of one 20 ms 48 kHz stereo packet "
          f"{bare:.1f} us, the whole play path {path or 0:.1f} us: {floor_pct:.3f} % of one core per session, "
          f"{k} cores carry at most {k * 100 / floor_pct:.0f} sessions at the floor.\n")
else:
    floor_pct = None
    print(f"Codec floor: not measured (see {out}/codec-floor.txt)\n")
print("| sessions | run | plug-in threads' CPU (cores of " + str(k) + ") | plug-in CPU per session (% of one core) "
      "| x codec floor | play thread wake-ups per second | rest of the process (cores) | playback latency p50 / p99 / max (ms) | gaps "
      "| missing samples | sessions ok | load average before / after | verdict |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
best = None
for n in counts:
    all_pass = True
    for rep in range(1, repeats + 1):
        run = f"{out}/n{n}-r{rep}"
        load = " / ".join(open(f"{run}/{w}").read().split()[0] if os.path.exists(f"{run}/{w}") else "?"
                          for w in ("load-before", "load-after"))
        try:
            r = json.load(open(f"{run}/report.json"))
        except (OSError, ValueError):
            rc = open(f"{run}/rc").read().strip() if os.path.exists(f"{run}/rc") else "?"
            print(f"| {n} | {rep} | run failed (exit {rc}, see {run}/stderr.txt) | | | | | | | | | {load} | fail |")
            all_pass = False
            continue
        t = r["total"]; lat = t["latency_ms"]
        ok = sum(1 for s in r["sessions"] if s["ok"])
        rate = steady_rate(f"{run}/samples")
        pinned, failed = (rate["pinned"], rate["failed"]) if rate else (0, 0)
        reasons = []
        if t["gaps"] != 0:
            reasons.append("gaps")
        if lat["p99"] > 10.0:
            reasons.append("p99 > 10 ms")
        if pinned != 2 * int(n) or failed:
            reasons.append(f"{pinned} of {2 * int(n)} threads pinned")
        if rate is None:
            reasons.append("no CPU samples")
        verdict = "pass" if not reasons else "fail: " + ", ".join(reasons)
        all_pass = all_pass and not reasons
        cores, proc, wakeups = (rate["cores"], rate["process"], rate["wakeups"]) if rate else (0.0, 0.0, 0.0)
        per = cores * 100 / int(n)
        times = f"{per / floor_pct:.2f}" if floor_pct else "-"
        print(f"| {n} | {rep} | {cores:.2f} | {per:.3f} | {times} | {wakeups:.0f} | {proc - cores:.2f} "
              f"| {lat['p50']:.1f} / {lat['p99']:.1f} / {lat['max']:.1f} | {t['gaps']} | {t['missing_samples']} "
              f"| {ok} of {len(r['sessions'])} | {load} | {verdict} |")
    if all_pass and (best is None or int(n) > best):
        best = int(n)
print()
print(f"Largest N with no gap and p99 <= 10 ms on {k} plug-in cores: {best if best is not None else 'none of the sweep'}")
PY
