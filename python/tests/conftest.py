"""What the tests of the Python module share: the batch command of this build, the sample
pictures it loads, and helpers that read its JSON the way the module names things.

The ctest entries (python/CMakeLists.txt) set PYTHONPATH to the build's python/ folder and
SHAPEBENCH_BATCH to its batch command; run by hand, the defaults are those of build/."""
import json
import os
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLES = os.path.join(ROOT, "samples")
BATCH = os.environ.get("SHAPEBENCH_BATCH", os.path.join(ROOT, "build", "batch", "shapebench-batch"))
PICTURE_EXTENSIONS = (".png", ".jpg", ".jpeg", ".bmp")
FINDERS = ["find-circle", "find-square", "find-triangle", "find-line"]

if not os.access(BATCH, os.X_OK):
    raise RuntimeError("the batch command is missing: " + BATCH + " (build it, or set SHAPEBENCH_BATCH)")


def batch(*args, check=True):
    """Runs the batch command; its completed process."""
    done = subprocess.run([BATCH, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if check and done.returncode != 0:
        raise AssertionError("shapebench-batch %s: exit %d\n%s" % (" ".join(args), done.returncode,
                                                                   done.stderr.decode()))
    return done


def _loadable():
    """The sample pictures the batch command loads (a broken one is left out)."""
    names = sorted(n for n in os.listdir(SAMPLES) if n.lower().endswith(PICTURE_EXTENSIONS))
    return [n for n in names if batch(os.path.join(SAMPLES, n), check=False).returncode == 0]


LOADABLE = _loadable()
if len(LOADABLE) < 5:
    raise RuntimeError("fewer sample pictures load than the checkout holds: %s" % LOADABLE)


def sample(name):
    return os.path.join(SAMPLES, name)


def shape_of_json(item):
    """A shape of the batch command's JSON with the module's field names (Shape.as_dict())."""
    circle = item["kind"] == "circle"
    exact = item.get("exact", {})
    points = item.get("corners", item.get("ends", []))
    return {
        "kind": item["kind"],
        "number": item["number"],
        "x": item["centre"]["x"],
        "y": item["centre"]["y"],
        "radius": item["radius"] if circle else None,
        "corners": [(p["x"], p["y"]) for p in points],
        "exact_x": exact.get("x"),
        "exact_y": exact.get("y"),
        "exact_radius": exact.get("radius"),
        "votes": item.get("votes"),
        "support": item.get("support"),
        "area": item.get("area"),
    }


def batch_shapes(picture, commands, settings_file=None, size=None):
    """Each command's shapes as the batch command's --json gives them, as dicts."""
    args = ["--json"]
    if settings_file:
        args += ["--settings", settings_file]
    if size:
        args += ["--size", "%d,%d" % size]
    document = json.loads(batch(*args, picture, *commands).stdout)
    return [[shape_of_json(s) for s in c["shapes"]] for c in document["commands"]]


@pytest.fixture
def settings_file(tmp_path):
    """Writes a settings file of the given settings; its name."""

    def write(settings):
        path = tmp_path / "settings.json"
        path.write_text(json.dumps(settings))
        return str(path)

    return write
