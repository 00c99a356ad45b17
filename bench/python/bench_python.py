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
for both finders one-call, on every picture. Run by hand, not by the tests:

    PYTHONPATH=build/python /usr/bin/python3 bench/python/bench_python.py [--repeat 40]
"""
import argparse
import os
import statistics
import sys
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "python", "tests"))
import plain  # noqa: E402
import shapebench  # noqa: E402

TARGET = 0.5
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--samples", default=os.path.join(ROOT, "samples"))
    parser.add_argument("--repeat", type=int, default=40)
    args = parser.parse_args()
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
    return 0


if __name__ == "__main__":
    sys.exit(main())
