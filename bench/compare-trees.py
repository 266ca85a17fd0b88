#!/usr/bin/env python3
"""Runs the delivery benchmarks of one or more build trees in alternating
rounds and prints the best, the median and the worst of each figure per
tree.

    bench/compare-trees.py [--rounds N] [--cpus 2-3] [--no-memory] BUILD [BUILD ...]

BUILD is a release build tree holding qlx_delivery_bench and qlx_test_server
(cmake --build BUILD --target qlx_delivery_bench qlx_test_server). Every
round runs each row once in each tree, the trees taking turns to go first;
each row is a process of its own (so its RSS is its own), pinned with
taskset -c CPUS; the benchmark starts its test servers on the other
processors. A ratio is taken within a round and a tree, then summarised.
The JSON of every run is kept in --out; --summarize reads it back without
running anything (give the same BUILDs and --rounds).
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

# The processes of a round: a name and the filter of its rows.
ROWS = [
    ("frames", "BM_SessionFramesPerSecond/"),
    ("cost1", "BM_DeliveryCost_Callback/1/"),
    ("cost2", "BM_DeliveryCost_Callback/2/"),
    ("latency", "BM_FirstSendLatency/"),
    ("memory1", "BM_DeliveryMemory_1000SharesAt150k/1/"),
    ("memory2", "BM_DeliveryMemory_1000SharesAt150k/2/"),
]
MEMORY_ROWS = ("memory1", "memory2")

COST1, COST2 = "BM_DeliveryCost_Callback/1", "BM_DeliveryCost_Callback/2"
MEM1, MEM2 = "BM_DeliveryMemory_1000SharesAt150k/1", "BM_DeliveryMemory_1000SharesAt150k/2"
ONE = "BM_FirstSendLatency/servers:1/stalling:0"
TWO = "BM_FirstSendLatency/servers:2/stalling:0"
STALLING = "BM_FirstSendLatency/servers:2/stalling:1"
FRAMES_SMALL = "BM_SessionFramesPerSecond/payload:256"
FRAMES_LARGE = "BM_SessionFramesPerSecond/payload:16384"

HIGHER, LOWER = max, min  # which end of a figure is the best

# The figures: title, the better end, its format, and its value in a round
# (r[row][counter]).
FIGURES = [
    ("frames a second one session takes, 256-byte packets", HIGHER, "{:,.0f}",
     lambda r: r[FRAMES_SMALL]["frames_per_s"]),
    ("frames a second one session takes, 16 KiB packets", HIGHER, "{:,.0f}",
     lambda r: r[FRAMES_LARGE]["frames_per_s"]),
    ("receive thread CPU ns a frame, 256-byte packets", LOWER, "{:,.0f}",
     lambda r: r[FRAMES_SMALL]["receive_cpu_ns_per_frame"]),
    ("records a second, one server", HIGHER, "{:,.0f}", lambda r: r[COST1]["messages_per_s"]),
    ("records a second, two servers", HIGHER, "{:,.0f}", lambda r: r[COST2]["messages_per_s"]),
    ("records a second, two / one", HIGHER, "{:.2f}",
     lambda r: r[COST2]["messages_per_s"] / r[COST1]["messages_per_s"]),
    ("client CPU ns a record, one server", LOWER, "{:,.0f}", lambda r: r[COST1]["cpu_ns_per_record"]),
    ("client CPU ns a record, two servers", LOWER, "{:,.0f}", lambda r: r[COST2]["cpu_ns_per_record"]),
    ("client CPU a record, two / one", LOWER, "{:.2f}",
     lambda r: r[COST2]["cpu_ns_per_record"] / r[COST1]["cpu_ns_per_record"]),
    ("RSS MiB at the end, one server, full rate", LOWER, "{:.1f}", lambda r: r[COST1]["rss_mib"]),
    ("RSS MiB at the end, two servers, full rate", LOWER, "{:.1f}", lambda r: r[COST2]["rss_mib"]),
    ("peak RSS MiB, one server, full rate", LOWER, "{:.1f}", lambda r: r[COST1]["peak_rss_mib"]),
    ("peak RSS MiB, two servers, full rate", LOWER, "{:.1f}", lambda r: r[COST2]["peak_rss_mib"]),
    ("memory run: RSS MiB after it, one server", LOWER, "{:.1f}", lambda r: r[MEM1]["rss_mib"]),
    ("memory run: RSS MiB after it, two servers", LOWER, "{:.1f}", lambda r: r[MEM2]["rss_mib"]),
    ("memory run: two servers' RSS above one's, MiB", LOWER, "{:.1f}",
     lambda r: r[MEM2]["rss_mib"] - r[MEM1]["rss_mib"]),
    ("memory run: client CPU ns a record, one server (paced)", LOWER, "{:,.0f}",
     lambda r: r[MEM1]["cpu_ns_per_record"]),
    ("latency p50 ms, one server", LOWER, "{:.2f}", lambda r: r[ONE]["p50_us"] / 1000),
    ("latency p99 ms, one server", LOWER, "{:.2f}", lambda r: r[ONE]["p99_us"] / 1000),
    ("latency p99 ms, two servers", LOWER, "{:.2f}", lambda r: r[TWO]["p99_us"] / 1000),
    ("latency p50 ms, two servers stalling in turn", LOWER, "{:.2f}",
     lambda r: r[STALLING]["p50_us"] / 1000),
    ("latency p99 ms, two servers stalling in turn", LOWER, "{:.2f}",
     lambda r: r[STALLING]["p99_us"] / 1000),
    ("latency max ms, two servers stalling in turn", LOWER, "{:.2f}",
     lambda r: r[STALLING]["max_us"] / 1000),
    ("p99 stalling in turn / p99 one server", LOWER, "{:.1f}",
     lambda r: r[STALLING]["p99_us"] / r[ONE]["p99_us"]),
    ("latency p99 ms from the last send, two servers stalling in turn", LOWER, "{:.2f}",
     lambda r: r[STALLING]["p99_last_send_us"] / 1000),
    ("p99 from the last send, stalling in turn / p99 one server", LOWER, "{:.1f}",
     lambda r: r[STALLING]["p99_last_send_us"] / r[ONE]["p99_us"]),
]


def run(build, flt, cpus, out):
    """Runs the rows of the filter in one process; its JSON goes to out."""
    binary = os.path.join(build, "bench", "qlx_delivery_bench")
    with open(out + ".log", "w") as log:
        subprocess.run(["taskset", "-c", cpus, binary, "--benchmark_filter=" + flt,
                        "--benchmark_out=" + out, "--benchmark_out_format=json"],
                       stdout=log, stderr=subprocess.STDOUT, check=False)


def rows_of(path):
    """The counters of each row of a run that did not fail, by row name."""
    try:
        with open(path) as f:
            report = json.load(f)
    except (OSError, ValueError):
        return {}  # not run, or it failed before writing
    return {re.sub(r"/(iterations:\d+|manual_time)", "", b["name"]): b
            for b in report["benchmarks"] if not b.get("error_occurred")}


def summarize(builds, rounds, out):
    values = [[[] for _ in builds] for _ in FIGURES]  # [figure][tree]: a value a round
    for t in range(len(builds)):
        for k in range(rounds):
            r = {}
            for name, _ in ROWS:
                r.update(rows_of(os.path.join(out, "%d-%d-%s.json" % (k, t, name))))
            for f, (_, _, _, value) in enumerate(FIGURES):
                try:
                    values[f][t].append(value(r))
                except (KeyError, ZeroDivisionError):
                    pass  # a row that failed or was not run
    print("| figure | " + " | ".join("%s: best / median (worst)" % b for b in builds) + " |")
    print("|---|" + "---:|" * len(builds))
    for f, (title, better, fmt, _) in enumerate(FIGURES):
        worse = min if better is max else max
        cells = []
        for v in values[f]:
            cell = "%s / %s (%s)" % (fmt.format(better(v)), fmt.format(statistics.median(v)),
                                     fmt.format(worse(v))) if v else "-"
            cells.append(cell if len(v) in (0, rounds) else "%s, %d rounds" % (cell, len(v)))
        print("| %s | %s |" % (title, " | ".join(cells)))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("builds", nargs="+", metavar="BUILD")
    p.add_argument("--rounds", type=int, default=6)
    p.add_argument("--cpus", default="2-3", help="the client's processors (taskset -c)")
    p.add_argument("--no-memory", action="store_true", help="leave out the long memory run")
    p.add_argument("--out", help="where the JSON of the runs goes (default: a new directory)")
    p.add_argument("--summarize", action="store_true", help="only summarise the JSON in --out")
    a = p.parse_args()
    out = a.out or tempfile.mkdtemp(prefix="qlx-compare-")
    os.makedirs(out, exist_ok=True)
    if not a.summarize:
        rows = [(n, f) for n, f in ROWS if not (a.no_memory and n in MEMORY_ROWS)]
        print("load average at the start: %.2f %.2f %.2f" % os.getloadavg(), file=sys.stderr)
        for k in range(a.rounds):
            order = list(range(len(a.builds)))
            order = order[k % len(order):] + order[:k % len(order)]
            for name, flt in rows:
                for t in order:
                    print("round %d, %s, %s (load %.1f)" % (k + 1, name, a.builds[t],
                                                           os.getloadavg()[0]), file=sys.stderr)
                    run(a.builds[t], flt, a.cpus, os.path.join(out, "%d-%d-%s.json" % (k, t, name)))
        print("load average at the end: %.2f %.2f %.2f" % os.getloadavg(), file=sys.stderr)
        print("runs kept in " + out, file=sys.stderr)
    summarize(a.builds, a.rounds, out)


if __name__ == "__main__":
    main()
