#pragma once

#include "CAsyncSocket.h"
#include "CLoadPlan.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class CPhoneSim;
class CPhoneTestSocket;
class CScriptedOperator;

// One station under load: its runs one after the other, each a real test run
// on a real connection from a simulated phone over loopback, the phone's
// address given by a neighbour table file of the station's own.
class CLoadStation : public QObject
{
    Q_OBJECT

public:
    struct Tally {
        int runs = 0;
        int verdictsOk = 0;
        int verdictsWrong = 0;
        int noVerdict = 0;
        int stuck = 0;
        int verdictsUnexpected = 0; // not the verdict the run's script leads to
        int retests = 0;            // runs tested again after a database error
        std::map<QString, int> boxes; // first line of each message box shown, counted
    };

    CLoadStation(const CLoadPlan& plan, int station, const QString& neighbourTable);
    ~CLoadStation() override;

    // As a line does while its server fails over: a run that showed a
    // database error is tested again (after the pause, as an operator
    // would), and every attempt is written to runsLog, one line each:
    // "station,run,attempt,run_id,mac,end_hash,db_error,verdict,start_ms,end_ms"
    // (end_hash the hash of the end command the phone got, or empty; the
    // times by the station's clock, in milliseconds since 1970). Every run
    // waits pauseMs before it starts. Before Start.
    void SetRetestAfterDbErrors(int pauseMs, const QString& runsLog);

    // Starts the first run; Finished follows after the last one.
    bool Start(QString& why);
    const Tally& Counts() const { return m_tally; }
    void CountBox(const QString& text);

    // A run that has not ended after this long is given up as stuck.
    static constexpr int kStuckMs = 60000;
    // Attempts of one run, database errors and all, before the station gives up.
    static constexpr int kMaxAttempts = 30;

signals:
    void Finished(bool ok);

private:
    class CListener;

    void NextRun();
    void StartRun();
    void OnAccept();
    void Unplug();
    void EndRun();
    void OnStuck();
    bool WriteNeighbours(const QString& mac);

    const CLoadPlan& m_plan;
    const int m_nStation;
    const QString m_strNeighbourTable;
    std::unique_ptr<CListener> m_pListener;
    quint16 m_nPort = 0;
    int m_nRun = -1;
    CLoadPlan::Run m_run;
    std::unique_ptr<CPhoneTestSocket> m_pSocket;
    std::unique_ptr<CScriptedOperator> m_pOperator;
    CPhoneSim* m_pPhone = nullptr;
    bool m_bRunEnding = false;
    bool m_bRetest = false;
    int m_nPauseMs = 0;
    QFile m_runsLog;
    int m_nAttempt = 0;
    bool m_bDbError = false;   // this attempt showed a database error
    qint64 m_nStartMs = 0;
    QByteArray m_endCommand;   // what this attempt's phone got, kept past an unplug
    QTimer m_stuckTimer;
    Tally m_tally;
};
