#include "CSqliteBackend.h"

#include "CSqliteFile.h"

#include <mutex>

namespace {

using Direction = CDbParameter::Direction;
using Type = CDbParameter::Type;
using CStatement = CSqliteFile::CStatement;
using CSqlError = CSqliteFile::CError;

const char* const kNow = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

bool Fail(CDbError& error, const QString& description)
{
    return CSqliteFile::Fail(error, description);
}

QString Text(const QVariant& value)
{
    return CSqliteFile::Text(value);
}

// A procedure's failure: its cause when that lies in the file, else what
// SQLite said, after the procedure's name.
bool FailedWith(const CSqliteFile& db, CDbError& error, const QString& procedure, const CSqlError& failure)
{
    const QString cause = db.FileCause(failure);
    return Fail(error, cause.isEmpty() ? procedure + QStringLiteral(": ") + failure.text : cause);
}

enum class Work { Reads, Writes };

// Opens a connection of its own to the file, brings an older schema forward
// and runs work, then closes again. The station never makes a database: a
// missing or empty file is an error to see, not an empty database that knows
// no envelope. Work that only reads runs in the read transaction the schema
// was checked in, so that it takes the file's lock once.
bool WithDatabase(const QString& path, int busyTimeoutMs, Work kind, CDbError& error,
                  const std::function<bool(CSqliteFile&)>& work)
{
    CSqliteFile db(path);
    if (!db.Open(SQLITE_OPEN_READWRITE, busyTimeoutMs, error))
        return false;
    const bool reading = kind == Work::Reads;
    const auto prepare = [&] {
        CSqliteFile::CState state;
        if ((reading && !db.BeginRead(error)) || !db.CheckState(state, error))
            return false;
        db.KeepJournal();
        if (state.Current())
            return true;
        if (!state.Ours())
            return Fail(error, CSqliteFile::NoDatabase(path));
        if (reading)
            db.Rollback();
        bool created = false;
        return db.Migrate(false, created, error) && (!reading || db.BeginRead(error));
    };
    const bool ok = prepare() && work(db);
    if (reading)
        db.Rollback();
    return ok;
}

// The procedures. Each gets the whole parameter list, checked against its
// shape, every output already set to an empty value.

bool GetPhoneInfo(CSqliteFile& db, QList<CDbParameter>& p, CDbError& error)
{
    CStatement query(db, "SELECT mac2, asn, sn FROM phone WHERE mac = ?");
    if (!query.Bind({Text(p[5].value)}))
        return FailedWith(db, error, QStringLiteral("sp_GetPhoneInfo"), query.Error());
    if (!query.Next()) {
        if (!query.Ok())
            return FailedWith(db, error, QStringLiteral("sp_GetPhoneInfo"), query.Error());
        p[1].value = -1;
        return true;
    }
    p[2].value = Text(query.Value(0));
    p[3].value = Text(query.Value(1));
    p[4].value = Text(query.Value(2));
    p[1].value = 0;
    return true;
}

bool GetHash(CSqliteFile& db, QList<CDbParameter>& p, CDbError& error)
{
    QVariant hash;
    bool found = false;
    CSqlError failure;
    if (!db.Single("SELECT pwd_hash FROM envelope WHERE asn = ?", {Text(p[3].value)}, hash, found, failure))
        return FailedWith(db, error, QStringLiteral("sp_GetHash"), failure);
    if (found)
        p[2].value = Text(hash);
    p[1].value = found ? 0 : -2;
    return true;
}

// A call's run identifier, or a null value when it gives none (empty): the
// result of such a call is stored whatever is on record, as before run
// identifiers existed.
QVariant RunId(const QVariant& value)
{
    const QString text = Text(value);
    return text.isEmpty() ? QVariant() : QVariant(text);
}

bool StoreTestResults(CSqliteFile& db, QList<CDbParameter>& p, CDbError& error)
{
    const QString mac = Text(p[3].value);
    const QString mac2 = Text(p[4].value);
    const QString asn = Text(p[5].value);
    const QString sn = Text(p[6].value);
    QVariantList values = {mac, mac2, asn, sn};
    bool allChecksPassed = true;
    for (int i = 7; i <= 14; ++i) {
        values.append(p[i].value.toInt());
        if (i >= 11 && p[i].value.toInt() != 1)
            allChecksPassed = false;
    }
    const QVariant runId = RunId(p[15].value);
    values.append(runId);

    QString hash = QStringLiteral("");
    const auto work = [&](CSqlError& failure) {
        // The same run stored already (its first call's answer was lost):
        // nothing is written, and the answer is the first one's, the hash
        // of the envelope that call stored.
        QString hashAsn = asn;
        bool stored = false;
        if (!runId.isNull()) {
            QVariant storedAsn;
            if (!db.Single("SELECT asn FROM test_result WHERE run_id = ?", {runId}, storedAsn, stored, failure))
                return false;
            if (stored)
                hashAsn = Text(storedAsn);
        }
        if (!stored
            && !db.Exec(QByteArray("INSERT INTO test_result (tested_at, mac, mac2, asn, sn, keys, leds, audio,"
                                   " display, mac1_ok, mac2_ok, sn_ok, asn_ok, run_id) VALUES (")
                            + kNow + ", ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        values, failure))
            return false;
        // A new envelope means a new root password: until the phone reports
        // it set, it is not. The history notes it as the servers do.
        if (!stored && allChecksPassed) {
            QVariant ignored;
            bool newEnvelope = false;
            if (!db.Single("SELECT 1 FROM phone WHERE mac = ? AND asn <> ? COLLATE NOCASE", {mac, asn}, ignored,
                           newEnvelope, failure))
                return false;
            if (newEnvelope
                && (!db.Exec(QByteArray("INSERT INTO password_history (mac, is_set, set_at) VALUES (?, 0, ") + kNow
                                 + ")",
                             {mac}, failure)
                    || !db.Exec(QByteArray("UPDATE password_status SET is_set = 0, set_at = ") + kNow
                                    + " WHERE mac = ?",
                                {mac}, failure)))
                return false;
        }
        // Only labels that all matched may say who the phone is.
        if (!stored && allChecksPassed
            && !db.Exec(QByteArray("INSERT INTO phone (mac, mac2, asn, sn, updated_at) VALUES (?, ?, ?, ?, ") + kNow
                            + ") ON CONFLICT (mac) DO UPDATE SET mac2 = excluded.mac2,"
                              " asn = excluded.asn, sn = excluded.sn, updated_at = excluded.updated_at",
                        {mac, mac2, asn, sn}, failure))
            return false;
        QVariant value;
        bool found = false;
        if (!db.Single("SELECT pwd_hash FROM envelope WHERE asn = ?", {hashAsn}, value, found, failure))
            return false;
        if (found)
            hash = Text(value);
        return true;
    };
    CSqlError failure;
    if (db.InTransaction(work, failure)) {
        p[2].value = hash;
        p[1].value = 0;
        return true;
    }
    // A file that cannot take the record fails the call with its cause: a
    // full disk, a read-only file or a lock is for someone to see to, which
    // a refusal (-1, "Could not insert phone record") would not tell.
    return FailedWith(db, error, QStringLiteral("sp_StoreTestResults"), failure);
}

bool SetPasswordStatus(CSqliteFile& db, QList<CDbParameter>& p, CDbError& error)
{
    const QVariant runId = RunId(p[4].value);
    const QVariantList values = {Text(p[2].value), p[3].value.toInt(), runId};
    const auto work = [&](CSqlError& failure) {
        // The phone's report of this run recorded already (a report sent
        // again after a lost answer): nothing changes, its time neither.
        if (!runId.isNull()) {
            QVariant value;
            bool recorded = false;
            if (!db.Single("SELECT 1 FROM password_history WHERE run_id = ?", {runId}, value, recorded, failure))
                return false;
            if (recorded)
                return true;
        }
        // Kept for phones not on record too: the report is not lost.
        return db.Exec(QByteArray("INSERT INTO password_history (mac, is_set, set_at, run_id) VALUES (?, ?, ")
                           + kNow + ", ?)",
                       values, failure)
            && db.Exec(QByteArray("INSERT INTO password_status (mac, is_set, set_at, run_id)"
                                  " SELECT mac, is_set, set_at, run_id FROM password_history"
                                  " WHERE id = last_insert_rowid()"
                                  " ON CONFLICT (mac) DO UPDATE SET is_set = excluded.is_set,"
                                  " set_at = excluded.set_at, run_id = excluded.run_id"),
                       {}, failure);
    };
    CSqlError failure;
    if (!db.InTransaction(work, failure))
        return FailedWith(db, error, QStringLiteral("sp_SetPasswordStatus"), failure);
    p[1].value = 0;
    return true;
}

struct CShape {
    Direction direction;
    Type type;
};

struct CProcedure {
    QString name;
    QList<CShape> own; // after "@RETURN_VALUE" and "@nError"
    bool (*run)(CSqliteFile&, QList<CDbParameter>&, CDbError&);
    bool onlyReads = false;
};

const QList<CProcedure>& Procedures()
{
    constexpr CShape kTextIn{CDbParameter::Input, CDbParameter::VarWChar};
    constexpr CShape kTextOut{CDbParameter::Output, CDbParameter::VarWChar};
    constexpr CShape kIntIn{CDbParameter::Input, CDbParameter::Integer};
    static const QList<CProcedure> procedures = {
        {QStringLiteral("sp_GetPhoneInfo"), {kTextOut, kTextOut, kTextOut, kTextIn}, GetPhoneInfo, true},
        {QStringLiteral("sp_GetHash"), {kTextOut, kTextIn}, GetHash, true},
        {QStringLiteral("sp_StoreTestResults"),
         {kTextOut, kTextIn, kTextIn, kTextIn, kTextIn, kIntIn, kIntIn, kIntIn, kIntIn, kIntIn, kIntIn, kIntIn,
          kIntIn, kTextIn},
         StoreTestResults},
        {QStringLiteral("sp_SetPasswordStatus"), {kTextIn, kIntIn, kTextIn}, SetPasswordStatus},
    };
    return procedures;
}

QString ShapeText(const CShape& shape)
{
    const QString type = shape.type == CDbParameter::Integer ? QStringLiteral("integer") : QStringLiteral("text");
    switch (shape.direction) {
    case CDbParameter::Input:
        return QStringLiteral("an input ") + type;
    case CDbParameter::Output:
        return QStringLiteral("an output ") + type;
    case CDbParameter::ReturnValue:
        break;
    }
    return QStringLiteral("the return value");
}

// The list the procedure declares, by position, as a server would insist.
bool CheckCall(const CProcedure& procedure, const QList<CDbParameter>& p, CDbError& error)
{
    QList<CShape> shape = {{CDbParameter::ReturnValue, CDbParameter::Integer},
                           {CDbParameter::Output, CDbParameter::Integer}};
    shape += procedure.own;
    if (p.size() != shape.size())
        return Fail(error, QStringLiteral("%1 takes %2 parameters, not %3.")
                               .arg(procedure.name)
                               .arg(shape.size())
                               .arg(p.size()));
    for (qsizetype i = 0; i < shape.size(); ++i) {
        const auto which = [&] { return QStringLiteral("Parameter %1 (%2) of %3").arg(i).arg(p[i].name, procedure.name); };
        if (p[i].direction != shape[i].direction || p[i].type != shape[i].type)
            return Fail(error, QStringLiteral("%1 must be %2.").arg(which(), ShapeText(shape[i])));
        bool number = false;
        if (shape[i].direction == CDbParameter::Input && shape[i].type == CDbParameter::Integer) {
            p[i].value.toInt(&number);
            if (!number)
                return Fail(error, QStringLiteral("%1 is not a number.").arg(which()));
        }
    }
    return true;
}

} // namespace

struct CSqliteBackend::CRunning {
    std::mutex mutex;
    sqlite3* db = nullptr; // while the procedure runs
    bool cancelled = false;
};

CSqliteBackend::CSqliteBackend(const QString& path)
    : m_strPath(path)
    , m_pRunning(std::make_shared<CRunning>())
{
}

void CSqliteBackend::Cancel()
{
    const std::lock_guard lock(m_pRunning->mutex);
    m_pRunning->cancelled = true;
    if (m_pRunning->db)
        sqlite3_interrupt(m_pRunning->db);
}

bool CSqliteBackend::Run(const QString& procedure, QList<CDbParameter>& parameters, CDbError& error)
{
    const CProcedure* found = nullptr;
    for (const CProcedure& candidate : Procedures()) {
        if (candidate.name == procedure)
            found = &candidate;
    }
    if (!found)
        return Fail(error, QStringLiteral("no procedure named ") + procedure);
    if (!CheckCall(*found, parameters, error))
        return false;

    // Every output gets a value of its type, whatever the procedure finds.
    for (CDbParameter& parameter : parameters) {
        if (parameter.direction == CDbParameter::Input)
            continue;
        if (parameter.type == CDbParameter::Integer)
            parameter.value = 0;
        else
            parameter.value = QStringLiteral("");
    }
    // The station never makes a database: a missing file is an error to see,
    // not an empty database that knows no envelope.
    return WithDatabase(
        m_strPath, m_nBusyTimeoutMs, found->onlyReads ? Work::Reads : Work::Writes, error,
        [&](CSqliteFile& db) {
            {
                const std::lock_guard lock(m_pRunning->mutex);
                if (m_pRunning->cancelled)
                    return Fail(error, QStringLiteral("The call was given up before it ran."));
                m_pRunning->db = db.Handle();
            }
            const bool ran = found->run(db, parameters, error);
            const std::lock_guard lock(m_pRunning->mutex);
            m_pRunning->db = nullptr;
            return ran;
        });
}
