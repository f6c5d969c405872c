/*
 * Works out, without storing anything, what each simulated station does in each run of a load test
 * and which database record that run should leave. Everything is a pure function of the station
 * and run numbers: they are mixed into a draw, the draw picks a kind of run, and the kind decides
 * the phone's identity, its faults and the expected words. A driver, the CSV listing and the
 * envelope list can therefore each recompute a run on its own and agree. Changing the mixing, the
 * salts or the thresholds changes the whole plan.
 */
#include "CLoadPlan.h"

#include "CPhoneSimOptions.h"

#include <QSet>

#include <stdexcept>

namespace {

// A well-mixed number from the station and run, so that the kinds of runs
// are spread evenly and the same at every start.
quint64 Mix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

quint64 Draw(int station, int run, int salt)
{
    // Runs stay below 2^24, so station, run and a salt under 256 occupy separate bits and no two
    // inputs meet before mixing. Salt 0 picks the kind and salt 1 the detail within it, which
    // keeps the two choices independent.
    return Mix((quint64(quint32(station)) << 40) ^ (quint64(quint32(run)) << 8) ^ quint64(salt));
}

// Steps at which a phone may go away, with the command on whose arrival it does.
struct UnplugPoint {
    int step;
    const char* command;
};
const UnplugPoint kUnplugPoints[] = {
    {0, "KBD1"}, {2, "LED1G"}, {4, "LED2R"}, {8, "DIS1"}, {11, "AUDHM"}, {13, "AUDPM"},
};

// Keys a phone may leave out: the code it would report and the key's index,
// as the phone's key table has them.
struct MissingKey {
    quint16 code;
    int index;
};
const MissingKey kMissingKeys[] = {{0x35, 19}, {0xF00E, 0}, {0x23, 25}, {0xF011, 9}, {0xF009, 13}};

// The bit each question step's Yes sets in its word.
struct StepBit {
    int step;
    int bit;
};
const StepBit kLedBits[] = {{1, 4}, {2, 5}, {4, 1}, {5, 2}};
const StepBit kDisplayBits[] = {{7, 1}, {8, 2}, {9, 0}};
const StepBit kAudioBits[] = {{10, 1}, {11, 0}, {12, 3}, {13, 2}};

// Builds the word a run leaves behind: a step counts only if it came before the one reached and
// was not answered No. For the LED table, reaching step 4 with no refusal sets bits 4 and 5,
// giving 0x30; a full run with No at step 2 gives 0x16.
template <size_t N> qint32 Word(const StepBit (&bits)[N], int reachedStep, int noStep)
{
    qint32 word = 0;
    for (const StepBit& b : bits)
        if (b.step < reachedStep && b.step != noStep)
            word |= 1 << b.bit;
    return word;
}

// One past the last question step, 13, so that the strict comparison in Word counts them all.
constexpr int kStepDone = 14;

// The MAC2 report as phones send it: pairs joined by dashes, in either case.
QString Dashed(const QString& mac, bool lower)
{
    QString text;
    for (int i = 0; i < mac.size(); i += 2) {
        if (i)
            text += u'-';
        text += mac.mid(i, 2);
    }
    return lower ? text.toLower() : text;
}

} // namespace

CLoadPlan::CLoadPlan(int stations, int runs)
    : m_nStations(stations)
    , m_nRuns(runs)
{
    // The identities below have room for this many.
    if (stations < 1 || stations > 9999 || runs < 1 || runs > 9999999)
        throw std::invalid_argument("stations must be 1 to 9999 and runs 1 to 9999999");
}

QString CLoadPlan::Mac(int station, int run, int prefix)
{
    // Twelve hex digits: 9999 stations fit four and 9999999 runs (0x98967F) fit six. Station 3,
    // run 10, prefix 2 gives 02000300000A. Different prefixes keep the kinds of addresses from
    // colliding.
    return QString::asprintf("%02X%04X%06X", prefix, station, run);
}

QString CLoadPlan::Serial(int station, int run)
{
    return QString::asprintf("S%04d%07d", station, run);
}

QString CLoadPlan::Envelope(int station, int run)
{
    return QString::asprintf("E%04d%07d", station, run);
}

QString CLoadPlan::HashFor(const QString& asn)
{
    return QStringLiteral("$6$load$") + asn + QStringLiteral("/hash");
}

// Neighbours are pairs such as 0 and 1 or 2 and 3, meeting at runs 10, 30, 50 and so on; with an
// odd number of stations the last one has no partner and draws as usual. The thresholds are
// cumulative, so 68 and 74 mean 68 % passes and 6 % refusals.
CLoadPlan::Kind CLoadPlan::KindAt(int station, int run) const
{
    // Now and then two neighbouring stations get the same phone in the same run.
    if (run % 20 == 10 && (station ^ 1) < m_nStations)
        return Shared;
    const int draw = int(Draw(station, run, 0) % 100);
    if (draw < 68)
        return Pass;
    if (draw < 74)
        return AnswerNo;
    if (draw < 77)
        return KeysMissing;
    if (draw < 84)
        return Unplug;
    if (draw < 92)
        return Retest;
    if (draw < 95)
        return WrongMac1;
    if (draw < 97)
        return UnknownEnvelope;
    return WrongMac2;
}

qint32 CLoadPlan::LedWord(int reachedStep, int noStep)
{
    return Word(kLedBits, reachedStep, noStep);
}

qint32 CLoadPlan::DisplayWord(int reachedStep, int noStep)
{
    return Word(kDisplayBits, reachedStep, noStep);
}

qint32 CLoadPlan::AudioWord(int reachedStep, int noStep)
{
    return Word(kAudioBits, reachedStep, noStep);
}

CLoadPlan::Run CLoadPlan::At(int station, int run) const
{
    Run r;
    r.station = station;
    r.run = run;
    r.kind = KindAt(station, run);
    r.phoneKeys = CPhoneSimOptions::AllKeys();

    // The phone's identity: its own, the shared one, or that of an earlier run.
    int idStation = station;
    int idRun = run;
    int macPrefix = 0x02;
    QString sn = Serial(station, run);
    QString asn = Envelope(station, run);
    if (r.kind == Retest) {
        // Asks KindAt rather than At, so the search never recurses. A retest that At turns into a
        // first pass is still a Retest to KindAt, so later retests skip over it.
        int earlier = run - 1;
        while (earlier >= 0 && KindAt(station, earlier) != Pass)
            --earlier;
        if (earlier < 0) {
            r.kind = Pass; // nothing passed here yet: a first test
        } else {
            idRun = earlier;
            sn = Serial(station, earlier);
            asn = Envelope(station, earlier);
        }
    } else if (r.kind == Shared) {
        // Both neighbours halve to the same number, 6 and 7 to 3, and so build identical
        // addresses, serial and envelope.
        idStation = station / 2;
        macPrefix = 0x0C;
        sn = QString::asprintf("H%04d%07d", idStation, run);
        asn = QString::asprintf("F%04d%07d", idStation, run);
    }
    r.phoneMac = Mac(idStation, idRun, macPrefix);
    const QString mac2 = Mac(idStation, idRun, macPrefix + 1);
    r.phoneMac2Report = Dashed(mac2, run % 2 == 1);
    r.sn = sn;
    r.mac1 = r.phoneMac;
    r.mac2 = mac2;
    r.asn = asn;

    Record& e = r.expected;
    e.keys = kAllKeys;
    int reached = kStepDone;
    const quint64 pick = Draw(station, run, 1);

    switch (r.kind) {
    case Pass:
    case Retest:
    case Shared:
        r.passwordConfirmed = true;
        break;
    case AnswerNo:
        r.noStep = 1 + int(pick % 13);
        // The two "is the LED off" answers are not kept: a No there still passes.
        r.passwordConfirmed = r.noStep == 3 || r.noStep == 6;
        break;
    case KeysMissing: {
        const MissingKey& missing = kMissingKeys[pick % std::size(kMissingKeys)];
        r.phoneKeys.removeAll(missing.code);
        r.finishKeyboard = true;
        // Key 0 is the highest of 30 bits: index 19 clears bit 10, index 0 clears bit 29.
        e.keys = kAllKeys & ~(qint32(1) << (29 - missing.index));
        break;
    }
    case Unplug: {
        const UnplugPoint& point = kUnplugPoints[pick % std::size(kUnplugPoints)];
        r.unplugAfter = QString::fromLatin1(point.command);
        r.stopStep = point.step;
        // Steps from this one on stay unset. Leaving at step 8 expects LED word 0x36, display word
        // 2 and audio word 0.
        reached = point.step;
        if (point.step == 0)
            e.keys = 0;
        break;
    }
    case WrongMac1:
        // Only the address given for checking changes; phoneMac keeps the phone's real one, which
        // makes them differ.
        r.mac1 = Mac(station, run, 0x0E);
        break;
    case UnknownEnvelope:
        r.asn = QString::asprintf("U%04d%07d", station, run);
        break;
    case WrongMac2:
        r.phoneMac2Report = Dashed(Mac(station, run, 0x0A), false);
        break;
    }

    if (r.kind == Unplug || r.kind == WrongMac1 || r.kind == UnknownEnvelope)
        r.verdict = Run::NoVerdict;
    else if (!r.passwordConfirmed)
        r.verdict = Run::VerdictWrong;

    // Copied after the switch, because some kinds replace the address or envelope there and the
    // record must hold the replaced value.
    e.mac = r.mac1;
    e.mac2 = r.mac2;
    e.asn = r.asn;
    e.sn = r.sn;
    if (r.kind == WrongMac1 || r.kind == UnknownEnvelope || r.kind == WrongMac2) {
        // The run ends before the keyboard test: nothing but the identity checks.
        e.keys = 0;
        e.mac1Ok = r.kind != WrongMac1;
        e.mac2Ok = r.kind == UnknownEnvelope;
        e.snOk = r.kind != WrongMac1;
        e.asnOk = r.kind == WrongMac2;
    } else {
        e.leds = LedWord(reached, r.noStep);
        e.display = DisplayWord(reached, r.noStep);
        e.audio = AudioWord(reached, r.noStep);
        e.mac1Ok = e.mac2Ok = e.snOk = e.asnOk = 1;
    }
    return r;
}

QString CLoadPlan::KindName(Kind kind)
{
    switch (kind) {
    case Pass: return QStringLiteral("pass");
    case AnswerNo: return QStringLiteral("no");
    case KeysMissing: return QStringLiteral("keys-missing");
    case Unplug: return QStringLiteral("unplug");
    case Retest: return QStringLiteral("retest");
    case Shared: return QStringLiteral("shared");
    case WrongMac1: return QStringLiteral("wrong-mac1");
    case UnknownEnvelope: return QStringLiteral("unknown-envelope");
    case WrongMac2: return QStringLiteral("wrong-mac2");
    }
    return QString();
}

QString CLoadPlan::CsvHeading()
{
    return QStringLiteral("station,run,kind,mac,mac2,asn,sn,keys,leds,audio,display,"
                          "is_mac1_ok,is_mac2_ok,is_sn_ok,is_asn_ok,pwd_confirmed");
}

QString CLoadPlan::CsvLine(const Run& run)
{
    const Record& e = run.expected;
    QStringList fields = {QString::number(run.station), QString::number(run.run), KindName(run.kind),
                          e.mac, e.mac2, e.asn, e.sn};
    // Same order as the names in CsvHeading; change both together.
    for (qint32 value : {e.keys, e.leds, e.audio, e.display, e.mac1Ok, e.mac2Ok, e.snOk, e.asnOk})
        fields.append(QString::number(value));
    fields.append(run.passwordConfirmed ? QStringLiteral("1") : QStringLiteral("0"));
    return fields.join(u',');
}

QStringList CLoadPlan::Envelopes() const
{
    QStringList envelopes;
    QSet<QString> seen;
    for (int s = 0; s < m_nStations; ++s) {
        for (int r = 0; r < m_nRuns; ++r) {
            const Run run = At(s, r);
            // An unknown envelope must stay off the list, or its run would no longer be refused.
            // Retests and shared phones repeat an envelope, which is listed once, at its first
            // appearance.
            if (run.kind == UnknownEnvelope || seen.contains(run.asn))
                continue;
            seen.insert(run.asn);
            envelopes.append(run.asn);
        }
    }
    return envelopes;
}
