#include "CWaitNote.h"

#include "CTexts.h"

#include <QApplication>
#include <QScreen>

CWaitNote::CWaitNote(const QString& format)
    : QLabel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
    , m_strFormat(format)
{
    setObjectName(QStringLiteral("waitNote"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setTextFormat(Qt::PlainText);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setMargin(12);
    setAlignment(Qt::AlignCenter);
    QFont bigger = font();
    bigger.setPointSizeF(bigger.pointSizeF() * 1.25);
    setFont(bigger);
}

void CWaitNote::SetSeconds(int seconds)
{
    setText(CTexts::Fill(m_strFormat, {QString::number(seconds)}));
    adjustSize();
    if (isVisible())
        return;
    // Over the middle of the window the operator looks at.
    const QWidget* over = QApplication::activeWindow();
    QRect area;
    if (over)
        area = over->frameGeometry();
    else if (const QScreen* screen = QApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        move(area.center() - rect().center());
    show();
}
