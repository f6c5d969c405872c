#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Takes a fuzzer's bytes apart into the choices a target makes; past the end
// every choice is zero or empty, so each input means something.
class CFuzzInput
{
public:
    CFuzzInput(const uint8_t* data, size_t size)
        : m_data(data), m_size(size)
    {
    }

    bool AtEnd() const { return m_pos >= m_size; }
    size_t Left() const { return m_size - m_pos; }

    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    bool Bool() { return Byte() & 1; }
    // 0 to limit - 1.
    unsigned Below(unsigned limit)
    {
        if (limit <= 1)
            return 0;
        unsigned value = Byte();
        if (limit > 256)
            value = value << 8 | Byte();
        return value % limit;
    }
    QByteArray Bytes(size_t count)
    {
        if (count > Left())
            count = Left();
        const QByteArray bytes(reinterpret_cast<const char*>(m_data + m_pos), qsizetype(count));
        m_pos += count;
        return bytes;
    }
    // A length byte, then that many bytes.
    QByteArray Chunk() { return Bytes(Byte()); }
    QByteArray Rest() { return Bytes(Left()); }
    // Up to maxLength characters of the alphabet.
    QString Text(const QString& alphabet, int maxLength)
    {
        QString text;
        const unsigned length = Below(unsigned(maxLength) + 1);
        for (unsigned i = 0; i < length && !AtEnd(); ++i)
            text += alphabet.at(Below(unsigned(alphabet.size())));
        return text;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Takes the peer's own connection from the listener; one that an earlier
// connect left behind (cut short by a signal, completed by the kernel all
// the same) is closed and passed over. A connection reset before it was
// taken has no peer address left: with peerReset, the first one is taken.
template <class Listener, class Socket>
bool AcceptPeer(Listener& listener, Socket& socket, quint16 peerPort, bool peerReset = false)
{
    for (int i = 0; i < 8; ++i) {
        if (!listener.Accept(socket))
            return false;
        QString address;
        unsigned port = 0;
        if (peerReset || (socket.GetPeerName(address, port) && port == peerPort))
            return true;
        socket.Close();
    }
    return false;
}

// A property that does not hold: say which and stop, so the fuzzer keeps the input.
#define FUZZ_CHECK(condition, ...)                                                                          \
    do {                                                                                                    \
        if (!(condition)) {                                                                                 \
            std::fprintf(stderr, "property failed at %s:%d: %s\n", __FILE__, __LINE__, #condition);       \
            std::fprintf(stderr, __VA_ARGS__);                                                              \
            std::fprintf(stderr, "\n");                                                                     \
            std::abort();                                                                                   \
        }                                                                                                   \
    } while (false)
