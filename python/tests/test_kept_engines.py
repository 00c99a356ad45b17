"""run_folder() keeps its workers' engines from one call to the next: each call gives what
shapebench-batch (new engines, in a process of its own) prints for the same recipe, whatever the
calls before it asked; two runs alive at once and a run left half way take their engines from
the same kept ones; and the interpreter ends cleanly with engines kept and runs still going."""
import os
import subprocess
import sys

import cv2
import pytest

import shapebench
from conftest import batch
from test_run_folder import drawn

EVERY_COMMAND = ["find-circle", "find-square", "smooth-1", "find-triangle", "reload", "smooth-2", "find-line",
                 "invert-color", "edge", "find-square"]

# Runs one after the other, each with other settings, size range, commands, workers or format
# than the one before it.
RUNS = [
    ({"circle.votes": 30, "square.max-cosine": 0.5}, (20, 120), ["find-circle", "smooth-1", "find-square"], 4, "csv"),
    ({}, (30, 90), ["find-circle"], 2, "json"),
    ({"load.fit": True, "circle.votes": 20}, (10, 150), ["find-square", "find-circle"], 6, "csv"),
    ({}, (30, 90), EVERY_COMMAND, 1, "csv"),
    ({"load.part-x": 0.0, "triangle.contours": "outer", "line.votes": 40}, (30, 90),
     ["invert-color", "find-triangle", "edge", "find-line"], 3, "json"),
    ({}, (30, 90), ["find-circle"], 4, "json"),
]


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """Pictures smaller and larger than the picture area, and a broken one."""
    root = tmp_path_factory.mktemp("kept")
    for k, (name, size) in enumerate([("a.png", (400, 300)), ("b.jpg", (640, 480)), ("c.bmp", (900, 620)),
                                      ("d.png", (333, 251)), ("e.png", (500, 400)), ("f.png", (720, 500))]):
        cv2.imwrite(str(root / name), drawn(20 + k, *size))
    (root / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n but no more")
    return root


def batch_text(recipe, fmt, folder, tmp_path):
    path = tmp_path / "recipe.json"
    recipe.save(path)
    done = batch("--recipe", str(path), "--" + fmt, str(folder), check=False)
    assert done.returncode == 1, done.stderr  # the broken picture
    return done.stdout.decode()


def joined(items, fmt):
    return (shapebench.csv_header() if fmt == "csv" else "") + "".join(getattr(i, fmt) for i in items)


def test_each_call_gives_what_new_engines_give_whatever_the_calls_before(folder, tmp_path):
    for settings, size, commands, jobs, fmt in RUNS:
        recipe = shapebench.Recipe(size=size, settings=settings, commands=commands)
        before = shapebench._kept_engines()
        items = list(shapebench.run_folder(recipe, folder, jobs=jobs, format=fmt))
        expected = batch_text(recipe, fmt, folder, tmp_path)
        assert joined(items, fmt) == expected, (settings, commands, jobs)
        assert any(shapes for i in items for shapes in i.shapes), "shapes to compare"
        # The engines stay for the next call, up to one a processor. How many more a call with
        # more workers leaves depends on when its threads start (one that starts late takes an
        # engine another has given back), so that is bounded, not counted.
        assert max(before, 1) <= shapebench._kept_engines() <= len(os.sched_getaffinity(0))


def test_two_runs_alive_at_once(folder, tmp_path):
    circles = shapebench.Recipe(commands=["find-circle", "find-line"])
    squares = shapebench.Recipe(settings={"square.max-cosine": 0.5}, commands=["smooth-2", "find-square"])
    for _ in range(2):
        one = shapebench.run_folder(circles, [folder] * 3, jobs=3, format="csv")
        other = shapebench.run_folder(squares, [folder] * 3, jobs=4, format="csv")
        taken = {"one": [], "other": []}
        for a, b in zip(one, other):  # in turns
            taken["one"].append(a)
            taken["other"].append(b)
        taken["one"] += list(one)
        taken["other"] += list(other)
        assert joined(taken["one"], "csv") == shapebench.csv_header() + \
            3 * batch_text(circles, "csv", folder, tmp_path)[len(shapebench.csv_header()):]
        assert joined(taken["other"], "csv") == shapebench.csv_header() + \
            3 * batch_text(squares, "csv", folder, tmp_path)[len(shapebench.csv_header()):]


def test_a_run_left_half_way_leaves_the_next_as_it_should_be(folder, tmp_path):
    recipe = shapebench.Recipe(settings={"circle.votes": 25}, commands=["find-circle", "find-square"])
    left = shapebench.run_folder(recipe, [folder] * 10, jobs=5)
    next(left)
    next(left)
    other = shapebench.Recipe(commands=["find-triangle", "find-circle"])
    assert joined(shapebench.run_folder(other, folder, jobs=5, format="csv"), "csv") == \
        batch_text(other, "csv", folder, tmp_path)
    del left
    assert joined(shapebench.run_folder(other, folder, jobs=5, format="json"), "json") == \
        batch_text(other, "json", folder, tmp_path)


def test_the_interpreter_ends_cleanly_with_engines_kept_and_runs_going(folder):
    """Daemon threads still at work when the interpreter ends wait for the process's end."""
    script = """
import os, sys, threading
import shapebench
recipe = shapebench.Recipe(commands=["find-circle", "find-square"])
folder = sys.argv[1]
done = list(shapebench.run_folder(recipe, folder, jobs=4))
assert shapebench._kept_engines() == min(4, len(os.sched_getaffinity(0)))
going = shapebench.run_folder(recipe, [folder] * 50, jobs=3)  # left half way, alive at the end
next(going)
def reader():
    for _ in shapebench.run_folder(recipe, [folder] * 50, jobs=2):
        pass
threading.Thread(target=reader, daemon=True).start()  # still going at the end
def finder():  # one-call finders and a bench, without the interpreter's lock most of the time
    import numpy as np
    picture = np.full((480, 640), 255, np.uint8)
    bench = shapebench.Bench()
    bench.load(picture)
    while True:
        shapebench.find_circles(picture)
        bench.run("find-square")
for _ in range(3):
    threading.Thread(target=finder, daemon=True).start()
import time
time.sleep(0.2)
print("ended", len(done))
"""
    env = dict(os.environ)
    done = subprocess.run([sys.executable, "-c", script, str(folder)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120, env=env)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.decode() == "ended 7\n"
    assert done.stderr.decode() == ""
