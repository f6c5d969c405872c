/*
 * Finds the MAC address of an IPv4 host by reading the neighbour table as text. Lookup reads the
 * whole file afresh on each call and hands it to Find, which searches the rows and leaves the
 * address to ParseMac. The path is shared state that SetTableFileForTests can replace.
 */
#include "CNeighbourTable.h"

#include <QFile>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

const char kKernelTable[] = "/proc/net/arp";

QString& tableFile()
{
    static QString s_path = QString::fromLatin1(kKernelTable);
    return s_path;
}

// Takes the address in network byte order, as inet_ntop expects, so no swap is made.
QString Dotted(quint32 ipv4)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr addr{};
    addr.s_addr = ipv4;
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return QString::fromLatin1(text);
}

// Accepts six two-digit hexadecimal parts, such as "00:1a:2b:3c:4d:5e". The bytes are stored as
// they are read, so mac may be partly overwritten when this returns false.
bool ParseMac(const QByteArray& text, CNeighbourTable::Mac& mac)
{
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() != 6)
        return false;
    bool any = false;
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint byte = parts[i].toUInt(&ok, 16);
        if (!ok || byte > 0xFF || parts[i].size() != 2)
            return false;
        mac[size_t(i)] = quint8(byte);
        any = any || byte != 0;
    }
    return any; // all zeros: an entry still waiting for its answer
}

} // namespace

void CNeighbourTable::SetTableFileForTests(const QString& path)
{
    tableFile() = path.isEmpty() ? QString::fromLatin1(kKernelTable) : path;
}

bool CNeighbourTable::Lookup(quint32 ipv4, Mac& mac, QString& why)
{
    QFile file(tableFile());
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("The neighbour table %1 cannot be read: %2.").arg(tableFile(), file.errorString());
        return false;
    }
    return Find(file.readAll(), ipv4, mac, why);
}

bool CNeighbourTable::Find(const QByteArray& table, quint32 ipv4, Mac& mac, QString& why)
{
    const QString address = Dotted(ipv4);
    // "IP address  HW type  Flags  HW address  Mask  Device", a heading first.
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // The length test also drops the empty piece after the last line break.
        if (fields.size() < 4 || fields[0] != address.toLatin1())
            continue;
        const uint flags = fields[2].toUInt(nullptr, 16);
        // A bit test, not equality, so flags of 0x6 pass as well.
        if ((flags & 0x2) && ParseMac(fields[3], mac)) // 0x2: the entry is complete
            return true;
        why = QStringLiteral("The neighbour table has no MAC address for %1 yet: the host did not answer the address "
                             "resolution.")
                  .arg(address);
        // The first row for the address decides; later rows are not tried.
        return false;
    }
    if ((ntohl(ipv4) >> 24) == 127)
        why = QStringLiteral("%1 is a loopback address of this computer: it has no MAC address.").arg(address);
    else
        why = QStringLiteral("The neighbour table has no entry for %1: the phone is not on this station's network "
                             "segment (a host behind a router has no entry).")
                  .arg(address);
    return false;
}
