"""The README's notebook example, run as written: every ```pycon block of its Python section,
with doctest, from a folder where samples/ is the checkout's."""
import doctest
import json
import os
import re

from conftest import ROOT, SAMPLES


def examples():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("## Python: `import shapebench`"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```pycon\n(.*?)```", section, re.S)


def test_the_readme_example_runs_as_written(tmp_path, monkeypatch):
    blocks = examples()
    assert blocks and all(">>> " in b for b in blocks)
    os.symlink(SAMPLES, tmp_path / "samples")
    monkeypatch.chdir(tmp_path)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    for k, block in enumerate(blocks):
        test = doctest.DocTestParser().get_doctest(block, {}, "README.md example %d" % (k + 1), "README.md", 0)
        runner.run(test)
    results = runner.summarize(verbose=False)
    assert results.attempted > 10 and results.failed == 0
    # What the example saved is the picture it shows.
    assert (tmp_path / "squares.png").stat().st_size > 0
    assert json.loads((tmp_path / "recipe.json").read_text())["commands"] == ["find-square", "reload", "find-circle"]
