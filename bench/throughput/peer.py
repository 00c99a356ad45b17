#!/usr/bin/env python3
"""What a user would write instead of the batch command: OpenCV's Python bindings, the plain
sequence of OpenCV calls of "Find Square" or "Find Circle" on every picture of a folder, printing
the result lines as the batch command does ("NAME: Square Found 1 (454,304)"), in name order.

    python3 peer.py find-square FOLDER                  one process, OpenCV's threads as they are
    python3 peer.py --processes N find-square FOLDER    a pool of N worker processes, each with
                                                        one OpenCV thread
"""
import argparse
import multiprocessing
import os
import sys

import cv2
import numpy as np

WIDTH, HEIGHT = 640, 480
SIZE_MIN, SIZE_MAX = 30, 90
EXTENSIONS = (".bmp", ".jpg", ".jpeg", ".png")


def load(path):
    """The picture as grey, centred in the 640 x 480 picture area and cropped to it; the
    working image and the region the picture covers (x, y, width, height)."""
    picture = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    if picture is None:
        return None, None
    ph, pw = picture.shape
    dx, dy = (WIDTH - pw) >> 1, (HEIGHT - ph) >> 1
    sx, sy = max(-dx, 0), max(-dy, 0)
    x, y = max(dx, 0), max(dy, 0)
    w = min(dx + pw, WIDTH) - x
    h = min(dy + ph, HEIGHT) - y
    working = np.zeros((HEIGHT, WIDTH), np.uint8)
    working[y:y + h, x:x + w] = picture[sy:sy + h, sx:sx + w]
    return working, (x, y, w, h)


def round_half_away(v):
    return int(v + 0.5) if v >= 0 else int(v - 0.5)


def cosine(p1, p2, p0):
    dx1, dy1 = float(p1[0] - p0[0]), float(p1[1] - p0[1])
    dx2, dy2 = float(p2[0] - p0[0]), float(p2[1] - p0[1])
    return (dx1 * dx2 + dy1 * dy2) / np.sqrt((dx1 * dx1 + dy1 * dy1) * (dx2 * dx2 + dy2 * dy2) + 1e-10)


def find_squares(region, x, y):
    copy = region.copy()
    cv2.bilateralFilter(copy, 17, 17, 17, dst=region, borderType=cv2.BORDER_REPLICATE)
    cv2.threshold(region, 120, 255, cv2.THRESH_BINARY, dst=region)
    cv2.GaussianBlur(region, (5, 5), 0, dst=region, sigmaY=0, borderType=cv2.BORDER_REPLICATE)
    edges = cv2.Canny(region, 0, 50, apertureSize=5)
    edges = cv2.dilate(edges, None)
    contours, _ = cv2.findContours(edges, cv2.RETR_LIST, cv2.CHAIN_APPROX_SIMPLE)
    lines = []
    for contour in contours:
        approx = cv2.approxPolyDP(contour, cv2.arcLength(contour, True) * 0.02, True)
        if len(approx) != 4 or abs(cv2.contourArea(approx)) <= 1000 or not cv2.isContourConvex(approx):
            continue
        p = approx.reshape(4, 2)
        s = 0.0
        for i in (2, 3):
            s = max(s, abs(cosine(p[i], p[i - 2], p[i - 1])))
        if s < 0.3:
            cx = (int(p[:, 0].sum()) + 4 * x) >> 2
            cy = (int(p[:, 1].sum()) + 4 * y) >> 2
            lines.append("Square Found %d (%d,%d)" % (len(lines) + 1, cx, cy))
    return lines


def find_circles(region, x, y):
    cv2.threshold(region, 120, 255, cv2.THRESH_BINARY, dst=region)
    cv2.GaussianBlur(region, (15, 15), 0, dst=region, sigmaY=0, borderType=cv2.BORDER_REPLICATE)
    r_min, r_max = SIZE_MIN >> 1, SIZE_MAX >> 1
    circles = cv2.HoughCircles(region, cv2.HOUGH_GRADIENT, 1, r_max, param1=5, param2=35, minRadius=r_min, maxRadius=r_max)
    tries = 0
    while circles is None and tries < 3:
        cv2.GaussianBlur(region, (11, 11), 0, dst=region, sigmaY=0, borderType=cv2.BORDER_REPLICATE)
        circles = cv2.HoughCircles(region, cv2.HOUGH_GRADIENT, 1, r_max, param1=5, param2=35, minRadius=r_min, maxRadius=r_max)
        tries += 1
    lines = []
    if circles is not None:
        for j, c in enumerate(circles[0]):
            cx = round_half_away(float(c[0])) + x + 1
            cy = round_half_away(float(c[1])) + y + 1
            lines.append("Circle Found %d (%d,%d)" % (j + 1, cx, cy))
    return lines


def results(task):
    """The result lines of one picture, or None where it cannot be read."""
    command, path = task
    working, area = load(path)
    if working is None:
        return path, None
    x, y, w, h = area
    finder = FINDERS[command]
    return path, ["%s: %s\n" % (path, line) for line in finder(working[y:y + h, x:x + w], x, y)]


def one_thread():
    # The workers share the processors among themselves: OpenCV's own threads would only take
    # turns with the other workers.
    cv2.setNumThreads(1)


FINDERS = {"find-square": find_squares, "find-circle": find_circles}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--processes", type=int, default=0, help="a pool of this many worker processes")
    parser.add_argument("command", choices=sorted(FINDERS))
    parser.add_argument("folder")
    options = parser.parse_args()
    names = sorted(n for n in os.listdir(options.folder) if n.lower().endswith(EXTENSIONS))
    tasks = [(options.command, os.path.join(options.folder, name)) for name in names]
    out = []

    def collect(found):
        for path, lines in found:
            if lines is None:
                print("%s: cannot be read" % path, file=sys.stderr)
            else:
                out.extend(lines)

    if options.processes > 0:
        with multiprocessing.Pool(options.processes, initializer=one_thread) as pool:
            # In name order, a few pictures a task so that the workers do not wait on the pool.
            collect(pool.imap(results, tasks, chunksize=4))
    else:
        collect(map(results, tasks))
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
