#include "CDbCall.h"

#include "CClientLibrary.h"
#include "CDbConnection.h"
#include "CMessageBox.h"
#include "COdbcBackend.h"
#include "CSqliteBackend.h"
#include "CTexts.h"

namespace {
IDbBackend* s_pTestBackend = nullptr;
}

void CDbCall::SetBackendForTests(IDbBackend* backend)
{
    s_pTestBackend = backend;
}

CDbCall::CDbCall(const QString& procedure)
    : m_strProcedure(procedure)
{
    // Room for the longest call (sp_StoreTestResults, 15), so that adding
    // the parameters never moves the list.
    m_parameters.reserve(16);
    m_parameters.append(
        {QStringLiteral("@RETURN_VALUE"), CDbParameter::Integer, CDbParameter::ReturnValue, 4, QStringLiteral("0")});
    m_parameters.append({QStringLiteral("@nError"), CDbParameter::Integer, CDbParameter::Output, 0, QStringLiteral("0")});
}

void CDbCall::AddInput(const QString& name, CDbParameter::Type type, int size, const QVariant& value)
{
    m_parameters.append({name, type, CDbParameter::Input, size, value});
}

void CDbCall::AddOutput(const QString& name, CDbParameter::Type type, int size)
{
    // Outputs start as text placeholders: "0" for a number, empty for text.
    m_parameters.append({name, type, CDbParameter::Output, size,
                         type == CDbParameter::Integer ? QStringLiteral("0") : QStringLiteral("")});
}

int CDbCall::Execute()
{
    m_bRan = false;
    CDbError error;
    bool ok = false;
    if (s_pTestBackend) {
        ok = s_pTestBackend->Run(m_strProcedure, m_parameters, error);
    } else {
        // The settings are looked at for every call: an edit counts at the next one.
        const CDbConnection connection = CDbConnection::FromSettings();
        QString unloadable;
        if (!connection.IsChosen())
            error = {QStringLiteral("Morvane"), connection.m_strNotChosen};
        else if (!CClientLibrary::Load(connection.m_bEmbedded ? CClientLibrary::Sqlite : CClientLibrary::Odbc,
                                       unloadable))
            error = {QStringLiteral("Morvane"), unloadable};
        else if (connection.m_bEmbedded)
            ok = CSqliteBackend(connection.m_strEmbeddedFile).Run(m_strProcedure, m_parameters, error);
        else
            ok = COdbcBackend(connection.m_strConnectionString, connection.m_strDriver, m_bChangesNothing)
                     .Run(m_strProcedure, m_parameters, error);
    }
    if (ok) {
        const QVariant status = m_parameters.at(1).value;
        if (status.typeId() == QMetaType::Int || status.typeId() == QMetaType::LongLong) {
            m_bRan = true;
            return status.toInt();
        }
        error = {QStringLiteral("Morvane"),
                 QStringLiteral("The procedure %1 left @nError without a number.").arg(m_strProcedure)};
    }
    CMessageBox::Show(CTexts::Format(CTexts::IDS_DB_ACCESS_ERROR, {error.source, error.description}),
                      CMessageBox::Error);
    return 1;
}

QString CDbCall::Text(int position) const
{
    return m_parameters.value(position).value.toString();
}
