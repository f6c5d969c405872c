#include "CBarCodeDlg.h"

#include "CDialogUnits.h"
#include "CTexts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>

#include <tuple>

namespace {
// Template 129 in dialog units: the client area, then the labels and the edits
// in tab order (SN, MAC1, MAC2, ASN), then OK.
struct Rect {
    int x, y, width, height;
};
constexpr int kWidth = 223;
constexpr int kHeight = 63;
constexpr Rect kLabelRects[4] = {{7, 7, 65, 11}, {7, 20, 66, 11}, {7, 33, 67, 11}, {7, 45, 64, 11}};
constexpr Rect kEditRects[4] = {{83, 7, 70, 12}, {83, 19, 70, 12}, {83, 32, 70, 12}, {83, 44, 70, 12}};
constexpr Rect kOkRect = {166, 7, 50, 14};
}

CBarCodeDlg::CBarCodeDlg(QWidget* parent)
    : QDialog(parent)
    // Made inside the dialog: one made on its own is a window first, and
    // moving it in afterwards cost as much again. The dialog has its font
    // before the first of them: one set later is passed on to each child anew.
    , m_stSN(WithTemplateFont(this))
    , m_editSN(this)
    , m_stMAC1(this)
    , m_editMAC1(this)
    , m_stMAC2(this)
    , m_editMAC2(this)
    , m_stASN(this)
    , m_editASN(this)
    , m_btnOK(this)
{
    const bool slovak = CTexts::CurrentLanguage() == CTexts::Slovak;
    setWindowTitle(slovak ? QStringLiteral(u"BAR kódy") : QStringLiteral(u"BAR codes"));
    m_stSN.setText(slovak ? QStringLiteral(u"SN Telefón:") : QStringLiteral(u"SN Phone:"));
    m_stMAC1.setText(QStringLiteral("MAC1:"));
    m_stMAC2.setText(QStringLiteral("MAC2:"));
    m_stASN.setText(slovak ? QStringLiteral(u"SN Obálka:") : QStringLiteral(u"SN Envelopes:"));
    m_btnOK.setText(QStringLiteral("OK"));
    // Not the default button, not even while it has the focus (a dialog makes
    // an auto-default button its default when it opens); Enter on it still
    // confirms, below.
    m_btnOK.setAutoDefault(false);
    m_btnOK.installEventFilter(this);
    connect(&m_btnOK, &QPushButton::clicked, this, &QDialog::accept);

    // Template 129, in dialog units of its font.
    const CDialogUnits units(font());
    const auto place = [&](QWidget& control, const Rect& rect) {
        control.setGeometry(units.ToPixels(rect.x, rect.y, rect.width, rect.height));
    };
    const std::tuple<QLabel*, QLineEdit*, int> rows[] = {
        {&m_stSN, &m_editSN, 0}, {&m_stMAC1, &m_editMAC1, 1}, {&m_stMAC2, &m_editMAC2, 2}, {&m_stASN, &m_editASN, 3}};
    for (const auto& [label, edit, row] : rows) {
        place(*label, kLabelRects[row]);
        place(*edit, kEditRects[row]);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        edit->installEventFilter(this);
    }
    place(m_btnOK, kOkRect);
    setFixedSize(units.X(kWidth), units.Y(kHeight));
    setTabOrder(&m_editSN, &m_editMAC1);
    setTabOrder(&m_editMAC1, &m_editMAC2);
    setTabOrder(&m_editMAC2, &m_editASN);
    setTabOrder(&m_editASN, &m_btnOK);

    DoDataExchange(false);
    m_editSN.setFocus();
}

CBarCodeDlg::~CBarCodeDlg() = default;

QWidget* CBarCodeDlg::WithTemplateFont(CBarCodeDlg* dialog)
{
    // Template 129's font: MS Sans Serif 8 points.
    dialog->setFont(CDialogUnits::TemplateFont(QStringLiteral("MS Sans Serif"), 8));
    return dialog;
}

void CBarCodeDlg::setVisible(bool visible)
{
    if (visible && !isVisible())
        CenterOverOwner();
    QDialog::setVisible(visible);
}

void CBarCodeDlg::CenterOverOwner()
{
    // Without a parent the dialog belongs to the program's main window: the
    // active one, else the modal one under which it opens, else the screen.
    QWidget* owner = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
    if (!owner || owner == this)
        owner = QApplication::activeModalWidget();
    if (owner == this || (owner && !owner->isVisible()))
        owner = nullptr;
    const QScreen* screen = owner ? owner->screen() : this->screen();
    if (!screen)
        return;
    // The frame is centred; its margins are known once the window exists, on
    // some systems only once it is shown (then they count as none here).
    create();
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect area = screen->availableGeometry();
    QRect frame = QRect(QPoint(), size()).marginsAdded(margins);
    frame.moveCenter(owner ? owner->frameGeometry().center() : area.center());
    // Kept on the screen, whatever is left off it of the owner.
    frame.moveLeft(qBound(area.left(), frame.left(), qMax(area.left(), area.right() - frame.width() + 1)));
    frame.moveTop(qBound(area.top(), frame.top(), qMax(area.top(), area.bottom() - frame.height() + 1)));
    setGeometry(frame.marginsRemoved(margins));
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
            // A new edit already holds an empty value; setting it again only
            // cost the edit's change notifications.
            if (edit->text() != *value)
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
            if (watched == &m_btnOK) {
                if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
                    m_btnOK.click();
                return true;
            }
            // The scanner's Enter becomes a Tab for the edit it was meant for.
            QKeyEvent tab(event->type(), Qt::Key_Tab, key->modifiers() & ~Qt::KeypadModifier);
            QApplication::sendEvent(watched, &tab);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
