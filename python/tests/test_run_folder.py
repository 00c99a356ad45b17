"""run_folder(): a recipe over a folder of pictures drawn here (and a broken file) gives, picture by
picture and in order, what shapebench-batch prints for the same folder, settings and size range:
its --csv table and its --json lines byte for byte, with one worker and with four."""
import json
import os

import cv2
import numpy as np
import pytest

import shapebench
from conftest import batch, shape_of_json

SETTINGS = {"circle.votes": 30, "square.max-cosine": 0.5, "triangle.contours": "outer", "line.votes": 40}
SIZE = (20, 120)
COMMANDS = ["find-circle", "smooth-1", "find-square", "find-triangle", "find-line"]


def drawn(seed, width, height):
    """Circles, a square, a triangle and lines at places of the seed's choosing, over noise."""
    rng = np.random.default_rng(seed)
    picture = rng.integers(40, 90, (height, width, 3), dtype=np.uint8)
    x, y = (int(v) for v in rng.integers(60, 140, 2))
    cv2.circle(picture, (x, y), int(rng.integers(18, 40)), (230, 220, 240), -1)
    cv2.rectangle(picture, (x + 90, y), (x + 170, y + 80), (250, 250, 250), -1)
    cv2.fillPoly(picture, [np.array([[x, y + 200], [x + 60, y + 90], [x + 120, y + 200]], np.int32)], (240, 235, 230))
    cv2.line(picture, (5, height - 10), (width - 5, height - 60), (255, 255, 255), 2)
    return picture


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """Pictures of several sizes and types, a broken picture, and a file that is no picture."""
    root = tmp_path_factory.mktemp("pictures")
    for k, (name, size) in enumerate([("a.png", (400, 300)), ("b.jpg", (640, 480)), ("c.bmp", (700, 520)),
                                      ("d e.png", (333, 251)), ("f.png", (500, 400))]):
        cv2.imwrite(str(root / name), drawn(k, *size))
    (root / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n but no more")
    (root / "notes.txt").write_text("not a picture")
    return root


@pytest.fixture(scope="module")
def recipe():
    return shapebench.Recipe(size=SIZE, settings=SETTINGS, commands=COMMANDS)


def batch_output(paths, fmt, recipe, tmp_path):
    path = tmp_path / "recipe.json"
    recipe.save(path)
    done = batch("--recipe", str(path), "--" + fmt, *[os.fsdecode(p) for p in paths], check=False)
    return done.stdout.decode(), done.stderr.decode(), done.returncode


@pytest.mark.parametrize("fmt", [None, "json", "csv"])
@pytest.mark.parametrize("jobs", [1, 4])
def test_the_text_is_the_batch_commands_byte_for_byte(folder, recipe, jobs, fmt, tmp_path):
    items = list(shapebench.run_folder(recipe, folder, jobs=jobs, format=fmt))
    names = sorted(n for n in os.listdir(folder) if not n.endswith(".txt"))
    assert [i.name for i in items] == [str(folder / n) for n in names]
    csv, _, status = batch_output([folder], "csv", recipe, tmp_path)
    assert status == 1  # the broken picture
    assert shapebench.csv_header() + "".join(i.csv for i in items) == csv
    lines, errors, _ = batch_output([folder], "json", recipe, tmp_path)
    assert "".join(i.json for i in items) == lines
    broken = items[names.index("broken.png")]
    assert not broken.loaded and broken.shapes == [] and broken.csv == "" and broken.json == ""
    assert "shapebench-batch: " + broken.error + "\n" in errors
    assert broken.failures == [broken.error] and broken.error.startswith(str(folder / "broken.png") + ": ")


def test_shapes_are_the_lines_shapes(folder, recipe):
    items = [i for i in shapebench.run_folder(recipe, folder, jobs=3) if i.loaded]
    for item in items:
        assert item.error is None and item.failures == []
        document = json.loads(item.json)
        assert [c["command"] for c in document["commands"]] == COMMANDS
        assert [[s.as_dict() for s in c] for c in item.shapes] == \
            [[shape_of_json(s) for s in c["shapes"]] for c in document["commands"]]
    # Every finder found something somewhere, so the comparisons are not of empty lists.
    for k, word in enumerate(COMMANDS):
        if word.startswith("find-"):
            assert any(i.shapes[k] for i in items), word


def test_a_list_of_files_and_folders_keeps_its_order(folder, recipe, tmp_path):
    other = tmp_path / "other"
    other.mkdir()
    cv2.imwrite(str(other / "z.png"), drawn(9, 420, 330))
    paths = [folder / "f.png", other, str(folder / "missing.png"), os.fsencode(folder / "a.png"), folder]
    items = list(shapebench.run_folder(recipe, paths, jobs=4, format="csv"))
    assert [i.name for i in items][:4] == [str(folder / "f.png"), str(other / "z.png"), str(folder / "missing.png"),
                                           str(folder / "a.png")]
    assert not items[2].loaded and items[2].error.startswith(str(folder / "missing.png") + ": Error - LoadImage()")
    csv, errors, _ = batch_output(paths, "csv", recipe, tmp_path)
    assert shapebench.csv_header() + "".join(i.csv for i in items) == csv
    assert "shapebench-batch: " + items[2].error + "\n" in errors


def test_the_same_as_bench_apply(folder, recipe):
    bench = shapebench.Bench()
    for item in shapebench.run_folder(recipe, folder, jobs=2):
        if not item.loaded:
            continue
        bench.load(item.name)
        assert [[s.as_dict() for s in c] for c in bench.apply(recipe)] == \
            [[s.as_dict() for s in c] for c in item.shapes]


def test_a_run_stopped_early(folder, recipe):
    with shapebench.run_folder(recipe, folder, jobs=2) as run:
        first = next(run)
    assert first.name == str(folder / "a.png")
    with pytest.raises(StopIteration):
        next(run)
    run = shapebench.run_folder(recipe, [folder] * 20, jobs=3)
    next(run)
    run.close()
    assert list(run) == []
    # A run nobody reads to its end is dropped with its object.
    del run
    assert len(list(shapebench.run_folder(recipe, folder, jobs=1))) == 6


def test_the_engine_thread_count_is_put_back(folder, recipe):
    before = shapebench.get_num_threads()
    list(shapebench.run_folder(recipe, folder, jobs=4))
    assert shapebench.get_num_threads() == before


@pytest.mark.parametrize("call,error,message", [
    (lambda r, f: shapebench.run_folder(r, f, jobs=0), ValueError, "jobs must be from 1"),
    (lambda r, f: shapebench.run_folder(r, f, jobs=True), TypeError, "jobs is a whole number"),
    (lambda r, f: shapebench.run_folder(r, f, format="xml"), ValueError, 'format is "json" or "csv"'),
    (lambda r, f: shapebench.run_folder(r, [f, 3]), TypeError, "not a list holding int"),
    (lambda r, f: shapebench.run_folder(r, 3), TypeError, "paths is a folder"),
    (lambda r, f: shapebench.run_folder("recipe.json", f), TypeError, "incompatible function arguments"),
])
def test_refused_arguments(folder, recipe, call, error, message):
    with pytest.raises(error, match=message):
        call(recipe, folder)


def test_a_folder_without_pictures_is_refused(recipe, tmp_path):
    (tmp_path / "notes.txt").write_text("no picture")
    with pytest.raises(OSError, match="no picture in the folder"):
        shapebench.run_folder(recipe, tmp_path)
    assert list(shapebench.run_folder(recipe, [])) == []


def test_threads_sharing_a_run_take_each_picture_once(folder, recipe):
    import threading
    run = shapebench.run_folder(recipe, [folder] * 8, jobs=4, format="csv")
    taken = [[] for _ in range(4)]

    def take(mine):
        for item in run:
            mine.append(item)

    threads = [threading.Thread(target=take, args=(t,)) for t in taken]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    expected = list(shapebench.run_folder(recipe, [folder] * 8, jobs=1, format="csv"))
    assert sum(len(t) for t in taken) == len(expected) == 48
    assert sorted(i.csv for t in taken for i in t) == sorted(i.csv for i in expected)


@pytest.mark.parametrize("recursive", [False, True])
def test_sub_folders_as_the_batch_command_takes_them(recipe, recursive, tmp_path):
    root = tmp_path / "root"
    (root / "m" / "deeper").mkdir(parents=True)
    cv2.imwrite(str(root / "b.png"), drawn(11, 400, 300))
    cv2.imwrite(str(root / "m" / "a.png"), drawn(12, 380, 320))
    cv2.imwrite(str(root / "m" / "deeper" / "c.jpg"), drawn(13, 500, 360))
    cv2.imwrite(str(root / "z.png"), drawn(14, 300, 300))
    items = list(shapebench.run_folder(recipe, root, jobs=2, recursive=recursive))
    path = tmp_path / "recipe.json"
    recipe.save(path)
    expected = batch("--recipe", str(path), "--json", *(["--recursive"] if recursive else []), str(root)).stdout
    assert "".join(i.json for i in items) == expected.decode()
    assert len(items) == (4 if recursive else 2)
