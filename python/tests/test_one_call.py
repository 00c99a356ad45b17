"""Each one-call function gives exactly what its plain sequence of OpenCV calls (plain.py) gives,
on the sample pictures and on pictures drawn here, at the default settings and at changed ones."""
import cv2
import numpy as np
import pytest

import plain
import shapebench
from conftest import LOADABLE, sample

FUNCTIONS = ["find_circles", "find_squares", "find_triangles", "find_lines", "smooth_1", "smooth_2", "invert_color",
             "edge"]
CHANGED = {"binarise.threshold": 80, "gaussian.size": 3, "bilateral.diameter": 9, "bilateral.sigma-colour": 40.0,
           "edge.aperture": 3, "circle.votes": 20, "circle.resolution": 1.5, "circle.blur-size": 9,
           "square.aperture": 3, "square.max-cosine": 0.5, "square.dilation": 2, "triangle.aperture": 5,
           "triangle.min-area": 100, "line.votes": 20, "line.angle": 2.0, "line.max-gap": 3}


def drawn_shapes(width=333, height=251):
    """An odd-sized picture with circles, a square, a tilted rectangle, triangles and lines, grey
    levels on both sides of the threshold, and noise so that the filters have work."""
    rng = np.random.default_rng(7)
    picture = rng.integers(60, 100, (height, width), dtype=np.uint8)
    cv2.circle(picture, (60, 60), 30, 230, -1)
    cv2.circle(picture, (160, 70), 22, 200, 3)
    cv2.rectangle(picture, (220, 20), (300, 100), 250, -1)
    box = cv2.boxPoints(((90, 180), (90, 50), 30)).astype(np.int32)
    cv2.fillPoly(picture, [box], 210)
    cv2.fillPoly(picture, [np.array([[180, 230], [240, 130], [300, 235]], np.int32)], 240)
    cv2.line(picture, (5, 245), (325, 120), 255, 2)
    cv2.line(picture, (10, 5), (10, 240), 180, 1)
    return picture


PICTURES = [pytest.param(lambda n=n: cv2.imread(sample(n), cv2.IMREAD_GRAYSCALE), id=n) for n in LOADABLE]
PICTURES += [pytest.param(drawn_shapes, id="drawn"), pytest.param(lambda: drawn_shapes(97, 1201), id="drawn-tall"),
             pytest.param(lambda: np.full((40, 50), 200, np.uint8), id="flat")]


@pytest.mark.parametrize("changed", [pytest.param({}, id="defaults"), pytest.param(CHANGED, id="changed")])
@pytest.mark.parametrize("picture", PICTURES)
@pytest.mark.parametrize("function", FUNCTIONS)
def test_equals_the_plain_sequence(function, picture, changed):
    grey = picture()
    expected = getattr(plain, function)(grey, plain.settings(changed))
    found = getattr(shapebench, function)(grey, settings=changed)
    assert found.dtype == expected.dtype
    assert found.shape == expected.shape
    assert np.array_equal(found, expected)


def test_the_drawn_picture_has_every_shape():
    """The drawn fixture gives every finder something to find, so its comparisons are not of
    empty lists."""
    grey = drawn_shapes()
    for function in FUNCTIONS[:4]:
        assert len(getattr(shapebench, function)(grey)) > 0, function


def test_size_range_and_keywords():
    grey = drawn_shapes()
    expected = plain.find_circles(grey, plain.settings({"circle.votes": 20}), size=(20, 50))
    found = shapebench.find_circles(grey, size=(20, 50), circle_votes=20)
    assert np.array_equal(found, expected)
    assert not np.array_equal(found, shapebench.find_circles(grey))
    # A bench's settings serve as the mapping.
    bench = shapebench.Bench(settings={"circle.votes": 20})
    assert np.array_equal(shapebench.find_circles(grey, settings=bench.settings, size=(20, 50)), expected)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_colour_arrays_are_converted_as_cvtcolor_converts_them(function):
    colour = cv2.imread(sample("coffee.png"), cv2.IMREAD_COLOR)
    grey = cv2.cvtColor(colour, cv2.COLOR_BGR2GRAY)
    call = getattr(shapebench, function)
    assert np.array_equal(call(colour), call(grey))


def test_the_input_is_left_as_it_was_and_crops_work_in_place():
    big = drawn_shapes()
    before = big.copy()
    crop = big[30:200, 40:300]
    assert not crop.flags.c_contiguous
    assert np.array_equal(shapebench.smooth_1(crop), plain.smooth_1(np.ascontiguousarray(crop), plain.settings()))
    assert np.array_equal(shapebench.find_squares(crop), shapebench.find_squares(crop.copy()))
    assert np.array_equal(big, before)


def test_threads_give_what_one_thread_gives():
    from concurrent.futures import ThreadPoolExecutor

    pictures = [cv2.imread(sample(n), cv2.IMREAD_GRAYSCALE) for n in LOADABLE] * 3
    serial = [shapebench.find_circles(p) for p in pictures]
    with ThreadPoolExecutor(4) as pool:
        parallel = list(pool.map(shapebench.find_circles, pictures))
    assert all(np.array_equal(a, b) for a, b in zip(serial, parallel))


def noisy_square(width, height):
    """Noise with a bright square in its middle: uneven everywhere, an edge to find."""
    picture = np.random.default_rng(width * 1000 + height).integers(0, 256, (height, width), dtype=np.uint8)
    cv2.rectangle(picture, (width // 4, height // 4), (width * 3 // 4, height * 3 // 4), 250, -1)
    return picture


@pytest.mark.parametrize("threads", [1, 2, 8])
@pytest.mark.parametrize("size", [(10, 10), (64, 64), (65, 64), (3, 40)], ids=lambda s: "%dx%d" % s)
@pytest.mark.parametrize("function", ["smooth_1", "edge", "find_squares", "find_triangles"])
def test_small_pictures_at_one_two_and_several_threads(function, size, threads):
    # A picture of at most 64 x 64 pixels is blurred on the calling thread, a larger one by
    # OpenCV's own call: both sides of the bound, at the smallest and largest blur sizes.
    before = shapebench.get_num_threads()
    shapebench.set_num_threads(threads)
    try:
        grey = noisy_square(*size)
        for changed in ({}, {"gaussian.size": 1}, {"gaussian.size": 31}):
            expected = getattr(plain, function)(grey, plain.settings(changed))
            assert np.array_equal(getattr(shapebench, function)(grey, settings=changed), expected), changed
    finally:
        shapebench.set_num_threads(before)
