#pragma once

#include "CNeighbourTable.h"

#include <QTemporaryFile>

// A neighbour table in the kernel's format in which the tests' loopback peer
// has the phone's MAC address 00:1a:2b:3c:4d:5e; the test run reads it in
// place of the kernel's.
class CLoopbackNeighbours
{
public:
    bool Install()
    {
        if (!m_file.open())
            return false;
        m_file.write("IP address       HW type     Flags       HW address            Mask     Device\n"
                     "127.0.0.1        0x1         0x2         00:1a:2b:3c:4d:5e     *        lo\n");
        if (!m_file.flush())
            return false;
        CNeighbourTable::SetTableFileForTests(m_file.fileName());
        return true;
    }

private:
    QTemporaryFile m_file;
};
