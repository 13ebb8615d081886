#pragma once
// A temporary embedded database per test, named after the test and owned by the
// login account vt5.<edition>, with helpers that look at it through a
// connection of their own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "migration/dm_service_pack.h"
#include "migration/firebird/fb.h"
#include "startup/installation.h"
#include "startup/settings.h"
#include "support/scripted_views.h"

namespace vt::test {

inline constexpr std::int32_t kEdition = 12;

inline std::string TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name;
}

// The test's own folder under /tmp: named after the test, and after this
// process, so that two test runs on one machine do not share it.
inline std::filesystem::path TestDir() {
    return std::filesystem::path("/tmp") /
           ("vt_fb." + TestName() + "." + std::to_string(::getpid()));
}

// The run's settings for the test edition: login lines and a clean profile.
inline void UseTestSettings() {
    TvtSetting& s = vtSetting();
    s = TvtSetting{};
    s.Profile.EditionNumber = kEdition;
    s.LoginUserLine = "user_name=vt5." + std::to_string(kEdition);
    s.LoginPasswordLine = "password=" + DatabasePassword(kEdition);
    ServerOrdersPath().clear();
}

// Runs statements and queries on a database through a connection of its own.
class DbProbe {
  public:
    DbProbe(std::string database, std::vector<std::string> login)
        : database_(std::move(database)), login_(std::move(login)) {}

    void Exec(const std::vector<std::string>& statements) {
        auto att = fb::Attachment::Attach(database_, login_);
        for (const std::string& sql : statements) {
            fb::Transaction tr;
            tr.Start(att, fb::TransactionKind::Write);
            fb::Statement st(tr, sql);
            st.Execute();
            tr.Commit();
        }
        att.Detach();
    }
    std::string Text(const std::string& sql, const std::vector<fb::Value>& params = {}) {
        auto rows = Rows(sql, params);
        return rows.empty() ? std::string() : rows.front();
    }
    std::int64_t Int(const std::string& sql, const std::vector<fb::Value>& params = {}) {
        auto att = fb::Attachment::Attach(database_, login_);
        fb::Transaction tr;
        tr.Start(att, fb::TransactionKind::Read);
        std::int64_t v = 0;
        {
            fb::Statement st(tr, sql);
            st.Open(params);
            if (st.Fetch())
                v = st.AsInt(0);
        }
        tr.Commit();
        att.Detach();
        return v;
    }
    // First column of every row, as text.
    std::vector<std::string> Rows(const std::string& sql,
                                  const std::vector<fb::Value>& params = {}) {
        auto att = fb::Attachment::Attach(database_, login_);
        fb::Transaction tr;
        tr.Start(att, fb::TransactionKind::Read);
        std::vector<std::string> out;
        {
            fb::Statement st(tr, sql);
            st.Open(params);
            while (st.Fetch())
                out.push_back(st.AsString(0));
        }
        tr.Commit();
        att.Detach();
        return out;
    }
    // Column names of a table in position order.
    std::vector<std::string> Columns(const std::string& upperTable) {
        return Rows("SELECT RDB$FIELD_NAME FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = :p0 "
                    "ORDER BY RDB$FIELD_POSITION",
                    {fb::Value::Text(upperTable)});
    }
    bool HasTable(const std::string& upperTable) {
        return Int("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :p0",
                   {fb::Value::Text(upperTable)}) > 0;
    }
    bool HasGenerator(const std::string& name) {
        return Int("SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = :p0",
                   {fb::Value::Text(name)}) > 0;
    }
    bool HasTrigger(const std::string& name) {
        return Int("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = :p0",
                   {fb::Value::Text(name)}) > 0;
    }
    std::int64_t GeneratorValue(const std::string& name) {
        return Int("SELECT GEN_ID(" + name + ", 0) FROM RDB$DATABASE");
    }
    const std::string& database() const { return database_; }

  private:
    std::string database_;
    std::vector<std::string> login_;
};

// One embedded database per test in /tmp/vt_fb.<Suite>.<Test>/, created by the
// login account so that it owns every object (SQL privileges hold in embedded
// mode too). The server-version check is marked done so that only the tests of
// that check run it.
class EmbeddedDb : public ::testing::Test {
  protected:
    void SetUp() override {
        UseTestSettings();
        ServerVersionTenths = 30;
        OperationCounter = 0;
        SetInstallDeclined(false);
        dir_ = TestDir();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / (TestName() + ".fdb")).string();
        CreateDatabase(path_);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::vector<std::string> Login() const {
        return {vtSetting().LoginUserLine, vtSetting().LoginPasswordLine};
    }

    // Creates an empty database file owned by the login account.
    void CreateDatabase(const std::string& path, const std::string& owner = "") {
        std::string user = owner.empty() ? vtSetting().LoginUserLine : "user_name=" + owner;
        auto att = fb::Attachment::Create(path, {user, "force_write=0"});
        att.Detach();
    }
    // A database with the version record.
    void CreateVersioned(const std::string& path, int version, int servicePack, int build = 0) {
        CreateDatabase(path);
        DbProbe(path, Login())
            .Exec({"CREATE TABLE vt_Setting (Version INTEGER, ServicePack INTEGER, Build INTEGER)",
                   "INSERT INTO vt_Setting VALUES (" + std::to_string(version) + ", " +
                       std::to_string(servicePack) + ", " + std::to_string(build) + ")"});
    }

    DbProbe Probe() { return DbProbe(path_, Login()); }
    void Exec(const std::vector<std::string>& statements) { Probe().Exec(statements); }

    ScopedViews views_;
    std::filesystem::path dir_;
    std::string path_;
};

// Another connection reads a table in a consistency transaction: a change to
// that table fails within the lock wait instead of hanging, is not counted,
// and succeeds once the reader has finished.
inline void ExpectBoundedLockWait(TDM1& dm, const std::string& database,
                                  const std::vector<std::string>& login) {
    auto other = fb::Attachment::Attach(database, login);
    fb::Transaction reader;
    reader.Start(other, fb::TransactionKind::Write); // consistency
    {
        fb::Statement st(reader, "SELECT COUNT(*) FROM LOCKED");
        st.Open();
        ASSERT_TRUE(st.Fetch());
    }
    OperationCounter = 0;
    auto start = std::chrono::steady_clock::now();
    dm.aaColumnAdd("LOCKED", "ADDED", "i", 1);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(OperationCounter, 0);
    EXPECT_LT(waited, std::chrono::seconds(fb::kLockTimeoutSeconds * 3));
    EXPECT_FALSE(dm.bbColumnControl("LOCKED", "ADDED"));
    reader.Commit();
    dm.aaColumnAdd("LOCKED", "ADDED", "i", 1);
    EXPECT_EQ(OperationCounter, 1);
    EXPECT_TRUE(dm.bbColumnControl("LOCKED", "ADDED"));
    other.Detach();
}

} // namespace vt::test
