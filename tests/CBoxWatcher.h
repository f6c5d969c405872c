#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>

// Sees every message box the station shows while it is alive, records it, and
// answers it from the event loop, so the box's modal loop really runs (and
// goes on delivering socket events) before it closes.
class CBoxWatcher
{
public:
    struct Box {
        QString text;
        QString caption;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };

    CBoxWatcher();
    ~CBoxWatcher();
    CBoxWatcher(const CBoxWatcher&) = delete;
    CBoxWatcher& operator=(const CBoxWatcher&) = delete;

    // Called when a box opens; gets the box and answers it when it likes
    // (for instance from a timer). Without one, each box is answered with its
    // default button as soon as its loop runs.
    using Answerer = std::function<void(QMessageBox&)>;
    void SetAnswerer(Answerer answerer) { m_answerer = std::move(answerer); }

    // Clicks a standard button of a box that is still open.
    static void Click(QMessageBox& box, QMessageBox::StandardButton button);

    QList<Box> m_boxes;
    QStringList Texts() const;

private:
    Answerer m_answerer;
};
