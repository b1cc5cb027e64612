// The results store, each case against both drivers: a SQLite file, and the
// real PostgreSQL server ctest starts (scripts/postgres-test.sh), a database
// of its own per case, written by the bench role that may only SELECT and
// INSERT. Without QUORVID_TEST_POSTGRESQL the PostgreSQL cases skip; the
// Windows stage gives the Windows build the Linux server's TCP address.
#include "backend.h"
#include "history.h"
#include "measure.h"
#include "report.h"
#include "support/postgresowner.h"
#include "resultsstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#if QUORVID_TEST_NETWORK
#include <QTcpServer>
#include <QTcpSocket>
#endif
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string_view>

using namespace quorvid;
using namespace quorvid::evaluate;
using store::Delivery;
using store::StoreAddress;
using testsupport::serverOwner;

namespace {

enum class Driver { Sqlite, Postgresql };

const QString kHostile = QStringLiteral("sn'1\"; DROP TABLE runs; --\\x\\\\ <script>alert(1)</script>") + QChar(0) +
                         QStringLiteral("end") + QChar(0xE000) + QStringLiteral("0");

// A run's report: a static check of five points on both channels with errors
// that are no round binary fractions, a point skipped, its plan's source.
QJsonObject reportOf(int seed, const QString& board, const QString& started, const QString& text = QStringLiteral("A. Tester"),
                     const std::function<void(ReportInfo&)>& change = {})
{
    ReportInfo info;
    info.runId = QUuid::createUuidV5(QUuid(), QString::number(seed)).toString(QUuid::WithoutBraces);
    info.startedUtc = started;
    info.endedUtc = started;
    info.version = QStringLiteral("1.0.1");
    info.operatorName = text;
    info.boardId = board;
    info.port = QStringLiteral("COM7");
    info.identification = text;
    info.plan = defaultPlan();
    info.plan.name = text;
    for (Check& c : info.plan.checks)
        if (c.kind == CheckKind::Static) c.source = text;
    info.csvPath = QStringLiteral("r.csv"), info.bytesPath = QStringLiteral("r.bytes");
    info.bytesSha256 = QString::number(seed).repeated(3);
    CheckOutcome o{QStringLiteral("static"), CheckKind::Static, Verdict::Pass, {}, {}};
    unsigned x = unsigned(seed) * 2654435761u + 12345;
    for (int ch = 1; ch <= 2; ++ch)
        for (double ref : {0.0, 50.0, 100.0, 150.0, 200.0}) {
            x = x * 1103515245u + 12345;
            Result r;
            r.channel = ch, r.quantity = QStringLiteral("pressure"), r.unit = QStringLiteral("mmHg");
            r.reference = ref, r.limit = 4, r.n = 500, r.message = text;
            r.error = double(int(x >> 16) % 1000 - 500) / 117.0;
            r.mean = ref + *r.error;
            r.verdict = std::abs(*r.error) <= 4 ? Verdict::Pass : Verdict::Fail;
            r.marginal = r.verdict == Verdict::Pass && std::abs(*r.error) > 3;
            o.results.push_back(r);
        }
    Result skipped;
    skipped.quantity = QStringLiteral("static 300"), skipped.verdict = Verdict::Skipped;
    o.results.push_back(skipped);
    o.verdict = checkVerdict(o.results);
    info.checks = {o};
    info.verdict = o.verdict;
    if (change) change(info);
    return reportJson(info);
}

QString writeReport(const QString& path, const QJsonObject& json)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) ADD_FAILURE() << path.toStdString();
    f.write(QJsonDocument(json).toJson());
    return path;
}

QString pgSkip()
{
    return QStringLiteral("no PostgreSQL server: QUORVID_TEST_POSTGRESQL names the one ctest or the Windows stage starts "
                          "(scripts/postgres-test.sh)");
}

const QString kBenchPassword = [] {
    const std::optional<StoreAddress> a = store::parseStoreAddress(qEnvironmentVariable("QUORVID_TEST_POSTGRESQL"), nullptr);
    return a ? a->password : QString();
}();

// A store of the case's own: runs are written to bench, which on PostgreSQL
// is the bench role; look() reads it back as the owner.
struct Store {
    StoreAddress bench, owner;
    int count(const QString& sql, const QVariantList& values = {}) const
    {
        store::Backend db(owner);
        std::optional<QSqlQuery> q = db.open() ? db.exec(sql, values) : std::nullopt;
        EXPECT_TRUE(q && q->next()) << db.problem().why.toStdString();
        return q ? q->value(0).toInt() : -1;
    }
    int runsOf(const QString& runId) const { return count(QStringLiteral("SELECT COUNT(*) FROM runs WHERE run_id = ?"), {runId}); }
    int resultsOf(const QString& runId) const
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM results x JOIN runs r ON x.run = r.id WHERE r.run_id = ?"), {runId});
    }
};

// A new database on the tests' server, its tables open to the bench role
// once its owner makes them; its owner's address.
StoreAddress newDatabase()
{
    const QString name = QStringLiteral("t%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    {
        store::Backend admin(*serverOwner());
        EXPECT_TRUE(admin.open() && admin.exec(QStringLiteral("CREATE DATABASE %1").arg(name))) << admin.problem().why.toStdString();
    }
    const StoreAddress owner = *serverOwner(name);
    store::Backend admin(owner);
    EXPECT_TRUE(admin.open() && admin.exec(QStringLiteral("ALTER DEFAULT PRIVILEGES GRANT SELECT, INSERT ON TABLES TO bench")) &&
                admin.exec(QStringLiteral("ALTER DEFAULT PRIVILEGES GRANT USAGE ON SEQUENCES TO bench")));
    return owner;
}

class StoreTest : public ::testing::TestWithParam<Driver> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The outbox is the data folder's: each case its own.
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
        if (GetParam() == Driver::Sqlite) {
            s.bench.kind = StoreAddress::Kind::Sqlite;
            s.bench.path = dir.filePath(QStringLiteral("results.sqlite"));
            s.owner = s.bench;
            ASSERT_TRUE(store::initSchema(s.owner, nullptr, nullptr));
            return;
        }
        if (!serverOwner()) GTEST_SKIP() << pgSkip().toStdString();
        s.owner = newDatabase();
        QString said, error;
        ASSERT_TRUE(store::initSchema(s.owner, &said, &error)) << error.toStdString();
        EXPECT_TRUE(said.contains(u"created")) << said.toStdString();
        s.bench = s.owner;
        s.bench.user = QStringLiteral("bench");
        s.bench.password = kBenchPassword;
    }
    QString report(int seed, const QString& board = QStringLiteral("sn1"), const QString& started = QStringLiteral("2026-12-01T08:00:00.000Z"))
    {
        return writeReport(dir.filePath(QStringLiteral("reports/%1/r%2.json").arg(board).arg(seed)), reportOf(seed, board, started));
    }
    QTemporaryDir dir;
    Store s;
};

QString runIdOf(const QString& path) { return readReportFile(path, nullptr)->info.runId; }

QString helper() { return QCoreApplication::applicationDirPath() + QStringLiteral("/store_writer"); }

// The address a helper process is given: the bench's, with its password.
QString withPassword(const StoreAddress& a)
{
    QString s = a.display();
    if (!a.password.isEmpty()) s.replace(QStringLiteral("bench@"), QStringLiteral("bench:%1@").arg(a.password));
    return s;
}

}  // namespace

// Addresses as given: those taken and how they are shown, never with the
// password, and those refused, also without it.
TEST(StoreAddress, TakesRefusesAndNeverShowsThePassword)
{
    struct Row {
        const char* text;
        const char* display;  // nullptr: refused
    };
    const Row rows[] = {
        {"none", "none"},
        {"postgresql://bench:s3cret@db1:5433/quorvid", "postgresql://bench@db1:5433/quorvid"},
        {"postgres://db1/quorvid?sslmode=verify-full", "postgresql://db1/quorvid?sslmode=verify-full"},
        {"postgresql://bench@%2Frun%2Fpostgresql/q", "postgresql://bench@%2Frun%2Fpostgresql/q"},
        {"postgresql://bench:s3cret@db1:99999/quorvid", nullptr},
        {"postgresql://bench:s3cret@db1/quorvid?sslmode=maybe", nullptr},
        {"postgresql://bench:s3cret/@db1", nullptr},
        {"mysql://bench:s3cret@db1/q", nullptr},
        {"sqlite:", nullptr},
    };
    for (const Row& r : rows) {
        QString why;
        const std::optional<StoreAddress> a = store::parseStoreAddress(QString::fromUtf8(r.text), &why);
        ASSERT_EQ(a.has_value(), r.display != nullptr) << r.text << ": " << why.toStdString();
        const QString shown = a ? a->display() : why;
        if (a) {
            EXPECT_EQ(shown, QString::fromUtf8(r.display)) << r.text;
            EXPECT_EQ(store::parseStoreAddress(shown, nullptr)->display(), shown) << "the outbox's key reads back";
        }
        EXPECT_FALSE(shown.contains(u"s3cret")) << r.text << ": " << shown.toStdString();
    }
    EXPECT_EQ(store::parseStoreAddress(QStringLiteral("sqlite:a/b.sqlite"), nullptr)->path, QDir::current().absoluteFilePath(QStringLiteral("a/b.sqlite")));
}

// A run is stored once whoever stores it again: the same report twice, an
// import of what a run already wrote, a report older than run IDs (its ID
// derived from its content, the same every time), eight writers at once.
TEST_P(StoreTest, EachRunIsStoredOnce)
{
    const QString a = report(1), b = report(2, QStringLiteral("sn2"));
    QJsonObject old = reportOf(3, QStringLiteral("sn3"), QStringLiteral("2026-11-01T08:00:00.000Z"));
    old.remove(QStringLiteral("run_id"));
    const QString c = writeReport(dir.filePath(QStringLiteral("reports/old/r3.json")), old);

    EXPECT_EQ(store::deliverRun(s.bench, a).outcome, Delivery::Outcome::Stored);
    EXPECT_EQ(store::deliverRun(s.bench, a).outcome, Delivery::Outcome::AlreadyStored);
    EXPECT_EQ(store::deliverRun(s.bench, c).outcome, Delivery::Outcome::Stored);
    const store::ImportOutcome imported = store::importReports(s.bench, dir.filePath(QStringLiteral("reports")));
    EXPECT_TRUE(imported.ok) << imported.line.toStdString();
    EXPECT_EQ(imported.stored, 1);
    EXPECT_EQ(imported.present, 2);

    // Eight writers at once, each storing the same four runs and one of its own.
    QStringList same;
    for (int i = 10; i < 14; ++i) same << report(i, QStringLiteral("sn%1").arg(i));
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int w = 0; w < 8; ++w) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->start(helper(), QStringList{withPassword(s.bench)} + same +
                                            QStringList{report(20 + w, QStringLiteral("w%1").arg(w))});
    }
    for (auto& w : writers) {
        ASSERT_TRUE(w->waitForFinished(120000));
        EXPECT_EQ(w->exitCode(), 0) << w->readAll().toStdString();
    }
    // Each once (run_id is unique), each whole: no results twice.
    EXPECT_EQ(s.count(QStringLiteral("SELECT COUNT(*) FROM results")), 11 * (3 + 4 + 8));
    EXPECT_EQ(s.count(QStringLiteral("SELECT COUNT(*) FROM runs")), 3 + 4 + 8);
}

// A writer killed in the middle of a run leaves none of it; the run stored
// afterwards is whole.
TEST_P(StoreTest, AKilledWriterLeavesNoHalfRun)
{
    const QString path = report(1);
    EXPECT_EQ(s.count(QStringLiteral("SELECT COUNT(*) FROM runs")), 0);  // the schema is there
    QProcess writer;
    writer.start(helper(), {QStringLiteral("--stop-mid-run"), withPassword(s.bench), path});
    QByteArray said;
    while (!said.contains("mid-run") && writer.waitForReadyRead(60000)) said += writer.readAllStandardOutput();
    ASSERT_TRUE(said.contains("mid-run")) << said.toStdString() << writer.readAllStandardError().toStdString();
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(60000));

    EXPECT_EQ(s.runsOf(runIdOf(path)), 0);
    EXPECT_EQ(s.count(QStringLiteral("SELECT COUNT(*) FROM results")), 0);
    EXPECT_EQ(store::deliverRun(s.bench, path).outcome, Delivery::Outcome::Stored);
    EXPECT_EQ(s.resultsOf(runIdOf(path)), 11);
}

// A store that cannot be reached, or refuses the run, leaves it in the
// outbox, said in one line; once the store is back, the next run or --sync
// sends it, once.
TEST_P(StoreTest, ARunTheStoreCannotTakeWaitsInTheOutboxAndGoesOnce)
{
    const bool pg = GetParam() == Driver::Postgresql;
    QTemporaryDir server;  // the server's user (postgres, when root runs the tests) reaches into it
    QFile::setPermissions(server.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
#ifdef QUORVID_POSTGRES_SCRIPT
    const QString script = QStringLiteral(QUORVID_POSTGRES_SCRIPT);
#else
    const QString script;
#endif
    auto serverDo = [&](const char* action) {
        QProcess p;
        p.start(QStringLiteral("bash"), {script, QString::fromLatin1(action), server.filePath(QStringLiteral("pg"))});
        EXPECT_TRUE(p.waitForFinished(120000) && p.exitCode() == 0) << action << p.readAllStandardError().toStdString();
    };
    // The ways a store is away: a SQLite file whose folder is a file, and a
    // server stopped; the ways it refuses: no schema on PostgreSQL, a file
    // that is not a database.
    struct Away {
        const char* name;
        std::function<StoreAddress()> away;
        std::function<void()> back;
    };
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    StoreAddress target = s.bench;
    const Away ways[] = {
        {"gone", [&] {
             if (pg) {
                 serverDo("start");
                 target = *store::parseStoreAddress(QStringLiteral("postgresql://quorvid@%1/quorvid")
                                                        .arg(QString::fromUtf8(QUrl::toPercentEncoding(server.filePath(QStringLiteral("pg"))))), nullptr);
                 EXPECT_TRUE(store::initSchema(target, nullptr, nullptr));
                 serverDo("pause");
             } else {
                 writeReport(blocked, {});
                 target.path = blocked + QStringLiteral("/results.sqlite");
             }
             return target;
         },
         [&] { pg ? serverDo("resume") : void(QFile::remove(blocked)); }},
        {"refusing", [&] {
             if (pg) {
                 target = newDatabase();  // no schema
             } else {
                 target.path = blocked + QStringLiteral("-not-a-database");
                 QFile f(target.path);
                 EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(QByteArray(8192, 'x')));
             }
             return target;
         },
         [&] { pg ? void(store::initSchema(target, nullptr, nullptr)) : void(QFile::remove(target.path)); }},
    };
    int seed = 0;
    for (const Away& way : ways) {
        SCOPED_TRACE(way.name);
        // A Windows program cannot run the script; the Windows stage stops
        // the server under the installed quorvid-monitor.exe instead.
        if (pg && script.isEmpty() && way.name == std::string_view("gone")) continue;
        const StoreAddress away = way.away();
        const QString first = report(++seed), second = report(++seed);
        const Delivery queued = store::deliverRun(away, first);
        EXPECT_EQ(queued.outcome, Delivery::Outcome::Queued) << queued.line.toStdString();
        EXPECT_TRUE(queued.line.contains(away.display()) && queued.line.contains(QDir::toNativeSeparators(store::outboxPath())) &&
                    queued.line.contains(u"--sync") && !queued.line.contains(u'\n'))
            << queued.line.toStdString();
        EXPECT_EQ(store::syncOutbox(away).sent, 0);
        way.back();
        const Delivery next = store::deliverRun(away, second);
        EXPECT_EQ(next.outcome, Delivery::Outcome::Stored) << next.line.toStdString();
        EXPECT_EQ(next.sentFromOutbox, 1) << next.line.toStdString();
        const store::SyncOutcome again = store::syncOutbox(away);
        EXPECT_TRUE(again.reached);
        EXPECT_EQ(again.sent + again.left, 0) << again.line.toStdString();
        Store there{away, away};
        EXPECT_EQ(there.runsOf(runIdOf(first)), 1);
        EXPECT_EQ(there.resultsOf(runIdOf(first)), 11);
    }
    if (pg && !script.isEmpty()) serverDo("stop");
}

// The history from a store is the history from the folder its runs were
// imported from: the same runs, the same figures to the last digit, a run
// judged again counted once, filtered alike by board and day. Only where a
// run's report is differs: a store names it by its full path.
TEST_P(StoreTest, HistoryFromTheStoreIsTheFolders)
{
    for (int i = 0; i < 24; ++i)
        report(100 + i, QStringLiteral("sn%1").arg(i % 3), QStringLiteral("2026-12-%1T08:%2:00.000Z").arg(1 + i / 8, 2, 10, QChar(u'0')).arg(i, 2, 10, QChar(u'0')));
    const QString folder = dir.filePath(QStringLiteral("reports"));
    const store::ImportOutcome imported = store::importReports(s.bench, folder);
    ASSERT_TRUE(imported.ok) << imported.line.toStdString();
    EXPECT_EQ(imported.stored, 24);
    // Judged again with the largest and least errors of all, which count
    // nowhere: stored as a run judged again stores itself.
    QJsonObject again = reportOf(105, QStringLiteral("sn2"), QStringLiteral("2026-12-01T08:05:00.000Z"), QStringLiteral("A. Tester"),
                                 [](ReportInfo& info) { info.checks[0].results[0].error = 9.5, info.checks[0].results[1].error = -9.5; });
    again[u"run_id"] = QUuid::createUuid().toString(QUuid::WithoutBraces);
    again[u"rescored_from"] = QStringLiteral("r105.json");
    writeReport(dir.filePath(QStringLiteral("reports/sn2/r105-again.json")), again);
    EXPECT_EQ(store::deliverRun(s.bench, dir.filePath(QStringLiteral("reports/sn2/r105-again.json"))).outcome, Delivery::Outcome::Stored);

    struct Row {
        const char* name;
        QString board;
        std::optional<QDate> since;
        std::size_t runs;
    };
    const Row rows[] = {{"every run", {}, {}, 24},
                        {"one board", QStringLiteral("sn1"), {}, 8},
                        {"from a day", {}, QDate(2026, 12, 2), 16},
                        {"a board from a day", QStringLiteral("sn0"), QDate(2026, 12, 3), 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QString error;
        const std::optional<History> fromFolder = readHistory({folder, r.board, r.since}, &error);
        const std::optional<History> fromStore = store::readStoreHistory(s.bench, {{}, r.board, r.since}, &error);
        ASSERT_TRUE(fromFolder && fromStore) << error.toStdString();
        ASSERT_EQ(fromStore->runs.size(), r.runs);
        EXPECT_EQ(historyCsv(*fromStore), historyCsv(*fromFolder));
        QJsonObject a = historyJson(*fromStore), b = historyJson(*fromFolder);
        QJsonArray runsA = a[u"runs"].toArray(), runsB = b[u"runs"].toArray();
        for (qsizetype i = 0; i < runsA.size() && i < runsB.size(); ++i) {
            EXPECT_EQ(QFileInfo(runsA[i][u"report"].toString()).absoluteFilePath(), QDir(folder).absoluteFilePath(runsB[i][u"report"].toString()));
            QJsonObject x = runsA[i].toObject(), y = runsB[i].toObject();
            x.remove(u"report"), y.remove(u"report");
            runsA[i] = x, runsB[i] = y;
        }
        EXPECT_EQ(runsA, runsB);
        EXPECT_EQ(a[u"results"], b[u"results"]) << QJsonDocument(a[u"results"].toArray()).toJson().toStdString();
        EXPECT_EQ(a[u"history_of"].toString(), s.bench.display());
    }
}

// What depends on the runs' order is the folder's when the store holds them
// out of their time order: the first run to give a result, the latest
// limit, the oldest of the boards with the same largest |error|.
TEST_P(StoreTest, WhatDependsOnTheRunsOrderIsTheFolders)
{
    for (int i = 0; i < 6; ++i)  // stored b0 first, started last
        writeReport(dir.filePath(QStringLiteral("reports/b%1/r%1.json").arg(i)),
                    reportOf(300 + i, QStringLiteral("b%1").arg(i), QStringLiteral("2026-12-0%1T08:00:00.000Z").arg(6 - i),
                             QStringLiteral("A. Tester"), [i](ReportInfo& info) {
                                 std::vector<Result>& r = info.checks[0].results;
                                 r[0].limit = 4 + i;
                                 if (i == 1 || i == 4) r[0].error = i == 1 ? 5.0 : -5.0;
                                 if (i == 0) r.push_back(r[1]), r.back().reference = 250;
                             }));
    const QString folder = dir.filePath(QStringLiteral("reports"));
    ASSERT_TRUE(store::importReports(s.bench, folder).ok);
    for (const auto& [since, worst] : {std::pair{std::optional<QDate>{}, "b4"}, std::pair{std::optional(QDate(2026, 12, 3)), "b1"}}) {
        QString error;
        const std::optional<History> fromFolder = readHistory({folder, {}, since}, &error);
        const std::optional<History> fromStore = store::readStoreHistory(s.bench, {{}, {}, since}, &error);
        ASSERT_TRUE(fromFolder && fromStore) << error.toStdString();
        EXPECT_EQ(historyCsv(*fromStore), historyCsv(*fromFolder));
        EXPECT_EQ(historyJson(*fromStore)[u"results"], historyJson(*fromFolder)[u"results"]);
        ASSERT_EQ(fromStore->results.size(), 11u);
        EXPECT_EQ(fromStore->results.front().worstBoard, QLatin1String(worst));  // -5 on the 2nd, +5 on the 5th
        EXPECT_EQ(fromStore->results.front().limit, 4.0);                       // b0's, the latest
        EXPECT_EQ(fromStore->results.back().key.reference, 250.0);              // b0's alone, the latest
    }
}

// A store of version 1 (no keys, no millionths) upgraded in place: every
// row given its key and millionths, and its history still the folder's.
TEST_P(StoreTest, AnOlderStoreIsUpgradedAndItsHistoryIsTheFolders)
{
    for (int i = 0; i < 6; ++i) report(200 + i, QStringLiteral("sn%1").arg(i % 2), QStringLiteral("2026-12-01T09:%1:00.000Z").arg(i, 2, 10, QChar(u'0')));
    const QString folder = dir.filePath(QStringLiteral("reports"));
    ASSERT_TRUE(store::importReports(s.bench, folder).ok);
    {
        store::Backend db(s.owner);
        ASSERT_TRUE(db.open());
        for (const char* sql : {"DROP INDEX runs_bench", "ALTER TABLE runs DROP COLUMN bench", "DROP INDEX results_key", "DROP INDEX results_key_error", "ALTER TABLE results DROP COLUMN key_id",
                                "ALTER TABLE results DROP COLUMN error_q", "ALTER TABLE results DROP COLUMN squares_high",
                                "ALTER TABLE results DROP COLUMN squares_low", "ALTER TABLE results DROP COLUMN started_day", "DROP TABLE result_keys",
                                "ALTER TABLE results DROP COLUMN uncertainty_u", "ALTER TABLE results DROP COLUMN coverage_k",
                                "ALTER TABLE results DROP COLUMN statement",
                                "UPDATE quorvid_schema SET version = 1"})
            ASSERT_TRUE(db.exec(QString::fromLatin1(sql))) << sql << ": " << db.problem().why.toStdString();
    }
    QString said, error;
    ASSERT_TRUE(store::initSchema(s.owner, &said, &error)) << error.toStdString();
    EXPECT_TRUE(said.contains(u"upgraded from version 1 to 3")) << said.toStdString();
    EXPECT_EQ(s.count(QStringLiteral("SELECT COUNT(*) FROM runs WHERE bench = ''")), 6);  // stored before benches were named
    EXPECT_EQ(s.count(QStringLiteral("SELECT COUNT(*) FROM results WHERE uncertainty_u IS NULL AND statement IS NULL")), s.count(QStringLiteral("SELECT COUNT(*) FROM results")))
        << "the rows of older runs state no uncertainty";
    EXPECT_EQ(s.count(QStringLiteral("SELECT COUNT(*) FROM results WHERE key_id IS NULL")), 6);  // the skipped points
    const std::optional<History> fromFolder = readHistory({folder, {}, {}}, &error);
    const std::optional<History> fromStore = store::readStoreHistory(s.bench, {}, &error);
    ASSERT_TRUE(fromFolder && fromStore) << error.toStdString();
    EXPECT_EQ(historyCsv(*fromStore), historyCsv(*fromFolder));
    EXPECT_EQ(historyJson(*fromStore)[u"results"], historyJson(*fromFolder)[u"results"]);
}

// Each result's U, k and statement as its report states them; NULL where
// the report states none (an older report, a skipped point).
TEST_P(StoreTest, EachResultsUncertaintyAndStatementAreStored)
{
    const QString path = writeReport(dir.filePath(QStringLiteral("reports/u.json")),
                                     reportOf(11, QStringLiteral("sn11"), QStringLiteral("2026-12-01T08:00:00.000Z"), QStringLiteral("A. Tester"),
                                              [](ReportInfo& info) {
                                                  Result& r = info.checks[0].results[0];
                                                  r.uncertainty = Uncertainty{{}, 0.65, std::nullopt, 2.0, 1.3};
                                                  r.statement = Statement::ConditionalPass;
                                              }));
    ASSERT_EQ(store::deliverRun(s.bench, path).outcome, Delivery::Outcome::Stored);
    store::Backend db(s.owner);
    ASSERT_TRUE(db.open());
    std::optional<QSqlQuery> q = db.exec(QStringLiteral("SELECT uncertainty_u, coverage_k, statement FROM results ORDER BY position"));
    ASSERT_TRUE(q && q->next()) << db.problem().why.toStdString();
    EXPECT_EQ(q->value(0).toDouble(), 1.3);
    EXPECT_EQ(q->value(1).toDouble(), 2.0);
    EXPECT_EQ(q->value(2).toString(), u"conditional pass");
    ASSERT_TRUE(q->next());
    for (int column = 0; column < 3; ++column) EXPECT_TRUE(q->value(column).isNull()) << column << ": " << q->value(column).toString().toStdString();
}

// Quotes, semicolons, backslashes, NUL, a script tag, the escape character:
// stored and read back exactly, never as SQL.
TEST_P(StoreTest, HostileTextIsStoredAndReadBackExactly)
{
    const QString path = writeReport(dir.filePath(QStringLiteral("reports/h.json")),
                                     reportOf(7, kHostile, QStringLiteral("2026-12-01T08:00:00.000Z"), kHostile,
                                              [](ReportInfo& info) { info.bench = kHostile; }));
    const Delivery d = store::deliverRun(s.bench, path, kHostile);
    ASSERT_EQ(d.outcome, Delivery::Outcome::Stored) << d.line.toStdString();
    QString error;
    const std::optional<History> h = store::readStoreHistory(s.bench, {{}, kHostile, {}}, &error);
    ASSERT_TRUE(h) << error.toStdString();
    ASSERT_EQ(h->runs.size(), 1u);
    for (const QString& field : {h->runs[0].boardId, h->runs[0].operatorName, h->runs[0].identification, h->runs[0].plan, h->runs[0].bench})
        EXPECT_EQ(field, kHostile);
    store::Backend db(s.owner);
    ASSERT_TRUE(db.open());
    std::optional<QSqlQuery> q = db.exec(QStringLiteral("SELECT x.source, x.message, r.station FROM results x JOIN runs r ON x.run = r.id "
                                                        "WHERE x.verdict = ? ORDER BY x.position"),
                                         {QStringLiteral("pass")});
    ASSERT_TRUE(q && q->next()) << db.problem().why.toStdString();
    for (int column = 0; column < 3; ++column) EXPECT_EQ(store::textRead(q->value(column).toString()), kHostile) << column;
}

// The password, from the address, is in no line said, no outbox, no summary
// and no report, whether the server refuses it, is away, or takes the run.
TEST(StorePassword, AppearsInNoLineFileOrSummary)
{
    if (!serverOwner()) GTEST_SKIP() << pgSkip().toStdString();
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    const StoreAddress owner = newDatabase();
    ASSERT_TRUE(store::initSchema(owner, nullptr, nullptr));
    StoreAddress bench = owner, wrong = owner, away = owner;
    bench.user = wrong.user = away.user = QStringLiteral("bench");
    bench.password = away.password = kBenchPassword;
    wrong.password = QStringLiteral("not-") + kBenchPassword;
    away.host = dir.filePath(QStringLiteral("no-server"));
    const QString path = writeReport(dir.filePath(QStringLiteral("reports/r.json")),
                                     reportOf(1, QStringLiteral("sn1"), QStringLiteral("2026-12-01T08:00:00.000Z")));
    QStringList said;
    for (const StoreAddress& a : {wrong, away}) {
        const Delivery d = store::deliverRun(a, path);
        EXPECT_EQ(d.outcome, Delivery::Outcome::Queued) << d.line.toStdString();
        QString error;
        store::initSchema(a, nullptr, &error);
        said << d.line << store::syncOutbox(a).line << error;
        store::readStoreHistory(a, {}, &error);
        said << error;
    }
    const Delivery stored = store::deliverRun(bench, writeReport(dir.filePath(QStringLiteral("reports/r2.json")), reportOf(2, QStringLiteral("sn1"), QStringLiteral("2026-12-01T09:00:00.000Z"))));
    EXPECT_EQ(stored.outcome, Delivery::Outcome::Stored) << stored.line.toStdString();
    said << stored.line;
    const std::optional<History> h = store::readStoreHistory(bench, {}, nullptr);
    ASSERT_TRUE(h);
    said << QString::fromUtf8(QJsonDocument(historyJson(*h)).toJson()) << QString::fromUtf8(historyCsv(*h)) << historyHtml(*h, dir.path());
    for (const QString& line : said) EXPECT_FALSE(line.contains(kBenchPassword)) << line.toStdString();
    for (const QFileInfo& f : QDir(dir.filePath(QStringLiteral("data/Quorvid"))).entryInfoList(QDir::Files)) {
        QFile file(f.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(kBenchPassword.toUtf8())) << f.filePath().toStdString();
    }
}

#if QUORVID_TEST_NETWORK  // Qt Network, which the Windows build does without
// A station's boards stored after it ends, the server away: every run waits
// in the outbox, and the server was tried once for them all, not once a board
// (a server that does not answer costs its whole wait each time it is tried).
TEST(StoreDelivery, AStationTriesAServerThatIsAwayOnce)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) GTEST_SKIP() << pgSkip().toStdString();
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    // A server that hangs up on whoever calls, counting the calls.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int calls = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) ++calls, s->abort(), s->deleteLater();
    });
    const StoreAddress away =
        *store::parseStoreAddress(QStringLiteral("postgresql://bench@127.0.0.1:%1/quorvid").arg(server.serverPort()), nullptr);
    auto deliver = [&](const QStringList& reports) {
        std::vector<Delivery> out;
        std::unique_ptr<QThread> t(QThread::create([&] { out = store::deliverRuns(away, reports, QStringLiteral("station")); }));
        QSignalSpy ended(t.get(), &QThread::finished);
        t->start();
        EXPECT_TRUE(ended.wait(60'000));
        return out;
    };
    QStringList boards;
    for (int i = 0; i < 4; ++i)
        boards << writeReport(dir.filePath(QStringLiteral("reports/b%1.json").arg(i)),
                              reportOf(400 + i, QStringLiteral("b%1").arg(i), QStringLiteral("2026-12-01T08:00:00.000Z")));
    ASSERT_EQ(deliver({boards[0]}).front().outcome, Delivery::Outcome::Queued);
    const int once = calls;
    ASSERT_GT(once, 0);
    const std::vector<Delivery> station = deliver(boards.mid(1));
    ASSERT_EQ(station.size(), 3u);
    for (const Delivery& d : station) EXPECT_EQ(d.outcome, Delivery::Outcome::Queued) << d.line.toStdString();
    EXPECT_EQ(calls, 2 * once);
}
#endif

INSTANTIATE_TEST_SUITE_P(Drivers, StoreTest, ::testing::Values(Driver::Sqlite, Driver::Postgresql),
                         [](const auto& info) { return info.param == Driver::Sqlite ? "Sqlite" : "Postgresql"; });

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
