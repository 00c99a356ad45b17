#include "python/Arrays.h"

#include "vision/Vision.h"
#include "vision/pictures/PictureFile.h"

#include <climits>
#include <string>

namespace py = pybind11;

namespace pyshapebench {

namespace {

std::string shapeText(const py::array& a)
{
    std::string text;
    for (py::ssize_t d = 0; d < a.ndim(); ++d)
        text += (d ? " x " : "") + std::to_string(a.shape(d));
    return text;
}

std::string stridesText(const py::array& a)
{
    std::string text = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d)
        text += (d ? ", " : "") + std::to_string(a.strides(d));
    return text + ")";
}

}  // namespace

cv::Mat PictureOf(const py::handle& object)
{
    if (!py::isinstance<py::array>(object))
        throw py::type_error("the picture must be a numpy array, not " +
                             std::string(py::str(py::type::handle_of(object).attr("__name__"))));
    const auto a = py::reinterpret_borrow<py::array>(object);
    if (!a.dtype().equal(py::dtype::of<std::uint8_t>()))
        throw py::type_error("the picture must be an array of uint8 (grey levels 0 to 255), not " +
                             std::string(py::str(a.dtype())));
    if (a.ndim() != 2 && a.ndim() != 3)
        throw py::value_error("the picture must be a 2-D grey array or a 3-D one of height x width x channels, not a " +
                              std::to_string(a.ndim()) + "-D array");
    const py::ssize_t rows = a.shape(0);
    const py::ssize_t cols = a.shape(1);
    const py::ssize_t channels = a.ndim() == 3 ? a.shape(2) : 1;
    if (rows == 0 || cols == 0 || channels == 0)
        throw py::value_error("the picture is empty (" + shapeText(a) + ")");
    if (rows > INT_MAX || cols > INT_MAX || channels > CV_CN_MAX)
        throw py::value_error("the picture is too large (" + shapeText(a) + ")");
    // The strides of a dimension of length 1 say nothing; the others must be those of packed
    // pixels, with rows at any distance from each other at least that long.
    const bool packedChannels = channels == 1 || a.strides(2) == 1;
    const bool packedPixels = cols == 1 || a.strides(1) == channels;
    const bool rowsApart = rows == 1 || a.strides(0) >= cols * channels;
    if (!packedChannels || !packedPixels || !rowsApart)
        throw py::value_error(
            "the picture's pixels must lie side by side in each row, and its rows one after the "
            "other (numpy.ascontiguousarray makes such a copy); its strides are " +
            stridesText(a));
    const std::size_t step =
        rows == 1 ? static_cast<std::size_t>(cv::Mat::AUTO_STEP) : static_cast<std::size_t>(a.strides(0));
    return cv::Mat(static_cast<int>(rows), static_cast<int>(cols), CV_8UC(static_cast<int>(channels)),
                   const_cast<void*>(a.data()), step);
}

void RequireGreyOrColour(const cv::Mat& picture)
{
    const int channels = picture.channels();
    if (channels != 1 && channels != 3)
        throw py::value_error("Error - LoadImage() Unsupport channel (" + std::to_string(channels) +
                              ")\nnot a picture this program reads (" + std::to_string(channels) + " channels)");
}

py::array ArrayOf(const cv::Mat& picture)
{
    // The array's owner is a header of its own over the same pixels: the pixels live as long
    // as the array, whatever becomes of the Mat it was made from.
    auto* owner = new cv::Mat(picture);
    py::capsule keep(owner, [](void* p) { delete static_cast<cv::Mat*>(p); });
    py::dtype type = picture.depth() == CV_32S   ? py::dtype::of<std::int32_t>()
                     : picture.depth() == CV_32F ? py::dtype::of<float>()
                                                 : py::dtype::of<std::uint8_t>();
    const auto element = static_cast<py::ssize_t>(picture.elemSize1());
    std::vector<py::ssize_t> shape{picture.rows, picture.cols};
    std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(picture.step[0]),
                                     static_cast<py::ssize_t>(picture.elemSize())};
    if (picture.channels() > 1) {
        shape.push_back(picture.channels());
        strides.push_back(element);
    }
    return py::array(type, shape, strides, owner->data, keep);
}

std::uint64_t WorkingBytes(int width, int height)
{
    // The working image, its backup, the display image, the overlay and the window surface
    // (1 + 1 + 4 + 4 + 4 bytes a pixel), and as much again for the finders' own buffers.
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 28u;
}

}  // namespace pyshapebench
