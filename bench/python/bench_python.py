#!/usr/bin/env python3
"""The Python module against the same sequence of cv2 calls in Python, picture by picture.

For every sample picture that loads, "Find Circle" and "Find Square" two ways:
  one-call   shapebench.find_circles(grey) / find_squares(grey) against the plain cv2 sequence
             on the same array (python/tests/plain.py, which the tests prove equal to them);
  Bench.run  bench.reload() and bench.run("find-circle") on the loaded picture (which also shows
             the picture, draws the shapes and lists them) against the cv2 sequence on a copy of
             the same region.
each with one OpenCV thread and with every processor (cv2.setNumThreads: the module and cv2
share one OpenCV, so it is the engine's thread count too). Calls are interleaved, the median
of --repeat runs is kept, and the ratio module / cv2 is checked against the target: at most 0.5
for both finders one-call, on every picture.

Then a folder run (--part folder): shapebench.run_folder over a folder of copies of the sample
pictures, for "Find Circle" and for "Find Square", against a multiprocessing.Pool of as many
processes mapping each picture to the cv2 sequence (cv2.imread as grey, its centre part of the
picture area, the plain finder), with one worker and with one a processor; pictures a second, the
median of --rounds interleaved rounds, and the target: run_folder at least 5 times the pool's
rate. Run by hand, not by the tests:

    PYTHONPATH=build/python /usr/bin/python3 bench/python/bench_python.py [--repeat 40] [--part all]
"""
import argparse
import multiprocessing
import os
import shutil
import statistics
import sys
import tempfile
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "python", "tests"))
import plain  # noqa: E402
import shapebench  # noqa: E402

TARGET = 0.5
FOLDER_TARGET = 5.0
FINDERS = {"find-circle": ("find_circles", "Find Circle"), "find-square": ("find_squares", "Find Square")}


def median_times(calls, repeat):
    """The median seconds of each call, the calls interleaved run by run."""
    times = [[] for _ in calls]
    for _ in range(repeat):
        for k, call in enumerate(calls):
            start = time.perf_counter()
            call()
            times[k].append(time.perf_counter() - start)
    return [statistics.median(t) for t in times]


def pictures(samples):
    out = []
    for name in sorted(os.listdir(samples)):
        if not name.lower().endswith((".png", ".jpg", ".jpeg", ".bmp")):
            continue
        bench = shapebench.Bench()
        try:
            bench.load(os.path.join(samples, name))
        except OSError:
            continue
        out.append((name, cv2.imread(os.path.join(samples, name), cv2.IMREAD_GRAYSCALE), bench))
    return out


def calls(args):
    settings = plain.settings()
    processors = len(os.sched_getaffinity(0))
    rows = []
    for threads in sorted({1, processors}):
        shapebench.set_num_threads(threads)
        assert cv2.getNumThreads() == threads
        for name, grey, bench in pictures(args.samples):
            x, y, w, h = bench.region
            for word, (function, label) in FINDERS.items():
                module = getattr(shapebench, function)
                sequence = getattr(plain, function)
                # The same work on both sides, or the times mean nothing.
                assert np.array_equal(module(grey), sequence(grey, settings)), (name, word)
                one = median_times([lambda: module(grey), lambda: sequence(grey, settings)], args.repeat)
                region = lambda: bench.working[y:y + h, x:x + w]  # noqa: E731
                bench.reload()
                start = region()

                def bench_run():
                    bench.reload()
                    bench.run(word)

                run = median_times([bench_run, lambda: sequence(start.copy(), settings)], args.repeat)
                rows.append((threads, name, label, "one-call", one))
                rows.append((threads, name, label, "Bench.run", run))
    print("%-7s %-18s %-12s %-10s %10s %10s %7s  %s" % ("threads", "picture", "finder", "call", "module ms",
                                                         "cv2 ms", "ratio", "target"))
    missed = 0
    for threads, name, label, call, (module_s, cv2_s) in rows:
        ratio = module_s / cv2_s
        verdict = ""
        if call == "one-call":
            verdict = "met" if ratio <= TARGET else "missed"
            missed += verdict == "missed"
        print("%-7d %-18s %-12s %-10s %10.3f %10.3f %7.2f  %s" % (threads, name, label, call, module_s * 1e3,
                                                                 cv2_s * 1e3, ratio, verdict))
    print("target: one-call at most %.1f of cv2's time per picture: %s" % (TARGET, "met" if not missed else
                                                                          "missed on %d rows" % missed))
    return missed


# ------------------------------------------------------------------ folder runs against a pool

PICTURE_AREA = (640, 480)


def pool_start():
    # One OpenCV thread a process, as each worker of run_folder has one.
    cv2.setNumThreads(1)


def pool_find(job):
    """The cv2 sequence of one picture, in a pool's process: read as grey, its centre part of
    the picture area (as the engine places a larger picture), the plain finder."""
    path, function = job
    grey = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    if grey is None:
        return None
    h, w = grey.shape
    pw, ph = PICTURE_AREA
    x, y = max(0, (w - pw) // 2), max(0, (h - ph) // 2)
    return getattr(plain, function)(grey[y:y + ph, x:x + pw], plain.settings())


def folder_of_copies(samples, copies):
    """A temporary folder of copies of the sample pictures that load."""
    folder = tempfile.mkdtemp(prefix="bench-python-")
    for name, _, _ in pictures(samples):
        stem, ext = os.path.splitext(name)
        for k in range(copies):
            shutil.copyfile(os.path.join(samples, name), os.path.join(folder, "%s-%03d%s" % (stem, k, ext)))
    return folder


def folder_runs(args):
    folder = folder_of_copies(args.samples, args.copies)
    paths = [os.path.join(folder, n) for n in sorted(os.listdir(folder))]
    processors = len(os.sched_getaffinity(0))
    rows = []
    try:
        for jobs in sorted({1, processors}):
            # spawn: the pool's processes start afresh, not as copies of this one's threads.
            with multiprocessing.get_context("spawn").Pool(jobs, initializer=pool_start) as pool:
                pool.map(pool_find, [(paths[0], "find_squares")] * jobs)  # started and warm
                for word, (function, label) in FINDERS.items():
                    recipe = shapebench.Recipe(commands=[word])
                    module_s, pool_s = [], []
                    for _ in range(args.rounds):
                        start = time.perf_counter()
                        found = list(shapebench.run_folder(recipe, folder, jobs=jobs))
                        module_s.append(time.perf_counter() - start)
                        start = time.perf_counter()
                        done = pool.map(pool_find, [(p, function) for p in paths])
                        pool_s.append(time.perf_counter() - start)
                        assert len(found) == len(done) == len(paths) and all(i.loaded for i in found)
                    rows.append((jobs, label, len(paths) / statistics.median(module_s),
                                 len(paths) / statistics.median(pool_s)))
    finally:
        shutil.rmtree(folder)
    print("%-5s %-12s %8s %16s %14s %7s  %s" % ("jobs", "finder", "pictures", "run_folder pic/s", "pool pic/s",
                                               "ratio", "target"))
    missed = 0
    for jobs, label, module_rate, pool_rate in rows:
        ratio = module_rate / pool_rate
        verdict = "met" if ratio >= FOLDER_TARGET else "missed"
        missed += verdict == "missed"
        print("%-5d %-12s %8d %16.1f %14.1f %7.2f  %s" % (jobs, label, len(paths), module_rate, pool_rate, ratio,
                                                          verdict))
    print("target: run_folder at least %.0f times the pool's rate: %s" % (FOLDER_TARGET, "met" if not missed else
                                                                          "missed on %d rows" % missed))
    return missed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--samples", default=os.path.join(ROOT, "samples"))
    parser.add_argument("--repeat", type=int, default=40)
    parser.add_argument("--part", choices=["calls", "folder", "all"], default="all")
    parser.add_argument("--copies", type=int, default=35, help="copies of each sample in the folder run")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of the folder run")
    args = parser.parse_args()
    if args.part in ("calls", "all"):
        calls(args)
    if args.part in ("folder", "all"):
        folder_runs(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
