// The client wrappers: parameter rewriting, host-part rule, parameter blocks,
// and statements, errors and reads on a real embedded database.
#include <gtest/gtest.h>

#include <firebird/Interface.h>
#include <unistd.h>

#include <filesystem>

#include "migration/fb_fixture.h"

namespace vt {
namespace {

TEST(FbRewriteParameters, ReplacesPositionalNamesOutsideQuotes) {
    struct Case {
        const char* text;
        const char* sql;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"SELECT 1 FROM T WHERE A=:p0 AND B=:p1", "SELECT 1 FROM T WHERE A=? AND B=?", {0, 1}},
        {"UPDATE T SET A=:p1, B=:p0", "UPDATE T SET A=?, B=?", {1, 0}},
        {"X = :p0 OR Y = :p0", "X = ? OR Y = ?", {0, 0}},
        {"SET A=:p10", "SET A=?", {10}},
        {"A = ':p0' AND B = \":p1\"", "A = ':p0' AND B = \":p1\"", {}},
        {"A = 'it''s :p0' AND B=:p0", "A = 'it''s :p0' AND B=?", {0}},
        {"A=:pa OR B=:p OR C=:p1x OR D=x:p0", "A=:pa OR B=:p OR C=:p1x OR D=x:p0", {}},
        {"(:p0)", "(?)", {0}},
    };
    for (const Case& c : cases) {
        auto r = fb::RewriteParameters(c.text);
        EXPECT_EQ(r.sql, c.sql) << c.text;
        EXPECT_EQ(r.order, c.order) << c.text;
    }
}

TEST(FbHasHostPart, TellsServerPathsFromLocalFilesAndSplitsOffTheServer) {
    struct Case {
        const char* path;
        bool host;
        const char* server; // of SplitServer
        const char* onServer;
    };
    const Case cases[] = {
        {"/srv/data/Base.fdb", false, "", "/srv/data/Base.fdb"},
        {"Base.fdb", false, "", "Base.fdb"},
        {"C:\\Data\\Base.fdb", false, "", "C:\\Data\\Base.fdb"},
        {"C:/Data/Base.fdb", false, "", "C:/Data/Base.fdb"},
        {"localhost:/srv/Base.fdb", true, "localhost:", "/srv/Base.fdb"},
        {"server:C:\\Data\\Base.fdb", true, "server:", "C:\\Data\\Base.fdb"},
        {"localhost/3051:/srv/x.fdb", true, "localhost/3051:", "/srv/x.fdb"},
        {"host/gds_db:/x.fdb", true, "host/gds_db:", "/x.fdb"},
        {"inet://host/x.fdb", true, "inet://host/", "x.fdb"},
        {"inet://host:3051//srv/x.fdb", true, "inet://host:3051/", "/srv/x.fdb"},
        {"/srv/odd:name.fdb", false, "", "/srv/odd:name.fdb"},
        {"./rel:x.fdb", false, "", "./rel:x.fdb"},
        {"a/b/c:x.fdb", false, "", "a/b/c:x.fdb"},
        {"", false, "", ""},
        {"vtServerOrders_12", false, "", "vtServerOrders_12"},
        {"srv:vtServerOrders_12", true, "srv:", "vtServerOrders_12"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fb::HasHostPart(c.path), c.host) << c.path;
        const fb::ServerPath split = fb::SplitServer(c.path);
        EXPECT_EQ(split.server, c.server) << c.path;
        EXPECT_EQ(split.path, c.onServer) << c.path;
    }
}

TEST(FbParameterBlocks, TransactionsCarryExactlyTheirParameters) {
    EXPECT_EQ(fb::TransactionParameters(fb::TransactionKind::Read),
              (std::vector<unsigned char>{isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                          isc_tpb_rec_version, isc_tpb_nowait}));
    auto t = static_cast<unsigned char>(fb::kLockTimeoutSeconds);
    EXPECT_EQ(fb::TransactionParameters(fb::TransactionKind::Write),
              (std::vector<unsigned char>{isc_tpb_version3, isc_tpb_write, isc_tpb_consistency,
                                          isc_tpb_wait, isc_tpb_lock_timeout, 4, t, 0, 0, 0}));
    EXPECT_GE(fb::kLockTimeoutSeconds, 2);
    EXPECT_LE(fb::kLockTimeoutSeconds, 10);
}

// The login lines, this program's own path and process id, and the flag that says
// file names are UTF-8 (a Cyrillic folder must reach the engine as it is, whatever
// the system's code page or character type).
TEST(FbParameterBlocks, LoginLinesOwnProcessAndTheUtf8FileNameFlagAreTheConnectionParameters) {
    auto dpb = fb::DatabaseParameters({"user_name=vt5.12", "password=0A1B2C3D"});
    const std::string user = "vt5.12", pass = "0A1B2C3D";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto pid = static_cast<std::uint32_t>(getpid());
    std::vector<unsigned char> expected = {isc_dpb_version1, isc_dpb_user_name,
                                           static_cast<unsigned char>(user.size())};
    expected.insert(expected.end(), user.begin(), user.end());
    expected.push_back(isc_dpb_password);
    expected.push_back(static_cast<unsigned char>(pass.size()));
    expected.insert(expected.end(), pass.begin(), pass.end());
    expected.insert(expected.end(), {isc_dpb_process_id, 4});
    for (int i = 0; i < 4; ++i)
        expected.push_back(static_cast<unsigned char>(pid >> (8 * i)));
    expected.push_back(isc_dpb_process_name);
    expected.push_back(static_cast<unsigned char>(self.size()));
    expected.insert(expected.end(), self.begin(), self.end());
    expected.insert(expected.end(), {isc_dpb_utf8_filename, 0});
    EXPECT_EQ(dpb, expected);

    EXPECT_THROW(fb::DatabaseParameters({"user_name"}), fb::FbError);
    EXPECT_THROW(fb::DatabaseParameters({"colour=red"}), fb::FbError);
}

// A parameter holds at most 255 bytes: a longer path keeps its end, and never
// starts in the middle of a character.
TEST(FbParameterBlocks, TheProcessNameKeepsTheEndOfALongPathWhole) {
    const std::string name = "\\upgrade_7_06_h.exe";
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::string ascii(300, 'a');
    std::string cyrillic;
    for (int i = 0; i < 150; ++i)
        cyrillic += "я"; // two bytes each
    const Case cases[] = {
        {"", ""},
        {"C:\\Велтара\\Версия\\700" + name, "C:\\Велтара\\Версия\\700" + name},
        {std::string(255, 'b'), std::string(255, 'b')},
        {ascii + name, ascii.substr(ascii.size() - (255 - name.size())) + name},
        // 255 bytes from the end start inside an "я": the next whole one begins.
        {cyrillic + "\\a.exe", cyrillic.substr(cyrillic.size() - 248) + "\\a.exe"},
    };
    for (const Case& c : cases) {
        const std::string got = fb::ProcessNameParameter(c.path);
        EXPECT_EQ(got, c.expected) << c.path;
        EXPECT_LE(got.size(), 255u);
    }
}

class FbWrapper : public test::EmbeddedDb {};

TEST_F(FbWrapper, BindsByPositionAndReadsNullsAsZeroAndEmpty) {
    Exec({"CREATE TABLE T (I INTEGER, S VARCHAR(20), C CHAR(10), N NUMERIC(12,4), B BLOB SUB_TYPE "
          "1)",
          "INSERT INTO T VALUES (7, 'seven', 'ch', 12.5, 'blob text')",
          "INSERT INTO T (I) VALUES (8)"});
    auto att = fb::Attachment::Attach(path_, Login());
    fb::Transaction tr;
    tr.Start(att, fb::TransactionKind::Read);
    fb::Statement st(tr, "SELECT I, S, C, N, B FROM T WHERE I = :p1 OR S = :p0 ORDER BY I");
    st.Open({fb::Value::Text("nothing"), fb::Value::Int(8)});
    ASSERT_TRUE(st.Fetch());
    EXPECT_EQ(st.AsInt(0), 8);
    EXPECT_TRUE(st.IsNull(1));
    EXPECT_EQ(st.AsString(1), "");
    EXPECT_EQ(st.AsInt(3), 0);
    EXPECT_EQ(st.AsString(4), "");
    EXPECT_FALSE(st.Fetch());
    st.Open({fb::Value::Text("seven"), fb::Value::Int(0)});
    ASSERT_TRUE(st.Fetch());
    EXPECT_EQ(st.AsInt(0), 7);
    EXPECT_EQ(st.AsString(1), "seven");
    EXPECT_EQ(st.AsString(2), "ch"); // CHAR padding dropped
    EXPECT_EQ(st.AsString(3), "12.5");
    EXPECT_EQ(st.AsInt(3), 13);
    EXPECT_EQ(st.AsString(4), "blob text");
    EXPECT_EQ(st.AsString(0), "7");
    st.Close();
    tr.Commit();
}

// Each of the installation's databases that the program's own engine opens gets
// a small page cache, so that the program stays small whatever their size.
TEST_F(FbWrapper, ADatabaseThisProgramsEngineOpensGetsASmallPageCache) {
    auto att = fb::Attachment::Attach(path_, Login());
    fb::Transaction tr;
    tr.Start(att, fb::TransactionKind::Read);
    fb::Statement st(tr, "SELECT MON$PAGE_BUFFERS FROM MON$DATABASE");
    st.Open();
    ASSERT_TRUE(st.Fetch());
    EXPECT_EQ(st.AsInt(0), 128);
}

TEST_F(FbWrapper, ErrorsCarryTheClientCodeAndText) {
    auto att = fb::Attachment::Attach(path_, Login());
    fb::Transaction tr;
    tr.Start(att, fb::TransactionKind::Read);
    try {
        fb::Statement st(tr, "SELECT X FROM NO_SUCH_TABLE");
        FAIL() << "prepared a select on a missing table";
    } catch (const fb::FbError& e) {
        EXPECT_EQ(e.code(), isc_dsql_error);
        EXPECT_NE(e.text().find("NO_SUCH_TABLE"), std::string::npos) << e.text();
    }
    try {
        fb::Attachment::Attach(dir_.string() + "/missing.fdb", Login());
        FAIL() << "attached to a missing file";
    } catch (const fb::FbError& e) {
        EXPECT_EQ(e.code(), isc_io_error);
        EXPECT_FALSE(e.text().empty());
    }
}

TEST_F(FbWrapper, AnUncommittedTransactionIsRolledBackWhenDestroyed) {
    Exec({"CREATE TABLE T (I INTEGER)"});
    {
        auto att = fb::Attachment::Attach(path_, Login());
        fb::Transaction tr;
        tr.Start(att, fb::TransactionKind::Write);
        fb::Statement st(tr, "INSERT INTO T VALUES (:p0)");
        st.Execute({fb::Value::Int(1)});
        // attachment, transaction and statement go out of scope without commit
    }
    EXPECT_EQ(Probe().Int("SELECT COUNT(*) FROM T"), 0);
}

} // namespace
} // namespace vt
