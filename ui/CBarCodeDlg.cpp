#include "CBarCodeDlg.h"

#include "CTexts.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>

CBarCodeDlg::CBarCodeDlg(QWidget* parent)
    : QDialog(parent)
{
    const bool slovak = CTexts::CurrentLanguage() == CTexts::Slovak;
    setWindowTitle(slovak ? QStringLiteral(u"BAR kódy") : QStringLiteral(u"BAR codes"));
    m_stSN.setText(slovak ? QStringLiteral(u"SN Telefón:") : QStringLiteral(u"SN Phone:"));
    m_stMAC1.setText(QStringLiteral("MAC1:"));
    m_stMAC2.setText(QStringLiteral("MAC2:"));
    m_stASN.setText(slovak ? QStringLiteral(u"SN Obálka:") : QStringLiteral(u"SN Envelopes:"));
    m_btnOK.setText(QStringLiteral("OK"));
    connect(&m_btnOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    const std::pair<QLabel*, QLineEdit*> rows[] = {
        {&m_stSN, &m_editSN}, {&m_stMAC1, &m_editMAC1}, {&m_stMAC2, &m_editMAC2}, {&m_stASN, &m_editASN}};
    int row = 0;
    for (const auto& [label, edit] : rows) {
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        edit->installEventFilter(this);
        ++row;
    }
    grid->addWidget(&m_btnOK, 0, 2, Qt::AlignTop);
    setTabOrder(&m_editSN, &m_editMAC1);
    setTabOrder(&m_editMAC1, &m_editMAC2);
    setTabOrder(&m_editMAC2, &m_editASN);
    setTabOrder(&m_editASN, &m_btnOK);

    DoDataExchange(false);
    m_editSN.setFocus();
}

CBarCodeDlg::~CBarCodeDlg()
{
    delete layout();
}

void CBarCodeDlg::DoDataExchange(bool saveAndValidate)
{
    // Each edit with its value, then the length rule for it.
    const std::pair<QLineEdit*, QString*> fields[] = {
        {&m_editMAC1, &m_strMAC1}, {&m_editMAC2, &m_strMAC2}, {&m_editSN, &m_strSN}, {&m_editASN, &m_strASN}};
    for (const auto& [edit, value] : fields) {
        if (saveAndValidate) {
            *value = edit->text();
        } else {
            edit->setText(*value);
            edit->setMaxLength(kMaxLength); // no 13th character can be typed or pasted
        }
    }
}

void CBarCodeDlg::accept()
{
    DoDataExchange(true);
    QDialog::accept();
}

bool CBarCodeDlg::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // The scanner's Enter becomes a Tab for the edit it was meant for.
            QKeyEvent tab(event->type(), Qt::Key_Tab, key->modifiers() & ~Qt::KeypadModifier);
            QApplication::sendEvent(watched, &tab);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
