#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The scripted work of a load: which phone each station tests in each of its
// runs, how the phone and the operator behave, and the result record that
// run must leave in the database. Everything follows from the station and
// run numbers alone, so the station processes and the checks that read the
// database afterwards agree without talking to each other.
class CLoadPlan
{
public:
    enum Kind {
        Pass,            // every key, every answer Yes, the password set
        AnswerNo,        // one question answered No
        KeysMissing,     // the phone leaves one key out; the operator clicks Finish
        Unplug,          // the phone goes away at one step; the operator stops answering
        Retest,          // a phone this station passed before, tested again with the same labels
        Shared,          // the same phone at two stations in the same run
        WrongMac1,       // label MAC1 is not the phone's address
        UnknownEnvelope, // label ASN has no envelope on record
        WrongMac2,       // the phone reports another MAC2 than its label
    };

    struct Record {
        QString mac, mac2, asn, sn;
        qint32 keys = 0, leds = 0, audio = 0, display = 0;
        qint32 mac1Ok = 0, mac2Ok = 0, snOk = 0, asnOk = 0;
    };

    struct Run {
        int station = 0;
        int run = 0;
        Kind kind = Pass;
        // The phone: its own address (the neighbour table's), what it reports
        // as MAC2, the keys it presses (codes), and the command on whose
        // arrival it goes away (empty: it stays until unplugged at the end).
        QString phoneMac;
        QString phoneMac2Report;
        QList<quint16> phoneKeys;
        QString unplugAfter;
        // The operator: the labels, the step answered No (-1: none), the step
        // at which answers stop (-1: never), Finish once the phone's keys are done.
        QString sn, mac1, mac2, asn;
        int noStep = -1;
        int stopStep = -1;
        bool finishKeyboard = false;
        // What the database must hold afterwards.
        Record expected;
        bool passwordConfirmed = false; // the phone replied END0: one password status
        // What the operator sees at the end: OK, Wrong, or no verdict at all.
        enum Verdict { VerdictOk, VerdictWrong, NoVerdict } verdict = VerdictOk;
    };

    CLoadPlan(int stations, int runs);

    Run At(int station, int run) const;
    int Stations() const { return m_nStations; }
    int Runs() const { return m_nRuns; }

    static QString KindName(Kind kind);
    // One line per run, comma-separated, heading first (see CsvHeading).
    static QString CsvHeading();
    static QString CsvLine(const Run& run);
    // The password hash seeded for an envelope.
    static QString HashFor(const QString& asn);
    // Every envelope the plan's runs expect on record, once each.
    QStringList Envelopes() const;

    // The four result words of a run that got to the given step with these
    // answers (before the step, the keys done as keysWord).
    static qint32 LedWord(int reachedStep, int noStep);
    static qint32 DisplayWord(int reachedStep, int noStep);
    static qint32 AudioWord(int reachedStep, int noStep);
    static constexpr qint32 kAllKeys = 0x3FFFFFFF;

private:
    Kind KindAt(int station, int run) const;
    // The phone identity a station tests in a run of its own.
    static QString Mac(int station, int run, int prefix);
    static QString Serial(int station, int run);
    static QString Envelope(int station, int run);

    int m_nStations;
    int m_nRuns;
};
