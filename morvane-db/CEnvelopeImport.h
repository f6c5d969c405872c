#pragma once

#include <QList>
#include <QString>

#include <functional>

// An import of envelopes into a station database, whichever kind: what an
// envelope must be, and the walk over them that stores the new ones, replaces
// or refuses the ones already on record and counts both. The database's own
// statements and its transaction stay with the caller.
class CEnvelopeImport
{
public:
    static constexpr int kAsnSize = 12;
    static constexpr int kHashSize = 255;

    struct CEnvelope {
        QString asn;
        QString hash;
    };
    struct CResult {
        int added = 0;
        int replaced = 0;
        qsizetype conflict = -1;     // index of the first envelope already on record, when not replacing
        QList<qsizetype> conflicts;  // every one of them
    };

    // Why an envelope cannot be stored; empty when it can. The hash must be
    // one the station can send: Latin-1 text without control characters.
    static QString CheckEnvelope(const QString& asn, const QString& hash);

    // find tells whether an envelope is on record (in any case); store writes
    // it, as a replacement when it was. Without replace, an envelope on record
    // is a conflict and is not stored, and the walk goes on, so that every
    // conflict is named; the caller then refuses the whole import. False as
    // soon as find or store fails; the counts so far are then the caller's to drop.
    using Find = std::function<bool(const CEnvelope& envelope, bool& exists)>;
    using Store = std::function<bool(const CEnvelope& envelope, bool exists)>;
    static bool Walk(const QList<CEnvelope>& envelopes, bool replace, CResult& result, const Find& find,
                     const Store& store);
};
