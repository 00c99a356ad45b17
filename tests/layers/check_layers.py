#!/usr/bin/env python3
"""Checks the walls between the product's layers: every `#include "folder/..."` in a product
source names a header of its own folder or of a folder below it in the layers, and a header of
another folder only where that folder exports it (its build's exports/ tree holds it).

    check_layers.py SOURCE_DIR EXPORTS_DIR

Prints each offending include as FILE:LINE: reason and exits 1 if there is one."""
import os
import re
import sys

# Which folders each folder may include from, besides itself. The programs (batch, window)
# never include each other; the engine's layers never include the programs.
ALLOWED = {
    "common": set(),
    "platform": {"common"},
    "platform/widgets": {"platform", "common"},
    "vision/kernels": set(),
    "vision/pictures": {"platform", "common"},
    "vision": {"vision/kernels", "vision/pictures", "platform", "common"},
    "camera": {"vision", "vision/pictures", "platform", "common"},
    "results": {"vision", "common"},
    "runs": {"results", "vision", "vision/pictures", "platform", "common"},
    "batch": {"runs", "results", "camera", "vision", "vision/pictures", "vision/kernels", "platform", "common"},
    "window": {"runs", "results", "camera", "vision", "vision/pictures", "platform", "platform/widgets", "common"},
    "python": {"runs", "results", "vision", "vision/pictures", "platform", "common"},
    "tests/reference": {"vision", "vision/kernels", "platform", "common"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The layer a file belongs to: the deepest folder of ALLOWED that holds it, or None."""
    folder = os.path.dirname(path)
    while folder and folder not in ALLOWED:
        folder = os.path.dirname(folder)
    return folder or None


def exported(exports, header):
    return any(os.path.exists(os.path.join(exports, target, header)) for target in os.listdir(exports))


def main():
    source, exports = sys.argv[1], sys.argv[2]
    faults = []
    for folder in ALLOWED:
        paths = []
        for here, _, names in os.walk(os.path.join(source, folder)):
            paths += [os.path.relpath(os.path.join(here, n), source) for n in names]
        for path in sorted(paths):
            if not path.endswith((".h", ".hpp", ".cpp")) or folder_of(path) != folder:
                continue
            with open(os.path.join(source, path), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    header = m.group(1)
                    target = folder_of(header)
                    where = f"{path}:{number}: {header}"
                    if target is None:
                        if "/" not in header and not header.startswith("ui_"):
                            faults.append(f"{where}: a product header is included by its folder's name")
                        continue
                    if target == folder:
                        continue
                    if target not in ALLOWED[folder]:
                        faults.append(f"{where}: {folder}/ may not include from {target}/")
                    elif not exported(exports, header):
                        faults.append(f"{where}: {target}/ keeps this header to itself")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
