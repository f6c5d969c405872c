#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Label entry: the phone's serial number, its two MAC address labels and the
// envelope number, each at most 12 characters. Made for a scanner that ends
// every code with Enter: Enter moves on like Tab, so four scans fill the four
// fields and leave the focus on OK, and one more Enter confirms. It opens
// centred over the window it belongs to.
class CBarCodeDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kMaxLength = 12;

    explicit CBarCodeDlg(QWidget* parent = nullptr);
    ~CBarCodeDlg() override;

    void accept() override;
    void setVisible(bool visible) override;

    // The values, read from the edits on OK.
    QString m_strMAC1;
    QString m_strMAC2;
    QString m_strSN;
    QString m_strASN;

    // Made as the dialog's children in this order, each label before its edit.
    QLabel m_stSN;
    QLineEdit m_editSN;   // control 1001
    QLabel m_stMAC1;
    QLineEdit m_editMAC1; // control 1002
    QLabel m_stMAC2;
    QLineEdit m_editMAC2; // control 1003
    QLabel m_stASN;
    QLineEdit m_editASN;  // control 1004
    QPushButton m_btnOK;  // control 1, the OK command

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void DoDataExchange(bool saveAndValidate);

private:
    // Gives the dialog the template's font; the dialog, as the first child's parent.
    static QWidget* WithTemplateFont(CBarCodeDlg* dialog);
    void CenterOverOwner();
};
