#include "IAdminStore.h"

bool IAdminStore::List(const CResultFilter& filter, QList<CResultRecord>& records, CDbError& error)
{
    records.clear();
    const bool ok = Read(filter, true, false, [&](const CRow& row) { records.append(row.record); }, error);
    if (!ok)
        records.clear();
    return ok;
}
