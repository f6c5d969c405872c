#pragma once

#include <QString>

// The result of a database call: 0 success, 1 a failure already shown to the
// operator, any other value the procedure's own status.
using DbResult = qint32;

// The station's four stored procedures on plain values: the inputs go in,
// the status comes back, and the outputs are written only when the procedure
// ran (after a failure they keep what they held). Each call opens and closes
// its own connection.
class CStationDb
{
public:
    // What the database holds about a phone tested before, by its MAC address.
    struct PhoneInfo {
        QString strMAC2;
        QString strASN;
        QString strSN;
    };

    // One phone's result record: its labels, the four result words, the
    // four identity checks (1 when the label matched, else 0) and the test
    // run's identifier.
    struct TestResults {
        QString strMAC;
        QString strMAC2;
        QString strASN;
        QString strSN;
        qint32 nKeys = 0;
        qint32 nLeds = 0;
        qint32 nAudio = 0;
        qint32 nDisplay = 0;
        qint32 nIsMAC1OK = 0;
        qint32 nIsMAC2OK = 0;
        qint32 nIsSNOK = 0;
        qint32 nIsASNOK = 0;
        QString strRunID;
    };

    // sp_GetPhoneInfo: -1 when the phone is not on record.
    static DbResult GetPhoneInfo(const QString& strMAC, PhoneInfo& info);
    // sp_GetHash: the envelope's password hash; -2 when the envelope is not on record.
    static DbResult GetPwdHash(const QString& strASN, QString& strPwdHash);
    // The run identifier (strRunID below) is the test run's own: a call sent
    // again with it stores nothing new and answers as the first one did. An
    // empty one marks nothing, and every call with it stores as it comes.
    static constexpr int kRunIdSize = 36; // a UUID as text, without braces

    // sp_StoreTestResults: stores the record, gives back the envelope's hash.
    // A write with a run identifier may be sent again after a lost connection
    // (the procedure stores a run once); inDoubt, when given, tells whether
    // the call failed without its outcome being known.
    static DbResult StoreTestResults(const TestResults& results, QString& strPwdHash, bool* inDoubt = nullptr);
    // sp_SetPasswordStatus: whether the phone could set its root password.
    static DbResult SetPasswordStatus(const QString& strMAC, bool bIsPwdSet, const QString& strRunID,
                                      bool* inDoubt = nullptr);
    // The connection string the settings give now (holds the password).
    static QString GetConnectionString();
};
