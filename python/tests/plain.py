"""The plain sequences of OpenCV calls that the module's one-call functions stand for, written
with cv2 as their docstrings (and tests/reference/Straightforward.cpp) give them. s holds the
settings by their settings-file names."""
import cv2
import numpy as np

DEFAULTS = {
    "binarise.threshold": 120, "gaussian.size": 5, "bilateral.diameter": 17, "bilateral.sigma-colour": 17.0,
    "bilateral.sigma-space": 17.0, "edge.canny-low": 0, "edge.canny-high": 50, "edge.aperture": 5,
    "circle.blur-size": 15, "circle.resolution": 1.0, "circle.min-distance": 1.0, "circle.canny-threshold": 5,
    "circle.votes": 35, "circle.retry-blur-size": 11, "circle.retries": 3,
    "square.canny-low": 0, "square.canny-high": 50, "square.aperture": 5, "square.dilation": 1,
    "square.tolerance": 0.02, "square.min-area": 1000, "square.max-cosine": 0.3,
    "triangle.canny-low": 0, "triangle.canny-high": 50, "triangle.aperture": 3, "triangle.dilation": 1,
    "triangle.tolerance": 0.04, "triangle.min-area": 400,
    "line.canny-low": 50, "line.canny-high": 200, "line.aperture": 3, "line.rho": 1.0, "line.angle": 1.0,
    "line.votes": 50, "line.min-length": 25, "line.max-gap": 10,
    "square.contours": "list", "triangle.contours": "list",
}
RETRIEVAL = {"list": cv2.RETR_LIST, "outer": cv2.RETR_EXTERNAL}
REPLICATE = cv2.BORDER_REPLICATE


def settings(changed=None):
    s = dict(DEFAULTS)
    s.update(changed or {})
    return s


def gaussian(b, size):
    return cv2.GaussianBlur(b, (size, size), 0, borderType=REPLICATE)


def bilateral(b, s):
    return cv2.bilateralFilter(b, s["bilateral.diameter"], s["bilateral.sigma-colour"], s["bilateral.sigma-space"],
                               borderType=REPLICATE)


def binarise(b, s):
    return cv2.threshold(b, s["binarise.threshold"], 255, cv2.THRESH_BINARY)[1]


def find_circles(grey, s, size=(30, 90)):
    b = gaussian(binarise(grey, s), s["circle.blur-size"])
    r_min, r_max = size[0] >> 1, size[1] >> 1

    def hough(b):
        return cv2.HoughCircles(b, cv2.HOUGH_GRADIENT, s["circle.resolution"], r_max * s["circle.min-distance"],
                                param1=s["circle.canny-threshold"], param2=s["circle.votes"], minRadius=r_min,
                                maxRadius=r_max)

    circles = hough(b)
    for _ in range(s["circle.retries"]):
        if circles is not None:
            break
        b = gaussian(b, s["circle.retry-blur-size"])
        circles = hough(b)
    return circles[0] if circles is not None else np.empty((0, 3), np.float32)


def cosine(p1, p2, p0):
    d1, d2 = (p1 - p0).astype(float), (p2 - p0).astype(float)
    return d1 @ d2 / np.sqrt((d1 @ d1) * (d2 @ d2) + 1e-10)


def _contours(b, s, kind):
    edges = cv2.Canny(b, s[kind + ".canny-low"], s[kind + ".canny-high"], apertureSize=s[kind + ".aperture"])
    edges = cv2.dilate(edges, None, iterations=s[kind + ".dilation"])
    return cv2.findContours(edges, RETRIEVAL[s[kind + ".contours"]], cv2.CHAIN_APPROX_SIMPLE)[0]


def find_squares(grey, s):
    b = gaussian(binarise(bilateral(grey, s), s), s["gaussian.size"])
    squares = []
    for c in _contours(b, s, "square"):
        p = cv2.approxPolyDP(c, cv2.arcLength(c, True) * s["square.tolerance"], True)
        if len(p) != 4 or abs(cv2.contourArea(p)) <= s["square.min-area"] or not cv2.isContourConvex(p):
            continue
        p = p.reshape(4, 2)
        if max(abs(cosine(p[i], p[i - 2], p[i - 1])) for i in (2, 3)) < s["square.max-cosine"]:
            squares.append(p)
    return np.array(squares, np.int32).reshape(-1, 4, 2)


def find_triangles(grey, s):
    b = gaussian(bilateral(binarise(grey, s), s), s["gaussian.size"])
    triangles = []
    for c in _contours(b, s, "triangle"):
        p = cv2.approxPolyDP(c, cv2.arcLength(c, True) * s["triangle.tolerance"], True)
        if len(p) == 3 and abs(cv2.contourArea(p)) > s["triangle.min-area"] and cv2.isContourConvex(p):
            triangles.append(p.reshape(3, 2))
    return np.array(triangles, np.int32).reshape(-1, 3, 2)


def find_lines(grey, s):
    edges = cv2.Canny(grey, s["line.canny-low"], s["line.canny-high"], apertureSize=s["line.aperture"])
    lines = cv2.HoughLinesP(edges, s["line.rho"], s["line.angle"] * (np.pi / 180.0), s["line.votes"],
                            minLineLength=s["line.min-length"], maxLineGap=s["line.max-gap"])
    return lines.reshape(-1, 4) if lines is not None else np.empty((0, 4), np.int32)


def smooth_1(grey, s):
    return gaussian(grey, s["gaussian.size"])


def smooth_2(grey, s):
    return bilateral(grey, s)


def invert_color(grey, s):
    return cv2.bitwise_not(grey)


def edge(grey, s):
    b = gaussian(binarise(bilateral(grey, s), s), s["gaussian.size"])
    return cv2.Canny(b, s["edge.canny-low"], s["edge.canny-high"], apertureSize=s["edge.aperture"])
