/*
 * Formats the progress line and the summary of a run, and keeps one such line on the screen
 * through Bar. Update remembers the line's length and time; Clear uses the length to wipe it and
 * resets both, so that the next Update draws at once.
 */
#include "runs/Progress.h"

#include "common/StandardStreams.h"

#include <cstdio>

namespace progress {

namespace {

std::string duration(double seconds)
{
    // Rounded before the unit is chosen: 59.6 becomes 60 and reads "1m 00s", not "60s".
    const long s = static_cast<long>(seconds + 0.5);
    char text[48];
    if (s < 60)
        std::snprintf(text, sizeof text, "%lds", s);
    else if (s < 3600)
        std::snprintf(text, sizeof text, "%ldm %02lds", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ldh %02ldm", s / 3600, (s % 3600) / 60);
    return text;
}

}  // namespace

std::string Line(std::size_t done, std::size_t total, double seconds)
{
    std::string text = std::to_string(done) + "/" + std::to_string(total) + " pictures";
    if (done == 0 || seconds <= 0.0)
        return text;
    const double rate = done / seconds;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, ", %.1f pictures per second", rate);
    text += buffer;
    // 100 of 300 pictures in 10 s is a rate of 10, so 200 more take "20s". done must not exceed
    // total: the difference is unsigned.
    return text + ", " + duration((total - done) / rate) + " left";
}

std::string Summary(std::size_t done, std::size_t failed, double seconds)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%zu pictures, %zu failed, %.1f pictures per second", done, failed,
                  seconds > 0.0 ? done / seconds : 0.0);
    return buffer;
}

void Bar::Update(std::size_t done, double seconds)
{
    // The last state, with done equal to total, is drawn however soon it follows the one before.
    if (!m_shown || (m_drawn >= 0.0 && seconds - m_drawn < 0.1 && done < m_total))
        return;
    m_drawn = seconds;
    const std::string text = Line(done, m_total, seconds);
    std::string out = "\r" + text;
    if (m_terminal)
        out += "\x1b[K";
    else if (m_length > text.size())
        out += std::string(m_length - text.size(), ' ') + "\r" + text;
    m_length = text.size();
    common::WriteAll(m_fd, out);
}

void Bar::Clear()
{
    if (!m_shown || m_length == 0)
        return;
    common::WriteAll(m_fd, m_terminal ? std::string("\r\x1b[K") : "\r" + std::string(m_length, ' ') + "\r");
    m_length = 0;
    m_drawn = -1.0;
}

void Bar::Say(const std::string& text)
{
    Clear();
    common::WriteAll(m_fd, text);
}

}  // namespace progress
