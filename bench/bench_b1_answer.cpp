// The operator's answer at a question step: from the click on Yes to the
// step's command frame at the phone and to the picture repainted; a key
// report to its red box removed; MarkAllKeys to the picture repainted. The
// baseline is a bare Qt program that writes the same frame and repaints an
// image of the picture's size.

#include "CBenchDb.h"
#include "CBenchRun.h"
#include "CBenchStats.h"

#include <QApplication>
#include <QTest>

#include <unistd.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // A run takes milliseconds: enough pairs that each p99 rests on fifty.
    CBenchStats::ReadOptions(app.arguments(), 5000);
    const auto folder = CBenchDb::MakeFolder();
    QString dbFile, settings, why;
    CBenchStation station;
    if (!CBenchDb::MakeEmbedded(folder->path(), dbFile, settings, why) || !station.Setup(folder->path(), why)) {
        CBenchStats::PrintSkipped(QStringLiteral("B1"), why);
        return 1;
    }
    CBareWindow bare;
    CBenchPhone barePhone(QByteArray(), false);
    if (!bare.Connect(barePhone)) {
        CBenchStats::PrintSkipped(QStringLiteral("B1"), QStringLiteral("the bare program's socket failed"));
        return 1;
    }
    bare.show();
    CPaintProbe bareImage(bare.m_pImage);

    CBenchStats toFrame, toPaint, keyBox, markAll;
    CBenchStation::Hooks hooks;
    hooks.keyboard = [&](CBenchTestDlg& dlg, CBenchPhone& phone) {
        CPaintProbe picture(&dlg.m_picPhone);
        for (int i = 0; i < 12 && !markAll.Full(); ++i) {
            const auto stationSide = [&] {
                const auto t0 = CBenchStats::Now();
                picture.Arm();
                dlg.MarkAllKeys(i % 2 == 0 ? 1 : 0);
                return picture.Wait() - t0;
            };
            const auto bareSide = [&] {
                const auto t0 = CBenchStats::Now();
                bareImage.Arm();
                bare.m_pImage->update();
                return bareImage.Wait() - t0;
            };
            const auto [station, baseline] = markAll.Pair(stationSide, bareSide);
            markAll.Offer(station, baseline);
        }
        dlg.MarkAllKeys(0);
        const QList<quint32> codes = CBenchStation::KeyCodes();
        // Every key but the last: its release removes its box. The last one
        // ends the keyboard test and is left to the run.
        for (qsizetype k = 0; k + 1 < codes.size(); ++k) {
            const QByteArray hex = QByteArray::number(codes[k], 16).rightJustified(4, '0').toUpper();
            // The same two frames to either side; each side's picture tells when they are shown.
            const auto press = [&](CBenchPhone& to, CPaintProbe& shown) {
                const auto t0 = CBenchStats::Now();
                shown.Arm();
                to.Send("KBDD" + hex);
                to.Send("KBDU" + hex);
                return shown.Wait() - t0;
            };
            const auto stationSide = [&] { return press(phone, picture); };
            const auto bareSide = [&] { return press(barePhone, bareImage); };
            const auto [station, baseline] = keyBox.Pair(stationSide, bareSide);
            keyBox.Offer(station, baseline);
        }
        const QByteArray last = QByteArray::number(codes.last(), 16).rightJustified(4, '0').toUpper();
        phone.Send("KBDD" + last);
        phone.Send("KBDU" + last);
        while (dlg.m_testSocket.m_nStep == STEP_KEYBOARD && !phone.Ended())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    hooks.answer = [&](CBenchTestDlg& dlg, CBenchPhone& phone, int step) {
        if (step == STEP_AUDIO_PHONE_MIC) {
            CBenchStation::ClickYes(dlg); // the last answer is another figure's
            return;
        }
        CPaintProbe picture(&dlg.m_picPhone);
        phone.WaitFor(CBenchStation::Command(step)); // nothing of the step before still on its way
        struct Times {
            std::int64_t frame, paint;
        };
        const auto stationSide = [&] {
            const qsizetype index = phone.Count();
            const auto t0 = CBenchStats::Now();
            picture.Arm();
            CBenchStation::ClickYes(dlg);
            const auto frame = phone.WaitFor(CBenchStation::Command(step + 1), index) - t0;
            return Times{frame, picture.Wait() - t0};
        };
        const auto bareSide = [&] {
            const qsizetype index = barePhone.Count();
            const auto t0 = CBenchStats::Now();
            bareImage.Arm();
            QTest::mouseClick(&bare.m_button, Qt::LeftButton);
            const auto frame = barePhone.WaitFor(index) - t0;
            return Times{frame, bareImage.Wait() - t0};
        };
        // Both figures come from the same click, so they share one order.
        const auto [station, baseline] = toFrame.Pair(stationSide, bareSide);
        toFrame.Offer(station.frame, baseline.frame);
        toPaint.Offer(station.paint, baseline.paint);
    };
    int runs = 0;
    while (!(toFrame.Full() && keyBox.Full() && markAll.Full())) {
        alarm(60); // a run that hangs (a message box nobody answers) ends the program
        if (!station.Run(hooks)) {
            std::fprintf(stderr, "bench: test run %d did not pass\n", runs + 1);
            CBenchStats::PrintSkipped(QStringLiteral("B1"), QStringLiteral("a test run did not pass"));
            return 1;
        }
        ++runs;
    }
    alarm(0);
    toFrame.PrintRow(QStringLiteral("B1 Yes → command frame at the phone"));
    toPaint.PrintRow(QStringLiteral("B1 Yes → picture repainted"));
    keyBox.PrintRow(QStringLiteral("B1 key report → its red box removed"));
    markAll.PrintRow(QStringLiteral("B1 MarkAllKeys → picture repainted"));
    return 0;
}
