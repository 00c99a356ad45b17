"""The trace of the last command: its stages are there, each the picture of its step, the kept
candidates are the command's shapes, and the arrays stay what they were after the next command."""
import cv2
import numpy as np
import pytest

import shapebench
from conftest import LOADABLE, sample

STAGES = {
    "smooth-1": ["input", "gaussian"],
    "smooth-2": ["input", "bilateral"],
    "invert-color": ["input", "invert"],
    "edge": ["input", "bilateral-binarise", "gaussian", "edges"],
    "find-square": ["input", "bilateral-binarise", "gaussian", "edges", "dilated"],
    "find-triangle": ["input", "binarise", "gaussian", "edges", "dilated"],
    "find-line": ["input", "edges"],
}


def region_of(bench):
    x, y, w, h = bench.region
    return bench.working[y:y + h, x:x + w]


@pytest.mark.parametrize("command", sorted(STAGES))
def test_stages_of_each_command(command):
    bench = shapebench.Bench(trace=True)
    bench.load(sample("pic6.png"))
    before = region_of(bench)
    bench.run(command)
    trace = bench.trace()
    assert trace.command == command
    assert list(trace.stages) == STAGES[command]
    assert np.array_equal(trace.stages["input"], before)
    # A filter's last stage is the picture it leaves; a finder leaves the one its last step
    # worked on (the line finder's edges are its working image).
    if not command.startswith("find-") or command == "find-line":
        assert np.array_equal(list(trace.stages.values())[-1], region_of(bench))


@pytest.mark.parametrize("name", ["stuff.jpg", "home.jpg", "pic6.png"])
def test_circle_stages_votes_and_retries(name):
    bench = shapebench.Bench(trace=True)
    bench.load(sample(name))
    circles = bench.run("find-circle")
    trace = bench.trace()
    names = list(trace.stages)
    assert names[:5] == ["input", "binarise", "blur", "edges", "votes"]
    tries = 1 + sum(1 for n in names if n.startswith("votes-"))
    assert names[5:] == [f"{stage}-{k}" for k in range(2, tries + 1) for stage in ("blur", "edges", "votes")]
    assert trace.stages["votes"].dtype == np.int32
    assert trace.thresholds == {n: 35.0 for n in names if n.startswith("votes")}
    grey = trace.stages["input"]
    assert np.array_equal(trace.stages["binarise"], cv2.threshold(grey, 120, 255, cv2.THRESH_BINARY)[1])
    # Retries happen only while nothing is found.
    assert (tries > 1) == (not circles or all(c.attempt > 0 for c in trace.kept))


@pytest.mark.parametrize("finder", ["find-circle", "find-square", "find-triangle", "find-line"])
@pytest.mark.parametrize("name", LOADABLE)
def test_kept_candidates_are_the_shapes(name, finder):
    bench = shapebench.Bench(trace=True)
    bench.load(sample(name))
    shapes = bench.run(finder)
    kept = bench.trace().kept
    assert [c.shape for c in kept] == [s.number for s in shapes]
    for c, s in zip(kept, shapes):
        assert c.kind == s.kind and c.verdict == "kept"
        if s.kind == "circle":
            assert (np.float32(c.x), np.float32(c.y)) == (np.float32(s.exact_x), np.float32(s.exact_y))
            assert (c.votes, c.support) == (s.votes, s.support)
        else:
            assert c.corners == s.corners
    for c in bench.trace().candidates:
        assert c.kept == (c.verdict == "kept") and (c.kept or c.reason), str(c)
        assert {field: getattr(c, field) for field in c.as_dict()} == c.as_dict()


def test_dropped_candidates_say_why_and_tracing_changes_nothing():
    traced, plain = shapebench.Bench(trace=True), shapebench.Bench()
    for bench in (traced, plain):
        bench.load(sample("pic6.png"))
    assert [s.as_dict() for s in traced.run("find-square")] == [s.as_dict() for s in plain.run("find-square")]
    lines = traced.trace().explain()
    assert "contour 3 at (231.25,225.25), 4 corners, area 13693: dropped: |cos| 0.46 at the third corner >= 0.30 " \
           "(square.max-cosine)" in lines
    dropped = [c for c in traced.trace().candidates if not c.kept]
    assert {c.setting for c in dropped} >= {"square.tolerance", "square.max-cosine"}
    assert np.array_equal(traced.display, plain.display)


def test_stage_arrays_outlive_the_next_command_and_the_bench():
    bench = shapebench.Bench(trace=True)
    bench.load(sample("stuff.jpg"))
    bench.run("find-circle")
    stages = bench.trace().stages
    kept = {n: a.copy() for n, a in stages.items()}
    bench.run("smooth-2")
    bench.load(sample("pic6.png"))
    del bench
    assert all(np.array_equal(stages[n], kept[n]) for n in kept)


def test_trace_after_load_and_reload_and_without_tracing():
    bench = shapebench.Bench(trace=True)
    bench.load(sample("pic6.png"))
    assert bench.trace().command == "" and not bench.trace().stages
    bench.run("smooth-1")
    bench.reload()
    assert bench.trace().command == "reload"
    bench.tracing = False
    with pytest.raises(RuntimeError, match="keeps no trace"):
        bench.trace()
    with pytest.raises(RuntimeError, match="keeps no trace"):
        shapebench.Bench().trace()
