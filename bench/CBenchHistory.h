#pragma once

#include <QDate>

#include <cstdint>
#include <queue>
#include <random>
#include <vector>

// Years of a factory's stored results, made up the same way every time: each
// line tests about 2,000 phones a day between 06:00 and 22:00 UTC, one every
// 27 s or so; a test fails now and then (a key, an LED, the display, the
// audio or a label), most failed phones come back for a re-test an hour or a
// few later, a few good ones are tested again, and a phone that passed
// confirms its root password a little after its test. One line fills about
// three years with 2.2 million results; more results are more lines sharing
// the database over the same years.
class CBenchHistory
{
public:
    static constexpr int kTestsPerLineDay = 2100;
    static constexpr std::int64_t kResultsPerLine = 2200000;

    struct CTest {
        std::int64_t atMs = 0; // since the epoch, UTC
        char testedAt[25] = {}; // "2024-01-01T06:00:27.428Z", as the station stores it
        char mac[13] = {}, mac2[13] = {}, asn[13] = {}, sn[13] = {};
        char runId[37] = {};
        int keys = 0, leds = 0, audio = 0, display = 0;
        int mac1Ok = 1, mac2Ok = 1, snOk = 1, asnOk = 1;
        bool passed = false;
        bool passwordSet = false; // a confirmation follows
        char passwordAt[25] = {};
    };

    explicit CBenchHistory(std::int64_t results);

    int Lines() const { return m_nLines; }
    int Days() const { return m_nDays; }
    static QDate FirstDay() { return QDate(2024, 1, 1); }
    // The next test in time order; false once all are made.
    bool Next(CTest& test);

    // Milliseconds since the epoch as ISO 8601 UTC with milliseconds and Z.
    static void FormatTime(std::int64_t ms, char (&out)[25]);

private:
    struct CPending {
        std::int64_t phone;
        std::int64_t dueSlot; // the line's slot from which it may be tested again
        bool wasGood;         // tested again though it passed
        bool operator>(const CPending& other) const { return dueSlot > other.dueSlot; }
    };
    void Fill(CTest& test, std::int64_t phone, bool retest, bool wasGood);
    std::uint64_t Draw(std::uint64_t below) { return m_random() % below; }

    std::int64_t m_nResults;
    std::int64_t m_nMade = 0;
    int m_nLines = 1;
    int m_nDays = 1;
    std::int64_t m_nSlot = 0; // slot of the day, over all days
    int m_nLine = 0;          // the line whose turn it is in this slot
    std::int64_t m_nPhones = 0;
    std::vector<std::priority_queue<CPending, std::vector<CPending>, std::greater<>>> m_pending; // per line, soonest first
    std::mt19937_64 m_random{20240101};
};
