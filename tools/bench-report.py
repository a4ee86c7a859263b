#!/usr/bin/env python3
"""Runs the benchmarks and writes their table into README.md between the performance markers.

Usage: tools/bench-report.py [build-dir]   (build the benchmarks first; run on a quiet machine,
pinned to one core with taskset -c N if others are busy: the benchmarks inherit the pinning)
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

root = pathlib.Path(__file__).resolve().parent.parent
build = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "build"


def run(program, *extra, repetitions=5):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([str(build / "bench" / program), f"--benchmark_out={out.name}", "--benchmark_out_format=json",
                        f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true", *extra],
                       check=True, capture_output=True, text=True)
        results = json.load(open(out.name))
    medians = {}
    for entry in results["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            medians[entry["run_name"]] = entry["real_time"] * {"ns": 1e-3, "us": 1.0, "ms": 1e3}[entry["time_unit"]]
            counters[entry["run_name"]] = entry
    return medians


# The full median entries of the last run, for the benchmarks that report counters.
counters = {}


def engine_table(t):
    rows = ["| block | soft clip | its floor | ratio | plain computation | speed-up | destroy | bare engines | ratio | engines + shaper arithmetic | ratio | plain computation | speed-up |",
            "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for block in (64, 512):
        soft = t[f"signalPath/softClip/{block}"]
        soft_floor = t[f"softClipFloor/{block}"]
        soft_plain = t[f"signalPath/softClipLiteral/{block}"]
        destroy = t[f"signalPath/destroy/{block}"]
        bare = t[f"bareConvolutions/{block}"]
        arithmetic = t[f"destroyArithmeticFloor/{block}"]
        destroy_plain = t[f"signalPath/destroyLiteral/{block}"]
        rows.append(f"| {block} | {soft:.1f} µs | {soft_floor:.1f} µs | {soft / soft_floor:.2f}x | {soft_plain:.1f} µs | "
                    f"{soft_plain / soft:.1f}x | {destroy:.1f} µs | {bare:.1f} µs | {destroy / bare:.2f}x | "
                    f"{arithmetic:.1f} µs | {destroy / arithmetic:.2f}x | {destroy_plain:.1f} µs | {destroy_plain / destroy:.2f}x |")
    return "\n".join(rows)


def announced_table(t):
    rows = ["| largest block announced | block sent | destroy | against 64 under 64 | against soft clip at the block sent |",
            "|---:|---:|---:|---:|---:|"]
    base = t["destroyUnderAnnouncedBlock/64/64"]
    for announced, sent in ((64, 64), (512, 64), (2048, 64), (8192, 64), (512, 512)):
        time = t[f"destroyUnderAnnouncedBlock/{announced}/{sent}"]
        ratio = f"{time / base:.2f}x" if sent == 64 else ""
        rows.append(f"| {announced} | {sent} | {time:.1f} µs | {ratio} | {time / t[f'signalPath/softClip/{sent}']:.2f}x |")
    return "\n".join(rows)


def block_by_block_table():
    rows = ["| rate | block | instances | mean | worst recurring | its share of the block's duration |", "|---:|---:|---:|---:|---:|---:|"]
    for rate, instances, block in ((44100, 1, 64), (44100, 4, 64), (48000, 1, 64), (48000, 4, 64), (48000, 1, 512)):
        entry = counters[f"destroyBlockByBlock/{rate}/{instances}/{block}/iterations:128"]
        rows.append(f"| {rate / 1000:g} kHz | {block} | {instances} | {entry['meanUs']:.1f} µs | {entry['worstRecurringUs']:.1f} µs | "
                    f"{entry['worstRecurringShare']:.1f} % of {1e6 * block / rate:,.0f} µs |")
    return "\n".join(rows)


def prepare_table(t):
    rows = ["| rate | prepareToPlay |", "|---:|---:|"]
    for rate in (44100, 48000, 96000, 192000):
        rows.append(f"| {rate / 1000:g} kHz | {t[f'prepareAgain/{rate}'] / 1000:.1f} ms |")
    return "\n".join(rows)


def presets_table(t):
    sized = {n: v for n, v in t.items() if "/" in n}
    sizes = sorted({int(name.rsplit("/", 1)[1]) for name in sized})
    construct = {int(n.rsplit("/", 1)[1]): v for n, v in sized.items() if n.startswith("processorConstruction/")}
    walk = {int(n.rsplit("/", 1)[1]): v for n, v in sized.items() if n.startswith("bareDirectoryWalk/")}
    rows = ["| presets | processor construction | bare directory walk | ratio |", "|---:|---:|---:|---:|"]
    for size in sizes:
        if size in construct and size in walk:
            rows.append(f"| {size:,} | {construct[size] / 1000:.2f} ms | {walk[size] / 1000:.2f} ms | {construct[size] / walk[size]:.2f}x |")
    return "\n".join(rows)


def popup_table(t):
    rows = ["| presets | popup as before (menu rebuilt) | popup now, folders unchanged | more than before | popup after one change | start sequence |",
            "|---:|---:|---:|---:|---:|---:|"]
    for size in (100, 1000, 10000):
        before, now = t[f"presetPopupOpenAsBefore/{size}"], t[f"presetPopupOpen/{size}"]
        changed, start = t[f"presetPopupOpenAfterOneChange/{size}"], t[f"presetStartSequence/{size}"]
        rows.append(f"| {size:,} | {before / 1000:.2f} ms | {now / 1000:.2f} ms | {(now - before) / 1000:.2f} ms | "
                    f"{changed / 1000:.2f} ms | {start / 1000:.2f} ms |")
    return "\n".join(rows)


def editor_table():
    t = run("marlune_bench_editor")
    opening, floor, repaint = t["openWindowAndPaint"], t["backgroundFloor"], t["repaintOpenWindow"]
    rows = ["| open the window and paint it | floor: paint the cached background | ratio | later paint of the open window |",
            "|---:|---:|---:|---:|",
            f"| {opening / 1000:.2f} ms | {floor / 1000:.2f} ms | {opening / floor:.2f}x | {repaint / 1000:.2f} ms |"]
    return "\n".join(rows)


def state_table():
    t = run("marlune_bench_state")
    shapes = [("ours", "a state the processor wrote (11 nodes, 20 values)"),
              ("spread", "nodes and values at their limits (4,096 and 8,192)"),
              ("crowded", "values at their limit on 10 nodes, over 900 names each"),
              ("arrayItems", "values at their limit as one array's items"),
              ("pastTheLimits", "4 MiB of four-byte children, refused")]
    rows = ["| state | read | restore and save |", "|---|---:|---:|"]
    for shape, description in shapes:
        rows.append(f"| {description} | {t[f'read/{shape}'] / 1000:.2f} ms | {t[f'restoreAndSave/{shape}'] / 1000:.2f} ms |")
    return "\n".join(rows)


def main():
    load = os.getloadavg()[0]
    # Repetitions interleaved at random, so that a ratio of two benchmarks does not take in a
    # change of the machine's speed between them.
    engine = run("marlune_bench_engine", "--benchmark_min_time=0.5", "--benchmark_enable_random_interleaving=true", repetitions=9)
    presets = run("marlune_bench_presets")
    cpu = subprocess.run(["sh", "-c", "grep -m1 'model name' /proc/cpuinfo | cut -d: -f2"], capture_output=True, text=True).stdout.strip()
    section = "\n".join([
        "<!-- performance:begin -->",
        f"Medians of nine runs of the engine's benchmarks and five of the others, on {cpu}, 48 kHz stereo unless a rate is given; load "
        f"average {load:.1f} on {os.cpu_count()} cores as the engine's benchmarks started. Regenerate with "
        "`python3 tools/bench-report.py` after building.",
        "",
        "Render path (time per block):",
        "",
        engine_table(engine),
        "",
        "Destroy mode when the host sends shorter blocks than the largest it announced (time per block):",
        "",
        announced_table(engine),
        "",
        "Destroy mode block by block, as the host's deadline sees it: every callback sends a block to each instance in turn "
        "(all prepared together) and is timed whole; for each callback position modulo 64, the median over 128 cycles; "
        "the worst recurring callback is the largest of those medians:",
        "",
        block_by_block_table(),
        "",
        "prepareToPlay again at 512 samples, both engines taking up the response before it returns:",
        "",
        prepare_table(engine),
        "",
        "Preset scan at start-up (nested folders; scan, sort, \"files.xml\", default preset), against a bare opendir/readdir walk of the same folders:",
        "",
        presets_table(presets),
        "",
        "Opening the preset popup, without showing its window: as before the list followed the folders (the menu rebuilt), now over unchanged folders (a look at each folder first), and after another instance added or removed one preset (a fresh scan, \"files.xml\" written), beside what the start sequence's scan costs:",
        "",
        popup_table(presets),
        "",
        "Opening the window with its pictures already in the image cache: from createEditor to its first complete paint into an image, against a plain component that paints the cached background at the same size, 1163 x 242:",
        "",
        editor_table(),
        "",
        "State bytes at the state reader's limits: read into a tree, and restored by the processor then written again (a copy of the tree, then its bytes), as a host's save does:",
        "",
        state_table(),
        "<!-- performance:end -->",
    ])
    readme = root / "README.md"
    text = readme.read_text()
    text = re.sub(r"<!-- performance:begin -->.*<!-- performance:end -->", lambda _: section, text, flags=re.S)
    readme.write_text(text)
    print(section)


if __name__ == "__main__":
    main()
