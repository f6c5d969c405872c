#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The whole station program on a network segment of its own, driven as an
// operator drives it: two network namespaces joined by a veth pair, the
// station (the real morvane binary) in one, this process and the phones it
// plays in the other; the station's windows on a virtual X display, where
// the operator's keys are typed with xdotool through the X test extension,
// exactly as a keyboard or a bar-code scanner types them. Nothing in the
// station knows it is being tested.
//
// Needs root (namespaces), ip, Xvfb and xdotool; Unavailable() says which is missing.
class CStationRig
{
public:
    static const QString kStationIp;
    static const quint16 kPort = 8000;

    struct Labels {
        QString sn = QStringLiteral("SN0001");
        QString mac1 = QStringLiteral("001A2B3C4D5E");
        QString mac2 = QStringLiteral("001A2B3C4D5F");
        QString asn = QStringLiteral("ENV0001");
    };
    static const QString kPhoneMac; // the phone's end of the pair, as ip writes it
    static const QString kMac2Report;
    static const QString kHash;

    // CPU time (user and system) and resident memory of the station, from /proc.
    struct Usage {
        double cpuSeconds = 0;
        qint64 rssKb = 0;
    };

    enum Kind { Station, BarCode, TestDialog, Box };
    struct Window {
        QString id;
        QString name;
        int width = 0;
        int height = 0;
        Kind kind = Box;
    };

    CStationRig();
    ~CStationRig();
    CStationRig(const CStationRig&) = delete;
    CStationRig& operator=(const CStationRig&) = delete;

    // Empty when everything the rig needs is there, else why not.
    static QString Unavailable();

    // The segment, the display, the embedded database (with the envelope of
    // kHash) and its settings file; afterwards this process lives in the
    // phone's namespace.
    bool Setup(QString& why);
    QString DbFile() const { return m_strDbFile; }

    bool StartStation(QString& why);
    // Ends the station: with the signal given, or by closing its window; its
    // exit status (-1 after a signal).
    int StopStation(int signal = 0);
    bool StationRunning() const;
    Usage StationUsage() const;
    // Connections waiting on the station's port, not yet taken (the listening
    // socket's accept queue, from the station's /proc/net/tcp6).
    int WaitingConnections() const;

    // The phone's MAC address on its end of the pair; the station forgets the old one.
    bool SetPhoneMac(const QString& mac, QString& why);

    // The operator.
    QList<Window> Windows() const;
    bool Visible(Kind kind) const;
    static QString Describe(const QList<Window>& windows);
    void Press(const Window& window, const QString& key) const;
    // Types the four labels into the open bar-code dialog and presses OK.
    bool EnterLabels(const Labels& labels, int timeoutMs = 10000);
    // Answers every box until only the station window is open.
    bool AnswerUntilIdle(int timeoutMs, QString& why);
    // Cancels the bar-code dialog of every waiting connection, answering any
    // box, until no connection waits.
    bool CancelWaiting(int timeoutMs, QString& why);

    // A whole passing run with the simulated phone: labels, every key, Yes to
    // every question, the hash sent, END0 back; then the phone is unplugged
    // and the station waits again. killAtMs >= 0 kills the station (SIGKILL)
    // that long after the phone was plugged in, killAfterAnswersMs >= 0 that
    // long after the last question was answered. phoneLog gets what the
    // phone logged.
    enum RunEnd { Passed, Killed, Failed };
    RunEnd PassingRun(const Labels& labels, QString& why, int killAtMs = -1, QByteArray* phoneLog = nullptr,
                      int killAfterAnswersMs = -1);

    static QStringList QuestionCommands();

private:
    bool Ip(const QStringList& arguments, QString& why) const;
    QByteArray XDo(const QStringList& arguments, int* exitCode = nullptr) const;
    void RemoveSegment();

    QString m_strIp;
    QString m_strStationNs;
    QString m_strPhoneNs;
    QString m_strDisplay;
    std::unique_ptr<QProcess> m_pXvfb;
    std::unique_ptr<QProcess> m_pStation;
    QString m_strStationWindow;
    QString m_strDir;
    QString m_strDbFile;
    QString m_strSettings;
    int m_nOriginalNs = -1;
};
