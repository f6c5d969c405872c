/*
 * Carries out the administration commands on the embedded file by passing them to CSqliteBackend.
 * It adds the messages, the rule that importing needs an existing file, and the conversion of rows
 * to records.
 */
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
    // Filled in by the backend; both outcomes are a success and differ only in the message.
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
    // The backend takes dryRun last, after the outputs. It and replace are both bool, so swapping
    // them would still compile.
    return m_backend.ImportEnvelopes(envelopes, replace, result, error, dryRun);
}

bool CSqliteAdmin::List(const CResultFilter& filter, QList<CResultRecord>& records, CDbError& error)
{
    records.clear();
    const bool ok = m_backend.ListStored(
        filter, [&](const QVariantList& row) { records.append(CResultRecord::FromRow(row)); }, error);
    // Rows arrive before a failure is known, so a partial list is dropped here.
    if (!ok)
        records.clear();
    return ok;
}
