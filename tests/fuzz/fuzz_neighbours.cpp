// The neighbour-table reader, on tables in the kernel's text form. An entry
// written for the phone's address among other lines is found with its exact
// MAC address when it is complete, and refused with a reason when it is not;
// on any text a MAC address that is found is one the table gives for that
// address.
#include "CFuzzInput.h"
#include "CNeighbourTable.h"

#include <QCoreApplication>

#include <arpa/inet.h>

namespace {

const char kHeading[] = "IP address       HW type     Flags       HW address            Mask     Device\n";

QByteArray MacText(const CNeighbourTable::Mac& mac, bool upper)
{
    QByteArray text;
    for (size_t i = 0; i < mac.size(); ++i) {
        if (i)
            text += ':';
        text += QByteArray::number(mac[i], 16).rightJustified(2, '0');
    }
    return upper ? text.toUpper() : text;
}

QByteArray Dotted(quint32 ipv4)
{
    in_addr addr{};
    addr.s_addr = ipv4;
    return QByteArray(inet_ntoa(addr));
}

QByteArray Line(const QByteArray& ip, unsigned flags, const QByteArray& mac)
{
    return ip.leftJustified(17, ' ') + "0x1         0x" + QByteArray::number(flags, 16) + "         " + mac
        + "     *        station0\n";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput in(data, size);
    quint32 ipv4 = 0;
    for (int i = 0; i < 4; ++i)
        ipv4 = ipv4 << 8 | in.Byte();
    const QByteArray address = Dotted(ipv4);
    CNeighbourTable::Mac mac{};
    QString why;

    if (in.Bool()) {
        const QByteArray table = in.Rest();
        if (CNeighbourTable::Find(table, ipv4, mac, why)) {
            // The MAC address found stands on a line of that address.
            bool seen = false;
            for (const QByteArray& line : table.split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() >= 4 && fields[0] == address
                    && (fields[3].toLower() == MacText(mac, false)))
                    seen = true;
            }
            FUZZ_CHECK(seen, "found %s for %s, not in the table", MacText(mac, false).constData(), address.constData());
            FUZZ_CHECK(mac != CNeighbourTable::Mac{}, "an all-zero address found");
        } else {
            FUZZ_CHECK(!why.isEmpty(), "refused without a reason");
        }
        return 0;
    }

    // Other hosts first, then the phone's entry, then others again.
    QByteArray table = kHeading;
    CNeighbourTable::Mac written{};
    for (quint8& b : written)
        b = in.Byte();
    const bool complete = in.Bool();
    const unsigned before = in.Below(4), after = in.Below(4);
    for (unsigned i = 0; i < before + after + 1; ++i) {
        if (i == before) {
            table += Line(address, complete ? 0x2 | (in.Byte() & 0xC) : 0x0, MacText(written, in.Bool()));
            continue;
        }
        // Never the phone's own address, nor one that starts like it.
        const QByteArray other = address + QByteArray::number(in.Below(10));
        CNeighbourTable::Mac any{};
        for (quint8& b : any)
            b = in.Byte();
        table += Line(other, 0x2, MacText(any, false));
    }
    const bool found = CNeighbourTable::Find(table, ipv4, mac, why);
    const bool usable = complete && written != CNeighbourTable::Mac{};
    FUZZ_CHECK(found == usable, "found %d, complete %d, %s\n%s", found, complete, qPrintable(why), table.constData());
    if (found)
        FUZZ_CHECK(mac == written, "read %s, written %s", MacText(mac, false).constData(),
                   MacText(written, false).constData());
    else
        FUZZ_CHECK(why.contains(QString::fromLatin1(address)), "reason without the address: %s", qPrintable(why));
    return 0;
}
