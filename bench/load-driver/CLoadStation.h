#pragma once

#include "CAsyncSocket.h"
#include "CLoadPlan.h"

#include <QElapsedTimer>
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
        std::map<QString, int> boxes; // first line of each message box shown, counted
    };

    CLoadStation(const CLoadPlan& plan, int station, const QString& neighbourTable);
    ~CLoadStation() override;

    // Starts the first run; Finished follows after the last one.
    bool Start(QString& why);
    const Tally& Counts() const { return m_tally; }
    void CountBox(const QString& text);

    // A run that has not ended after this long is given up as stuck.
    static constexpr int kStuckMs = 60000;

signals:
    void Finished(bool ok);

private:
    class CListener;

    void NextRun();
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
    QTimer m_stuckTimer;
    Tally m_tally;
};
