// Linked into the test programs that run engines on threads of their own while the thread
// sanitizer watches (the runs over many pictures, the window's folder runs).
#include <opencv2/core.hpp>

namespace {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SHAPEBENCH_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(SHAPEBENCH_THREAD_SANITIZER)
// OpenCV hands parallel work to its own thread pool, which is not instrumented: the thread
// sanitizer cannot see how that pool synchronises and would blame our threads for the
// pool's hand-overs. Under the sanitizer OpenCV runs every operation on the calling thread.
const bool kOpenCvSerial = (cv::setNumThreads(0), true);
#endif

}  // namespace
