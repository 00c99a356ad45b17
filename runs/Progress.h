#pragma once

#include <cstddef>
#include <string>

/** The progress line and the summary of a run over many pictures, on the standard error. */
namespace progress {

/** "12/300 pictures, 45.1 pictures per second, 7s left"; before the first picture is done,
 *  "0/300 pictures". */
std::string Line(std::size_t done, std::size_t total, double seconds);

/** "300 pictures, 2 failed, 45.1 pictures per second". */
std::string Summary(std::size_t done, std::size_t failed, double seconds);

/**
 * One line that is written over in place at most ten times a second, and removed before
 * anything else is written. On a terminal, "\r", the text and the terminal's erase-to-the-end
 * (which also takes away the "^C" the terminal echoes); elsewhere (--progress into a file)
 * "\r", the text and spaces over what is left of the line before. Does nothing when not shown.
 */
class Bar {
public:
    Bar(int fd, bool shown, std::size_t total, bool terminal = false)
        : m_fd(fd), m_shown(shown), m_terminal(terminal), m_total(total)
    {
    }

    /** Draws the line for this state, unless it was drawn less than 0.1 s ago (seconds is the
     *  run's time so far). */
    void Update(std::size_t done, double seconds);
    /** Takes the line away, so that the cursor stands at the start of an empty line. */
    void Clear();
    /** Writes text on the standard error where the line was; the line comes back at the next
     *  Update. */
    void Say(const std::string& text);

private:
    int m_fd;
    bool m_shown;
    bool m_terminal;
    std::size_t m_total;
    std::size_t m_length = 0;  // of the line on screen; 0 when there is none
    double m_drawn = -1.0;     // when it was last drawn
};

}  // namespace progress
