// What only the PostgreSQL store does: a server across a network that restarts, stops or holds a
// lock, and a URL whose password must never be shown.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "records/RecordStore.h"
#include "support/PostgresServer.h"

namespace tuva::testing {
namespace {

using records::Attempt;
using records::OpenMode;
using records::RecordsError;

const records::CountingSlot kSlot{1, 1500000, 1, 2097151};

class PostgresStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PostgresServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->Installed()) GTEST_SKIP() << server_->Problem();
    if (!server_->Running()) server_->Restart();
    ASSERT_TRUE(server_->Running()) << server_->Problem();
  }

  static std::uint32_t Take(records::RecordStore& store) {
    const Attempt attempt = store.Reserve({}, {kSlot});
    Attempt done = attempt;
    done.result = records::Result::Programmed;
    store.Finish(done);
    return attempt.taken.at(0).capcode;
  }

  static PostgresServer* server_;
};
PostgresServer* PostgresStoreTest::server_ = nullptr;

TEST_F(PostgresStoreTest, ThePasswordIsNeverShown) {
  const std::string folder = server_->Folder();
  ASSERT_FALSE(server_->CreateDatabase("shown").empty());
  const std::string urls[] = {
      "postgresql://postgres:Pw-s3cr3t@/shown?host=" + folder,
      "postgresql://postgres:Pw@s3cr3t@/shown?host=" + folder,
      "postgresql:///nosuch?host=" + folder + "&user=postgres&password=Pw-s3cr3t",
      "postgresql://postgres:Pw-s3cr3t@/shown?host=" + folder + "&bogus=1",
      "postgresql://postgres:Pw-s3cr3t@[::1/shown",
      "postgres://postgres:Pw-s3cr3t@localhost:1/shown?connect_timeout=2",
      "POSTGRESQL://postgres:Pw-s3cr3t@/shown?host=" + folder,
      "postgresql://postgres:Pw/s3cr3t@/shown?host=" + folder,
      "postgresql://postgres@/shown?host=" + folder + "&sslpassword=Pw-s3cr3t",
      "host=" + folder + " user=postgres password=Pw-s3cr3t dbname=shown",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    std::string said;
    try {
      said = records::OpenRecordStore(url, OpenMode::Create)->Name();
    } catch (const RecordsError& error) {
      said = error.what();
    }
    EXPECT_EQ(said.find("s3cr3t"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    EXPECT_EQ(said.rfind("records database postgres", 0) == 0 || said.rfind("postgres", 0) == 0 ||
                  said.rfind("no records database at postgres", 0) == 0,
              true)
        << said;
  }
  EXPECT_EQ(records::OpenRecordStore(urls[0], OpenMode::Create)->Name(),
            "postgresql://postgres@/shown?host=" + folder);
}

// Every form naming a server is taken as one and shown without a secret; a file whose name merely
// holds '=' stays a file.
TEST(PostgresUrlTest, EveryFormOfAServerIsShownWithoutItsSecret) {
  const struct {
    std::string where;
    std::string shown;  // "" for an SQLite file, shown as its absolute path
  } names[] = {
      {"postgresql://tech:s3/cr3t@host/db", "postgresql://tech@host/db"},
      {"postgresql://tech:s3@cr3t@host", "postgresql://tech@host/"},
      {"POSTGRESQL://tech:s3cr3t@host:5433/db", "postgresql://tech@host:5433/db"},
      {"Postgres://tech@host/db?sslpassword=s3cr3t&sslmode=require",
       "postgresql://tech@host/db?sslmode=require"},
      {"postgresql://host/db?PassWord=s3cr3t", "postgresql://(unreadable URL)"},
      {"host=db user=tech password=s3cr3t dbname=records", "postgresql://tech@db/records"},
      {"host=/run/postgresql dbname=records sslpassword='s3 cr3t'",
       "postgresql:///records?host=/run/postgresql"},
      {"dbname=records", "postgresql:///records"},
      {"postgresql://host/my@db", "postgresql://host/my%40db"},
      {"dir/a=b.sqlite", ""},
      {"dbname=/srv/records.sqlite", ""},
      {"my records.sqlite", ""},
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name.where);
    const std::string shown = records::RecordsName(name.where);
    EXPECT_EQ(shown, name.shown.empty()
                         ? std::filesystem::absolute(name.where).lexically_normal().string()
                         : name.shown);
    if (name.shown.empty()) continue;  // a file's path is the checkout's, whatever it holds
    EXPECT_EQ(shown.find("s3"), std::string::npos);
    EXPECT_EQ(shown.find("cr3t"), std::string::npos);
  }
  // A password holding '/' is never sent as host, port or database: the URL is refused.
  try {
    records::OpenRecordStore(names[0].where, OpenMode::Existing);
    ADD_FAILURE() << "opened";
  } catch (const RecordsError& error) {
    EXPECT_EQ(std::string(error.what()),
              "records database postgresql://tech@host/db: its password holds an '@' or '/' as "
              "it is; write them as %40 and %2F");
  }
}

// A listing longer than a few batches goes out whole, in order, each attempt once with all its
// capcodes (those of one attempt may straddle two batches); a row that fails midway, while the
// next batch is on its way, leaves the store able to list again.
TEST_F(PostgresStoreTest, ALongListingGoesOutWholeAndAFailedRowLeavesTheStoreUsable) {
  const std::string url = server_->CreateDatabase("long");
  ASSERT_FALSE(url.empty());
  auto store = records::OpenRecordStore(url, OpenMode::Create);
  Take(*store);
  // 2,600 attempts (ids 2..2601, in three batches and a part), each with capcodes in slots 1 and 2.
  ASSERT_TRUE(server_->Sql(
      "long",
      "INSERT INTO attempts (id, time, station, port, firmware, capcodes, frequency, sha256,"
      " result, erased, message, seconds) SELECT n, time, station, port, firmware, capcodes,"
      " frequency, sha256, result, erased, message, seconds FROM attempts, generate_series(2, 2601)"
      " n WHERE id = 1;"
      " INSERT INTO taken (attempt_id, slot, capcode, held) SELECT n, s, 2000000 + n * 2 + s,"
      " s = 1 FROM generate_series(2, 2601) n, generate_series(1, 2) s"));
  const auto check = [](const std::vector<Attempt>& listed) {
    ASSERT_EQ(listed.size(), 2601u);
    for (std::size_t i = 1; i < listed.size(); ++i) {
      const Attempt& a = listed[i];
      ASSERT_EQ(a.id, static_cast<std::int64_t>(i + 1));
      ASSERT_EQ(a.taken.size(), 2u) << a.id;
      EXPECT_EQ(a.taken[1].slot, 2);
      EXPECT_EQ(a.taken[1].capcode, 2000000u + a.id * 2 + 2);
      EXPECT_TRUE(a.taken[0].held);
      EXPECT_FALSE(a.taken[1].held);
    }
  };
  check(store->List({}));
  // The store's own connection, to see that the failed row does not cost it.
  ASSERT_TRUE(server_->Sql("long",
                           "CREATE TABLE store_backend AS SELECT pid FROM pg_stat_activity"
                           " WHERE datname = 'long' AND pid <> pg_backend_pid()"));
  int seen = 0;
  EXPECT_THROW(store->Each({},
                           [&](const Attempt&) {
                             if (++seen == 1500) throw std::runtime_error("the output is gone");
                           }),
               std::runtime_error);
  EXPECT_TRUE(
      server_->Sql("long",
                   "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_stat_activity"
                   " JOIN store_backend USING (pid)) THEN RAISE 'dropped'; END IF; END $$"));
  check(store->List({}));
}

// A server restarted between two calls is reconnected; a reservation that meets the restart is
// made once, never twice; a server that stays away ends the call with one line.
TEST_F(PostgresStoreTest, ARestartedServerIsReconnectedAndAStoppedOneGivesUpOnOneLine) {
  const std::string url = server_->CreateDatabase("restarts");
  ASSERT_FALSE(url.empty());
  auto store = records::OpenRecordStore(url, OpenMode::Create);
  EXPECT_EQ(Take(*store), 1500000u);
  ASSERT_TRUE(server_->Restart());
  EXPECT_EQ(Take(*store), 1500001u);

  std::thread restarter([] { server_->Restart(); });
  std::set<std::uint32_t> taken;
  for (int board = 0; board < 30; ++board) taken.insert(Take(*store));
  restarter.join();
  EXPECT_EQ(taken.size(), 30u);
  EXPECT_EQ(store->List({}).size(), 32u) << "a reservation made twice";

  ASSERT_TRUE(server_->Stop());
  try {
    store->Reserve({}, {kSlot});
    ADD_FAILURE() << "a reservation without a server";
  } catch (const RecordsError& error) {
    const std::string said = error.what();
    EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    EXPECT_NE(said.find("cannot reserve capcodes"), std::string::npos) << said;
    EXPECT_NE(said.find("gave up after 5 tries"), std::string::npos) << said;
  }
  ASSERT_TRUE(server_->Restart());
  EXPECT_EQ(Take(*store), 1500032u);
  EXPECT_EQ(store->List({}).size(), 33u);
}

// Another program holding the tables longer than the lock timeout: the call ends with the
// server's reason instead of waiting for ever.
TEST_F(PostgresStoreTest, ALockHeldTooLongEndsTheCall) {
  const std::string url = server_->CreateDatabase("locked");
  ASSERT_FALSE(url.empty());
  auto store = records::OpenRecordStore(url, OpenMode::Create);
  PGconn* holder = PQconnectdb(url.c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  PQclear(PQexec(holder, "BEGIN"));
  PGresult* locked = PQexec(holder, "LOCK TABLE taken IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK);
  PQclear(locked);
  try {
    store->Reserve({}, {kSlot});
    ADD_FAILURE() << "a reservation past another program's lock";
  } catch (const RecordsError& error) {
    EXPECT_NE(std::string(error.what()).find("lock timeout"), std::string::npos) << error.what();
  }
  PQfinish(holder);
  EXPECT_EQ(Take(*store), 1500000u);
}

// A frozen server keeps none of its own timeouts: a call ends on the store's own deadline, after
// the tries of a lost connection, with one line saying the server did not answer; a store told to
// stop waits for it no longer. The server goes on afterwards as if nothing happened.
TEST_F(PostgresStoreTest, AFrozenServerEndsTheCallOnTheStoresOwnDeadline) {
  const std::string url = server_->CreateDatabase("frozen");
  ASSERT_FALSE(url.empty());
  const std::string quick = url + "&connect_timeout=2&options=-c%20statement_timeout%3D1s";
  auto store = records::OpenRecordStore(quick, OpenMode::Create);
  std::stop_source stop;
  auto stopped = records::OpenRecordStore(quick, OpenMode::Existing, std::chrono::seconds(10),
                                          stop.get_token());
  EXPECT_EQ(Take(*store), 1500000u);
  EXPECT_EQ(Take(*stopped), 1500001u);

  FrozenServer frozen(server_->Folder());
  ASSERT_TRUE(frozen.Frozen());
  // Each call has a guard of the test's own, far beyond the store's deadlines: a call that waits
  // for the server to come back would otherwise hang the test.
  const auto reserve = [&frozen, &stop](records::RecordStore& on, bool stopping) {
    auto call = std::async(std::launch::async, [&on]() -> std::string {
      try {
        on.Reserve({}, {kSlot});
        return "reserved";
      } catch (const records::UnansweredError& error) {
        return "unanswered: " + std::string(error.what());
      } catch (const RecordsError& error) {
        return error.what();
      }
    });
    if (stopping) stop.request_stop();
    if (call.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      frozen.Thaw();
      ADD_FAILURE() << "still waiting for the frozen server";
    }
    return call.get();
  };
  const std::string said = reserve(*store, false);
  EXPECT_EQ(said.rfind("unanswered: ", 0), 0u) << said;
  EXPECT_EQ(said.find('\n'), std::string::npos) << said;
  EXPECT_NE(
      said.find("cannot reserve capcodes (the PostgreSQL server at postgresql://postgres@/frozen"),
      std::string::npos)
      << said;
  EXPECT_NE(said.find(" did not answer within "), std::string::npos) << said;
  EXPECT_NE(said.find("gave up after 5 tries"), std::string::npos) << said;
  EXPECT_NE(reserve(*stopped, true).find("stopping"), std::string::npos);

  frozen.Thaw();
  EXPECT_EQ(Take(*store), 1500002u);
  EXPECT_EQ(store->List({}).size(), 3u);
  // Once stopping, a server that answers is still given its second: the boards being finished
  // when Ctrl+C came are recorded.
  std::stop_source ctrlC;
  auto stopping = records::OpenRecordStore(quick, OpenMode::Existing, std::chrono::seconds(10),
                                           ctrlC.get_token());
  ctrlC.request_stop();
  EXPECT_EQ(Take(*stopping), 1500003u);
}

}  // namespace
}  // namespace tuva::testing
