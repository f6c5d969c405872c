#include "CSqliteAdmin.h"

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

bool CSqliteAdmin::Read(const CResultFilter& filter, bool texts, const CEach& each, CDbError& error)
{
    CResultRecord r;
    return m_backend.ListStoredResults(
        filter,
        [&](const CSqliteBackend::CStoredResult& s) {
            r.m_nId = s.id;
            if (texts) {
                r.m_strTestedAt = QString::fromUtf8(s.testedAt);
                r.m_strMAC = QString::fromUtf8(s.mac);
                r.m_strMAC2 = QString::fromUtf8(s.mac2);
                r.m_strASN = QString::fromUtf8(s.asn);
                r.m_strSN = QString::fromUtf8(s.sn);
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
            each(r, &utf8);
        },
        error);
}
