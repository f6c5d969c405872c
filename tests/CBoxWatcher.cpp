/*
 * Registers itself as the message box observer for as long as it lives, records each box it is
 * handed, and leaves the answer to the answerer or else clicks a button itself.
 */
#include "CBoxWatcher.h"

#include "CMessageBox.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QPointer>
#include <QTimer>

CBoxWatcher::CBoxWatcher()
{
    CMessageBox::SetObserver([this](QMessageBox& box) {
        m_boxes.append({box.text(), box.windowTitle(), box.icon(), box.standardButtons()});
        if (m_answerer) {
            m_answerer(box);
            return;
        }
        QPointer<QMessageBox> open(&box);
        // Fires only once an event loop runs, so the click lands inside the box's own loop.
        QTimer::singleShot(0, &box, [open] {
            if (!open)
                return;
            QAbstractButton* button = open->defaultButton();
            if (!button)
                button = open->buttons().value(0);
            button->click();
        });
    });
}

CBoxWatcher::~CBoxWatcher()
{
    // The observer holds this object's address, so it must go first.
    CMessageBox::SetObserver({});
}

void CBoxWatcher::Click(QMessageBox& box, QMessageBox::StandardButton button)
{
    if (QAbstractButton* b = box.button(button))
        b->click();
}

QStringList CBoxWatcher::Texts() const
{
    QStringList texts;
    for (const Box& box : m_boxes)
        texts.append(box.text);
    return texts;
}
