#include "CReport.h"

#include <algorithm>
#include <span>

namespace {

// The range as periods: each boundary the first moment of a period, in order.
// Days are walked in local time, so that a period starts where the clock on
// the wall says it does, across daylight-saving changes too.
bool Boundaries(const CReport::COptions& options, const QDateTime& from, const QDateTime& to,
                std::vector<qint64>& bounds, QString& error)
{
    const QDate first = from.toTimeZone(options.zone).date().addDays(-1);
    const QDate last = to.toTimeZone(options.zone).date().addDays(1);
    const qint64 days = first.daysTo(last) + 1;
    const int perDay = options.by == CReport::ByHour ? 24
        : options.by == CReport::ByShift             ? int(options.shifts.size())
                                                     : 1;
    if (days * perDay > CReport::kMaxPeriods + 3 * 24) {
        error = QStringLiteral("The range holds more than %1 periods; choose a shorter one or longer periods.")
                    .arg(CReport::kMaxPeriods);
        return false;
    }
    std::vector<qint64> all;
    all.reserve(size_t(days * perDay));
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        if (options.by == CReport::ByDay) {
            all.push_back(QDateTime(day, QTime(0, 0), options.zone).toMSecsSinceEpoch());
        } else if (options.by == CReport::ByHour) {
            // Whole hours from the day's start: 23 of them when the clock springs
            // forward, 25 (the repeated hour twice) when it falls back.
            const qint64 end = QDateTime(day.addDays(1), QTime(0, 0), options.zone).toMSecsSinceEpoch();
            for (qint64 at = QDateTime(day, QTime(0, 0), options.zone).toMSecsSinceEpoch(); at < end; at += 3600000)
                all.push_back(at);
        } else {
            for (const QTime& start : options.shifts)
                all.push_back(QDateTime(day, start, options.zone).toMSecsSinceEpoch());
        }
    }
    // A start that the clock skips (spring forward) lands on the next one.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());

    // From the period holding "from" to the one holding the last moment before "to".
    const qint64 begin = from.toMSecsSinceEpoch();
    const qint64 end = to.toMSecsSinceEpoch();
    auto firstBound = std::upper_bound(all.begin(), all.end(), begin);
    if (firstBound != all.begin())
        --firstBound;
    auto lastBound = std::lower_bound(all.begin(), all.end(), end);
    bounds.assign(firstBound, lastBound == all.end() ? all.end() : lastBound + 1);
    if (bounds.size() - 1 > size_t(CReport::kMaxPeriods)) {
        error = QStringLiteral("The range holds more than %1 periods; choose a shorter one or longer periods.")
                    .arg(CReport::kMaxPeriods);
        return false;
    }
    return true;
}

QString Label(const CReport::COptions& options, const QDateTime& start, const QDateTime& end)
{
    const QDateTime local = start.toTimeZone(options.zone);
    switch (options.by) {
    case CReport::ByDay:
        return local.toString(QStringLiteral("yyyy-MM-dd"));
    case CReport::ByHour:
        return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    case CReport::ByShift:
        break;
    }
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QChar(0x2013)
        + end.toTimeZone(options.zone).toString(QStringLiteral("HH:mm"));
}

} // namespace

QList<QTime> CReport::DefaultShifts()
{
    return {QTime(6, 0), QTime(14, 0), QTime(22, 0)};
}

std::optional<double> CReport::CFigures::Yield() const
{
    if (phones == 0)
        return std::nullopt;
    return double(passed) / phones;
}

std::optional<double> CReport::CFigures::FirstPassYield() const
{
    if (firstTested == 0)
        return std::nullopt;
    return double(firstPassed) / firstTested;
}

QString CReport::PhoneKey(const QString& mac, const QString& sn)
{
    if (!mac.isEmpty())
        return mac.toUpper();
    if (!sn.isEmpty())
        return QStringLiteral("SN ") + sn.toUpper();
    return {};
}

CResultRecord CReport::CEntry::Record() const
{
    CResultRecord record;
    record.m_nKeys = keys;
    record.m_nLeds = leds;
    record.m_nAudio = audio;
    record.m_nDisplay = display;
    record.m_nIsMAC1OK = checks & 1;
    record.m_nIsMAC2OK = (checks >> 1) & 1;
    record.m_nIsSNOK = (checks >> 2) & 1;
    record.m_nIsASNOK = (checks >> 3) & 1;
    return record;
}

void CReport::AddTest(const CResultRecord& test, const QDateTime& testedAt)
{
    CEntry entry;
    entry.ms = testedAt.toMSecsSinceEpoch();
    entry.id = test.m_nId;
    QString key = PhoneKey(test.m_strMAC, test.m_strSN);
    if (key.isEmpty())
        key = QStringLiteral("#") + QString::number(test.m_nId); // no labels at all: a phone of its own
    const auto found = m_phones.constFind(key);
    if (found != m_phones.constEnd()) {
        entry.phone = found.value();
    } else {
        entry.phone = int(m_phones.size());
        m_phones.insert(key, entry.phone);
    }
    entry.keys = test.m_nKeys;
    // Only the low bits carry answers.
    entry.leds = quint8(test.m_nLeds);
    entry.audio = quint8(test.m_nAudio);
    entry.display = quint8(test.m_nDisplay);
    entry.checks = quint8((test.m_nIsMAC1OK == 1 ? 1 : 0) | (test.m_nIsMAC2OK == 1 ? 2 : 0)
                          | (test.m_nIsSNOK == 1 ? 4 : 0) | (test.m_nIsASNOK == 1 ? 8 : 0));
    m_entries.push_back(entry);
}

void CReport::AddPasswordSet(const QString& mac, const QDateTime& at)
{
    if (mac.isEmpty() || !at.isValid())
        return;
    const auto phone = m_phones.constFind(PhoneKey(mac, QString()));
    if (phone != m_phones.constEnd())
        m_passwordSets.emplace_back(phone.value(), at.toMSecsSinceEpoch());
}

std::vector<bool> CReport::Confirmed(const std::vector<qint64>& tests, const std::vector<qint64>& confirmations)
{
    std::vector<bool> confirmed(tests.size(), false);
    for (size_t i = 0; i < tests.size(); ++i) {
        const auto at = std::lower_bound(confirmations.begin(), confirmations.end(), tests[i]);
        confirmed[i] = at != confirmations.end() && (i + 1 == tests.size() || *at < tests[i + 1]);
    }
    return confirmed;
}

bool CReport::Figure(const COptions& options, CResult& result, QString& error) const
{
    result = {};
    result.by = options.by;
    if (options.by == ByShift && options.shifts.isEmpty()) {
        error = QStringLiteral("No shift starts given.");
        return false;
    }

    std::vector<CEntry> entries = m_entries;
    std::sort(entries.begin(), entries.end(),
              [](const CEntry& a, const CEntry& b) { return a.ms != b.ms ? a.ms < b.ms : a.id < b.id; });

    // Each phone's tests in time order, phone after phone: tests of phone p
    // are order[first[p]] to order[first[p + 1] - 1]. Counted out rather than
    // kept in a list per phone, which costs more than the figures.
    const size_t phoneCount = size_t(m_phones.size());
    std::vector<int> first(phoneCount + 1, 0);
    for (const CEntry& e : entries)
        ++first[size_t(e.phone) + 1];
    for (size_t p = 0; p < phoneCount; ++p)
        first[p + 1] += first[p];
    std::vector<int> order(entries.size());
    {
        std::vector<int> next(first.begin(), first.end() - 1);
        for (size_t i = 0; i < entries.size(); ++i)
            order[size_t(next[size_t(entries[i].phone)]++)] = int(i);
    }
    const auto testsOf = [&](size_t phone) {
        return std::span<const int>(order.data() + first[phone], size_t(first[phone + 1] - first[phone]));
    };

    // Causes of every test, with the password confirmations placed.
    std::vector<std::pair<int, qint64>> sets = m_passwordSets;
    std::sort(sets.begin(), sets.end());
    std::vector<quint32> causes(entries.size(), 0);
    std::vector<qint64> times, confirmations;
    size_t set = 0;
    for (size_t phone = 0; phone < phoneCount; ++phone) {
        const std::span<const int> tests = testsOf(phone);
        times.clear();
        for (int i : tests)
            times.push_back(entries[size_t(i)].ms);
        confirmations.clear();
        for (; set < sets.size() && size_t(sets[set].first) == phone; ++set)
            confirmations.push_back(sets[set].second);
        const std::vector<bool> confirmed = Confirmed(times, confirmations);
        for (size_t k = 0; k < tests.size(); ++k) {
            quint32 mask = 0;
            for (CFailureCause::Cause cause : CFailureCause::Of(entries[size_t(tests[k])].Record(), confirmed[k]))
                mask |= 1u << cause;
            causes[size_t(tests[k])] = mask;
        }
    }

    // The range: as given, else from the first to the last test.
    QDateTime from = options.since;
    QDateTime to = options.until;
    if (from.isValid() && to.isValid() && to <= from) {
        error = QStringLiteral("The end of the range is not after its start.");
        return false;
    }
    const auto inRange = [&](qint64 ms) {
        return (!from.isValid() || ms >= from.toMSecsSinceEpoch()) && (!to.isValid() || ms < to.toMSecsSinceEpoch());
    };
    qint64 firstMs = 0, lastMs = 0;
    bool any = false;
    for (const CEntry& e : entries) {
        if (!inRange(e.ms))
            continue;
        if (!any)
            firstMs = e.ms;
        lastMs = e.ms;
        any = true;
    }
    if (!from.isValid() && any)
        from = QDateTime::fromMSecsSinceEpoch(firstMs, Qt::UTC);
    if (!to.isValid() && from.isValid()) {
        const qint64 end = any ? lastMs + 1 : QDateTime::currentMSecsSinceEpoch();
        to = QDateTime::fromMSecsSinceEpoch(std::max(end, from.toMSecsSinceEpoch() + 1), Qt::UTC);
    }
    if (!from.isValid())
        return true; // nothing stored and no range given: no periods
    result.from = from;
    result.to = to;

    std::vector<qint64> bounds;
    if (!Boundaries(options, from, to, bounds, error))
        return false;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        CPeriod period;
        period.start = QDateTime::fromMSecsSinceEpoch(bounds[i], Qt::UTC);
        period.end = QDateTime::fromMSecsSinceEpoch(bounds[i + 1], Qt::UTC);
        period.label = Label(options, period.start, period.end);
        result.periods.append(period);
    }
    const auto periodOf = [&](qint64 ms) {
        return int(std::upper_bound(bounds.begin(), bounds.end(), ms) - bounds.begin()) - 1;
    };

    // One phone's tests in one stretch of time (a period, or the whole range).
    const auto count = [&](CFigures& figures, const std::vector<int>& tests, size_t begin, size_t end,
                           int firstOfPhone) {
        figures.tests += int(end - begin);
        ++figures.phones;
        if (causes[size_t(tests[end - 1])] == 0)
            ++figures.passed;
        else
            ++figures.failed;
        bool again = false;
        for (size_t k = begin; k < end; ++k) {
            if (tests[k] == firstOfPhone) {
                ++figures.firstTested;
                if (causes[size_t(tests[k])] == 0)
                    ++figures.firstPassed;
            } else {
                again = true;
            }
        }
        if (again)
            ++figures.retested;
    };

    std::vector<int> causeTests(CFailureCause::Count, 0), causePhones(CFailureCause::Count, 0);
    std::vector<int> keyTests(CResultRecord::kKeyCount, 0), keyPhones(CResultRecord::kKeyCount, 0);
    std::vector<int> inside;
    for (size_t phone = 0; phone < phoneCount; ++phone) {
        const std::span<const int> tests = testsOf(phone);
        inside.clear();
        for (int i : tests) {
            if (inRange(entries[size_t(i)].ms))
                inside.push_back(i);
        }
        if (inside.empty())
            continue;
        const int firstOfPhone = tests.front();
        count(result.total, inside, 0, inside.size(), firstOfPhone);
        for (size_t begin = 0; begin < inside.size();) {
            const int period = periodOf(entries[size_t(inside[begin])].ms);
            size_t end = begin + 1;
            while (end < inside.size() && periodOf(entries[size_t(inside[end])].ms) == period)
                ++end;
            count(result.periods[period].figures, inside, begin, end, firstOfPhone);
            begin = end;
        }

        quint32 phoneCauses = 0, phoneKeys = 0;
        for (int i : inside) {
            const quint32 mask = causes[size_t(i)];
            phoneCauses |= mask;
            for (int c = 0; c < CFailureCause::Count; ++c) {
                if (mask & (1u << c))
                    ++causeTests[size_t(c)];
            }
            if (mask & (1u << CFailureCause::Keyboard)) {
                quint32 missing = 0; // bit k: key k left unpressed
                for (int key : entries[size_t(i)].Record().KeysMissing()) {
                    missing |= 1u << key;
                    ++keyTests[size_t(key)];
                }
                phoneKeys |= missing;
            }
        }
        for (int c = 0; c < CFailureCause::Count; ++c) {
            if (phoneCauses & (1u << c))
                ++causePhones[size_t(c)];
        }
        for (int key = 0; key < CResultRecord::kKeyCount; ++key) {
            if (phoneKeys & (1u << key))
                ++keyPhones[size_t(key)];
        }
    }

    for (int c = 0; c < CFailureCause::Count; ++c) {
        if (causeTests[size_t(c)] > 0) {
            result.causes.append({CFailureCause::Cause(c), causeTests[size_t(c)], causePhones[size_t(c)], 0});
            result.causeTotal += causeTests[size_t(c)];
        }
    }
    std::stable_sort(result.causes.begin(), result.causes.end(),
                     [](const CCauseCount& a, const CCauseCount& b) { return a.tests > b.tests; });
    int running = 0;
    for (CCauseCount& cause : result.causes) {
        running += cause.tests;
        cause.cumulative = double(running) / result.causeTotal;
    }
    for (int key = 0; key < CResultRecord::kKeyCount; ++key) {
        if (keyTests[size_t(key)] > 0)
            result.keys.append({key, keyTests[size_t(key)], keyPhones[size_t(key)]});
    }
    std::stable_sort(result.keys.begin(), result.keys.end(),
                     [](const CKeyCount& a, const CKeyCount& b) { return a.tests > b.tests; });
    return true;
}
