// The run dialogs and the results store: a run is stored once its report is
// written, off the window's thread, and the verdict line says so; the Results
// store field is remembered (never its password) and Evaluate > History...
// reads that store.
#include "boardmodel.h"
#include "evaluatedialog.h"
#include "fakeserialcontrol.h"
#include "historyaction.h"
#include "receiver.h"
#include "runsetupform.h"
#include "session.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace quorvid;
using namespace quorvid::evaluate;

TEST(RunDialogStore, TheRunIsStoredAfterItsReportAndHistoryReadsTheStore)
{
    QTemporaryDir dir;
    const QString store = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("bench.sqlite"));
    FakeSerialControl comm;
    comm.setOpenablePorts({2});
    ASSERT_TRUE(comm.setCommPort(2) && comm.setRThreshold(1) && comm.setPortOpen(true));
    const BoardState board{Speed::Fps100, Mode::Normal, Filter::Hz50};
    EvaluateDialog dialog{comm, board};
    sim::SimTime now{0};
    dialog.setWorkFolder(dir.filePath(QStringLiteral("work")));
    dialog.setClock({[&] { return 1'796'000'000'000 + now.count() / 1000; }, [&] { return now.count(); }});
    dialog.setPlan(parsePlan("[[check]]\nkind = \"identify\"\n", QStringLiteral("test")).plan.value(), {});
    dialog.findChild<QLineEdit*>(QStringLiteral("boardId"))->setText(QStringLiteral("SN-7'; DROP TABLE runs; --"));
    dialog.findChild<QLineEdit*>(QStringLiteral("resultsStore"))->setText(store);
    dialog.findChild<QLineEdit*>(QStringLiteral("bench"))->setText(QStringLiteral(" bench-7 "));
    Framer framer;
    QObject::connect(&comm, &SerialControl::onComm, [&] { MSComm1_OnComm(comm, framer); });
    QObject::connect(&dialog, &EvaluateDialog::runStarted, [&](Session* s) { framer.setFrameObserver(s); });

    // The board model answers on simulated time, read every 40 ms.
    sim::BoardModel model;
    QSignalSpy delivered(&dialog, &RunDialog::delivered);
    ASSERT_TRUE(dialog.start());
    for (qsizetype heard = 0; dialog.running() && now < sim::SimTime{30'000'000}; now += sim::SimTime{40'000}) {
        const QByteArray written = comm.written();
        model.feedCommandBytes(Bytes(reinterpret_cast<const Byte*>(written.constData()) + heard, std::size_t(written.size() - heard)), now);
        heard = written.size();
        QByteArray block;
        for (const sim::DueFrame& f : model.takeDue(now)) block.append(reinterpret_cast<const char*>(f.bytes.data()), qsizetype(f.bytes.size()));
        if (!block.isEmpty()) comm.deliver(block);
        dialog.session()->poll();
    }
    ASSERT_TRUE(delivered.wait(20'000));
    const QString line = delivered.first().first().toString();
    EXPECT_TRUE(delivered.first().at(1).toBool()) << line.toStdString();
    EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("verdict"))->text().endsWith(u'\n' + line)) << line.toStdString();

    // History... reads the store the dialog remembers, not the (empty) folder:
    // the run is there, the hostile ID as typed.
    HistoryAction history(nullptr);
    history.setQuiet(true);
    history.setOpener([](const QUrl&) { return true; });
    QSignalSpy finished(&history, &HistoryAction::finished);
    ASSERT_TRUE(history.run(dir.filePath(QStringLiteral("empty")), HistoryAction::windowStore()));
    ASSERT_TRUE(finished.wait(20'000));
    QFile summary(finished.first().first().toString().chopped(5) + QStringLiteral(".json"));
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly)) << finished.first().at(1).toString().toStdString();
    const QJsonArray runs = QJsonDocument::fromJson(summary.readAll()).object()[u"runs"].toArray();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.first()[u"board_id"].toString(), u"SN-7'; DROP TABLE runs; --");
    EXPECT_EQ(runs.first()[u"bench"].toString(), u"bench-7");
    {
        QWidget owner;
        RunSetupForm form(&owner, new QVBoxLayout(&owner));
        EXPECT_EQ(owner.findChild<QLineEdit*>(QStringLiteral("bench"))->text(), u"bench-7");  // remembered
    }

    // The next dialog shows the store last taken, never its password; one
    // refused is not remembered.
    for (const auto& [typed, remembered] : {std::pair{"postgresql://bench:pw;x@db1:5433/q?sslmode=require", "postgresql://bench@db1:5433/q?sslmode=require"},
                                            std::pair{"mysql://db1/q", "postgresql://bench@db1:5433/q?sslmode=require"}}) {
        QWidget owner;
        RunSetupForm form(&owner, new QVBoxLayout(&owner));
        owner.findChild<QLineEdit*>(QStringLiteral("resultsStore"))->setText(QLatin1String(typed));
        QString why;
        const bool taken = form.chooseResultsStore(&why).has_value();
        EXPECT_EQ(taken, why.isEmpty());
        EXPECT_EQ(RunSetupForm::rememberedResultsStore(), QLatin1String(remembered)) << why.toStdString();
    }
}
