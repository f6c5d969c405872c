// The test dialog's view operations: what each one shows.

#include "CDialogUnits.h"
#include "CStationDlg.h"
#include "CTestDlg.h"
#include "CTexts.h"

#include <QMouseEvent>
#include <QScreen>
#include <QTest>

// Drives one test dialog through its view calls and checks the state that each call leaves in the
// labels, the buttons and the phone picture, and in some tests the pixels on the screen. Nothing
// here connects a phone: the tests call the Show and Mark methods themselves, in the order each
// case needs. Each test makes its own dialog under the shared station dialog, which is never
// shown, and destroys it at the end. The language comes from the default locale, so a test sets
// that before it makes the dialog, and cleanup() puts the system locale back.
class TestTestDlg : public QObject
{
    Q_OBJECT

    CStationDlg m_station;

    // The caller owns the result and holds it in a unique_ptr; deleting it early also takes it off
    // the parent's child list, so it isn't deleted twice. It is opened with show() and not exec(),
    // which keeps control in the test, and it must be visible because isVisible() on a button is
    // false while its window is hidden.
    CTestDlg* NewDialog()
    {
        auto* dlg = new CTestDlg(&m_station, QStringLiteral("SN"), QStringLiteral("MAC1"), QStringLiteral("MAC2"),
                                 QStringLiteral("ASN"));
        dlg->show();
        return dlg;
    }

private slots:
    // Builds 26 rows, 13 steps in two languages, named like "en 1" or "sk 13".
    void questionSteps_data()
    {
        QTest::addColumn<bool>("slovak");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("question");
        QTest::addColumn<int>("led0");
        QTest::addColumn<int>("led1");
        QTest::addColumn<int>("display");
        QTest::addColumn<int>("audio");
        // Index 0 of each text pair is English and 1 is Slovak. The rows show the codes expected
        // in the picture: an LED is 0 when off, 1 when red and 2 when green; the display is 0 for
        // black, 1 for mesh and 2 for empty; audio is -1 for no point, otherwise the step minus
        // 10, so step 12 gives 2.
        struct Row {
            int step;
            const char16_t* title[2];
            const char16_t* question[2];
            int led0, led1, display, audio;
        };
        const Row rows[] = {
            {1, {u"Test: LED", u"Test LED"}, {u"Shines left LED red ?", u"Svieti ľavá  LED na červeno ?"}, 1, 0, 2, -1},
            {2, {u"Test: LED", u"Test LED"}, {u"Shines left LED green ?", u"Svieti ľavá  LED na zeleno ?"}, 2, 0, 2, -1},
            {3, {u"Test: LED", u"Test LED"}, {u"Is left LED off ?", u"Je ľavá  LED vypnutá?"}, 0, 0, 2, -1},
            {4, {u"Test: LED", u"Test LED"}, {u"Shines right LED red ?", u"Svieti pravá  LED na červeno ?"}, 0, 1, 2, -1},
            {5, {u"Test: LED", u"Test LED"}, {u"Shines right LED green ?", u"Svieti pravá  LED na zeleno?"}, 0, 2, 2, -1},
            {6, {u"Test: LED", u"Test LED"}, {u"Is right LED off ?", u"Je pravá  LED vypnutá?"}, 0, 0, 2, -1},
            {7, {u"Test: Display", u"Test displeja"}, {u"Is display black ?", u"Je displej celý čierny?"}, 0, 0, 0, -1},
            {8, {u"Test: Display", u"Test displeja"}, {u"Is mesh on display ?", u"Je na displeji mriežka?"}, 0, 0, 1, -1},
            {9, {u"Test: Display", u"Test displeja"}, {u"Is display empty ?", u"Je displej prázdny?"}, 0, 0, 2, -1},
            {10, {u"Test: Audio", u"Test audio"}, {u"Do you hear a tone in handset ?", u"Počujete tón v slúchadle handsetu?"}, 0, 0, 2, 0},
            {11, {u"Test: Audio", u"Test audio"}, {u"Does microphone in handset work ?", u"Funguje mikrofón handsetu?"}, 0, 0, 2, 1},
            {12, {u"Test: Audio", u"Test audio"}, {u"Do you hear a tone in loudspeaker ?", u"Počujete tón v reproduktore telefónu?"}, 0, 0, 2, 2},
            {13, {u"Test: Audio", u"Test audio"}, {u"Does microphone in phone work ?", u"Funguje mikrofón telefónu?"}, 0, 0, 2, 3},
        };
        // The loop index both picks the text and becomes the slovak flag, so the two can't
        // disagree within a row.
        for (int language = 0; language < 2; ++language)
            for (const Row& row : rows)
                QTest::addRow("%s %d", language ? "sk" : "en", row.step)
                    << (language == 1) << row.step << QString::fromUtf16(row.title[language])
                    << QString::fromUtf16(row.question[language]) << row.led0 << row.led1 << row.display << row.audio;
    }

    // Each step from a fresh dialog: only that step's own change on the picture.
    void questionSteps()
    {
        QFETCH(bool, slovak);
        QFETCH(int, step);
        QFETCH(QString, title);
        QFETCH(QString, question);
        QFETCH(int, led0);
        QFETCH(int, led1);
        QFETCH(int, display);
        QFETCH(int, audio);
        // Set before the dialog exists, so that texts loaded in its constructor and texts loaded
        // by a later step are both Slovak.
        if (slovak)
            QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        std::unique_ptr<CTestDlg> dlg(NewDialog());
        // The keyboard step hides Yes and renames No to "Finish". Running it first makes the
        // checks below prove that a question step shows Yes again and restores both captions.
        dlg->ShowKeyboardTest();
        // Steps 1 to 6 belong to the LEDs, 7 to 9 to the display and 10 to 13 to audio; each
        // method takes the overall step number, not one counted from its own group.
        if (step <= 6)
            dlg->ShowLedTest(step);
        else if (step <= 9)
            dlg->ShowDisplayTest(step);
        else
            dlg->ShowAudioTest(step);
        QCOMPARE(dlg->m_stTitle.text(), title);
        QCOMPARE(dlg->m_stQuestion.text(), question);
        QCOMPARE(dlg->m_btnYes.text(), slovak ? QStringLiteral(u"Áno") : QStringLiteral(u"Yes"));
        QCOMPARE(dlg->m_btnNo.text(), slovak ? QStringLiteral(u"Nie") : QStringLiteral(u"No"));
        QVERIFY(dlg->m_btnYes.isVisible());
        QVERIFY(dlg->m_btnNo.isVisible());
        // All four values are compared at each step, so a change outside the step's own part shows
        // up too. Step 5, for instance, expects LEDs 0 and 2, while the display stays at 2 and the
        // audio point at -1.
        QCOMPARE(dlg->m_picPhone.m_anLed[0], led0);
        QCOMPARE(dlg->m_picPhone.m_anLed[1], led1);
        QCOMPARE(dlg->m_picPhone.m_nDisplayMode, display);
        QCOMPARE(dlg->m_picPhone.m_nAudioPoint, audio);
    }

    void keyboardThenTheEnd()
    {
        std::unique_ptr<CTestDlg> dlg(NewDialog());
        // These are the captions before any step has run.
        QCOMPARE(dlg->m_btnYes.text(), QStringLiteral("OK"));
        QCOMPARE(dlg->m_btnNo.text(), QStringLiteral("Cancel"));
        // Marks each key beforehand; otherwise the zero check below would pass even if the
        // keyboard step cleared nothing.
        dlg->MarkAllKeys(1);
        dlg->ShowKeyboardTest();
        QCOMPARE(dlg->m_stTitle.text(), QStringLiteral("Test: Keyboard"));
        QVERIFY(dlg->m_stQuestion.text().endsWith(QStringLiteral("\"Finish\"")));
        QVERIFY(!dlg->m_btnYes.isVisible());
        QVERIFY(dlg->m_btnNo.isVisible());
        QCOMPARE(dlg->m_btnNo.text(), QStringLiteral("Finish"));
        for (quint8 mark : dlg->m_picPhone.m_abKeyMark)
            QCOMPARE(mark, quint8(0));
        // Key 18 is checked as well as 19 to show that the key number is the array index itself,
        // with no shift by one, and that a neighbour keeps its mark.
        dlg->MarkKey(19, 1);
        QCOMPARE(dlg->m_picPhone.m_abKeyMark[19], quint8(1));
        QCOMPARE(dlg->m_picPhone.m_abKeyMark[18], quint8(0));

        // Sets the audio point to 3 and brings both buttons back, so the checks that follow show
        // that the end of testing really clears them.
        dlg->ShowAudioTest(13);
        dlg->ShowTestingFinished();
        dlg->ShowVerdict(false);
        QCOMPARE(dlg->m_stTitle.text(), QStringLiteral("Testing finished - Disconnect phone"));
        QCOMPARE(dlg->m_stQuestion.text(), QString());
        QVERIFY(!dlg->m_btnYes.isVisible());
        QVERIFY(!dlg->m_btnNo.isVisible());
        QCOMPARE(dlg->m_picPhone.m_nAudioPoint, -1);
        // The stored verdict runs opposite to the argument: false is kept as 1 and true as 0.
        QCOMPARE(dlg->m_picPhone.m_nVerdict, 1);
        dlg->ShowVerdict(true);
        QCOMPARE(dlg->m_picPhone.m_nVerdict, 0);
    }

    // The layout rules, between the controls as placed.
    void layout()
    {
        std::unique_ptr<CTestDlg> dlg(NewDialog());
        dlg->Layout();
        // Child positions are measured from the dialog's corner, outside the frame it draws
        // itself. Taking the frame off gives positions in the client area, where the margins are
        // symmetrical.
        const QPoint client(CTestDlg::kFrame, CTestDlg::kFrame);
        const QRect header = dlg->m_ctlHeader.geometry().translated(-client);
        const QRect picture = dlg->m_picPhone.geometry().translated(-client);
        const QRect title = dlg->m_stTitle.geometry().translated(-client);
        const QRect question = dlg->m_stQuestion.geometry().translated(-client);
        const QRect yes = dlg->m_btnYes.geometry().translated(-client);
        const QRect no = dlg->m_btnNo.geometry().translated(-client);
        // QRect::right() and bottom() give the last pixel inside, one less than the edge. With x
        // 10 and width 5, right() is 14 but this gives 15, which is where a touching neighbour
        // starts.
        const auto right = [](const QRect& r) { return r.x() + r.width(); };
        const auto bottom = [](const QRect& r) { return r.y() + r.height(); };
        QCOMPARE(picture.size(), QSize(561, 361));
        QCOMPARE(picture.top(), bottom(header));
        QCOMPARE(picture.left(), header.left());
        QCOMPARE(right(header), right(picture));
        QCOMPARE(title.top(), bottom(picture));
        QCOMPARE(right(title), right(picture));
        QCOMPARE(question.top(), bottom(title));
        QCOMPARE(right(no), right(picture));
        QCOMPARE(bottom(no), bottom(question));
        QCOMPARE(right(yes), no.left() - 10);
        QCOMPARE(bottom(yes), bottom(question));
        QCOMPARE(right(question), yes.left() - 10);
        // Margins: right and bottom as the header's left and top, inside the frame.
        QCOMPARE(dlg->ClientRect().size(), QSize(right(no) + header.left(), bottom(no) + header.top()));
        // The frame lies on both sides, so it counts twice in each direction.
        QCOMPARE(dlg->size(), dlg->ClientRect().size() + QSize(2 * CTestDlg::kFrame, 2 * CTestDlg::kFrame));
        QVERIFY(header.left() > 0 && header.top() > 0);
        // Placed from the template's dialog units: the header 7 across, 7 down.
        const CDialogUnits units(dlg->font());
        // Dialog units scale with the font, so the expected corner is computed from the dialog's
        // own font and not written in pixels.
        QCOMPARE(header.topLeft(), QPoint(units.X(7), units.Y(7)));
    }

    void centring_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPoint>("origin");
        // Half the space left over: (1024 - 600) / 2 = 212 and (768 - 480) / 2 = 144.
        QTest::newRow("fits") << QRect(0, 0, 1024, 768) << QSize(600, 480) << QPoint(212, 144);
        QTest::newRow("odd difference truncated") << QRect(0, 0, 1025, 769) << QSize(600, 480) << QPoint(212, 144);
        // The screen's own origin is added: (1280 - 600) / 2 = 340 to the right of 1920.
        QTest::newRow("screen not at the origin") << QRect(1920, 0, 1280, 1024) << QSize(600, 480)
                                                  << QPoint(1920 + 340, 272);
        // A window that is too large starts off the screen, and the halves are cut towards zero:
        // (400 - 589) / 2 is -94, where rounding down would give -95. Likewise (300 - 481) / 2 is
        // -90.
        QTest::newRow("larger than the screen") << QRect(0, 0, 400, 300) << QSize(589, 481) << QPoint(-94, -90);
    }

    void centring()
    {
        QFETCH(QRect, screen);
        QFETCH(QSize, window);
        QFETCH(QPoint, origin);
        QCOMPARE(CTestDlg::CentredOn(screen, window), origin);
    }

    // Enter presses button 1010 only: never while it is hidden, and never the
    // focused Finish button instead.
    void enterPressesOnlyTheDefaultButton()
    {
        std::unique_ptr<CTestDlg> dlg(NewDialog());
        int yes = 0, no = 0;
        connect(&dlg->m_btnYes, &QPushButton::clicked, this, [&] { ++yes; });
        connect(&dlg->m_btnNo, &QPushButton::clicked, this, [&] { ++no; });
        dlg->ShowKeyboardTest();
        // In a QDialog a focused push button normally takes Enter as the default button, so the
        // focus is put where a wrong click would happen.
        dlg->m_btnNo.setFocus();
        QTest::keyClick(dlg.get(), Qt::Key_Return);
        QCOMPARE(yes + no, 0);
        // The LED step shows the Yes button again, and the same key now has to click it exactly
        // once.
        dlg->ShowLedTest(1);
        QTest::keyClick(dlg.get(), Qt::Key_Return);
        QCOMPARE(yes, 1);
        QCOMPARE(no, 0);
    }

    // A press on the body drags the window; the buttons work as buttons.
    void draggingByTheBody()
    {
        std::unique_ptr<CTestDlg> dlg(NewDialog());
        dlg->Layout();
        const QPoint start = dlg->pos();
        const QPoint onPicture = dlg->m_picPhone.geometry().center();
        QTest::mousePress(dlg.get(), Qt::LeftButton, {}, onPicture);
        // Built by hand to fix both the global position and the held button: a move event has no
        // button of its own, only the left one in its set of held buttons.
        QMouseEvent move(QEvent::MouseMove, onPicture + QPoint(30, 20), dlg->mapToGlobal(onPicture + QPoint(30, 20)),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(dlg.get(), &move);
        QCOMPARE(dlg->pos(), start + QPoint(30, 20));
        QTest::mouseRelease(dlg.get(), Qt::LeftButton, {}, onPicture + QPoint(30, 20));
        // The pointer is far from the last position but no button is held, so a drag that outlived
        // the release would show as a jump.
        QMouseEvent after(QEvent::MouseMove, onPicture, dlg->mapToGlobal(onPicture + QPoint(50, 50)), Qt::NoButton,
                          Qt::NoButton, {});
        QApplication::sendEvent(dlg.get(), &after);
        QCOMPARE(dlg->pos(), start + QPoint(30, 20)); // no capture, no move

        // A modal box that opens in the middle of a drag ends it: the
        // release goes to the box, and later moves move nothing.
        QTest::mousePress(dlg.get(), Qt::LeftButton, {}, onPicture);
        {
            // The inner block destroys the box before the next move is sent. The dialog is then
            // free to receive it, and must still have forgotten the drag.
            QDialog box(dlg.get());
            box.setModal(true);
            box.show();
        }
        // The left button is still reported as held, so the event alone looks like a continued
        // drag; only the state ended by the box keeps the window in place.
        QMouseEvent held(QEvent::MouseMove, onPicture, dlg->mapToGlobal(onPicture + QPoint(40, 40)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(dlg.get(), &held);
        QCOMPARE(dlg->pos(), start + QPoint(30, 20));
    }

    // An LED step changes only its own LED.
    void leftLedStaysOffThroughTheRightOnesSteps()
    {
        std::unique_ptr<CTestDlg> dlg(NewDialog());
        // Step 1 turns the left LED red and step 3 turns it off. Steps 4 to 6 then run on the same
        // dialog, which the rows of questionSteps, each with a fresh one, don't cover.
        dlg->ShowLedTest(1);
        dlg->ShowLedTest(3);
        for (int step = 4; step <= 6; ++step) {
            dlg->ShowLedTest(step);
            QCOMPARE(dlg->m_picPhone.m_anLed[0], 0);
        }
        QCOMPARE(dlg->m_picPhone.m_anLed[1], 0);
    }

    void buttonRepaintsAsAFullPaint_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("slovak");
        QTest::newRow("Yes") << true << false;
        QTest::newRow("No") << false << false;
        QTest::newRow("Áno") << true << true;
        QTest::newRow("Nie") << false << true;
    }

    // What the synchronous repaints of a press and of a release leave on the
    // screen is what a full paint of the dialog draws there, and a press
    // darkens the face.
    void buttonRepaintsAsAFullPaint()
    {
        QFETCH(bool, yes);
        QFETCH(bool, slovak);
        if (slovak)
            QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        std::unique_ptr<CTestDlg> dlg(NewDialog());
        dlg->Layout();
        dlg->ShowLedTest(1);
        // The window has to be on the screen first, because the comparison reads its pixels back
        // from there.
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QPushButton& button = yes ? dlg->m_btnYes : dlg->m_btnNo;
        const QRect area = button.geometry();
        // Reads what is on the screen now, while full() below has the dialog paint itself anew
        // into a pixmap. Both are converted to one format, so that only the drawing can make them
        // differ, and cut to the button.
        const auto shown = [&] {
            return dlg->screen()->grabWindow(dlg->winId()).toImage().convertToFormat(QImage::Format_RGB32).copy(area);
        };
        const auto full = [&] { return dlg->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(area); };
        // Only this first comparison may wait, for the initial paint to arrive. The later ones
        // compare once, since a press or release has to repaint before it returns.
        QTRY_COMPARE(shown(), full());
        const QImage up = full();
        // The second round starts from what the first release left on the screen, not from the
        // first paint.
        for (int click = 0; click < 2; ++click) {
            QTest::mousePress(&button, Qt::LeftButton);
            QVERIFY(button.isDown());
            // Taken before full() draws anything, so it holds only what the press itself painted.
            const QImage down = shown();
            QCOMPARE(down, full());
            QVERIFY(down != up); // the face darkened
            QTest::mouseRelease(&button, Qt::LeftButton);
            QCOMPARE(shown(), full());
        }
    }

    // A repaint of a part of the dialog leaves what its full paint drew there,
    // the frame's lines included, wherever the part lies and however little
    // of the frame it reaches.
    void partRepaintsAsAFullPaint_data()
    {
        QTest::addColumn<QRect>("part"); // negative left or top: from the right or the bottom
        const int f = CTestDlg::kFrame;
        QTest::newRow("inside, away from the frame") << QRect(f + 5, f + 5, 40, 20);
        // Ends exactly where the frame begins: in a dialog w wide the part starts at w - f - 8 and
        // is 8 wide, so its right edge is at w - f.
        QTest::newRow("inside, by the right frame") << QRect(-f - 8, 100, 8, 8);
        QTest::newRow("inside, by the bottom frame") << QRect(100, -f - 8, 8, 8);
        QTest::newRow("the top-left corner") << QRect(0, 0, 20, 20);
        QTest::newRow("the left frame alone") << QRect(0, 30, f, 40);
        // Starts one pixel before the frame's inner edge, so one column lies on the frame and nine
        // inside it.
        QTest::newRow("one column of the left frame") << QRect(f - 1, 30, 10, 10);
        QTest::newRow("the bottom-right corner") << QRect(-20, -20, 20, 20);
    }

    void partRepaintsAsAFullPaint()
    {
        QFETCH(QRect, part);
        std::unique_ptr<CTestDlg> dlg(NewDialog());
        dlg->Layout();
        dlg->ShowLedTest(1);
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        // Resolved only here because the size is known only after Layout(). With a width of 600, a
        // left of -20 becomes 580; moveLeft() keeps the part's size.
        if (part.left() < 0)
            part.moveLeft(dlg->width() + part.left());
        if (part.top() < 0)
            part.moveTop(dlg->height() + part.top());
        const auto shown = [&] {
            return dlg->screen()->grabWindow(dlg->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        };
        const QImage full = dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QTRY_COMPARE(shown(), full);
        // repaint() paints before it returns, unlike update(), so no wait is needed. The whole
        // window is compared, not just the part, to catch drawing that spills outside it.
        dlg->repaint(part);
        QCOMPARE(shown(), full);
    }

    // Qt Test calls this after each data row as well as each test, also after a failure, so a
    // Slovak row can't change the language of the next one.
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    // With MORVANE_SCREENSHOTS=<folder>, pictures of the dialog at a few
    // steps, in both languages, for the documentation.
    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("sk") << QStringLiteral("sk");
    }

    void screenshots()
    {
        QFETCH(QString, language);
        const QString folder = qEnvironmentVariable("MORVANE_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("MORVANE_SCREENSHOTS is not set");
        // Both languages are set explicitly, so the pictures don't depend on the machine's locale.
        QLocale::setDefault(language == QStringLiteral("sk") ? QLocale(QLocale::Slovak, QLocale::Slovakia)
                                                             : QLocale(QLocale::English, QLocale::UnitedStates));
        std::unique_ptr<CTestDlg> dlg(NewDialog());
        dlg->Layout();
        dlg->SetHeaderText(CTexts::Format(CTexts::IDS_HEADER, {QStringLiteral("001A2B3C4D5E"), QStringLiteral("SN0001"),
                                                                QStringLiteral("ENV0001")}));
        // Names files like testdlg-led-sk.png; the folder must already exist, as saving doesn't
        // create it. QVERIFY returns only from this lambda, so a failed save is recorded and the
        // later pictures are still attempted.
        const auto save = [&](const QString& step) {
            QVERIFY(dlg->grab().save(QStringLiteral("%1/testdlg-%2-%3.png").arg(folder, step, language)));
        };
        dlg->MarkAllKeys(1);
        dlg->ShowKeyboardTest();
        // ShowKeyboardTest() has just cleared the marks, so only these six keys show as marked.
        for (int key : {1, 4, 14, 18, 19, 22})
            dlg->MarkKey(key, 1);
        save(QStringLiteral("keyboard"));
        dlg->MarkAllKeys(1);
        dlg->ShowLedTest(1);
        save(QStringLiteral("led"));
        dlg->ShowLedTest(4);
        dlg->ShowDisplayTest(8);
        save(QStringLiteral("mesh"));
        dlg->ShowAudioTest(13);
        dlg->ShowTestingFinished();
        dlg->ShowVerdict(true);
        save(QStringLiteral("verdict"));
    }

    // Slovak texts on the same operations.
    void slovak()
    {
        QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        std::unique_ptr<CTestDlg> dlg(NewDialog());
        dlg->ShowKeyboardTest();
        QCOMPARE(dlg->m_stTitle.text(), QStringLiteral(u"Test klávesnice"));
        QCOMPARE(dlg->m_btnNo.text(), QStringLiteral(u"Koniec"));
        dlg->ShowLedTest(1);
        // The two spaces before "LED" are part of the expected text.
        QCOMPARE(dlg->m_stQuestion.text(), QStringLiteral(u"Svieti ľavá  LED na červeno ?"));
        QCOMPARE(dlg->m_btnYes.text(), QStringLiteral(u"Áno"));
        QCOMPARE(dlg->m_btnNo.text(), QStringLiteral(u"Nie"));
        dlg->ShowTestingFinished();
        dlg->ShowVerdict(true);
        QCOMPARE(dlg->m_stTitle.text(), QStringLiteral(u"Testovanie ukončené - Odpojte telefón"));
    }

    // Steps an operation does not take change nothing.
    void foreignStepsAreIgnored()
    {
        // Each number lies outside the range its method takes: 7 is just above the LED steps, 6
        // just below the display steps, and 14 just above the audio steps. The title of a fresh
        // dialog is empty, so any text there would mean that a step was taken.
        std::unique_ptr<CTestDlg> dlg(NewDialog());
        dlg->ShowLedTest(7);
        dlg->ShowDisplayTest(6);
        dlg->ShowAudioTest(14);
        dlg->ShowAudioTest(-1);
        QCOMPARE(dlg->m_stTitle.text(), QString());
        QCOMPARE(dlg->m_picPhone.m_nAudioPoint, -1);
    }
};

// Creates the application object before the test object, which is needed because the station
// dialog is a member and a widget can't be constructed without a QApplication.
QTEST_MAIN(TestTestDlg)
#include "tst_testdlg.moc"
