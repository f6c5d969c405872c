#pragma once

#include <QByteArray>
#include <QString>

#include <array>

// The kernel's IPv4 neighbour table (ARP cache) of this network namespace:
// which link-layer address a host on the local segment has. An entry exists
// for a peer that has just connected from the same segment; a loopback peer,
// or one behind a router, has none.
class CNeighbourTable
{
public:
    using Mac = std::array<quint8, 6>;

    // ipv4 in network byte order. On failure, why says why in plain words.
    static bool Lookup(quint32 ipv4, Mac& mac, QString& why);
    // The same on a table in the kernel's text form (/proc/net/arp).
    static bool Find(const QByteArray& table, quint32 ipv4, Mac& mac, QString& why);

    // Tests of the station on loopback read this file instead of the kernel's.
    static void SetTableFileForTests(const QString& path);
};
