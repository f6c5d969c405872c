#pragma once

#include <QString>

// The four labels of the phone the station-level tests put through a run: its
// serial number, its two MAC labels and its envelope number.
inline const QString kSN = QStringLiteral("SN0001");
inline const QString kMac1 = QStringLiteral("001A2B3C4D5E");
inline const QString kMac2 = QStringLiteral("001A2B3C4D5F");
inline const QString kAsn = QStringLiteral("ENV0001");
