"""The module's shapes, pictures and saved files are the batch command's, on every sample picture
that loads, for each finder, at the default settings and at changed ones."""
import cv2
import numpy as np
import pytest

import shapebench
from conftest import FINDERS, LOADABLE, batch, batch_shapes, sample

CHANGED = {
    "binarise.threshold": 90,
    "gaussian.size": 7,
    "circle.votes": 25,
    "circle.blur-size": 11,
    "square.tolerance": 0.03,
    "square.min-area": 500,
    "triangle.min-area": 200,
    "triangle.tolerance": 0.05,
    "line.votes": 30,
    "line.min-length": 15,
}
SETTINGS = [pytest.param({}, None, id="defaults"), pytest.param(CHANGED, (20, 120), id="changed")]
# Every finder from the picture as loaded, and filters whose effects add up before a finder.
SEQUENCE = []
for finder in FINDERS:
    SEQUENCE += [finder, "reload"]
SEQUENCE += ["smooth-2", "invert-color", "find-square", "smooth-1", "find-circle", "edge", "find-line"]


@pytest.mark.parametrize("settings,size", SETTINGS)
@pytest.mark.parametrize("name", LOADABLE)
def test_shapes_equal_the_batch_commands(name, settings, size, settings_file):
    expected = batch_shapes(sample(name), SEQUENCE, settings_file(settings) if settings else None, size)
    bench = shapebench.Bench(size=size or (30, 90), settings=settings)
    bench.load(sample(name))
    shapes = [bench.run(command) for command in SEQUENCE]
    assert [[s.as_dict() for s in c] for c in shapes] == expected
    # The attributes are the dict's fields.
    for s in (s for c in shapes for s in c):
        assert {field: getattr(s, field) for field in s.as_dict()} == s.as_dict()
        assert s == s and s != s.as_dict()


def test_the_changed_settings_change_what_is_found():
    """Otherwise the comparison at changed settings would prove nothing more than the first."""
    defaults = [batch_shapes(sample(n), FINDERS) for n in LOADABLE]
    bench = shapebench.Bench(size=(20, 120), settings=CHANGED)
    changed = []
    for n in LOADABLE:
        bench.load(sample(n))
        changed.append([[s.as_dict() for s in bench.run(c)] for c in FINDERS])
    for k, finder in enumerate(FINDERS):
        assert any(d[k] != c[k] for d, c in zip(defaults, changed)), finder


@pytest.mark.parametrize("name", LOADABLE)
def test_pictures_and_saves_equal_the_batch_commands(name, tmp_path):
    commands = ["smooth-1", "find-triangle", "find-circle"]
    batch("--save", str(tmp_path / "batch.png"), "--save-window", str(tmp_path / "batch-window.png"), sample(name),
          *commands)
    lines = batch(sample(name), *commands).stdout.decode().splitlines()
    bench = shapebench.Bench()
    bench.load(sample(name))
    shown = []
    for c in commands:
        bench.run(c)
        shown += bench.lines
    bench.save(str(tmp_path / "module.png"))
    bench.save_window(tmp_path / "module-window.png")
    assert shown == lines
    assert (tmp_path / "module.png").read_bytes() == (tmp_path / "batch.png").read_bytes()
    assert (tmp_path / "module-window.png").read_bytes() == (tmp_path / "batch-window.png").read_bytes()
    # The arrays are the pictures those files hold: the display image (opaque when saved) and the
    # window as it is shown.
    saved = cv2.imread(str(tmp_path / "batch.png"), cv2.IMREAD_UNCHANGED)
    assert np.array_equal(bench.display[:, :, :3], saved[:, :, :3])
    assert np.array_equal(bench.window, cv2.imread(str(tmp_path / "batch-window.png"), cv2.IMREAD_COLOR))
