/*
 * Builds one modal box per call, hands it to the observer if one is set, runs it and reduces the
 * result to a button of the requested set.
 */
#include "CMessageBox.h"

#include "CTexts.h"

#include <QApplication>

namespace {
CMessageBox::Observer& observer()
{
    static CMessageBox::Observer s_observer;
    return s_observer;
}
}

QString CMessageBox::ApplicationTitle()
{
    return CTexts::Load(CTexts::IDS_APP_TITLE);
}

void CMessageBox::SetObserver(Observer o)
{
    observer() = std::move(o);
}

QMessageBox::StandardButton CMessageBox::Show(const QString& text, Icon icon, Buttons buttons, const QString& caption)
{
    // Indexed by Icon, so the order must follow that enum: Question is 2, the third entry.
    static const QMessageBox::Icon qtIcons[] = {QMessageBox::NoIcon, QMessageBox::Information, QMessageBox::Question,
                                                QMessageBox::Critical};
    // Only a null caption gets the default; an empty one that is not null stays empty.
    QMessageBox box(qtIcons[icon], caption.isNull() ? ApplicationTitle() : caption, text,
                    buttons == YesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                    QApplication::activeWindow());
    // Markup in the text is shown as typed.
    box.setTextFormat(Qt::PlainText);
    if (buttons == YesNo)
        box.setDefaultButton(QMessageBox::Yes);
    if (observer())
        observer()(box);
    const int answer = box.exec();
    if (answer == QMessageBox::Yes || answer == QMessageBox::No)
        return QMessageBox::StandardButton(answer);
    // Escape or the close box on a Yes/No question counts as No.
    return buttons == YesNo ? QMessageBox::No : QMessageBox::Ok;
}
