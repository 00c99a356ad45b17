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
 * Measured with shapebench-bench (engine milliseconds, the lowest and highest median of two
 * runs, 640 x 480 frames; "Find Circle" the one-picture finder, then the live circle frame, on
 * the samples coffee, home, left01, pic6, stuff and the noise frame), while other work kept the
 * machine busy (load average 20 to 40):
 *   15 processors    1 thread     2 threads    4 threads    8 threads    15 threads
 *     Find Circle    6.98-7.13    4.12-4.13    2.68-4.54    2.21-3.83    2.79-4.34    coffee
 *                    5.18-5.40    3.35-3.70    2.36-2.50    1.99-2.30    2.41-2.43    home
 *                    5.80-5.92    3.64-3.76    2.47-2.54    2.12-2.35    2.55-2.75    left01
 *                    1.67-1.69    1.06-1.20    1.05-1.13    1.12-1.17    1.19-1.29    pic6
 *                    0.64         0.43-0.47    0.39-0.42    0.40-0.47    0.44-0.47    stuff
 *                    0.03         0.02         0.05         0.05         0.06         noise
 *     live circle    7.12-7.24    4.17-4.48    2.74-4.77    2.54-4.34    2.91-3.65    coffee
 *                    5.42-5.45    3.79-3.89    2.55-2.62    2.32-2.44    2.62-2.81    home
 *                    5.94-6.10    3.91-3.96    2.68-3.56    2.21-2.71    2.49-2.92    left01
 *                    1.83         1.26         1.22-1.26    1.29-1.31    1.39-1.51    pic6
 *   2 processors (taskset -c 0,1; three runs)
 *                    1 thread     2 threads
 *     Find Circle    6.26-10.18   3.82-6.55    coffee
 *                    4.64-5.79    3.06-6.29    home
 *                    5.43-9.37    3.17-9.54    left01
 *     live circle    6.16-7.63    3.74-7.41    coffee
 *                    5.01-8.67    3.23-8.82    home
 *                    5.39-5.67    3.39-6.20    left01
 * The pictures with many edges gain up to eight threads and lose a little beyond; those with few
 * gain up to two or four and lose a tenth of a millisecond or so beyond, which no one sees. On
 * two processors two threads take about two thirds of one thread's time (the high ends are runs
 * the machine's other work slowed).
 */
inline int ForOnePicture(int processors)
{
    constexpr int kMostUseful = 8;
    return std::max(1, std::min(processors, kMostUseful));
}

}  // namespace threads
