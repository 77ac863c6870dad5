// TCP peers on 127.0.0.1 for the socket tests: a listener that records what
// each connection sends, one that resets every connection at once, one
// that never answers a connection attempt, and a port where nothing
// listens.  The header holds no system socket type, so tests that include
// the layer's socket header can use it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QZTEST {

class LoopbackListener {
public:
    enum class Mode {
        kCollect,      // accepts, reads each connection to its end
        kResetAtOnce,  // accepts and closes with a reset, reading nothing
        kNeverAnswer,  // never accepts; its queue is full, so attempts hang
    };

    explicit LoopbackListener(Mode mode = Mode::kCollect);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t Port() const { return m_nPort; }
    std::string PortText() const { return std::to_string(m_nPort); }

    // kCollect: the bytes of every connection made so far, in the order of
    // their arrival.  Connects once itself and waits (up to 10 s) until
    // that connection has been read, so every connection made before the
    // call is in the result.
    std::vector<std::string> Received();

    // Connections accepted so far (Received's own included).
    size_t Accepted();

private:
    void Serve();

    Mode m_mode;
    int m_fd = -1;
    int m_fdFiller = -1;
    int m_afdWake[2] = {-1, -1};
    uint16_t m_nPort = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_vecReceived;
    size_t m_nAccepted = 0;
};

// A port of 127.0.0.1 on which nothing listens (bound once, then closed).
uint16_t RefusedLoopbackPort();

}  // namespace QZTEST
