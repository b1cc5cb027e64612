// The run dialogs and the results store: a run is stored once its report is
// written, off the window's thread, and the verdict line says what became of
// it; a store that cannot be reached keeps the run in the outbox and says so
// without the password; the Results store field is remembered (never its
// password) and Evaluate > History... reads that store.
#include "boardmodel.h"
#include "evaluatedialog.h"
#include "fakeserialcontrol.h"
#include "historyaction.h"
#include "receiver.h"
#include "resultsstore.h"
#include "runsetupform.h"
#include "session.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace quorvid;
using namespace quorvid::evaluate;
using sim::SimTime;

namespace {

constexpr int kWaitMs = 20'000;

// One run of a one-check plan on the board model, on simulated time, with
// the Results store field as typed.
struct OneRun {
    explicit OneRun(const QString& store)
    {
        comm.setOpenablePorts({2});
        EXPECT_TRUE(comm.setCommPort(2) && comm.setRThreshold(1) && comm.setPortOpen(true));
        dialog.setWorkFolder(dir.filePath(QStringLiteral("work")));
        dialog.setClock({[this] { return 1'796'000'000'000 + now.count() / 1000; }, [this] { return now.count(); }});
        dialog.setPlan(parsePlan("[[check]]\nkind = \"identify\"\n", QStringLiteral("test")).plan.value(), {});
        dialog.findChild<QLineEdit*>(QStringLiteral("boardId"))->setText(QStringLiteral("SN-7'; DROP TABLE runs; --"));
        dialog.findChild<QLineEdit*>(QStringLiteral("resultsStore"))->setText(store);
        QObject::connect(&comm, &SerialControl::onComm, [this] { MSComm1_OnComm(comm, framer); });
        QObject::connect(&dialog, &EvaluateDialog::runStarted, [this](Session* s) { framer.setFrameObserver(s); });
        QObject::connect(&dialog, &EvaluateDialog::runEnded, [this] { framer.setFrameObserver(nullptr); });
    }

    // Runs to the end; the line the verdict line gained, once stored, and
    // whether the run was kept (stored, or waiting in the outbox).
    QString run(bool* kept)
    {
        QSignalSpy delivered(&dialog, &RunDialog::delivered);
        if (!dialog.start()) return QStringLiteral("(refused)");
        qsizetype heard = 0;
        while (dialog.running() && now < SimTime{30'000'000}) {
            const QByteArray written = comm.written();
            model.feedCommandBytes(Bytes(reinterpret_cast<const Byte*>(written.constData()) + heard, std::size_t(written.size() - heard)), now);
            heard = written.size();
            now += SimTime{40'000};
            QByteArray block;
            for (const sim::DueFrame& f : model.takeDue(now)) block.append(reinterpret_cast<const char*>(f.bytes.data()), qsizetype(f.bytes.size()));
            if (!block.isEmpty()) comm.deliver(block);
            dialog.session()->poll();
        }
        if (!delivered.wait(kWaitMs)) return QStringLiteral("(never delivered)");
        *kept = delivered.first().at(1).toBool();
        return delivered.first().first().toString();
    }

    QString verdictLine() const { return dialog.findChild<QLabel*>(QStringLiteral("verdict"))->text(); }

    FakeSerialControl comm;
    sim::BoardModel model;
    SimTime now{0};
    Framer framer;
    QTemporaryDir dir;
    const BoardState board{Speed::Fps100, Mode::Normal, Filter::Hz50};
    EvaluateDialog dialog{comm, board};
};

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(RunDialogStore, TheRunIsStoredAfterItsReportAndHistoryReadsTheStore)
{
    QTemporaryDir dir;
    const QString storeText = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("bench.sqlite"));
    OneRun r(storeText);
    bool kept = false;
    const QString line = r.run(&kept);
    ASSERT_TRUE(kept) << line.toStdString();
    EXPECT_TRUE(line.contains(dir.filePath(QStringLiteral("bench.sqlite")))) << line.toStdString();
    EXPECT_TRUE(r.verdictLine().endsWith(u'\n' + line)) << r.verdictLine().toStdString();
    EXPECT_TRUE(r.dialog.findChild<QPushButton*>(QStringLiteral("startEvaluation"))->isEnabled());

    // The row is there, the hostile ID as typed; and History... reads the
    // store the dialog remembers, not the (empty) folder it is given.
    const std::optional<store::StoreAddress> remembered = HistoryAction::windowStore();
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->display(), store::parseStoreAddress(storeText, nullptr)->display());
    HistoryAction history(nullptr);
    history.setQuiet(true);
    history.setOpener([](const QUrl&) { return true; });
    QSignalSpy finished(&history, &HistoryAction::finished);
    ASSERT_TRUE(history.run(dir.filePath(QStringLiteral("empty")), remembered));
    ASSERT_TRUE(finished.wait(kWaitMs));
    EXPECT_EQ(finished.first().at(1).toString(), QString());
    const QString page = finished.first().first().toString();
    const QJsonObject summary = QJsonDocument::fromJson(contents(page.chopped(5) + QStringLiteral(".json"))).object();
    const QJsonArray runs = summary[u"runs"].toArray();
    ASSERT_EQ(runs.size(), 1) << page.toStdString();
    EXPECT_EQ(runs.first()[u"board_id"].toString(), u"SN-7'; DROP TABLE runs; --");
}

TEST(RunDialogStore, AStoreOutOfReachKeepsTheRunInTheOutboxAndNeverShowsThePassword)
{
    // Port 1 on this machine: nothing listens, the connection is refused.
    OneRun r(QStringLiteral("postgresql://bench:s3cret-pw@127.0.0.1:1/quorvid"));
    bool kept = false;
    const QString line = r.run(&kept);
    ASSERT_TRUE(kept) << line.toStdString();
    EXPECT_TRUE(line.contains(u"127.0.0.1") && line.contains(u"quorvid")) << line.toStdString();
    EXPECT_FALSE(r.verdictLine().contains(u"s3cret-pw")) << r.verdictLine().toStdString();
    // The outbox it waits in holds no password either.
    const QByteArray outbox = contents(store::outboxPath());
    EXPECT_FALSE(outbox.isEmpty());
    EXPECT_FALSE(outbox.contains("s3cret-pw"));
    // The report files were written first, whatever became of the store.
    EXPECT_FALSE(contents(r.dialog.session()->setup().name + QStringLiteral(".json")).isEmpty());
}

TEST(RunDialogStore, TheFieldIsRememberedWithoutItsPassword)
{
    struct Case {
        QString typed;
        bool taken;
        QString remembered;  // as the next dialog's field shows it
    };
    const Case cases[] = {
        {QStringLiteral("sqlite:/var/lib/quorvid/r.sqlite"), true, QStringLiteral("sqlite:/var/lib/quorvid/r.sqlite")},
        {QStringLiteral("postgresql://bench:pw;x@db1:5433/q?sslmode=require"), true,
         QStringLiteral("postgresql://bench@db1:5433/q?sslmode=require")},
        {QStringLiteral("mysql://db1/q"), false, QStringLiteral("postgresql://bench@db1:5433/q?sslmode=require")},
        {QString(), true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QWidget owner;
        RunSetupForm form(&owner, new QVBoxLayout(&owner));
        owner.findChild<QLineEdit*>(QStringLiteral("resultsStore"))->setText(c.typed);
        QString why;
        EXPECT_EQ(form.chooseResultsStore(&why).has_value(), c.taken) << why.toStdString();
        EXPECT_EQ(c.taken, why.isEmpty()) << why.toStdString();
        if (!c.taken) EXPECT_TRUE(why.startsWith(u"Results store: ")) << why.toStdString();
        QWidget next;
        RunSetupForm again(&next, new QVBoxLayout(&next));
        EXPECT_EQ(next.findChild<QLineEdit*>(QStringLiteral("resultsStore"))->text(), c.remembered);
    }
}
