/*
 * Turns stored times into UTC moments in two steps: a strict reader for one fixed 24-character
 * form, then a regular expression for the other forms. Text that names its own zone is converted
 * by it, and only text without one is read by the caller's clock. QDateTime values skip the
 * parsing, but those marked as local time go through the same check of the clock's reading as text
 * does.
 */
#include "CStoredTime.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace {

// See CStoredTime::FastIsoMs; for QString and UTF-8 alike.
char16_t CharAt(const QString& text, qsizetype i)
{
    return text[i].unicode();
}

char16_t CharAt(QByteArrayView text, qsizetype i)
{
    // Where char is signed, a direct cast would turn byte 0xC3 into 0xFFC3 instead of 0x00C3.
    return char16_t(static_cast<unsigned char>(text[i]));
}

template <typename Text> qint64 FastIso(const Text& text)
{
    const auto at = [&](qsizetype i) { return CharAt(text, i); };
    // The length is compared first, so that the fixed positions after it are never read past the
    // end of a shorter text.
    if (!(text.size() == 24 && at(4) == u'-' && at(7) == u'-' && at(10) == u'T' && at(13) == u':'
          && at(16) == u':' && at(19) == u'.' && at(23) == u'Z'))
        return -1;
    const auto number = [&](int from, int length) {
        int value = 0;
        for (int i = from; i < from + length; ++i) {
            const char16_t c = at(i);
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2), ms = number(20, 3);
    if (!date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0)
        return -1;
    const qint64 day = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    // For "1970-01-02T00:00:01.500Z" day is 1, giving 1440 minutes, 86400000 ms and, with the
    // seconds, 86401500. As day is 64 bits wide, so is the product.
    return ((day * 24 + hour) * 60 + minute) * 60000 + second * 1000 + ms;
}

// A reading of the given clock, as a moment. A local reading that the clock
// never showed (skipped when it sprang forward) is none.
QDateTime Reading(const QDate& date, const QTime& time, CStoredTime::Clock clock)
{
    if (!date.isValid() || !time.isValid())
        return {};
    if (clock == CStoredTime::Clock::Utc)
        return QDateTime(date, time, Qt::UTC);
    const QDateTime local(date, time, Qt::LocalTime);
    // A skipped reading can come back invalid or moved, such as 02:30 as 03:30, so the fields are
    // compared too.
    if (!local.isValid() || local.date() != date || local.time() != time)
        return {};
    return local.toUTC();
}

// "2026-03-29T02:30:00.000Z", "2026-03-29 02:30:00.25+00", "2026-03-07T21:30:00-05:00",
// "2026-01-15T23:30:00.123" (the clock's own): the forms the backends write.
QDateTime FromText(const QString& text, CStoredTime::Clock clock)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{4,})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2})"
                                                        "(?::(\\d{2})(?:[.,](\\d+))?)?"
                                                        "\\s*(?:([Zz])|([+-])(\\d{2})(?::?(\\d{2}))?)?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    // A group that took no part in the match reads as 0, which covers missing seconds and offset
    // minutes.
    const auto number = [&](int group) { return m.capturedView(group).toInt(); };
    // Milliseconds, cut and not rounded: "25" becomes 250, "1234567" becomes 123, and no fraction
    // becomes 000.
    const QString fraction = m.captured(7).left(3).leftJustified(3, u'0');
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6), fraction.toInt());
    if (!m.capturedView(8).isEmpty())
        return Reading(date, time, CStoredTime::Clock::Utc);
    if (m.capturedView(9).isEmpty())
        return Reading(date, time, clock);
    const int offset = (number(10) * 60 + number(11)) * 60;
    if (number(10) > 15 || number(11) > 59 || !date.isValid() || !time.isValid())
        return {};
    // "2026-03-07T21:30:00-05:00" has an offset of -18000 seconds and becomes 02:30 UTC on the
    // 8th.
    return QDateTime(date, time, Qt::OffsetFromUTC, m.capturedView(9) == u"-" ? -offset : offset).toUTC();
}

} // namespace

QDateTime CStoredTime::Moment(const QVariant& value, Clock clock)
{
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime at = value.toDateTime();
        // A local time's fields are the reading itself, even where it is invalid.
        if (at.timeSpec() == Qt::LocalTime)
            return Reading(at.date(), at.time(), clock);
        return at.isValid() ? at.toUTC() : QDateTime();
    }
    const QString text = value.toString();
    const qint64 fast = FastIso(text);
    // The fast form ends in Z, so clock plays no part in it. A time before 1970 counts below zero
    // there and is read again by FromText.
    return fast >= 0 ? QDateTime::fromMSecsSinceEpoch(fast, Qt::UTC) : FromText(text, clock);
}

qint64 CStoredTime::FastIsoMs(QByteArrayView text)
{
    return FastIso(text);
}

QString CStoredTime::Shown(const QVariant& value)
{
    if (value.isNull())
        return QStringLiteral("NULL");
    if (value.typeId() == QMetaType::QDateTime) {
        // Its own text is empty when the local clock never showed it.
        const QDateTime at = value.toDateTime();
        return at.date().toString(Qt::ISODate) + u' ' + at.time().toString(QStringLiteral("HH:mm:ss.zzz"));
    }
    return value.toString();
}

