#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

// Every message box of the station goes through here, so that the caption,
// icons and buttons are the same everywhere, and so that tests can see and
// answer a box while its modal loop keeps delivering socket events.
class CMessageBox
{
public:
    enum Icon { NoIcon, Information, Question, Error };
    enum Buttons { Ok, YesNo };

    // Shows a modal box and returns the button that closed it
    // (QMessageBox::Ok, Yes or No). The caption defaults to the application title.
    static QMessageBox::StandardButton Show(const QString& text, Icon icon = NoIcon, Buttons buttons = Ok,
                                            const QString& caption = QString());

    // The caption of every box that names none of its own.
    static QString ApplicationTitle();

    // Tests install an observer: it sees each box after it is set up and before
    // its modal loop starts, and may schedule the answer (click a button later).
    using Observer = std::function<void(QMessageBox&)>;
    static void SetObserver(Observer observer);
};
