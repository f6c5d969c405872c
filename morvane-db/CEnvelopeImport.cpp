/*
 * Checks single envelopes and runs the storing loop of an import, reaching the database only
 * through two callbacks. CheckEnvelope returns the first problem it finds as a sentence, the
 * number's before the hash's. Walk undoes nothing: when it fails or meets a conflict, other
 * envelopes may already have been stored.
 */
#include "CEnvelopeImport.h"

QString CEnvelopeImport::CheckEnvelope(const QString& asn, const QString& hash)
{
    const auto checkText = [](const QString& what, const QString& text, int size) -> QString {
        if (text.isEmpty())
            return QStringLiteral("The %1 is empty.").arg(what);
        // size() counts UTF-16 units, so a character beyond U+FFFF uses two of the 12 that an
        // envelope number may have.
        if (text.size() > size)
            return QStringLiteral("The %1 is longer than %2 characters.").arg(what).arg(size);
        if (text.trimmed() != text)
            return QStringLiteral("The %1 has blanks at its start or end.").arg(what);
        for (const QChar c : text) {
            if (c.category() == QChar::Other_Control)
                return QStringLiteral("The %1 holds a control character.").arg(what);
        }
        return {};
    };
    const QString asnProblem = checkText(QStringLiteral("envelope number"), asn, kAsnSize);
    if (!asnProblem.isEmpty())
        return asnProblem;
    const QString hashProblem = checkText(QStringLiteral("hash"), hash, kHashSize);
    if (!hashProblem.isEmpty())
        return hashProblem;
    // The phone receives the hash in a Latin-1 frame.
    for (const QChar c : hash) {
        if (c.unicode() > 0xFF)
            return QStringLiteral("The hash holds a character the phone cannot receive (U+%1).")
                .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0'));
    }
    return {};
}

bool CEnvelopeImport::Walk(const QList<CEnvelope>& envelopes, bool replace, CResult& result, const Find& find,
                           const Store& store)
{
    for (qsizetype i = 0; i < envelopes.size(); ++i) {
        const CEnvelope& envelope = envelopes.at(i);
        bool exists = false;
        if (!find(envelope, exists))
            return false;
        if (exists && !replace) {
            if (result.conflict < 0)
                result.conflict = i;
            result.conflicts.append(i);
            continue;
        }
        if (!store(envelope, exists))
            return false;
        ++(exists ? result.replaced : result.added);
    }
    // True even when there were conflicts, so the caller has to look at result.conflicts before it
    // keeps what was stored.
    return true;
}
