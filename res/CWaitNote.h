#pragma once

#include <QLabel>

// A short line for the operator while the station waits for something that
// may take long (a database call): a small frameless window over the active
// one, with the text and the seconds waited so far. It takes no input and
// no focus; it goes with the object.
class CWaitNote : public QLabel
{
public:
    // format has one %s, for the seconds.
    explicit CWaitNote(const QString& format);

    // Shows the note, with the seconds waited so far.
    void SetSeconds(int seconds);

private:
    QString m_strFormat;
};
