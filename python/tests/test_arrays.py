"""A picture handed in as an array gives what the same picture loaded from its file gives, and is
placed as a load places it: centred in the 640 x 480 picture area, cropped to it."""
import cv2
import numpy as np
import pytest

import shapebench
from conftest import FINDERS, LOADABLE, sample

WIDTH, HEIGHT = 640, 480


def placed(grey):
    """The working image and region a load makes of a grey picture (as peer.py computes it)."""
    ph, pw = grey.shape
    dx, dy = (WIDTH - pw) >> 1, (HEIGHT - ph) >> 1
    sx, sy = max(-dx, 0), max(-dy, 0)
    x, y = max(dx, 0), max(dy, 0)
    w, h = min(dx + pw, WIDTH) - x, min(dy + ph, HEIGHT) - y
    return grey[sy:sy + h, sx:sx + w], (x, y, w, h)


def state(bench):
    return bench.working, bench.region, bench.display, bench.window


def same_state(a, b):
    return all(np.array_equal(x, y) for x, y in zip(a, b))


def outcome(bench, source):
    bench.load(source)
    found = [state(bench)]
    for finder in FINDERS:
        found.append([s.as_dict() for s in bench.run(finder)])
        found.append(state(bench))
        bench.reload()
    return found


def equal_outcomes(a, b):
    return all(same_state(x, y) if isinstance(x, tuple) else x == y for x, y in zip(a, b))


@pytest.mark.parametrize("name", LOADABLE)
def test_a_grey_array_gives_what_its_file_gives(name):
    grey = cv2.imread(sample(name), cv2.IMREAD_GRAYSCALE)
    assert equal_outcomes(outcome(shapebench.Bench(), grey), outcome(shapebench.Bench(), sample(name)))


@pytest.mark.parametrize("name", LOADABLE)
def test_a_colour_array_is_placed_and_converted_as_a_load_does(name):
    colour = cv2.imread(sample(name), cv2.IMREAD_COLOR)
    bench = shapebench.Bench()
    bench.load(colour)
    pixels, region = placed(cv2.cvtColor(colour, cv2.COLOR_BGR2GRAY))
    x, y, w, h = region
    assert bench.region == region
    assert np.array_equal(bench.working[y:y + h, x:x + w], pixels)
    grey = shapebench.Bench()
    grey.load(cv2.cvtColor(colour, cv2.COLOR_BGR2GRAY))
    assert equal_outcomes(outcome(bench, colour), outcome(grey, cv2.cvtColor(colour, cv2.COLOR_BGR2GRAY)))


@pytest.mark.parametrize("height,width", [(1, 1), (480, 640), (300, 401), (700, 500), (1000, 1300), (2, 2000)])
def test_placing(height, width):
    rng = np.random.default_rng(height * width)
    grey = rng.integers(0, 256, (height, width), dtype=np.uint8)
    bench = shapebench.Bench()
    bench.load(grey)
    pixels, region = placed(grey)
    x, y, w, h = region
    assert bench.region == region
    working = bench.working
    assert np.array_equal(working[y:y + h, x:x + w], pixels)
    outside = np.ones(working.shape, bool)
    outside[y:y + h, x:x + w] = False
    # Around the picture: the background shows in the display image, and the working image is
    # blank where nothing was ever loaded.
    assert not working[outside].any()
    display = bench.display
    assert (display[outside][:, :3] == 100).all()
    assert (display[y:y + h, x:x + w, 0] == pixels).all()


@pytest.mark.parametrize("view", [
    pytest.param(lambda a: a[37:400, 55:600], id="crop"),
    pytest.param(lambda a: a[:, :, None], id="one-channel-axis"),
    pytest.param(lambda a: a[5:6, :], id="one-row"),
    pytest.param(lambda a: a[:, 7:8], id="one-column"),
])
def test_views_give_what_their_copies_give(view):
    grey = cv2.imread(sample("pic6.png"), cv2.IMREAD_GRAYSCALE)
    picture = view(grey)
    a, b = shapebench.Bench(), shapebench.Bench()
    assert equal_outcomes(outcome(a, picture), outcome(b, np.ascontiguousarray(picture)))


def test_the_array_handed_in_is_left_as_it_was():
    colour = cv2.imread(sample("stuff.jpg"), cv2.IMREAD_COLOR)
    before = colour.copy()
    bench = shapebench.Bench()
    bench.load(colour)
    for finder in FINDERS:
        bench.run(finder)
    assert np.array_equal(colour, before)


def test_pictures_handed_out_are_copies():
    bench = shapebench.Bench()
    bench.load(sample("pic6.png"))
    working, display, window = bench.working, bench.display, bench.window
    kept = working.copy(), display.copy(), window.copy()
    bench.run("find-triangle")
    assert same_state((working, display, window), kept)
    assert not np.array_equal(bench.working, working)
    working[:] = 0  # a copy: the engine's picture does not change
    assert bench.working.any()
