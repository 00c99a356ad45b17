"""Settings that are no numbers: choices ("square.contours": "list" or "outer") and switches
("load.fit": True or False), as a bench, a mapping, a keyword and a recipe take them, and what
they change: the same as the batch command with the same settings, and as the plain cv2 calls."""
import cv2
import numpy as np
import pytest

import plain
import shapebench
from conftest import batch_shapes

KINDS = [("square.contours", "outer"), ("square.contours", "list"), ("triangle.contours", "outer"),
         ("load.fit", True), ("load.fit", False), ("load.fit", np.bool_(True))]


def nested(width=320, height=250):
    """A square and a triangle each with a hole of its own shape: outlines inside outlines, which
    "list" approximates and "outer" leaves out."""
    picture = np.full((height, width), 60, np.uint8)
    cv2.rectangle(picture, (20, 30), (170, 180), 240, -1)
    cv2.rectangle(picture, (60, 70), (130, 140), 60, -1)
    cv2.fillPoly(picture, [np.array([[190, 220], [250, 40], [310, 220]], np.int32)], 230)
    cv2.fillPoly(picture, [np.array([[225, 195], [250, 120], [275, 195]], np.int32)], 60)
    return picture


@pytest.mark.parametrize("name,value", KINDS)
def test_every_way_in_reads_back_the_name_or_the_bool(name, value):
    expected_type = bool if name == "load.fit" else str
    bench = shapebench.Bench()
    bench.settings[name] = value
    by_mapping = shapebench.Bench(settings={name: value})
    updated = shapebench.Bench()
    updated.settings.update({name: value})
    recipe = shapebench.Recipe(settings={name: value})
    for read in (bench.settings[name], by_mapping.settings[name], updated.settings[name], recipe.settings[name],
                 dict(bench.settings.items())[name]):
        assert type(read) is expected_type and read == value
    written = ("true" if value else "false") if name == "load.fit" else '"%s"' % value
    assert '"%s": %s' % (name, written) in bench.settings.to_json()
    assert bench.settings.to_json() == by_mapping.settings.to_json()


@pytest.mark.parametrize("function,kind", [("find_squares", "square"), ("find_triangles", "triangle")])
@pytest.mark.parametrize("contours", ["list", "outer"])
def test_contours_keyword_equals_the_plain_retrieval(function, kind, contours):
    grey = nested()
    s = plain.settings({kind + ".contours": contours})
    found = getattr(shapebench, function)(grey, **{kind + "_contours": contours})
    assert np.array_equal(found, getattr(plain, function)(grey, s))
    assert np.array_equal(getattr(shapebench, function)(grey, settings={kind + ".contours": contours}), found)


def test_outer_leaves_out_the_inner_outlines():
    """Without this the equality above could hold with the choice ignored on both sides."""
    grey = nested()
    for function, kind in (("find_squares", "square"), ("find_triangles", "triangle")):
        listed = getattr(shapebench, function)(grey)
        outer = getattr(shapebench, function)(grey, **{kind + "_contours": "outer"})
        assert 0 < len(outer) < len(listed), function


@pytest.mark.parametrize("settings,size", [
    ({"square.contours": "outer", "triangle.contours": "outer"}, (640, 480)),
    # Twice the picture area: "load.fit" reduces it to fit, else its centre part is taken.
    ({"load.fit": True}, (1280, 960)),
    ({"load.fit": True, "square.contours": "outer"}, (1280, 960))])
def test_the_bench_equals_the_batch_command(settings, size, tmp_path, settings_file):
    picture = cv2.resize(nested(), size, interpolation=cv2.INTER_NEAREST)
    path = str(tmp_path / "nested.png")
    cv2.imwrite(path, picture)
    commands = ["find-square", "find-triangle"]
    expected = batch_shapes(path, commands, settings_file(settings))
    bench = shapebench.Bench(settings=settings)
    bench.load(path)
    found = [[s.as_dict() for s in bench.run(c)] for c in commands]
    assert found == expected
    assert bench.region == (0, 0, 640, 480)
    assert all(found)
    plain_bench = shapebench.Bench()
    plain_bench.load(path)
    assert [[s.as_dict() for s in plain_bench.run(c)] for c in commands] != found
