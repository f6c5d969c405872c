#include "IAdminStore.h"

#include "CReport.h"

#include <QHash>

#include <algorithm>
#include <vector>

QString IAdminStore::MacKey(QStringView mac)
{
    return CReport::PhoneKey(mac.toString(), QString());
}

bool IAdminStore::ReadDecoded(const CResultFilter& filter, bool texts,
                              const std::function<void(const CRow& row, bool passwordConfirmed)>& each,
                              CDbError& error)
{
    // The confirmations first: one or a few per phone, far fewer than the tests.
    QHash<QString, std::vector<qint64>> sets;
    if (!ReadConfirmations(filter, [&](const QString& mac, qint64 at) { sets[MacKey(mac)].push_back(at); }, error))
        return false;
    for (auto it = sets.begin(); it != sets.end(); ++it)
        std::sort(it->begin(), it->end());
    const std::vector<qint64> none;
    std::vector<qint64> times;
    return Read(filter, texts, true, [&](const CRow& row) {
        bool confirmed = false;
        const QString& mac = row.record.m_strMAC;
        const auto found = mac.isEmpty() ? sets.cend() : sets.constFind(MacKey(mac));
        if (found != sets.cend()) {
            times.assign(1, row.testedAtMs);
            if (row.nextTestMs >= 0)
                times.push_back(row.nextTestMs);
            confirmed = CReport::Confirmed(times, *found).front();
        }
        each(row, confirmed);
    }, error);
}

bool IAdminStore::List(const CResultFilter& filter, QList<CResultRecord>& records, CDbError& error)
{
    records.clear();
    const bool ok = Read(filter, true, false, [&](const CRow& row) { records.append(row.record); }, error);
    if (!ok)
        records.clear();
    return ok;
}
