#include "vpcdlink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tachosim {

VpcdLink::~VpcdLink()
{
    close();
}

bool VpcdLink::connect(const std::string& host, unsigned short port,
                       std::chrono::milliseconds timeout, const volatile std::sig_atomic_t& stop)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!stop) {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0)
            return false;
        if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const int one = 1;
            // Answers are tiny; without this every APDU waits for the Nagle timer.
            ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return true;
        }
        close();
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool VpcdLink::readExactly(unsigned char* target, std::size_t count,
                           const volatile std::sig_atomic_t& stop)
{
    std::size_t done = 0;
    while (done < count) {
        if (stop)
            return false;
        pollfd pfd{m_socket, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, 100);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        // The driver sends length and payload in two writes with Nagle on: a delayed ACK
        // here would hold every command back by some 40 ms. Linux clears QUICKACK by itself,
        // so it is set again before every read.
        const int one = 1;
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        const ssize_t got = ::recv(m_socket, target + done, count - done, 0);
        if (got == 0)
            return false;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<Bytes> VpcdLink::receive(const volatile std::sig_atomic_t& stop)
{
    unsigned char header[2];
    if (m_socket < 0 || !readExactly(header, 2, stop))
        return std::nullopt;
    Bytes message(static_cast<std::size_t>(header[0]) << 8 | header[1]);
    if (!message.empty() && !readExactly(message.data(), message.size(), stop))
        return std::nullopt;
    return message;
}

bool VpcdLink::send(const Bytes& message)
{
    if (m_socket < 0 || message.size() > 0xFFFF)
        return false;
    Bytes frame;
    appendU16(frame, static_cast<unsigned>(message.size()));
    frame.insert(frame.end(), message.begin(), message.end());
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t sent =
            ::send(m_socket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

void VpcdLink::close()
{
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

} // namespace tachosim
