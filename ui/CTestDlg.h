#pragma once

#include "CPhonePicture.h"
#include "CPhoneTestSocket.h"
#include "CRichHeader.h"
#include "ITestRunView.h"

#include <QBrush>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QPoint>
#include <QPushButton>

class IPhoneAcceptor;

// The window in which the operator follows and answers the test of one
// phone. It owns the phone's test run; the test run drives it through the
// view operations below, and it passes each button click back as an answer.
// It reaches the station only to take the phone's waiting connection.
class CTestDlg : public QDialog, public ITestRunView
{
    Q_OBJECT

public:
    // The result when the operator ends the dialog with Escape.
    static constexpr int kCancelResult = 2;
    // The window's own frame around its client area: the dialog has no caption bar.
    static constexpr int kFrame = 3;
    // Blue of the bands above and below the picture.
    static const QColor kBandColor;

    CTestDlg(IPhoneAcceptor* station, const QString& sn, const QString& mac1, const QString& mac2, const QString& asn);
    ~CTestDlg() override;

    // Starts the test run; runs the dialog unless the run could not start.
    int exec() override;
    void reject() override;
    QString GetResultLine() const;

    // View operations, called by the test run.
    void ShowKeyboardTest() override;
    void ShowLedTest(int step) override;
    void ShowDisplayTest(int step) override;
    void ShowAudioTest(int step) override;
    void ShowVerdict(bool ok) override;
    void ShowResultsNotStored() override;
    void ShowTestingFinished() override;
    void SetHeaderText(const QString& text) override;
    void MarkKey(int index, quint8 mark) override;
    void MarkAllKeys(quint8 mark) override;
    void EndDialog(int result) override;

    CRichHeader m_ctlHeader; // control 1012
    QPushButton m_btnYes;   // control 1010
    QPushButton m_btnNo;    // control 1011
    QLabel m_stQuestion;    // control 1004
    QLabel m_stTitle;       // control 1003
    CPhonePicture m_picPhone; // control 1000
    CPhoneTestSocket m_testSocket;
    IPhoneAcceptor* m_pStation;
    QFont m_fontTitle;
    QFont m_fontQuestion;
    QBrush m_brBand;
    QPoint m_ptDragStart;
    QPoint m_ptWndStart;

    // Gives the title and question their fonts, places the controls, sizes and
    // centres the window as the template and its rules say, and colours the
    // header's background.
    void Layout();
    QRect ClientRect() const;
    // Where a window of this size goes to be centred on the area: half the
    // difference each way, truncated toward zero (negative for a larger window).
    static QPoint CentredOn(const QRect& area, const QSize& window);

protected:
    bool OnInitDialog();
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void SetTitleText(const QString& text);
    void SetQuestionText(const QString& text);
    void OnYes();
    void OnNo();

private:
    void ShowQuestionStep(int step, int titleId);

    bool m_bDragging = false; // left button pressed on the body and not yet released
    bool m_bEnded = false;
    bool m_bInModalLoop = false;
    int m_nEndResult = 0;
};
