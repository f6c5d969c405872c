#include "CBenchHistory.h"

#include <QTimeZone>

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::int64_t kDayMs = 86400000;
constexpr std::int64_t kShiftsStartMs = 6 * 3600000;
// Two shifts, 06:00 to 22:00, shared by the day's tests of a line.
constexpr std::int64_t kSlotMs = 16 * 3600000 / CBenchHistory::kTestsPerLineDay;

std::uint64_t SplitMix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

CBenchHistory::CBenchHistory(std::int64_t results) : m_nResults(std::max<std::int64_t>(results, 0))
{
    m_nLines = int(std::max<std::int64_t>(1, (m_nResults + kResultsPerLine - 1) / kResultsPerLine));
    const std::int64_t perDay = std::int64_t(m_nLines) * kTestsPerLineDay;
    m_nDays = int(std::max<std::int64_t>(1, (m_nResults + perDay - 1) / perDay));
    m_pending.resize(std::size_t(m_nLines));
}

void CBenchHistory::FormatTime(std::int64_t ms, char (&out)[25])
{
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const std::int64_t days = ms / kDayMs;
    std::int64_t rest = ms % kDayMs;
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
    const int hour = int(rest / 3600000);
    rest %= 3600000;
    const int minute = int(rest / 60000);
    rest %= 60000;
    // The modulos only tell the compiler how wide each field can be.
    std::snprintf(out, sizeof out, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned(year) % 10000u,
                  unsigned(month) % 100u, unsigned(day) % 100u, unsigned(hour) % 100u, unsigned(minute) % 100u,
                  unsigned(rest / 1000) % 100u, unsigned(rest % 1000) % 1000u);
}

bool CBenchHistory::Next(CTest& test)
{
    if (m_nMade >= m_nResults)
        return false;
    static const std::int64_t first = FirstDay().startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
    const std::int64_t slot = m_nSlot;
    const int line = m_nLine;
    // The lines' tests of one slot fall one after the other, so that the
    // whole stays in time order as a shared database would store it.
    const std::int64_t share = kSlotMs / m_nLines;
    test.atMs = first + (slot / kTestsPerLineDay) * kDayMs + kShiftsStartMs + (slot % kTestsPerLineDay) * kSlotMs
        + line * share + std::int64_t(Draw(std::uint64_t(share * 9 / 10)));

    auto& pending = m_pending[std::size_t(line)];
    std::int64_t phone = 0;
    bool retest = false, wasGood = false;
    if (!pending.empty() && pending.top().dueSlot <= slot) {
        phone = pending.top().phone;
        wasGood = pending.top().wasGood;
        retest = true;
        pending.pop();
    } else {
        phone = m_nPhones++;
    }
    Fill(test, phone, retest, wasGood);
    // What comes of it, on the same line: most failed phones are repaired
    // and tested again within the next hours; one good phone in a hundred
    // comes back a day or two later (returned, reworked).
    if (!test.passed && Draw(100) < 85)
        pending.push({phone, slot + 120 + std::int64_t(Draw(600)), false});
    else if (test.passed && !retest && Draw(1000) < 10)
        pending.push({phone, slot + kTestsPerLineDay + std::int64_t(Draw(2 * kTestsPerLineDay)), true});
    if (++m_nLine == m_nLines) {
        m_nLine = 0;
        ++m_nSlot;
    }
    ++m_nMade;
    return true;
}

void CBenchHistory::Fill(CTest& test, std::int64_t phone, bool retest, bool wasGood)
{
    // Failures in a thousand: a first test, a repaired phone, a good one again.
    const std::uint64_t failing = !retest ? 60 : wasGood ? 20 : 250;
    test.passed = Draw(1000) >= failing;
    test.keys = 0x3FFFFFFF;
    test.leds = 0x36;
    test.display = 0x7;
    test.audio = 0xF;
    test.mac1Ok = test.mac2Ok = test.snOk = test.asnOk = 1;
    if (!test.passed) {
        const std::uint64_t cause = Draw(100);
        if (cause < 30) {
            test.keys &= ~(1 << Draw(30));
            if (Draw(3) == 0)
                test.keys &= ~(1 << Draw(30));
        } else if (cause < 45) {
            static constexpr int kLedBits[] = {1, 2, 4, 5};
            test.leds &= ~(1 << kLedBits[Draw(4)]);
        } else if (cause < 60) {
            test.display &= ~(1 << Draw(3));
        } else if (cause < 85) {
            test.audio &= ~(1 << Draw(4));
        } else {
            int* checks[] = {&test.mac1Ok, &test.mac2Ok, &test.snOk, &test.asnOk};
            *checks[Draw(4)] = 0;
        }
        // A key left out can still have been the only fault drawn: whatever
        // was cleared, the test failed.
        test.passed = test.keys == 0x3FFFFFFF && test.leds == 0x36 && test.display == 0x7 && test.audio == 0xF
            && test.mac1Ok && test.mac2Ok && test.snOk && test.asnOk;
    }
    // Two consecutive MACs per phone, its serial and envelope labels.
    const std::int64_t base = 0x001A2B000000ll + 2 * phone;
    std::snprintf(test.mac, sizeof test.mac, "%012llX", static_cast<long long>(base));
    std::snprintf(test.mac2, sizeof test.mac2, "%012llX", static_cast<long long>(base + 1));
    const unsigned long long label = static_cast<unsigned long long>(phone + 1);
    std::snprintf(test.sn, sizeof test.sn, "SN%010llu", label % 10000000000ull);
    std::snprintf(test.asn, sizeof test.asn, "E%011llu", label % 100000000000ull);
    // A version 4 identifier per run, as random-looking as the station's.
    const std::uint64_t a = SplitMix(std::uint64_t(m_nMade) * 2), b = SplitMix(std::uint64_t(m_nMade) * 2 + 1);
    std::snprintf(test.runId, sizeof test.runId, "%08x-%04x-4%03x-%04x-%012llx", unsigned(a >> 32),
                  unsigned((a >> 16) & 0xFFFF), unsigned(a & 0xFFF), unsigned(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    FormatTime(test.atMs, test.testedAt);
    // Five in a thousand good phones never confirm (the operator stopped first).
    test.passwordSet = test.passed && Draw(1000) >= 5;
    if (test.passwordSet)
        FormatTime(test.atMs + 15000 + std::int64_t(Draw(25000)), test.passwordAt);
}
