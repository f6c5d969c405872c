#include "CSqliteAdmin.h"

#include "CSqliteBackend.h"
#include "CSqliteFile.h"
#include "CStoredTime.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

using CStatement = CSqliteFile::CStatement;
using CSqlError = CSqliteFile::CError;

bool Fail(CDbError& error, const QString& description)
{
    return CSqliteFile::Fail(error, description);
}

// The filter's phone labels as conditions on the results r, any case.
void PhoneConditions(const CSqliteAdmin::CFileFilter& filter, QStringList& conditions, QVariantList& values)
{
    if (!filter.mac.isEmpty()) {
        conditions.append(QStringLiteral("r.mac = ? COLLATE NOCASE"));
        values.append(filter.mac);
    }
    if (!filter.sn.isEmpty()) {
        conditions.append(QStringLiteral("r.sn = ? COLLATE NOCASE"));
        values.append(filter.sn);
    }
    if (!filter.phone.isEmpty()) {
        conditions.append(QStringLiteral("(r.mac = ? COLLATE NOCASE OR r.sn = ? COLLATE NOCASE)"));
        values += {filter.phone, filter.phone};
    }
}

QString Text(const QVariant& value)
{
    return CSqliteFile::Text(value);
}

// CreateMissing: the file and its folder are made when missing, and an empty
// or older file is given the current schema. ReadOnly: a station database of
// this or an older schema, read as it is: morvane-db's readers never change a
// file.
enum class Open { CreateMissing, ReadOnly };

// Opens a connection of its own to the file, makes sure it holds a station
// database and runs work, then closes again. It waits for a file the station
// holds as the station does. Reading runs in one read transaction, the file's
// state read in it: the results and the password states of one moment.
bool WithFile(const QString& path, Open mode, CDbError& error, const std::function<bool(CSqliteFile&)>& work,
              bool* created = nullptr)
{
    if (!CSqliteFile::PathSet(path, error))
        return false;
    if (mode == Open::CreateMissing) {
        const QFileInfo file(path);
        if (file.exists() && !file.isFile())
            return Fail(error, QStringLiteral("%1 is not a file.").arg(QDir::toNativeSeparators(path)));
        if (!file.exists() && !QDir().mkpath(file.absolutePath()))
            return Fail(error, QStringLiteral("Cannot create the folder %1 for the database.")
                                   .arg(QDir::toNativeSeparators(file.absolutePath())));
    }
    CSqliteFile db(path);
    const bool reading = mode == Open::ReadOnly;
    if (!db.Open(reading ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                 CSqliteBackend::kDefaultBusyTimeoutMs, error))
        return false;
    bool wasCreated = false;
    const auto prepare = [&] {
        CSqliteFile::CState state;
        if ((reading && !db.BeginRead(error)) || !db.CheckState(state, error))
            return false;
        if (reading)
            return state.Ours() || Fail(error, CSqliteFile::NoDatabase(path));
        db.KeepJournal();
        return state.Current() || db.Migrate(true, wasCreated, error);
    };
    const bool ok = prepare() && work(db);
    if (reading)
        db.Rollback();
    if (created)
        *created = wasCreated;
    return ok;
}

} // namespace

CSqliteAdmin::CSqliteAdmin(const QString& path)
    : m_strPath(path)
{
}

QString CSqliteAdmin::Name() const
{
    return QDir::toNativeSeparators(m_strPath);
}

bool CSqliteAdmin::Create(QString& done, CDbError& error)
{
    bool created = false;
    if (!CreateIfMissing(created, error))
        return false;
    done = created ? QStringLiteral("Created the station database %1.").arg(Name())
                   : QStringLiteral("%1 already holds the station database (schema %2).")
                         .arg(Name())
                         .arg(CSqliteFile::kSchemaVersion);
    return true;
}

bool CSqliteAdmin::Import(const QList<CEnvelope>& envelopes, bool replace, bool dryRun, CImportResult& result,
                          CDbError& error)
{
    // Only create makes a database.
    if (!QFileInfo::exists(m_strPath))
        return Fail(error, CSqliteFile::NoDatabase(m_strPath));
    return ImportEnvelopes(envelopes, replace, result, error, dryRun);
}

namespace {

// The file's own form, as the stores compare it: ISO 8601 text in UTC of one length.
QString Bound(const QDateTime& at)
{
    return at.isValid() ? at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z' : QString();
}

// The file's own form fast, any other the station's older versions wrote as well.
qint64 Ms(QByteArrayView text)
{
    const qint64 fast = CStoredTime::FastIsoMs(text);
    if (fast >= 0 || text.isEmpty())
        return fast;
    const QDateTime at = CStoredTime::Moment(QString::fromUtf8(text), CStoredTime::Clock::Utc);
    return at.isValid() ? at.toMSecsSinceEpoch() : -1;
}

CSqliteAdmin::CFileFilter FileFilter(const IAdminStore::CResultFilter& filter, bool confirmations)
{
    return {Bound(filter.since), Bound(filter.until), filter.mac, filter.sn, filter.phone, confirmations};
}

} // namespace

bool CSqliteAdmin::Read(const CResultFilter& filter, bool texts, bool confirmations, const CEach& each,
                        CDbError& error)
{
    CResultRecord r;
    bool readable = true;
    const bool ok = ListStoredResults(
        FileFilter(filter, confirmations),
        [&](const CStoredResult& s) {
            if (!readable)
                return;
            const qint64 at = Ms(s.testedAt);
            if (at < 0) {
                readable = false;
                error = {QStringLiteral("morvane-db"), QStringLiteral("Test result %1 has no readable time (%2).")
                                                           .arg(s.id)
                                                           .arg(QString::fromUtf8(s.testedAt))};
                return;
            }
            r.m_nId = s.id;
            r.m_strMAC = QString::fromUtf8(s.mac);
            r.m_strSN = QString::fromUtf8(s.sn);
            if (texts) {
                r.m_strTestedAt = QString::fromUtf8(s.testedAt);
                r.m_strMAC2 = QString::fromUtf8(s.mac2);
                r.m_strASN = QString::fromUtf8(s.asn);
                r.m_strRunID = QString::fromUtf8(s.runId);
            }
            r.m_nKeys = s.keys;
            r.m_nLeds = s.leds;
            r.m_nAudio = s.audio;
            r.m_nDisplay = s.display;
            r.m_nIsMAC1OK = s.mac1Ok;
            r.m_nIsMAC2OK = s.mac2Ok;
            r.m_nIsSNOK = s.snOk;
            r.m_nIsASNOK = s.asnOk;
            r.m_ePassword = s.passwordSet < 0    ? CResultRecord::Password::NeverReported
                : s.passwordSet != 0 ? CResultRecord::Password::Set
                                     : CResultRecord::Password::NotSet;
            const CResultRecord::CUtf8Texts utf8{s.testedAt, s.mac, s.mac2, s.sn, s.asn, s.runId};
            each({r, at, s.passwordConfirmed, &utf8});
        },
        error);
    return ok && readable;
}

bool CSqliteAdmin::CreateIfMissing(bool& created, CDbError& error)
{
    created = false;
    return WithFile(m_strPath, Open::CreateMissing, error, [](CSqliteFile&) { return true; }, &created);
}

bool CSqliteAdmin::ImportEnvelopes(const QList<CEnvelope>& envelopes, bool replace, CImportResult& result,
                                     CDbError& error, bool dryRun)
{
    result = {};
    QSet<QString> seen;
    for (qsizetype i = 0; i < envelopes.size(); ++i) {
        const QString problem = CEnvelopeImport::CheckEnvelope(envelopes[i].asn, envelopes[i].hash);
        if (!problem.isEmpty())
            return Fail(error, QStringLiteral("Envelope %1: %2").arg(i + 1).arg(problem));
        // Envelope numbers ignore case: "a1" is "A1" given again.
        const QString folded = envelopes[i].asn.toLower();
        if (seen.contains(folded))
            return Fail(error, QStringLiteral("Envelope %1 is given twice.").arg(envelopes[i].asn));
        seen.insert(folded);
    }

    const auto work = [&](CSqliteFile& db) {
        const auto store = [&](CSqlError& failure) {
            const auto find = [&](const CEnvelope& envelope, bool& exists) {
                QVariant value;
                return db.Single("SELECT 1 FROM envelope WHERE asn = ?", {envelope.asn}, value, exists, failure);
            };
            const auto write = [&](const CEnvelope& envelope, bool) {
                return db.Exec("INSERT INTO envelope (asn, pwd_hash) VALUES (?, ?)"
                               " ON CONFLICT (asn) DO UPDATE SET pwd_hash = excluded.pwd_hash",
                               {envelope.asn, envelope.hash}, failure);
            };
            if (!CEnvelopeImport::Walk(envelopes, replace, result, find, write))
                return false;
            // A dry run stops here, its counts kept, its writes undone.
            return result.conflicts.isEmpty() && !dryRun;
        };
        CSqlError failure;
        if (db.InTransaction(store, failure))
            return true;
        if (dryRun && result.conflicts.isEmpty() && !failure.IsValid())
            return true;
        result.added = result.replaced = 0;
        if (result.conflict >= 0)
            return Fail(error, QStringLiteral("Envelope %1 is already on record.").arg(envelopes[result.conflict].asn));
        return Fail(error, QStringLiteral("Cannot store the envelopes: ") + failure.text);
    };
    return WithFile(m_strPath, Open::CreateMissing, error, work);
}

bool CSqliteAdmin::AddEnvelope(const QString& asn, const QString& hash, bool replace, CImportResult& result,
                                 CDbError& error)
{
    return ImportEnvelopes({{asn, hash}}, replace, result, error);
}

QStringList CSqliteAdmin::ResultColumns()
{
    return {QStringLiteral("id"),      QStringLiteral("tested_at"), QStringLiteral("mac"),
            QStringLiteral("mac2"),    QStringLiteral("asn"),       QStringLiteral("sn"),
            QStringLiteral("keys"),    QStringLiteral("leds"),      QStringLiteral("audio"),
            QStringLiteral("display"), QStringLiteral("mac1_ok"),   QStringLiteral("mac2_ok"),
            QStringLiteral("sn_ok"),   QStringLiteral("asn_ok"),    QStringLiteral("run_id")};
}

bool CSqliteAdmin::ListResults(const std::function<void(const QStringList&)>& row, CDbError& error)
{
    return ListStored({}, [&](const QVariantList& values) {
        QStringList fields;
        for (qsizetype i = 0; i + 1 < values.size(); ++i)
            fields.append(Text(values.at(i)));
        row(fields);
    }, error);
}

bool CSqliteAdmin::ListStored(const CFileFilter& filter, const std::function<void(const QVariantList&)>& row,
                                CDbError& error)
{
    QVariantList fields;
    return ListStoredResults(filter, [&](const CStoredResult& r) {
        const auto text = [](QByteArrayView utf8) { return QString::fromUtf8(utf8); };
        fields = {r.id,      text(r.testedAt), text(r.mac), text(r.mac2), text(r.asn), text(r.sn), r.keys,
                  r.leds,    r.audio,          r.display,   r.mac1Ok,     r.mac2Ok,    r.snOk,     r.asnOk,
                  text(r.runId)};
        fields.append(r.passwordSet < 0 ? QVariant() : QVariant(qint64(r.passwordSet)));
        row(fields);
    }, error);
}

namespace {

// Whether the file keeps every password report (schema 4 on); one from
// before has each phone's last status only, in a table of the same columns.
bool PasswordTable(CSqliteFile& db, QString& table, CSqlError& failure)
{
    QVariant value;
    bool history = false;
    if (!db.Single("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'password_history'", {}, value,
                   history, failure))
        return false;
    table = history ? QStringLiteral("password_history") : QStringLiteral("password_status");
    return true;
}

} // namespace

bool CSqliteAdmin::ListStoredResults(const CFileFilter& filter, const std::function<void(const CStoredResult&)>& row,
                                       CDbError& error)
{
    const auto work = [&](CSqliteFile& db) {
        // In one read transaction: the results and the password states of one moment.
        // A file of a schema before run identifiers is read as it is, without them.
        const bool runIds = CStatement(db, "SELECT run_id FROM test_result WHERE 0").Ok();
        QStringList columns;
        for (const QString& column : ResultColumns())
            columns.append(column == u"run_id" && !runIds ? QStringLiteral("NULL") : QStringLiteral("r.") + column);
        QStringList conditions;
        QVariantList values;
        // Times are stored as ISO 8601 UTC text of one length, so text order is time order.
        if (!filter.since.isEmpty()) {
            conditions.append(QStringLiteral("r.tested_at >= ?"));
            values.append(filter.since);
        }
        if (!filter.until.isEmpty()) {
            conditions.append(QStringLiteral("r.tested_at < ?"));
            values.append(filter.until);
        }
        PhoneConditions(filter, conditions, values);
        // Each row's phone looked up through the tables' MAC keys (a phone has
        // few tests and reports), so that nothing is held per phone.
        // The phone's password status as last recorded; none when never.
        columns.append(QStringLiteral("(SELECT s.is_set FROM password_status AS s WHERE s.mac = r.mac)"));
        if (filter.confirmations) {
            QString passwords;
            CSqlError failure;
            if (!PasswordTable(db, passwords, failure))
                return Fail(error, QStringLiteral("Cannot read the test results: ") + failure.text);
            // The first confirmation at or after the test, before the
            // phone's next test (by MAC1, ties in time in the order stored),
            // each found through the MAC indexes: a phone tested a thousand
            // times costs a thousand rows a test, not a million.
            columns.append(QStringLiteral(
                "r.mac <> '' AND (SELECT MIN(h.set_at) FROM %1 AS h WHERE h.mac = r.mac AND h.is_set = 1"
                " AND h.set_at >= r.tested_at) < COALESCE((SELECT MIN(+n.tested_at) FROM test_result AS n"
                " WHERE n.mac = r.mac COLLATE NOCASE AND (+n.tested_at > r.tested_at"
                " OR (+n.tested_at = r.tested_at AND n.id > r.id))), 'z')").arg(passwords));
        }
        QString sql = QStringLiteral("SELECT ") + columns.join(QStringLiteral(", "))
            + QStringLiteral(" FROM test_result AS r");
        if (!conditions.isEmpty())
            sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
        sql += QStringLiteral(" ORDER BY r.id");
        CStatement query(db, sql.toUtf8());
        if (!query.Bind(values))
            return Fail(error, QStringLiteral("Cannot read the test results: ") + query.Error().text);
        // One record for all rows: listings run to millions of rows.
        CStoredResult r;
        while (query.Next()) {
            r.id = query.Number(0);
            r.testedAt = query.Utf8(1);
            r.mac = query.Utf8(2);
            r.mac2 = query.Utf8(3);
            r.asn = query.Utf8(4);
            r.sn = query.Utf8(5);
            r.keys = query.Number(6);
            r.leds = query.Number(7);
            r.audio = query.Number(8);
            r.display = query.Number(9);
            r.mac1Ok = query.Number(10);
            r.mac2Ok = query.Number(11);
            r.snOk = query.Number(12);
            r.asnOk = query.Number(13);
            r.runId = query.Utf8(14);
            r.passwordSet = query.IsNull(15) ? -1 : query.Number(15) != 0 ? 1 : 0;
            r.passwordConfirmed = filter.confirmations && query.Number(16) != 0;
            row(r);
        }
        if (!query.Ok())
            return Fail(error, QStringLiteral("Cannot read the test results: ") + query.Error().text);
        return true;
    };
    return WithFile(m_strPath, Open::ReadOnly, error, work);
}

CReportQuery::Dialect CSqliteAdmin::SqlDialect() const
{
    return CReportQuery::Dialect::Embedded;
}

bool CSqliteAdmin::Query(const QString& sql, const QVariantList& values, const CReportQuery::CEach& row,
                         CDbError& error)
{
    const auto work = [&](CSqliteFile& db) {
        CStatement query(db, sql.toUtf8());
        if (!query.Bind(values))
            return Fail(error, query.Error().text);
        QVariantList fields;
        while (query.Next()) {
            fields.resize(query.Columns());
            for (int i = 0; i < int(fields.size()); ++i)
                fields[i] = query.Value(i);
            row(fields);
        }
        if (!query.Ok())
            return Fail(error, query.Error().text);
        return true;
    };
    return WithFile(m_strPath, Open::ReadOnly, error, work);
}
