#ifndef CORVANE_TRANSPORT_INCREMENTALREADER_H
#define CORVANE_TRANSPORT_INCREMENTALREADER_H

#include <stdint.h>
#include <time.h>

#include <functional>
#include <vector>

#include "Results.h"

// Gathers one unit of a byte stream (a frame, a response head, a chunk
// header) from the bytes that have arrived, and never waits for more: the
// main loop goes on between deliveries while the partial unit waits here.
// One deadline covers the whole unit from its first byte, however the bytes
// are spread out; past it the unit fails as a read time-out.
class CIncrementalReader {
public:
    // How long one unit may take from its first byte to its last.
    static constexpr uint32_t kUnitDeadlineSeconds = 60;
    // Tests shorten it to see a stalled unit end on the real clock; 0
    // restores it.
    static void SetUnitDeadline(uint32_t seconds) { s_UnitDeadline = seconds > 0 ? seconds : kUnitDeadlineSeconds; }

    // Takes at most length of the bytes that have arrived into buffer, without
    // waiting: count 0 when none has.
    typedef std::function<DSRESULT(unsigned char* buffer, uint32_t length, uint32_t& count)> Source;

    CIncrementalReader() : m_Deadline(0) {}

    // Takes what has arrived until the unit holds wanted bytes. A failure of
    // the source is returned; so is SOCKET_TIMEOUT once the deadline has
    // passed with the unit still short. A unit never grows past wanted.
    DSRESULT Take(const Source& source, uint32_t wanted);

    bool IsStarted() const { return !m_Bytes.empty(); }
    uint32_t Size() const { return static_cast<uint32_t>(m_Bytes.size()); }
    const unsigned char* Data() const { return m_Bytes.data(); }
    // Started and past its deadline.
    bool IsPastDeadline() const;
    // Whole seconds until the deadline of a started unit, at least 1: what an
    // alarm waits to look again.
    unsigned long SecondsLeft() const;
    // Forgets the unit; the next byte starts a new one.
    void Clear();

private:
    std::vector<unsigned char> m_Bytes;
    // On the monotonic clock: a wall clock set back would hold a stalled
    // peer for as long as it went back, one set forward end it at once.
    int64_t m_Deadline;

    static uint32_t s_UnitDeadline;
};

#endif
