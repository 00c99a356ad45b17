"""Recipes: made, saved, read and compared in Python as the programs' recipe files; refused
files and values with the program's messages; and bench.apply() giving what shapebench-batch
--recipe gives for the same recipe file and picture."""
import copy
import json
import os
import pickle

import pytest

import shapebench
from conftest import LOADABLE, batch, sample, shape_of_json

CHANGED = {"binarise.threshold": 100, "circle.votes": 30, "square.max-cosine": 0.5, "square.contours": "outer",
           "triangle.min-area": 200, "load.part-x": 0.25}
RECIPE = dict(size=(20, 120), settings=CHANGED,
              commands=["find-square", "smooth-2", "find-triangle", "reload", "find-circle", "invert-color",
                        "find-line"])


def test_round_trips_keep_everything(tmp_path):
    recipe = shapebench.Recipe(**RECIPE)
    assert recipe.size == (20, 120) and recipe.commands == RECIPE["commands"]
    assert {k: recipe.settings[k] for k in CHANGED} == CHANGED
    assert recipe.settings["gaussian.size"] == 5 and recipe.settings["load.fit"] is False
    path = tmp_path / "recipe.json"
    recipe.save(path)
    assert path.read_text() == recipe.to_json()
    assert shapebench.Recipe.load(path) == recipe
    assert shapebench.Recipe.load(os.fsencode(path)) == recipe
    assert shapebench.Recipe.from_json(recipe.to_json()) == recipe
    document = json.loads(recipe.to_json())
    assert document["size"] == [20, 120] and document["commands"] == RECIPE["commands"]
    assert document["settings"]["square.contours"] == "outer"


def test_copies_and_pickles_are_equal_and_apart():
    recipe = shapebench.Recipe(**RECIPE)
    for other in (copy.copy(recipe), copy.deepcopy(recipe), pickle.loads(pickle.dumps(recipe))):
        assert other == recipe and other is not recipe
        other.commands = ["find-line"]
        assert recipe.commands == RECIPE["commands"]


@pytest.mark.parametrize("change", [
    {"size": (20, 121)}, {"settings": dict(CHANGED, **{"load.fit": True})}, {"settings": {}},
    {"commands": RECIPE["commands"][:-1]}, {"commands": list(reversed(RECIPE["commands"]))}])
def test_recipes_that_differ_in_anything_are_not_equal(change):
    recipe = shapebench.Recipe(**RECIPE)
    other = shapebench.Recipe(**dict(RECIPE, **change))
    assert recipe != other and not recipe == other
    # Assigning the attribute makes the same recipe.
    for name, value in change.items():
        setattr(recipe, name, value)
    assert recipe == other


def test_defaults_and_settings_files(tmp_path):
    recipe = shapebench.Recipe()
    assert recipe.size == (30, 90) and recipe.commands == []
    assert recipe.settings == shapebench.Bench().settings.as_dict()
    # A settings file is a recipe of settings alone.
    bench = shapebench.Bench(settings={"circle.votes": 20, "load.fit": True})
    (tmp_path / "settings.json").write_text(bench.settings.to_json())
    assert shapebench.Recipe.load(tmp_path / "settings.json") == shapebench.Recipe(settings=bench.settings)


@pytest.mark.parametrize("text,message", [
    ('{"size": [5, 50]}', '"size": MIN must be a whole number from 10 to 100'),
    ('{"size": [30]}', '"size" must be a list of two whole numbers, MIN and MAX, not a list of 1'),
    ('{"commands": ["find-oval"]}', '"commands": unknown command word "find-oval"'),
    ('{"commands": "find-circle"}', '"commands" must be a list of command words, not a string'),
    ('{"settings": {"square.contours": "inner"}}',
     '"settings": square.contours must be "list" or "outer", not "inner"'),
    ('{"settings": {"load.fit": 1}}', '"settings": load.fit must be true or false, not a number'),
    ('{"size": [30, 90], "size": [30, 90]}', 'duplicate key "size"'),
    ('{"size": [30, 90], "sizes": 1}', 'unknown key "sizes"'),
    ('[1, 2]', "not a recipe: it must hold one JSON object"),
])
def test_refused_documents(text, message, tmp_path):
    with pytest.raises(ValueError) as raised:
        shapebench.Recipe.from_json(text)
    assert str(raised.value).startswith(message)
    path = tmp_path / "refused.json"
    path.write_text(text)
    with pytest.raises(ValueError) as raised:
        shapebench.Recipe.load(path)
    assert str(raised.value).startswith(message)
    # The batch command refuses the same file with the same words.
    assert message in batch("--recipe", str(path), sample("pic6.png"), check=False).stderr.decode()


def test_files_that_cannot_be_read_or_written(tmp_path):
    with pytest.raises(FileNotFoundError, match="does not exist"):
        shapebench.Recipe.load(tmp_path / "missing.json")
    with pytest.raises(OSError, match="folder"):
        shapebench.Recipe.load(tmp_path)
    (tmp_path / "large.json").write_bytes(b" " * (1 << 20 + 1))
    with pytest.raises(ValueError, match="larger than 1 MiB"):
        shapebench.Recipe.load(tmp_path / "large.json")
    recipe = shapebench.Recipe(**RECIPE)
    with pytest.raises(OSError):
        recipe.save(tmp_path / "no-such-folder" / "recipe.json")
    # A failed save leaves the file it would have replaced as it was.
    kept = tmp_path / "kept.json"
    shapebench.Recipe().save(kept)
    before = kept.read_bytes()
    os.chmod(tmp_path, 0o500)
    try:
        if os.access(tmp_path, os.W_OK):
            pytest.skip("this user writes in any folder")
        with pytest.raises(OSError):
            recipe.save(kept)
    finally:
        os.chmod(tmp_path, 0o700)
    assert kept.read_bytes() == before


@pytest.mark.parametrize("keywords,error,message", [
    ({"size": (5, 90)}, ValueError, "MIN from 10 to 100"),
    ({"settings": {"square.contours": "inner"}}, ValueError, 'not "inner"'),
    ({"settings": {"edge.sigma": 1}}, KeyError, "unknown setting"),
    ({"commands": ["find-oval"]}, ValueError, 'unknown command "find-oval"'),
    ({"commands": "find-circle"}, TypeError, "list of command words"),
    ({"commands": [3]}, TypeError, "a command word is a string, not int"),
])
def test_refused_values(keywords, error, message):
    with pytest.raises(error, match=message):
        shapebench.Recipe(**keywords)
    recipe = shapebench.Recipe(**RECIPE)
    name, value = next(iter(keywords.items()))
    with pytest.raises(error, match=message):
        setattr(recipe, name, value)
    assert recipe == shapebench.Recipe(**RECIPE)


@pytest.mark.parametrize("name", LOADABLE)
def test_apply_gives_what_the_batch_command_gives_for_the_saved_recipe(name, tmp_path):
    recipe = shapebench.Recipe(**RECIPE)
    path = tmp_path / "recipe.json"
    recipe.save(path)
    document = json.loads(batch("--recipe", str(path), sample(name), "--json").stdout)
    expected = [[shape_of_json(s) for s in c["shapes"]] for c in document["commands"]]
    # The recipe's load settings apply on the next load, as they do in the window.
    bench = shapebench.Bench(settings={"load.part-x": 0.25})
    bench.load(sample(name))
    # What ran before is undone: the recipe starts from the picture as loaded.
    bench.run("smooth-1")
    bench.run("invert-color")
    found = bench.apply(recipe)
    assert [[s.as_dict() for s in c] for c in found] == expected
    assert [s.as_dict() for s in bench.shapes] == expected[-1]
    assert bench.size == recipe.size and bench.settings.as_dict() == recipe.settings
    # Applied twice, the same.
    assert [[s.as_dict() for s in c] for c in bench.apply(recipe)] == expected


def test_the_recipes_find_something():
    """Otherwise the comparison above would be of empty lists."""
    found = []
    for name in LOADABLE:
        bench = shapebench.Bench()
        bench.load(sample(name))
        found.append(bench.apply(shapebench.Recipe(**RECIPE)))
    for k, word in enumerate(RECIPE["commands"]):
        if word.startswith("find-"):
            assert any(f[k] for f in found), word


def test_apply_without_a_picture():
    bench = shapebench.Bench()
    with pytest.raises(RuntimeError, match="load one first"):
        bench.apply(shapebench.Recipe(**RECIPE))
    assert bench.size == (30, 90) and bench.settings.as_dict() == shapebench.Recipe().settings
    # Without commands there is nothing to run: the size range and settings are set.
    assert bench.apply(shapebench.Recipe(size=(20, 120), settings=CHANGED)) == []
    assert bench.size == (20, 120) and bench.settings["square.contours"] == "outer"
