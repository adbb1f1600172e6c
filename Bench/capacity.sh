#!/usr/bin/env bash
# Capacity of K cores: how many sessions (full duplex, or playback only with -P) the plug-in's own threads
# carry on K cores while everything else of the simulator runs on the other
# cores. For each N of a sweep, one run of kov-audio-host --sessions N; the
# plug-in's worker threads (kovplay<id>, kovcmd<id>, found by name in
# /proc/<pid>/task/*/comm) are moved onto the K cores (as taskset -p does) as they
# appear, the rest of the process is started on the other cores. Then one
# markdown table: the plug-in threads' CPU, latency, gaps, and the bare codec
# work per packet (KovAudioBench, run on one of the K cores in the same run)
# as the floor; and the largest N with no gap and p99 <= 10 ms.
# Interleaved with those runs, in the same window and on the same K cores, the
# codec-only driver (KovCodecOnlyDriver: libopus directly, one thread per
# stream, the 5 ms poll, encoding the sessions' play.wav) over its own sweep; the plug-in's capacity is then
# given as a fraction of the driver's. The sweep's runs hold the complexity at
# 5 (KOV_CODEC_ADAPTIVE=0), as the driver does (-A lets them adapt, to see
# where the controller steps down). With -O, two more runs at 1.5
# times the plug-in's capacity (-F sets another factor), with the adaptive complexity on and off,
# interleaved, and a load-fall run: the same overload with it on, after which
# only half the capacity plays on for 15 s more; the table gives the time from
# the fall until the complexity is back at its maximum.
# With -S the driver runs at the same time instead, at the same N, on K cores
# of its own, and the two swap their cores every run: both meet the same
# machine, which on a shared virtual machine changes speed within seconds.
# With -P the sessions play only (a policy with AudioRecordEnable 0: no
# microphone packets, no record thread), which is all the driver does.
# The sessions' speakers start spread over one packet period (--spread-start),
# as the driver's streams do and as independent applications would; -T starts
# each speaker at its own connect, with no phase added (the connects
# of 150 sessions take about 30 ms, so their packets are not all due together).
# With -V K only every K-th session's client takes what it heard against the
# simulator's reference (--check-every K); the others decode and judge sound,
# gaps and completeness. The reference's encode costs a client about what the
# plug-in pays per session, so at 8 plug-in cores the clients of every session
# need more cores than the rest of this machine has. With -M the clients send
# the microphone from an Ogg Opus file (opusenc of the same tones, once,
# --mic-opus) instead of encoding it for every session: in full duplex that
# encode is a client's other large cost.
#
# usage: Bench/capacity.sh [-b BUILD_DIR] [-p PLUGIN] [-k K] [-c CPUS] [-s SECONDS] [-T]
#                          [-n NICE] [-r REPEATS] [-o OUT_DIR] [-d STREAMS] [-O] [-C CAP] [-F PCT] [-P] [-A] [-S] [-V K] [-M] [N ...]
#   -b  build folder with bin/kov-audio-host and bin/KovAudioBench (default: build/default)
#   -p  plug-in library to load (default: the one beside the simulator)
#   -k  number of cores for the plug-in's threads (default: 2; the last K online CPUs)
#   -c  the plug-in's cores as a taskset list instead (e.g. 6,7); overrides -k
#   -s  playing time per run in seconds (default: 10)
#   -T  each speaker starts at its own connect, no phase added (default: spread over one packet period)
#   -n  nice value of the plug-in's threads (default: 0); below 0 (root) they
#       keep their cores against other jobs of a shared machine
#   -r  runs per N (default: 1); N passes only when every run of it passes
#   -o  folder for the runs' reports (default: a new folder under /tmp)
#   -d  the codec-only driver's stream counts, comma-separated (default: the
#       session counts); "0" runs no driver
#   -O  the overload runs at 1.5 x the plug-in's capacity, on and off in turn, then the
#       load-fall run, -r times
#   -F  the overload as a percentage of the capacity (default: 150); 120 is what the
#       lowest complexity carries on some machines
#   -R  the overload and load-fall runs connect their sessions over this many seconds (default: 0, at once)
#   -C  the capacity to overload (from an earlier sweep) instead of this sweep's; implies -O,
#       and without N no sweep runs
#   -P  playback only (default: full duplex)
#   -A  the sweep's runs with the adaptive complexity on (default: held at 5)
#   -S  the driver at the same time as each plug-in run, at the same N, on the K
#       cores below the plug-in's, the sides swapped every run (-d and -c unused)
#   -V  only every K-th session's playback is taken against the reference (default: 1, all)
#   -M  the clients send the microphone from an Ogg Opus file (needs opusenc)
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
driver_counts=""
overload=0
over_pct=150  # the overload runs' sessions as a percentage of the capacity
sweep_adaptive=0
side_by_side=0
capacity=""
fall_tail=15  # seconds the load-fall run goes on after the fall
start=(--spread-start)
ramp=()
playback_only=0
check=(--check-every 1)
mic_opus=0
while getopts "b:p:k:c:s:n:r:o:d:OC:F:TR:PASV:Mh" opt; do
  case "$opt" in
    b) build="$OPTARG" ;;
    p) plugin=(--plugin "$OPTARG") ;;
    k) k="$OPTARG" ;;
    c) cpus="$OPTARG" ;;
    s) seconds="$OPTARG" ;;
    n) nice="$OPTARG" ;;
    r) repeats="$OPTARG" ;;
    o) out="$OPTARG" ;;
    d) driver_counts="$OPTARG" ;;
    O) overload=1 ;;
    C) capacity="$OPTARG"; overload=1 ;;
    F) over_pct="$OPTARG" ;;
    T) start=() ;;
    R) ramp=(--connect-over "$OPTARG") ;;
    P) playback_only=1 ;;
    A) sweep_adaptive=1 ;;
    S) side_by_side=1 ;;
    V) check=(--check-every "$OPTARG") ;;
    M) mic_opus=1 ;;
    *) sed -n '2,/^# Not part of/p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
case "$over_pct" in
  '' | *[!0-9]* | 0) echo "capacity: -F takes a whole percentage above 0, e.g. 120" >&2; exit 2 ;;
esac
case "${check[1]}" in
  '' | *[!0-9]* | 0) echo "capacity: -V takes a whole number of sessions above 0, e.g. 8" >&2; exit 2 ;;
esac
counts=("$@")
if [ ${#counts[@]} -eq 0 ] && [ -z "$capacity" ]; then
  counts=(100 200 300 350 400 450 500)
fi
if [ -z "$driver_counts" ] || [ "$side_by_side" = 1 ]; then
  driver_counts="$(IFS=,; echo "${counts[*]:-0}")"
fi
if [ "$side_by_side" = 1 ]; then
  cpus=""
fi
IFS=, read -r -a streams <<<"$driver_counts"
if [ "${streams[*]}" = "0" ]; then
  streams=()
fi
host="$build/bin/kov-audio-host"
bench="$build/bin/KovAudioBench"
driver="$build/bin/KovCodecOnlyDriver"
for tool in "$host" "$bench" "$driver"; do
  if [ ! -x "$tool" ]; then
    echo "capacity: $tool not found (build the kov-audio-host, KovAudioBench and KovCodecOnlyDriver targets first)" >&2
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
direction=()
if [ "$playback_only" = 1 ]; then
  printf '%s' '<Policy><AudioEnable>1</AudioEnable><AudioPlayEnable>1</AudioPlayEnable><AudioRecordEnable>0</AudioRecordEnable></Policy>' \
    >"$out/play-only.xml"
  direction=(--policy "$out/play-only.xml")
  echo "playback only" >"$out/direction"
else
  echo "full duplex" >"$out/direction"
fi

# The plug-in's cores, the others and (with -S) the driver's, as taskset
# lists; refuses a split that leaves a side empty.
read -r plugin_cpus other_cpus side_cpus < <(python3 - "$k" "$cpus" "$side_by_side" <<'PY'
import os, sys
k, given, side = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "1"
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
theirs = online[-2 * k:-k] if side and k > 0 else []
rest = [c for c in online if c not in mine and c not in theirs]
if not mine or not rest or (side and len(theirs) != len(mine)):
    sys.exit("capacity: need at least one core for the plug-in, as many for the driver with -S, and one for the rest")
print(",".join(map(str, mine)), ",".join(map(str, rest)), ",".join(map(str, theirs)) or "-")
PY
)
first_plugin_cpu="${plugin_cpus%%,*}"
echo "capacity: plug-in threads on CPUs $plugin_cpus, everything else on $other_cpus; reports in $out" >&2
if [ "$side_by_side" = 1 ]; then
  echo "capacity: the driver at the same time on CPUs $side_cpus, the two sides swapped every run" >&2
fi
# The cores of the current run's plug-in threads and driver; -S swaps them.
run_plugin_cpus="$plugin_cpus"
run_driver_cpus="$plugin_cpus"

# The tones every session plays and records, the same in both runs.
python3 "$here/make-tones.py" "$out"
mic=(--mic "$out/mic.wav")
if [ "$mic_opus" = 1 ]; then
  command -v opusenc >/dev/null || { echo "capacity: -M needs opusenc (opus-tools)" >&2; exit 1; }
  opusenc --quiet --framesize 20 "$out/mic.wav" "$out/mic.opus"
  mic=(--mic-opus "$out/mic.opus")
fi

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
  taskset -c "$other_cpus" python3 - "$1" "$2" "$run_plugin_cpus" "$nice" <<'PY'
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

# One simulator run of $2 sessions playing $3 seconds into folder $1; further
# arguments are an environment for it (VAR=value), then after "--" more
# options of the simulator.
plugin_run() {
  local run="$1" n="$2" secs="$3"
  shift 3
  local vars=() opts=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do vars+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  opts=("$@")
  mkdir -p "$run"
  cut -d' ' -f1-3 /proc/loadavg >"$run/load-before"
  head -1 /proc/stat >"$run/stat-before"
  env "${vars[@]}" taskset -c "$other_cpus" "$host" "${plugin[@]}" --sessions "$n" --seconds "$secs" --out "$run" \
    --report "$run/report.json" --play "$out/play.wav" "${mic[@]}" "${direction[@]}" "${start[@]}" "${check[@]}" "${opts[@]}" \
    >"$run/stdout.txt" 2>"$run/stderr.txt" &
  local pid=$!
  pin_and_sample "$pid" "$run/samples" &
  local pinner=$!
  local rc=0
  wait "$pid" || rc=$?
  wait "$pinner" || true
  echo "$rc" >"$run/rc"
  cut -d' ' -f1-3 /proc/loadavg >"$run/load-after"
  head -1 /proc/stat >"$run/stat-after"
  rm -f "$run"/*.wav
}

# One codec-only run of $2 streams into folder $1, on the plug-in's cores (with -S, the other side's).
driver_run() {
  local run="$1" n="$2"
  mkdir -p "$run"
  cut -d' ' -f1-3 /proc/loadavg >"$run/load-before"
  head -1 /proc/stat >"$run/stat-before"
  local rc=0
  nice -n "$nice" taskset -c "$run_driver_cpus" "$driver" --streams "$n" --seconds "$seconds" \
    --play "$out/play.wav" >"$run/driver.json" 2>"$run/stderr.txt" || rc=$?
  echo "$rc" >"$run/rc"
  cut -d' ' -f1-3 /proc/loadavg >"$run/load-after"
  head -1 /proc/stat >"$run/stat-after"
}

# With -S: each N's plug-in run and driver run at the same time, on the two
# sides, which swap with every run.
side_by_side_sweep() {
  local turn=0 rep n
  for rep in $(seq 1 "$repeats"); do
    for n in "${counts[@]}"; do
      if [ $((turn % 2)) = 0 ]; then
        run_plugin_cpus="$plugin_cpus"; run_driver_cpus="$side_cpus"
      else
        run_plugin_cpus="$side_cpus"; run_driver_cpus="$plugin_cpus"
      fi
      turn=$((turn + 1))
      echo "capacity: $n session(s) on CPUs $run_plugin_cpus and the driver on $run_driver_cpus, run $rep of $repeats, $seconds s ..." >&2
      plugin_run "$out/n$n-r$rep" "$n" "$seconds" KOV_CODEC_ADAPTIVE="$sweep_adaptive" &
      local p=$!
      driver_run "$out/d$n-r$rep" "$n"
      wait "$p" || true
    done
  done
  run_plugin_cpus="$plugin_cpus"
  run_driver_cpus="$plugin_cpus"
}

# The plug-in's and the driver's sweeps, one run of each in turn.
longest=$(( ${#counts[@]} > ${#streams[@]} ? ${#counts[@]} : ${#streams[@]} ))
if [ "$side_by_side" = 1 ]; then
  side_by_side_sweep
  longest=0
fi
for rep in $(seq 1 "$repeats"); do
  for i in $(seq 0 $((longest - 1))); do
    if [ "$i" -lt "${#counts[@]}" ]; then
      n="${counts[$i]}"
      echo "capacity: $n session(s), run $rep of $repeats, $seconds s ..." >&2
      plugin_run "$out/n$n-r$rep" "$n" "$seconds" KOV_CODEC_ADAPTIVE="$sweep_adaptive"
    fi
    if [ "$i" -lt "${#streams[@]}" ]; then
      n="${streams[$i]}"
      echo "capacity: codec-only driver, $n stream(s), run $rep of $repeats, $seconds s ..." >&2
      driver_run "$out/d$n-r$rep" "$n"
    fi
  done
done

report_py="$out/report.py"
cat >"$report_py" <<'PY'
import json, math, os, platform, statistics, sys
mode = sys.argv[1]
given = os.environ.get("KOV_CAPACITY_GIVEN", "")
over_pct = int(os.environ.get("KOV_CAPACITY_OVER_PCT", "150"))
sweep_adaptive = os.environ.get("KOV_CAPACITY_SWEEP_ADAPTIVE", "0") == "1"
side_by_side = os.environ.get("KOV_CAPACITY_SIDE_BY_SIDE", "0") == "1"
side_cpus = os.environ.get("KOV_CAPACITY_SIDE_CPUS", "-")
fall_tail = int(os.environ.get("KOV_CAPACITY_FALL_TAIL", "15"))
check_every = int(os.environ.get("KOV_CAPACITY_CHECK_EVERY", "1"))
out, seconds, repeats, pcpus, ocpus, nice, dcounts, counts = (sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5],
                                                              sys.argv[6], sys.argv[7], sys.argv[8], sys.argv[9:])
streams = [d for d in dcounts.split(",") if d and d != "0"]
k = len(pcpus.split(","))
others = len(ocpus.split(","))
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


def machine_busy(run):
    # Busy cores of the whole machine over the run (every job's, ours too), from /proc/stat.
    try:
        a, b = ([int(x) for x in open(f"{run}/stat-{w}").read().split()[1:]] for w in ("before", "after"))
    except (OSError, ValueError):
        return None
    total = sum(b) - sum(a)
    idle = (b[3] + b[4]) - (a[3] + a[4])
    return (total - idle) / total * (os.cpu_count() or 1) if total > 0 else None

def load_of(run, ours=None):
    # The load averages before and after, and the machine's busy cores with the share of other jobs.
    text = " / ".join(open(f"{run}/{w}").read().split()[0] if os.path.exists(f"{run}/{w}") else "?"
                      for w in ("load-before", "load-after"))
    busy = machine_busy(run)
    if busy is not None:
        text += f"; {busy:.1f} busy" + (f", {max(busy - ours, 0):.1f} of them other jobs" if ours is not None else "")
    return text

def plugin_row(run, n, p99_bound=10.0):
    # The table row of one simulator run and whether it passes (no gap, p99 at most p99_bound ms).
    load = load_of(run)
    try:
        r = json.load(open(f"{run}/report.json"))
    except (OSError, ValueError):
        rc = open(f"{run}/rc").read().strip() if os.path.exists(f"{run}/rc") else "?"
        return None, [f"run failed (exit {rc}, see {run}/stderr.txt)"], load
    t = r["total"]; lat = t["latency_ms"]
    ok = sum(1 for s in r["sessions"] if s["ok"])
    rate = steady_rate(f"{run}/samples")
    if rate:
        load = load_of(run, rate["process"])
    pinned, failed = (rate["pinned"], rate["failed"]) if rate else (0, 0)
    reasons = []
    if t["gaps"] != 0:
        reasons.append("gaps")
    if lat["p99"] > p99_bound:
        reasons.append(f"p99 > {p99_bound:g} ms")
    if pinned != 2 * int(n) or failed:
        reasons.append(f"{pinned} of {2 * int(n)} threads pinned")
    if rate is None:
        reasons.append("no CPU samples")
    cores, proc, wakeups = (rate["cores"], rate["process"], rate["wakeups"]) if rate else (0.0, 0.0, 0.0)
    row = {"cores": cores, "per": cores * 100 / int(n), "wakeups": wakeups, "rest": proc - cores, "lat": lat,
           "gaps": t["gaps"], "missing": t["missing_samples"], "ok": ok, "sessions": len(r["sessions"])}
    return row, reasons, load

def driver_row(run, n):
    load = load_of(run)
    try:
        d = json.load(open(f"{run}/driver.json"))
    except (OSError, ValueError):
        return None, ["run failed"], load
    load = load_of(run, d["cpu_cores"])
    reasons = []
    if d["gaps"] != 0:
        reasons.append("gaps")
    if d["latency_ms"]["p99"] > 10.0:
        reasons.append("p99 > 10 ms")
    if d["packets"] != d["expected"] or d["streams_ok"] != d["streams"]:
        reasons.append("packets missing")
    return d, reasons, load

def best_of(names, rowfn, prefix):
    best = None
    for n in names:
        if all(not rowfn(f"{out}/{prefix}{n}-r{rep}", n)[1] for rep in range(1, repeats + 1)):
            if best is None or int(n) > best:
                best = int(n)
    return best

best = int(given) if given else best_of(counts, plugin_row, "n")
dbest = best_of(streams, driver_row, "d") if streams else None
if mode == "best":
    print(best if best is not None else "none")
    sys.exit(0)

def play_start(run):
    # Seconds from the process's start (the log's clock) to the first speaker's
    # start: the first connect plus the simulator's 20 ms start delay.
    try:
        for l in open(f"{run}/kov-audio-host.log", errors="replace"):
            if "rec the msg client connect svr" in l:
                return float(l.split()[0]) + 0.02
    except (OSError, ValueError):
        pass
    return None

def timeline(run):
    # Every complexity change as (seconds after the first speaker's start, old, new, reason).
    start = play_start(run)
    changes = []
    try:
        for l in open(f"{run}/kov-audio-host.log", errors="replace"):
            if "audio codec complexity old[" not in l:
                continue
            field = lambda k: l.split(k + "[", 1)[1].split("]", 1)[0]
            changes.append((float(l.split()[0]) - (start or 0.0), field("old"), field("new"), field("reason")))
    except (OSError, ValueError, IndexError):
        pass
    return changes

def gaps_by_second(run):
    # From the plug-in's telemetry lines (one per session and interval): per
    # interval, in order, how many sessions had a packet gap over 60 ms.
    start = play_start(run) or 0.0
    counts = {}
    try:
        for l in open(f"{run}/kov-audio-host.log", errors="replace"):
            if " telemetry interval_ms=" not in l:
                continue
            gap = float(l.split("worst_gap_ms=", 1)[1].split()[0])
            second = int(float(l.split()[0]) - start)
            counts[second] = counts.get(second, 0) + (1 if gap > 60.0 else 0)
    except (OSError, ValueError, IndexError):
        return "?"
    return " ".join(str(counts[k]) for k in sorted(counts)) or "-"

def timeline_text(run):
    changes = timeline(run)
    if not changes:
        return "none (5 throughout)"
    return ", ".join(f"{o} → {n} at {t:.1f} s" for t, o, n, _ in changes)

print(f"Machine: {os.cpu_count()} logical CPUs, {model}, {platform.system()} {platform.release()}; "
      + (f"plug-in threads and the codec-only driver at the same time on CPUs {pcpus} and {side_cpus}, swapped every run "
         f"({k} cores each, nice {nice}), the rest of the " if side_by_side else
         f"plug-in threads (and the codec-only driver) on CPUs {pcpus} ({k} cores, nice {nice}), the rest of the ")
      + f"simulator on CPUs {ocpus} ({others} cores); {seconds} s of {open(f'{out}/direction').read().strip()} per run; "
      + (f"every {check_every}th session's playback taken against the reference, the others' on sound, gaps and "
         "completeness; " if check_every > 1 else "")
      + f"reports in {out}\n")
if bare is not None:
    floor_pct = bare * packets_per_second / 1e4
    print(f"Codec floor (same run, on CPU {pcpus.split(',')[0]}): bare Opus encode of one 20 ms 48 kHz stereo packet "
          f"{bare:.1f} us, the whole play path {path or 0:.1f} us: {floor_pct:.3f} % of one core per session, "
          f"{k} cores carry at most {k * 100 / floor_pct:.0f} sessions at the floor.\n")
else:
    floor_pct = None
    print(f"Codec floor: not measured (see {out}/codec-floor.txt)\n")

header = ("| sessions | run | plug-in threads' CPU (cores of " + str(k) + ") | plug-in CPU per session (% of one core) "
          "| x codec floor | play thread wake-ups per second | rest of the process (cores of " + str(others) +
          ", busy) | playback latency p50 / p99 / max (ms) | gaps | missing samples | sessions ok "
          "| load average before / after; machine busy cores during the run | verdict |")
def print_plugin_row(label, rep, row, reasons, load, extra=""):
    # extra: more cells ("a | b | "), between the load and the verdict.
    verdict = "pass" if not reasons else "fail: " + ", ".join(reasons)
    if row is None:
        print(f"| {label} | {rep} | {verdict} | | | | | | | | | {load} | {extra}fail |")
        return
    times = f"{row['per'] / floor_pct:.2f}" if floor_pct else "-"
    lat = row["lat"]
    print(f"| {label} | {rep} | {row['cores']:.2f} | {row['per']:.3f} | {times} | {row['wakeups']:.0f} "
          f"| {row['rest']:.2f} ({row['rest'] * 100 / others:.0f} %) "
          f"| {lat['p50']:.1f} / {lat['p99']:.1f} / {lat['max']:.1f} | {row['gaps']} | {row['missing']} "
          f"| {row['ok']} of {row['sessions']} | {load} | {extra}{verdict} |")

if sweep_adaptive:
    print(header.replace("| verdict |", "| complexity changes | verdict |"))
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|")
else:
    print(header)
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
for n in counts:
    for rep in range(1, repeats + 1):
        run = f"{out}/n{n}-r{rep}"
        row, reasons, load = plugin_row(run, n)
        print_plugin_row(n, rep, row, reasons, load, f"{timeline_text(run)} | " if sweep_adaptive else "")
print()
if given:
    print(f"Capacity given for the overload runs (-C): {given} sessions")
else:
    print(f"Largest N with no gap and p99 <= 10 ms on {k} plug-in cores: "
          f"{best if best is not None else 'none of the sweep'}")

def print_paired_cost():
    # Each run's two sides met the same seconds of the machine. A side whose cores were 95 % busy or more
    # measured its cores, not its cost per stream, so such pairs are left out.
    ratios, full = [], 0
    for n in streams:
        for rep in range(1, repeats + 1):
            row, _, _ = plugin_row(f"{out}/n{n}-r{rep}", n)
            d, _, _ = driver_row(f"{out}/d{n}-r{rep}", n)
            if row is None or d is None or d["cpu_cores"] <= 0:
                continue
            if max(row["cores"], d["cpu_cores"]) >= 0.95 * k:
                full += 1
                continue
            ratios.append(row["per"] / (d["cpu_cores"] * 100 / int(n)))
    if not ratios:
        print("Plug-in CPU per session over the driver's per stream, paired: no pair below 95 % of the cores.")
        return
    print(f"Plug-in CPU per session over the driver's per stream, paired (same N and run): median "
          f"{statistics.median(ratios):.2f} ({min(ratios):.2f} to {max(ratios):.2f}, {len(ratios)} pairs; {full} "
          "with a side at 95 % of its cores or more left out).")

if streams:
    print()
    print(f"Codec-only driver on {'' if side_by_side else 'the same '}{k} cores (libopus directly, one thread per stream, 5 ms poll), "
          + ("at the same time as the runs above on the other side's cores (the two swapped every run; each side's "
             "machine busy cores include the other's run):\n" if side_by_side else "interleaved with the runs above:\n"))
    print("| streams | run | busy cores (of " + str(k) + ") | CPU per stream (% of one core) "
          "| latency due to encoded p50 / p99 / max (ms) | gaps | packets | load average before / after; machine busy cores during the run | verdict |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    for n in streams:
        for rep in range(1, repeats + 1):
            d, reasons, load = driver_row(f"{out}/d{n}-r{rep}", n)
            verdict = "pass" if not reasons else "fail: " + ", ".join(reasons)
            if d is None:
                print(f"| {n} | {rep} | | | | | | {load} | {verdict} |")
                continue
            lat = d["latency_ms"]
            print(f"| {n} | {rep} | {d['cpu_cores']:.2f} | {d['cpu_cores'] * 100 / int(n):.3f} "
                  f"| {lat['p50']:.1f} / {lat['p99']:.1f} / {lat['max']:.1f} | {d['gaps']} "
                  f"| {d['packets']} of {d['expected']} | {load} | {verdict} |")
    print()
    print(f"Largest N with no gap and p99 <= 10 ms, codec-only: {dbest if dbest is not None else 'none of the sweep'}")
    if best is not None and dbest:
        print(f"The plug-in carries {best / dbest:.2f} of the codec-only capacity ({best} of {dbest}; each bounded "
              "by the sweeps' steps).")
    if side_by_side:
        print_paired_cost()

runs = [(m, rep, f"{out}/over-{m}-r{rep}") for rep in range(1, repeats + 1) for m in ("on", "off")
        if os.path.isdir(f"{out}/over-{m}-r{rep}")]
if runs:
    over = (best * over_pct + 50) // 100 if best else "?"
    print()
    print(f"Overload at {over_pct / 100:g} x the plug-in's capacity ({over} sessions), adaptive complexity on and off "
          "(a run passes with no gap and p99 at most 20 ms):\n")
    print(header.replace("| sessions |", "| adaptive |").replace(
        "| verdict |", "| complexity changes | sessions with a gap over 60 ms, per telemetry interval | verdict |"))
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|---|")
    for m, rep, run in runs:
        row, reasons, load = plugin_row(run, over, 20.0)
        print_plugin_row(m, rep, row, reasons, load, f"{timeline_text(run)} | {gaps_by_second(run)} | ")

falls = [(rep, f"{out}/fall-r{rep}") for rep in range(1, repeats + 1) if os.path.isdir(f"{out}/fall-r{rep}")]
if falls:
    keep = max(best // 2, 1) if best else "?"
    print()
    print(f"Load fall: {over} sessions with the adaptive complexity on; after {seconds} s the speakers of all "
          f"but {keep} stop, and those play {fall_tail} s more:\n")
    print("| run | complexity changes (s after the first speaker's start) | back at the maximum after the fall (s) "
          "| playback latency p50 / p99 / max (ms) | gaps | sessions with a gap over 60 ms, per telemetry interval "
          "| sessions ok | verdict |")
    print("|---:|---|---:|---:|---:|---|---:|---|")
    for rep, run in falls:
        ups = [t for t, o, n, reason in timeline(run) if reason == "headroom" and t >= float(seconds)]
        back = f"{ups[0] - float(seconds):.1f}" if ups else "not within the run"
        row, reasons, load = plugin_row(run, over)
        if row is None:
            print(f"| {rep} | {timeline_text(run)} | {back} | | | {gaps_by_second(run)} | | fail: {', '.join(reasons)} |")
            continue
        lat = row["lat"]
        if not any(reason == "overload" for _, _, _, reason in timeline(run)):
            back, verdict = "-", "no step down to come back from"
        else:
            verdict = "pass" if ups and ups[0] - float(seconds) <= 10.0 else "fail: not back within 10 s"
        print(f"| {rep} | {timeline_text(run)} | {back} | {lat['p50']:.1f} / {lat['p99']:.1f} / {lat['max']:.1f} "
              f"| {row['gaps']} | {gaps_by_second(run)} | {row['ok']} of {row['sessions']} | {verdict} |")
PY
report() {
  KOV_CAPACITY_GIVEN="$capacity" KOV_CAPACITY_OVER_PCT="$over_pct" KOV_CAPACITY_SWEEP_ADAPTIVE="$sweep_adaptive" KOV_CAPACITY_SIDE_BY_SIDE="$side_by_side" KOV_CAPACITY_SIDE_CPUS="$side_cpus" KOV_CAPACITY_FALL_TAIL="$fall_tail" KOV_CAPACITY_CHECK_EVERY="${check[1]}" python3 "$report_py" "$1" "$out" "$seconds" "$repeats" "$plugin_cpus" "$other_cpus" "$nice" "$driver_counts" \
    "${counts[@]}"
}

if [ "$overload" -eq 1 ]; then
  best="${capacity:-$(report best)}"
  if [ "$best" = "none" ]; then
    echo "capacity: no capacity measured, no overload run" >&2
  else
    over=$(( (best * over_pct + 50) / 100 ))
    for rep in $(seq 1 "$repeats"); do
      for mode in on off; do
        echo "capacity: overload, $over session(s), adaptive complexity $mode, run $rep of $repeats, $seconds s ..." >&2
        if [ "$mode" = on ]; then
          plugin_run "$out/over-on-r$rep" "$over" "$seconds" KOV_CODEC_ADAPTIVE=1 -- "${ramp[@]}"
        else
          plugin_run "$out/over-off-r$rep" "$over" "$seconds" KOV_CODEC_ADAPTIVE=0 -- "${ramp[@]}"
        fi
      done
      # The load falls: the same overload, then after $seconds s only half the
      # capacity plays on for another $fall_tail s.
      keep=$(( best / 2 > 0 ? best / 2 : 1 ))
      echo "capacity: load fall, $over session(s), $keep play on after ${seconds} s, run $rep of $repeats ..." >&2
      plugin_run "$out/fall-r$rep" "$over" "$(( seconds + fall_tail ))" KOV_CODEC_ADAPTIVE=1 -- \
        --load-fall "$seconds:$keep" "${ramp[@]}"
    done
  fi
fi
report table
