/*
 * Takes the envelopes in list order, asking find before each store, so that one on record is
 * overwritten only with replace.
 */
#include "CEnvelopeImport.h"

bool CEnvelopeImport::Walk(const QList<CEnvelope>& envelopes, bool replace, CResult& result, const Find& find,
                           const Store& store)
{
    for (qsizetype i = 0; i < envelopes.size(); ++i) {
        const CEnvelope& envelope = envelopes.at(i);
        bool exists = false;
        if (!find(envelope, exists))
            return false;
        if (exists && !replace) {
            // With envelopes 2 and 5 on record, this stays 2 while the list gets both.
            if (result.conflict < 0)
                result.conflict = i;
            result.conflicts.append(i);
            continue;
        }
        if (!store(envelope, exists))
            return false;
        ++(exists ? result.replaced : result.added);
    }
    return true;
}
