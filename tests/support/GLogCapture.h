#ifndef CORVANE_TESTS_GLOGCAPTURE_H
#define CORVANE_TESTS_GLOGCAPTURE_H

// Collects what the code under test logs through GLib on the default domain
// while the capture lives.
#include <glib.h>

#include <string>
#include <vector>

class GLogCapture {
public:
    struct Line {
        GLogLevelFlags level;
        std::string text;
    };

    GLogCapture()
    {
        m_Id = g_log_set_handler(nullptr,
                                 static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                             G_LOG_FLAG_RECURSION),
                                 &GLogCapture::Collect, this);
    }
    ~GLogCapture() { g_log_remove_handler(nullptr, m_Id); }
    GLogCapture(const GLogCapture&) = delete;
    GLogCapture& operator=(const GLogCapture&) = delete;

    const std::vector<Line>& Lines() const { return m_Lines; }

    // The texts logged at one level, in order.
    std::vector<std::string> At(GLogLevelFlags level) const
    {
        std::vector<std::string> texts;
        for (const auto& l : m_Lines)
            if (l.level & level)
                texts.push_back(l.text);
        return texts;
    }

private:
    static void Collect(const gchar*, GLogLevelFlags level, const gchar* message, gpointer self)
    {
        static_cast<GLogCapture*>(self)->m_Lines.push_back(
            {static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), message ? message : ""});
    }

    guint m_Id = 0;
    std::vector<Line> m_Lines;
};

#endif
