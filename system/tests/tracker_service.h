// The stand-in tracker driver as a demand-start kernel service of the test program: installed under a
// service and device name of this run, started on first use, stopped and removed when the program
// ends.
#pragma once

#include <string>

namespace kdrtest {

class TrackerService {
public:
    // The running driver, or null when it could not be installed or started (reason() says why).
    static TrackerService* shared();
    static const std::wstring& reason();

    const std::wstring& device() const { return m_device; }
    void stop();

private:
    bool start();
    std::wstring m_service, m_device;
    bool m_running = false;
};

}  // namespace kdrtest
