#!/usr/bin/env python3
"""Pictures per second of the batch command over a folder, against one process per picture and
against the Python peer (peer.py) in one process and in a pool of processes, measured in one run,
interleaved round by round. Started by
scripts/bench-throughput, which builds the command and installs OpenCV's Python bindings.

Makes a folder of pictures from the sample pictures (crops, scales, rotations; BMP, JPG and PNG),
then for "Find Square" and "Find Circle", in each round:
  (a) one shapebench-batch process per picture, over an even selection of the folder;
  (b) one shapebench-batch process for the whole folder, with --jobs 1 and with every processor;
  (c) the peer: one Python process running the plain OpenCV sequence over the folder;
  (d) the peer with a pool of as many worker processes as processors, one OpenCV thread each;
and, with --baseline, (b) again with an earlier build, for a before and after in the same rounds.
It checks that the peer, alone and pooled, prints the same result lines as the batch command for
every picture, and prints the median pictures per second of each and the ratios against the
targets.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import cv2

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = ["pic6.png", "coffee.png", "stuff.jpg", "left01.jpg", "home.jpg", "palette_color.png"]
COMMANDS = ["find-square", "find-circle"]


def make_pictures(samples, folder):
    """Each sample at four scales and four rotations, each in two of the three formats, and three
    crops of it: 6 x (16 x 2 + 3) = 210 pictures, smaller and larger than the picture area."""
    os.makedirs(folder, exist_ok=True)
    formats = ["png", "jpg", "bmp"]
    rotations = [None, cv2.ROTATE_90_CLOCKWISE, cv2.ROTATE_180, cv2.ROTATE_90_COUNTERCLOCKWISE]
    count = 0
    for s, name in enumerate(SAMPLES):
        image = cv2.imread(os.path.join(samples, name), cv2.IMREAD_COLOR)
        if image is None:
            sys.exit("missing sample picture: " + os.path.join(samples, name))
        stem = os.path.splitext(name)[0]
        for k, scale in enumerate([0.5, 0.75, 1.0, 1.6]):
            scaled = cv2.resize(image, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA if scale < 1 else cv2.INTER_LINEAR)
            for r, rotation in enumerate(rotations):
                turned = scaled if rotation is None else cv2.rotate(scaled, rotation)
                for f in range(2):
                    fmt = formats[(s + k + r + f) % 3]
                    cv2.imwrite(os.path.join(folder, "%s-%03d-%d.%s" % (stem, int(scale * 100), r * 90, fmt)), turned)
                    count += 1
        h, w = image.shape[:2]
        crops = [image[: h // 2, : w // 2], image[h // 4: h * 3 // 4, w // 4: w * 3 // 4], image[h // 3:, :]]
        for c, crop in enumerate(crops):
            cv2.imwrite(os.path.join(folder, "%s-crop%d.png" % (stem, c)), crop)
            count += 1
    return count


def timed(args):
    start = time.perf_counter()
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(args), done.stderr.decode(errors="replace")))
    return seconds, done.stdout.decode(errors="surrogateescape")


def by_picture(text, names):
    lines = {name: [] for name in names}
    for line in text.splitlines():
        name, _, result = line.partition(": ")
        lines.setdefault(name, []).append(result)
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--batch", required=True, help="the shapebench-batch program")
    parser.add_argument("--samples", required=True, help="the sample pictures folder")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--single", type=int, default=30, help="pictures run one process each, per round")
    parser.add_argument("--baseline", help="an earlier build's shapebench-batch, whose folder runs are timed in the "
                        "same rounds, for a before and after")
    options = parser.parse_args()
    processors = len(os.sched_getaffinity(0))

    with tempfile.TemporaryDirectory(prefix="shapebench-throughput-") as work:
        folder = os.path.join(work, "pictures")
        count = make_pictures(options.samples, folder)
        names = sorted(os.listdir(folder))
        paths = [os.path.join(folder, n) for n in names]
        step = max(1, len(paths) // options.single)
        selection = paths[::step][: options.single]
        print("%d pictures in %s; %d processors; %d rounds, interleaved" % (count, folder, processors, options.rounds))

        peer = [sys.executable, os.path.join(HERE, "peer.py")]
        pooled = peer + ["--processes", str(processors)]
        # The peer, alone and pooled, must agree with the batch command on every picture.
        for command in COMMANDS:
            _, ours = timed([options.batch, "--jobs", "1", folder, command])
            a = by_picture(ours, paths)
            shapes = sum(len(v) for v in a.values())
            for label, args in (("peer", peer), ("pooled peer", pooled)):
                _, theirs = timed(args + [command, folder])
                b = by_picture(theirs, paths)
                differ = [p for p in paths if a.get(p) != b.get(p)]
                if differ:
                    for p in differ[:5]:
                        print("  %s: batch %s, %s %s" % (p, a.get(p), label, b.get(p)))
                    sys.exit("%s: the %s's result lines differ on %d of %d pictures"
                             % (command, label, len(differ), len(paths)))
                print("%s: the %s prints the same result lines on all %d pictures (%d shapes)"
                      % (command, label, len(paths), shapes))

        rates = {}
        for r in range(options.rounds):
            for command in COMMANDS:
                row = rates.setdefault(command, {"a": [], "b1": [], "bn": [], "c": [], "cn": [], "e1": [], "en": []})
                start = time.perf_counter()
                for p in selection:
                    timed([options.batch, p, command])
                row["a"].append(len(selection) / (time.perf_counter() - start))
                seconds, _ = timed([options.batch, "--jobs", "1", folder, command])
                row["b1"].append(count / seconds)
                seconds, _ = timed([options.batch, "--jobs", str(processors), folder, command])
                row["bn"].append(count / seconds)
                if options.baseline:
                    seconds, _ = timed([options.baseline, "--jobs", "1", folder, command])
                    row["e1"].append(count / seconds)
                    seconds, _ = timed([options.baseline, "--jobs", str(processors), folder, command])
                    row["en"].append(count / seconds)
                seconds, _ = timed(peer + [command, folder])
                row["c"].append(count / seconds)
                seconds, _ = timed(pooled + [command, folder])
                row["cn"].append(count / seconds)
            print("round %d of %d done" % (r + 1, options.rounds), file=sys.stderr)

        print()
        print("pictures per second (median of %d rounds)" % options.rounds)
        print("%-12s %14s %14s %14s %14s %14s" % ("", "process each", "folder, 1 job", "folder, %d jobs" % processors,
                                                "python peer", "peer, %d procs" % processors))
        for command in COMMANDS:
            m = {k: statistics.median(v) for k, v in rates[command].items() if v}
            print("%-12s %14.1f %14.1f %14.1f %14.1f %14.1f" % (command, m["a"], m["b1"], m["bn"], m["c"], m["cn"]))
        if options.baseline:
            print()
            print("the baseline %s, in the same rounds" % options.baseline)
            print("%-12s %14s %14s %16s %16s" % ("", "folder, 1 job", "folder, %d jobs" % processors,
                                                 "1 job / peer", "%d jobs / pooled" % processors))
            for command in COMMANDS:
                row = rates[command]
                print("%-12s %14.1f %14.1f %16.1f %16.1f" % (
                    command, statistics.median(row["e1"]), statistics.median(row["en"]),
                    statistics.median([e / c for e, c in zip(row["e1"], row["c"])]),
                    statistics.median([e / c for e, c in zip(row["en"], row["cn"])])))
        print()
        print("ratios (median of the rounds' own ratios)        target")
        ok = True
        for command in COMMANDS:
            row = rates[command]
            ratios = [
                ("folder 1 job / process each", [b / a for a, b in zip(row["a"], row["b1"])], 20.0),
                ("folder 1 job / python peer", [b / c for b, c in zip(row["b1"], row["c"])], 3.0),
                ("folder %d jobs / folder 1 job" % processors, [n / b for b, n in zip(row["b1"], row["bn"])], 1.7),
                ("folder %d jobs / peer, %d procs" % (processors, processors),
                 [n / c for n, c in zip(row["bn"], row["cn"])], 5.0),
            ]
            for label, values, target in ratios:
                value = statistics.median(values)
                met = value >= target
                ok = ok and met
                print("%-12s %-31s %6.1f  >= %4.1f %s" % (command, label, value, target, "" if met else "  (missed)"))
        if not ok:
            print("some targets were missed on this machine, under its load as it was")
        return 0


if __name__ == "__main__":
    sys.exit(main())
