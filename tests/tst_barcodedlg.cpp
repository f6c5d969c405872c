// The label-entry dialog as a scanner uses it: every code ends with Enter,
// which must move on like Tab and never confirm from an edit. Keys go to
// whichever widget has the focus, so the focus movement itself is tested.

#include "CBarCodeDlg.h"

#include <QClipboard>
#include <QLocale>
#include <QTest>
#include <QTimer>

#include <array>

namespace {

using Fields = QStringList; // SN, MAC1, MAC2, ASN in tab order

// QStringList equality treats a null and an empty string as equal, so comparing Values() with this
// list accepts members that are either null or empty.
const Fields kNone = {QString(), QString(), QString(), QString()};
// Each code is exactly twelve characters long, the full length an edit takes. The two MACs differ
// only in the last digit, so a value landing in the wrong MAC field still fails a comparison.
const Fields kCodes = {QStringLiteral("SN0000000042"), QStringLiteral("001A2B3C4D5E"),
                       QStringLiteral("001A2B3C4D5F"), QStringLiteral("ASN000000007")};

// The pointers lead into the dialog and are good only while it lives. The order is that of Fields,
// so one index i means the same field in Edits(), Values() and kCodes.
std::array<QLineEdit*, 4> Edits(CBarCodeDlg& dlg)
{
    return {&dlg.m_editSN, &dlg.m_editMAC1, &dlg.m_editMAC2, &dlg.m_editASN};
}

// Reads the dialog's value members, not the text in its edits. The tests rely on the two
// differing: the edits fill while scanning, the values only once the dialog is confirmed.
Fields Values(const CBarCodeDlg& dlg)
{
    return {dlg.m_strSN, dlg.m_strMAC1, dlg.m_strMAC2, dlg.m_strASN};
}

// Null when no window of this process has the focus, so callers check the result before sending
// keys to it.
QWidget* Focused()
{
    return QApplication::focusWidget();
}

// A failed QVERIFY here records the failure but returns only from this helper. The calling test
// runs on and stops at its own next failing check.
void Click(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = Focused();
    QVERIFY(target);
    QTest::keyClick(target, key, modifiers);
}

// How a code's end reaches the dialog.
enum EndKey { Return, KeypadEnter, Tab };

// The main Enter and the keypad one are different Qt key codes, and the keypad one also carries a
// modifier, so a dialog that handles just one of them fails the other's rows.
void Press(EndKey end)
{
    switch (end) {
    case Return:
        Click(Qt::Key_Return);
        break;
    case KeypadEnter:
        Click(Qt::Key_Enter, Qt::KeypadModifier);
        break;
    case Tab:
        Click(Qt::Key_Tab);
        break;
    }
}

// One scan: the code's characters, then its Enter, to whatever has the focus.
void Scan(const QString& code, EndKey end = Return)
{
    // An empty code sends the end key alone, which is how a field is skipped. Press() looks up the
    // focus again, so the end key goes to whatever has the focus after the last character.
    QWidget* target = Focused();
    QVERIFY(target);
    if (!code.isEmpty())
        QTest::keyClicks(target, code);
    Press(end);
}

// Has to run before any key is sent through the focus, since without an active window there is no
// focus widget. It also pins the starting point of every scan sequence: the SN edit.
void ShowActive(CBarCodeDlg& dlg)
{
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QCOMPARE(Focused(), &dlg.m_editSN);
}

} // namespace

// Lets EndKey travel through the data tables as a QVariant for addColumn and QFETCH. The macro has
// to stand at global scope, hence after the namespace closes.
Q_DECLARE_METATYPE(EndKey)

class TstBarCodeDlg : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fourScansThenEnter_data();
    void fourScansThenEnter();
    void enterMovesLikeTab_data();
    void enterMovesLikeTab();
    void modal_data();
    void modal();
    void thirteenthCharacterRefused_data();
    void thirteenthCharacterRefused();
    void emptyFieldsPassEmpty_data();
    void emptyFieldsPassEmpty();
    void cancelReadsNothing_data();
    void cancelReadsNothing();
    void texts_data();
    void texts();

private:
    QLocale m_savedLocale;
};

// Runs before each data row. QLocale() yields the current default, kept for cleanup(), and the
// fixed English default makes the tests independent of the machine's language.
void TstBarCodeDlg::init()
{
    m_savedLocale = QLocale();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Runs after each row even when a check failed, so a locale set by texts() does not reach the next
// test.
void TstBarCodeDlg::cleanup()
{
    QLocale::setDefault(m_savedLocale);
}

void TstBarCodeDlg::fourScansThenEnter_data()
{
    QTest::addColumn<EndKey>("end");
    QTest::newRow("Return") << Return;
    QTest::newRow("keypad Enter") << KeypadEnter;
}

void TstBarCodeDlg::fourScansThenEnter()
{
    QFETCH(EndKey, end);

    CBarCodeDlg dlg;
    ShowActive(dlg);
    // OK is never the default button, wherever the focus is; Enter on it
    // confirms all the same.
    QVERIFY(!dlg.m_btnOK.isDefault());
    const auto edits = Edits(dlg);
    // Where the focus must be after field i is scanned: after MAC2 (i = 2) it is the ASN edit,
    // after ASN (i = 3) the OK button.
    const QWidget* next[] = {&dlg.m_editMAC1, &dlg.m_editMAC2, &dlg.m_editASN, &dlg.m_btnOK};
    for (int i = 0; i < 4; ++i) {
        Scan(kCodes[i], end);
        QCOMPARE(edits[i]->text(), kCodes[i]);
        QCOMPARE(Focused(), next[i]);
        QVERIFY(!dlg.m_btnOK.isDefault());
        // Enter in an edit, the last one too, never confirms.
        QVERIFY(dlg.isVisible());
        // A dialog that was never finished also reports Rejected, so this together with the
        // visibility check shows that nothing has accepted it yet.
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        // The edits already hold codes here while the values are still empty: nothing is copied
        // over before OK.
        QCOMPARE(Values(dlg), kNone);
    }
    // Every field is checked again after the last scan, because a later scan could have changed an
    // earlier edit.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(edits[i]->text(), kCodes[i]);

    // The focus is on OK now, so the same key that only moved on in the edits confirms here.
    Press(end);
    // Polls with the event loop running, so a dialog that closes a moment after the key still
    // passes.
    QTRY_VERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_strSN, kCodes[0]);
    QCOMPARE(dlg.m_strMAC1, kCodes[1]);
    QCOMPARE(dlg.m_strMAC2, kCodes[2]);
    QCOMPARE(dlg.m_strASN, kCodes[3]);
}

void TstBarCodeDlg::enterMovesLikeTab_data()
{
    QTest::addColumn<int>("from"); // 0..3 the edits, 4 the OK button
    QTest::addColumn<EndKey>("end");
    QTest::addColumn<int>("to");

    const char* names[] = {"SN", "MAC1", "MAC2", "ASN"};
    // Twelve rows, four edits by three keys, each expecting the next control: Return in ASN is
    // from 3 to 4, the OK button. Enter on OK is left out because it confirms instead of moving.
    for (int from = 0; from < 4; ++from) {
        for (EndKey end : {Return, KeypadEnter, Tab}) {
            const char* key = end == Return ? "Return" : end == KeypadEnter ? "keypad Enter" : "Tab";
            QTest::addRow("%s in %s", key, names[from]) << from << end << from + 1;
        }
    }
    // Tab on the last control wraps round to the SN edit.
    QTest::newRow("Tab on OK") << 4 << Tab << 0;
}

void TstBarCodeDlg::enterMovesLikeTab()
{
    QFETCH(int, from);
    QFETCH(EndKey, end);
    QFETCH(int, to);

    CBarCodeDlg dlg;
    ShowActive(dlg);
    const QWidget* controls[] = {&dlg.m_editSN, &dlg.m_editMAC1, &dlg.m_editMAC2, &dlg.m_editASN, &dlg.m_btnOK};
    // Get there the way the operator would, each edit keeping a partial code.
    for (int i = 0; i < from; ++i)
        Scan(QStringLiteral("X%1").arg(i), Tab);
    // Makes sure the walk ended at the intended control; otherwise the move checked below would
    // start from the wrong place.
    QCOMPARE(Focused(), controls[from]);

    Press(end);
    QCOMPARE(Focused(), controls[to]);
    QVERIFY(dlg.isVisible());
    // The key must neither add text nor clear any. With from = 2 the edits read X0, X1, empty,
    // empty; with from = 4 all four are filled.
    const auto edits = Edits(dlg);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(edits[i]->text(), i < from ? QStringLiteral("X%1").arg(i) : QString());
}

void TstBarCodeDlg::modal_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("four scans and Enter") << false;
    QTest::newRow("four scans and Esc") << true;
}

// exec() blocks until the dialog ends, so the keys have to be sent from inside its event loop. The
// timer is set up first and fires once that loop runs.
void TstBarCodeDlg::modal()
{
    QFETCH(bool, escape);

    CBarCodeDlg dlg;
    bool driven = false;
    // Capturing by reference works because exec() returns before the locals go out of scope.
    QTimer::singleShot(0, &dlg, [&] {
        // QVERIFY and QCOMPARE leave the function they stand in with a plain return. The inner
        // lambda confines that return, so the clean-up after it is reached even when a step fails.
        [&] {
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            for (const QString& code : kCodes)
                Scan(code);
            QCOMPARE(Focused(), &dlg.m_btnOK);
            QVERIFY(dlg.isVisible());
            if (escape)
                Click(Qt::Key_Escape);
            else
                Press(Return);
            // Set last, so it stays false if any check in this lambda returned early.
            driven = true;
        }();
        if (dlg.isVisible()) // a step failed: end the loop rather than hang
            dlg.done(-1);
    });
    // After a failed step the result is -1, which is neither Accepted nor Rejected.
    const int result = dlg.exec();
    // Stops the test here after a failed step, before the outcome is compared.
    QVERIFY(driven);
    if (escape) {
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(Values(dlg), kNone);
    } else {
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(Values(dlg), kCodes);
    }
}

void TstBarCodeDlg::thirteenthCharacterRefused_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("how");

    const char* names[] = {"SN", "MAC1", "MAC2", "ASN"};
    for (int field = 0; field < 4; ++field) {
        // Three of the ways fill the edit first and then add one more character; "pasted whole"
        // starts from an empty edit with a text that is too long.
        for (const char* how : {"typed", "inserted", "pasted", "pasted whole"})
            QTest::addRow("%s %s", names[field], how) << field << QString::fromLatin1(how);
    }
}

void TstBarCodeDlg::thirteenthCharacterRefused()
{
    QFETCH(int, field);
    QFETCH(QString, how);

    CBarCodeDlg dlg;
    ShowActive(dlg);
    QLineEdit* edit = Edits(dlg)[field];
    // Tab leaves the earlier edits empty and brings the focus to the field under test.
    for (int i = 0; i < field; ++i)
        Press(Tab);
    QCOMPARE(Focused(), edit);

    const QString twelve = QStringLiteral("ABCDEFGHIJKL");
    // Fourteen characters are pasted at once. The edit must keep the first twelve, ABCDEFGHIJKL,
    // rather than turn the whole paste down.
    if (how == QStringLiteral("pasted whole")) {
        QGuiApplication::clipboard()->setText(twelve + QStringLiteral("MN"));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    } else {
        QTest::keyClicks(edit, twelve);
        // Shows that the twelfth character is still accepted, so the limit is not lower than
        // twelve.
        QCOMPARE(edit->text(), twelve);
        if (how == QStringLiteral("typed")) {
            QTest::keyClick(edit, Qt::Key_M);
        } else if (how == QStringLiteral("inserted")) {
            // The way a program adds text, without a key or the clipboard, which has to meet the
            // same limit.
            edit->insert(QStringLiteral("M"));
        } else {
            QGuiApplication::clipboard()->setText(QStringLiteral("M"));
            // Without this check a clipboard that did not take the text would let the row pass
            // with nothing pasted.
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("M"));
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        }
    }
    QCOMPARE(edit->text(), twelve);

    // And the value read on OK is those twelve.
    QTest::mouseClick(&dlg.m_btnOK, Qt::LeftButton);
    QTRY_VERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(Values(dlg)[field], twelve);
}

void TstBarCodeDlg::emptyFieldsPassEmpty_data()
{
    // The same list serves twice: as what is scanned and as the values expected after OK.
    QTest::addColumn<Fields>("typed");
    QTest::addColumn<bool>("clickOK"); // else Enter on OK

    QTest::newRow("all empty, Enter") << kNone << false;
    QTest::newRow("all empty, click") << kNone << true;
    QTest::newRow("SN only") << Fields{kCodes[0], {}, {}, {}} << false;
    QTest::newRow("MAC2 only") << Fields{{}, {}, kCodes[2], {}} << false;
    QTest::newRow("SN and ASN") << Fields{kCodes[0], {}, {}, kCodes[3]} << false;
    QTest::newRow("all but MAC1, click") << Fields{kCodes[0], {}, kCodes[2], kCodes[3]} << true;
}

void TstBarCodeDlg::emptyFieldsPassEmpty()
{
    QFETCH(Fields, typed);
    QFETCH(bool, clickOK);

    CBarCodeDlg dlg;
    // What a previous phone left in the values must not survive an empty field.
    dlg.m_strSN = dlg.m_strMAC1 = dlg.m_strMAC2 = dlg.m_strASN = QStringLiteral("previous");
    ShowActive(dlg);
    // For an empty entry Scan() presses just Enter, so four rounds reach OK however many fields
    // are skipped.
    for (const QString& code : typed)
        Scan(code);
    QCOMPARE(Focused(), &dlg.m_btnOK);
    if (clickOK)
        QTest::mouseClick(&dlg.m_btnOK, Qt::LeftButton);
    else
        Press(Return);
    QTRY_VERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    // In the row "MAC2 only" the other three values must come out empty; a "previous" left in any
    // of them fails here.
    QCOMPARE(Values(dlg), typed);
}

void TstBarCodeDlg::cancelReadsNothing_data()
{
    QTest::addColumn<int>("scans"); // codes entered before cancelling
    QTest::addColumn<bool>("escape"); // else the window is closed

    // -1 stands for a code typed into SN without its Enter, so the focus is still in the edit when
    // Esc arrives.
    QTest::newRow("Esc in SN, typed") << -1 << true;
    QTest::newRow("Esc in MAC1") << 1 << true;
    QTest::newRow("Esc in ASN") << 3 << true;
    QTest::newRow("Esc on OK") << 4 << true;
    QTest::newRow("close, nothing typed") << 0 << false;
    QTest::newRow("close on OK") << 4 << false;
}

void TstBarCodeDlg::cancelReadsNothing()
{
    QFETCH(int, scans);
    QFETCH(bool, escape);

    CBarCodeDlg dlg;
    ShowActive(dlg);
    if (scans < 0)
        QTest::keyClicks(&dlg.m_editSN, kCodes[0]); // typed, no Enter yet
    for (int i = 0; i < scans; ++i)
        Scan(kCodes[i]);
    QVERIFY(dlg.isVisible());

    // Esc goes to the focused widget, an edit or OK, and must end the dialog from there. close()
    // returns true only if the window agreed to close.
    if (escape)
        Click(Qt::Key_Escape);
    else
        QVERIFY(dlg.close());
    QTRY_VERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    // Most rows leave text in the edits, yet none of it may reach the values.
    QCOMPARE(Values(dlg), kNone);
}

void TstBarCodeDlg::texts_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("sn");
    QTest::addColumn<QString>("asn");

    // Each list holds caption, SN label and ASN label, in the order of the columns.
    const QString en[] = {QStringLiteral("BAR codes"), QStringLiteral("SN Phone:"), QStringLiteral("SN Envelopes:")};
    const QString sk[] = {QStringLiteral(u"BAR kódy"), QStringLiteral(u"SN Telefón:"), QStringLiteral(u"SN Obálka:")};
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << en[0] << en[1] << en[2];
    QTest::newRow("Slovak") << QLocale(QLocale::Slovak, QLocale::Slovakia) << sk[0] << sk[1] << sk[2];
    // Only Slovak has texts of its own here. A related language such as Czech gets the English
    // ones, like any other.
    QTest::newRow("Czech gets English") << QLocale(QLocale::Czech, QLocale::CzechRepublic) << en[0] << en[1] << en[2];
    QTest::newRow("German gets English") << QLocale(QLocale::German, QLocale::Germany) << en[0] << en[1] << en[2];
}

void TstBarCodeDlg::texts()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, caption);
    QFETCH(QString, sn);
    QFETCH(QString, asn);

    // Set before the dialog is built, because the texts are read straight after construction, with
    // nothing called in between.
    QLocale::setDefault(locale);
    CBarCodeDlg dlg;
    QCOMPARE(dlg.windowTitle(), caption);
    QCOMPARE(dlg.m_btnOK.text(), QStringLiteral("OK"));

    // Each label stands in the row of its own edit.
    const std::pair<QLabel*, QString> labels[] = {
        {&dlg.m_stSN, sn}, {&dlg.m_stMAC1, QStringLiteral("MAC1:")},
        {&dlg.m_stMAC2, QStringLiteral("MAC2:")}, {&dlg.m_stASN, asn}};
    const auto edits = Edits(dlg);
    // The dialog is never shown here, so the positions compared are those it has right after
    // construction.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(labels[i].first->text(), labels[i].second);
        // Left of its edit, and level with that edit only.
        const QRect label = labels[i].first->geometry();
        QVERIFY(label.right() < edits[i]->geometry().left());
        for (int j = 0; j < 4; ++j) {
            const QRect edit = edits[j]->geometry();
            // A label is level with an edit when its vertical centre lies between that edit's top
            // and bottom. All sixteen pairs are tried, and only label i with edit i may match, so
            // swapped or overlapping rows fail.
            const bool level = edit.top() <= label.center().y() && label.center().y() <= edit.bottom();
            QCOMPARE(level, i == j);
        }
    }
}

// The moc output is included below because the Q_OBJECT class is defined in this .cpp and not in a
// header.
QTEST_MAIN(TstBarCodeDlg)
#include "tst_barcodedlg.moc"
