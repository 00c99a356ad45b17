"""What a script hands over that the program refuses raises TypeError, ValueError, KeyError or
OSError with the program's message, changes nothing, and never brings the interpreter down."""
import os
import struct
import zlib

import numpy as np
import pytest

import shapebench
from conftest import sample

GREY = np.full((20, 30), 128, np.uint8)


def png_header(width, height):
    """A PNG that says it is width x height grey pixels (its data is a few zero bytes)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))


BAD_ARRAYS = [
    pytest.param(np.zeros((0, 0), np.uint8), ValueError, r"the picture is empty \(0 x 0\)", id="0x0"),
    pytest.param(np.zeros((5, 0, 3), np.uint8), ValueError, "empty", id="no-columns"),
    pytest.param(GREY.astype(np.float32), TypeError, "uint8.*not float32", id="float32"),
    pytest.param(GREY.astype(np.float64) / 255, TypeError, "not float64", id="float64"),
    pytest.param(GREY.astype(np.uint16), TypeError, "not uint16", id="uint16"),
    pytest.param(GREY.astype(bool), TypeError, "not bool", id="bool"),
    pytest.param(GREY.astype(np.int8), TypeError, "not int8", id="int8"),
    pytest.param(np.zeros((4, 5, 6, 3), np.uint8), ValueError, "not a 4-D array", id="4-D"),
    pytest.param(np.zeros(7, np.uint8), ValueError, "not a 1-D array", id="1-D"),
    pytest.param(np.zeros((20, 30, 4), np.uint8), ValueError,
                 r"Error - LoadImage\(\) Unsupport channel \(4\)\nnot a picture this program reads \(4 channels\)",
                 id="4-channels"),
    pytest.param(np.zeros((20, 30, 2), np.uint8), ValueError, r"Unsupport channel \(2\)", id="2-channels"),
    pytest.param(np.zeros((20, 30, 3), np.uint8)[:, ::2], ValueError, "side by side.*strides", id="every-other-pixel"),
    pytest.param(np.zeros((20, 30, 3), np.uint8)[:, :, ::-1], ValueError, "side by side", id="channels-reversed"),
    pytest.param(GREY[::-1], ValueError, "strides", id="rows-reversed"),
    pytest.param(GREY.T, ValueError, "strides", id="transposed"),
    pytest.param(np.broadcast_to(np.uint8(7), (30, 40)), ValueError, "strides", id="broadcast"),
    pytest.param([[1, 2], [3, 4]], TypeError, "numpy array", id="list"),
    pytest.param(None, TypeError, "numpy array", id="none"),
]


@pytest.mark.parametrize("array,error,message", BAD_ARRAYS)
def test_refused_arrays_in_load_and_in_the_one_call_functions(array, error, message):
    bench = shapebench.Bench()
    bench.load(sample("pic6.png"))
    bench.run("find-square")
    before = bench.working, bench.display, bench.window, bench.region
    with pytest.raises(error, match=message):
        bench.load(array)
    after = bench.working, bench.display, bench.window, bench.region
    assert all(np.array_equal(a, b) for a, b in zip(before, after))
    with pytest.raises(error, match=message):
        shapebench.find_circles(array)
    with pytest.raises(error, match=message):
        shapebench.smooth_1(array)


def test_one_pixel_pictures_work():
    one = np.full((1, 1), 200, np.uint8)
    bench = shapebench.Bench()
    bench.load(one)
    assert bench.region == (319, 239, 1, 1)
    assert all(bench.run(f) == [] for f in ("find-circle", "find-square", "find-triangle", "find-line"))
    for function in ("find_circles", "find_squares", "find_triangles", "find_lines"):
        assert len(getattr(shapebench, function)(one)) == 0
    for function in ("smooth_1", "smooth_2", "invert_color", "edge"):
        assert getattr(shapebench, function)(one).shape == (1, 1)


def test_an_array_too_large_to_work_on_is_refused():
    # Pages of zeros are not touched: the array takes no memory until written.
    huge = np.zeros((12000, 12000), np.uint8)
    with pytest.raises(ValueError, match=r"too large: 12000 x 12000 pixels would take \d+ MiB to work on, more than "
                                         r"1024 MiB"):
        shapebench.find_squares(huge)
    # Loading crops it to the picture area, which is no work at all.
    bench = shapebench.Bench()
    bench.load(huge)
    assert bench.region == (0, 0, 640, 480)


def test_files_that_cannot_be_loaded(tmp_path):
    bench = shapebench.Bench()
    bench.load(sample("stuff.jpg"))
    before = bench.working, bench.display
    cases = [
        (str(tmp_path / "missing.png"), FileNotFoundError,
         "Error - LoadImage() file not found\nthe file does not exist"),
        (str(tmp_path), OSError, "Error - LoadImage() file not found\nnot a regular file (a folder)"),
        (sample("truncated.jpg"), OSError, "Error - LoadImage() file not found\nthe picture is broken or cut off"),
    ]
    (tmp_path / "notes.png").write_bytes(b"not a picture at all")
    cases.append((str(tmp_path / "notes.png"), OSError, "Error - LoadImage() file not found\nnot a picture"))
    (tmp_path / "bomb.png").write_bytes(png_header(100000, 100000))
    cases.append((str(tmp_path / "bomb.png"), OSError,
                  "Error - LoadImage() file not found\nthe picture is too large: 100000 x 100000 pixels"))
    os.mkfifo(tmp_path / "pipe.png")
    cases.append((str(tmp_path / "pipe.png"), OSError, "not a regular file (a named pipe)"))
    for path, error, message in cases:
        with pytest.raises(error) as raised:
            bench.load(path)
        assert message in str(raised.value), path
        assert np.array_equal(bench.working, before[0]) and np.array_equal(bench.display, before[1])


@pytest.mark.parametrize("name", [sample("pic6.png") + "\0.jpg", os.fsencode(sample("pic6.png")) + b"\0"])
def test_a_name_with_a_nul_byte_is_refused_not_cut_short(name, tmp_path):
    bench = shapebench.Bench()
    with pytest.raises(ValueError, match="NUL byte"):
        bench.load(name)
    assert bench.region == (0, 0, 640, 480)
    with pytest.raises(ValueError, match="NUL byte"):
        bench.save(os.path.join(str(tmp_path), "a.png\0b"))
    assert not os.listdir(tmp_path)


def test_names_are_bytes(tmp_path):
    """A name that is not UTF-8 loads and saves, as str (os.fsdecode) or as bytes."""
    name = os.path.join(os.fsencode(tmp_path), b"caf\xe9.png")
    with open(sample("pic6.png"), "rb") as f, open(name, "wb") as out:
        out.write(f.read())
    for path in (name, os.fsdecode(name), tmp_path / os.fsdecode(b"caf\xe9.png")):
        bench = shapebench.Bench()
        bench.load(path)
        assert [s.x for s in bench.run("find-square")] == [454]
    bench.save(os.path.join(os.fsencode(tmp_path), b"s\xe9.png"))
    assert os.path.exists(os.path.join(os.fsencode(tmp_path), b"s\xe9.png"))


def test_saves_that_fail(tmp_path):
    bench = shapebench.Bench()
    bench.load(sample("pic6.png"))
    (tmp_path / "kept.png").write_bytes(b"earlier")
    (tmp_path / "folder.png").mkdir()
    for path, reason in [(tmp_path / "folder.png", "Is a directory"),
                         (tmp_path / "picture", "the name has no extension"), (tmp_path / "no" / "folder.png", "")]:
        with pytest.raises(OSError) as raised:
            bench.save(path)
        assert str(raised.value).startswith("Error - SaveImage()\n") and reason in str(raised.value), path
    assert (tmp_path / "kept.png").read_bytes() == b"earlier"


COMMAND_ERRORS = [
    ("find-circles", ValueError, 'unknown command "find-circles"; the commands are reload, smooth-1'),
    ("", ValueError, 'unknown command ""'),
    ("Find Circle", ValueError, "unknown command"),
]


@pytest.mark.parametrize("word,error,message", COMMAND_ERRORS)
def test_unknown_commands(word, error, message):
    with pytest.raises(error, match=message):
        shapebench.Bench().run(word)


SETTING_ERRORS = [
    ("edge.sigma", 1, KeyError, 'unknown setting "edge.sigma"'),
    ("binarise_threshold", 1, KeyError, 'unknown setting "binarise_threshold"'),
    ("gaussian.size", 4, ValueError, "gaussian.size must be an odd number from 1 to"),
    ("binarise.threshold", 256, ValueError, "binarise.threshold must be from 0 to 255"),
    ("binarise.threshold", 12.5, ValueError, "binarise.threshold must be a whole number"),
    ("square.aperture", 4, ValueError, "square.aperture must be 3, 5 or 7"),
    ("square.aperture", 9, ValueError, "square.aperture must be from 3 to 7"),
    ("square.tolerance", float("nan"), ValueError, "square.tolerance must be a number from"),
    ("circle.resolution", float("inf"), ValueError, "circle.resolution must be a number from"),
    ("binarise.threshold", "90", TypeError, "binarise.threshold must be a number, not str"),
    ("binarise.threshold", True, TypeError, "must be a number, not bool"),
    ("binarise.threshold", np.bool_(True), TypeError, "must be a number, not bool"),
    ("binarise.threshold", None, TypeError, "must be a number, not NoneType"),
    ("binarise.threshold", 10 ** 400, OverflowError, ""),
    ("square.contours", "inner", ValueError, 'square.contours must be "list" or "outer", not "inner"'),
    ("square.contours", "Outer", ValueError, 'square.contours must be "list" or "outer", not "Outer"'),
    ("triangle.contours", 1, TypeError, 'triangle.contours must be "list" or "outer", not int'),
    ("triangle.contours", None, TypeError, 'triangle.contours must be "list" or "outer", not NoneType'),
    ("load.fit", 1, TypeError, "load.fit must be True or False, not int"),
    ("load.fit", "true", TypeError, "load.fit must be True or False, not str"),
]


@pytest.mark.parametrize("name,value,error,message", SETTING_ERRORS)
def test_refused_settings_change_nothing(name, value, error, message):
    bench = shapebench.Bench()
    before = dict(bench.settings.items())
    with pytest.raises(error, match=message):
        bench.settings[name] = value
    with pytest.raises(error, match=message):
        bench.settings.update({"gaussian.size": 7, name: value})
    with pytest.raises(error, match=message):
        shapebench.Bench(settings={name: value})
    assert dict(bench.settings.items()) == before


def test_settings_read_and_written():
    bench = shapebench.Bench()
    assert bench.settings["binarise.threshold"] == 120 and bench.settings["square.tolerance"] == 0.02
    bench.settings["binarise.threshold"] = np.int64(90)
    bench.settings["square.tolerance"] = np.float32(0.03)
    assert bench.settings["binarise.threshold"] == 90 and bench.settings["square.tolerance"] == 0.03
    assert isinstance(bench.settings["binarise.threshold"], int)
    assert len(bench.settings) == len(list(bench.settings)) == len(bench.settings.keys())
    assert '"binarise.threshold": 90' in bench.settings.to_json()
    bench.settings = {"circle.votes": 20}
    assert bench.settings["binarise.threshold"] == 120 and bench.settings["circle.votes"] == 20
    bench.settings.reset()
    assert bench.settings["circle.votes"] == 35
    with pytest.raises(KeyError, match="unknown setting"):
        bench.settings["nothing"]


@pytest.mark.parametrize("size,error", [((5, 90), ValueError), ((30, 201), ValueError), ((30,), TypeError),
                                        ("30,90", TypeError), ((30.0, 90), TypeError), ((30, 10 ** 30), ValueError)])
def test_refused_size_ranges(size, error):
    bench = shapebench.Bench()
    with pytest.raises(error, match="MIN from 10 to 100 and MAX from 10 to 200"):
        bench.size = size
    assert bench.size == (30, 90)
    with pytest.raises(error, match="MIN from 10 to 100"):
        shapebench.find_circles(GREY, size=size)


def test_keywords_of_the_one_call_functions():
    with pytest.raises(TypeError, match=r'find_squares\(\) got an unknown setting "circle_vote"'):
        shapebench.find_squares(GREY, circle_vote=3)
    with pytest.raises(TypeError, match="unknown setting \"size\""):
        shapebench.find_squares(GREY, size=(30, 90))
    with pytest.raises(ValueError, match="gaussian.size must be an odd number"):
        shapebench.smooth_1(GREY, gaussian_size=4)
    with pytest.raises(TypeError, match="settings must be a mapping"):
        shapebench.smooth_1(GREY, settings=[1, 2])


def test_reload_before_any_load():
    with pytest.raises(RuntimeError, match="nothing to reload"):
        shapebench.Bench().reload()
