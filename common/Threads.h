#pragma once
// How many OpenCV threads the engine's loops get (cv::setNumThreads), for the programs that run
// it: the window, the batch command's picture and live runners.

#include <algorithm>

#include <sched.h>
#include <unistd.h>

namespace threads {

/** The processors this process may run on (taskset and cgroups narrow them). */
inline int Processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

/**
 * The threads for one picture or one live frame at a time: every processor, up to eight.
 *
 * Measured with shapebench-bench (engine milliseconds, medians, 640 x 480 frames; "Find Circle"
 * the one-picture finder, then the live circle frame, on the samples coffee, home, left01, pic6,
 * stuff and the noise frame), while other work kept the machine busy:
 *   15 processors     1 thread   2 threads  4 threads  8 threads  15 threads
 *     Find Circle     9.06       6.35       6.07       5.65       6.37        coffee
 *                     6.41       4.82       4.80       4.05       5.10        home
 *                     7.38       4.97       4.55       4.42       4.65        left01
 *                     1.88       2.03       2.02       2.11       2.24        pic6
 *                     0.85       1.09       0.91       0.82       0.81        stuff
 *                     0.039      0.041      0.047      0.052      0.059       noise
 *     live circle     8.70       6.12       5.59       5.30       4.96        coffee
 *                     6.38       4.81       4.17       4.15       4.22        home
 *                     7.77       5.45       5.77       4.26       4.87        left01
 *                     2.14       2.21       2.34       2.62       2.57        pic6
 *   2 processors      1 thread   2 threads
 *     Find Circle     8.44       8.81        coffee
 *                     6.45       7.06        home
 *                     7.62       6.06        left01
 *     live circle     8.74       8.77        coffee
 *                     6.89       6.93        home
 *                     7.95       7.53        left01
 * The pictures with many edges gain up to eight threads and nothing beyond; those with few lose
 * a tenth of a millisecond or so, which no one sees. On two processors two threads and one are
 * alike within the noise.
 */
inline int ForOnePicture(int processors)
{
    constexpr int kMostUseful = 8;
    return std::max(1, std::min(processors, kMostUseful));
}

}  // namespace threads
