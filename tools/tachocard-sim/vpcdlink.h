#pragma once

#include "bytes.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <string>

namespace tachosim {

// One TCP connection to the virtual reader driver: connected means inserted, closed means
// pulled. Every message either way is a 16-bit big-endian length and that many bytes.
class VpcdLink final
{
public:
    VpcdLink() = default;
    ~VpcdLink();
    VpcdLink(const VpcdLink&) = delete;
    VpcdLink& operator=(const VpcdLink&) = delete;

    // Retries until the driver accepts or the timeout passes: pcscd may still be starting.
    bool connect(const std::string& host, unsigned short port, std::chrono::milliseconds timeout,
                 const volatile std::sig_atomic_t& stop);
    // Returns nothing when the driver closed the connection or stop was raised.
    std::optional<Bytes> receive(const volatile std::sig_atomic_t& stop);
    bool send(const Bytes& message);
    void close();

private:
    bool readExactly(unsigned char* target, std::size_t count,
                     const volatile std::sig_atomic_t& stop);
    int m_socket = -1;
};

} // namespace tachosim
