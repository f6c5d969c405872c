#include "CSqliteAdmin.h"

#include "CStoredTime.h"

#include <QDir>
#include <QFileInfo>

CSqliteAdmin::CSqliteAdmin(const QString& path)
    : m_backend(path)
{
}

QString CSqliteAdmin::Name() const
{
    return QDir::toNativeSeparators(m_backend.Path());
}

bool CSqliteAdmin::Create(QString& done, CDbError& error)
{
    bool created = false;
    if (!m_backend.CreateIfMissing(created, error))
        return false;
    done = created ? QStringLiteral("Created the station database %1.").arg(Name())
                   : QStringLiteral("%1 already holds the station database (schema %2).")
                         .arg(Name())
                         .arg(CSqliteBackend::kSchemaVersion);
    return true;
}

bool CSqliteAdmin::Import(const QList<CEnvelope>& envelopes, bool replace, bool dryRun, CImportResult& result,
                          CDbError& error)
{
    // Only create makes a database.
    if (!QFileInfo::exists(m_backend.Path())) {
        error = {QStringLiteral("SQLite"), CSqliteBackend::NoDatabase(m_backend.Path())};
        return false;
    }
    return m_backend.ImportEnvelopes(envelopes, replace, result, error, dryRun);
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

CSqliteBackend::CResultFilter FileFilter(const IAdminStore::CResultFilter& filter, bool nextTests)
{
    return {Bound(filter.since), Bound(filter.until), filter.mac, filter.sn, filter.phone, nextTests};
}

} // namespace

bool CSqliteAdmin::Read(const CResultFilter& filter, bool texts, bool nextTests, const CEach& each, CDbError& error)
{
    CResultRecord r;
    bool readable = true;
    const bool ok = m_backend.ListStoredResults(
        FileFilter(filter, nextTests),
        [&](const CSqliteBackend::CStoredResult& s) {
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
            const qint64 next = Ms(s.nextTestedAt);
            const CResultRecord::CUtf8Texts utf8{s.testedAt, s.mac, s.mac2, s.sn, s.asn, s.runId};
            each({r, at, next, &utf8});
        },
        error);
    return ok && readable;
}

bool CSqliteAdmin::ReadConfirmations(const CResultFilter& filter, const CEachConfirmation& each, CDbError& error)
{
    return m_backend.ListPasswordSets(FileFilter(filter, false), [&](QByteArrayView mac, QByteArrayView at) {
        // A time the station never writes counts nowhere.
        const qint64 ms = Ms(at);
        if (ms >= 0)
            each(QString::fromUtf8(mac), ms);
    }, error);
}

CReportQuery::Dialect CSqliteAdmin::SqlDialect() const
{
    return CReportQuery::Dialect::Embedded;
}

bool CSqliteAdmin::Query(const QString& sql, const QVariantList& values, const CReportQuery::CEach& row,
                         CDbError& error)
{
    return m_backend.ReadQuery(sql, values, row, error);
}
