#pragma once
// The data module's components: a database connection, its two transactions,
// queries whose text is a list of lines, and the service-manager connection.
// They wrap the RAII classes of migration/firebird and keep the shape that the
// toolkit's protocols describe (close, start if not active, set text, bind,
// open or execute, commit).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "migration/firebird/fb.h"

namespace vt {

class IBTransaction;

class IBDatabase {
  public:
    IBDatabase() = default;
    ~IBDatabase();
    IBDatabase(const IBDatabase&) = delete;
    IBDatabase& operator=(const IBDatabase&) = delete;

    std::string DatabaseName;
    std::vector<std::string> Params; // "name=value" lines

    // Connects to DatabaseName with Params; throws fb::FbError.
    void Open();
    // Ends the transactions and queries on it, then disconnects; never throws.
    void Close() noexcept;
    bool Connected() const { return attachment_.Connected(); }
    // True when connected and the connection answers.
    bool TestConnected();
    fb::Attachment& Attachment() { return attachment_; }

  private:
    friend class IBTransaction;
    fb::Attachment attachment_;
    std::vector<IBTransaction*> transactions_;
};

class IBQuery;

class IBTransaction {
  public:
    IBTransaction(IBDatabase& database, fb::TransactionKind kind);
    ~IBTransaction();
    IBTransaction(const IBTransaction&) = delete;
    IBTransaction& operator=(const IBTransaction&) = delete;

    bool InTransaction() const { return transaction_.Active(); }
    void StartTransaction();
    // Closes and unprepares the queries on this transaction, then commits /
    // rolls back.
    void Commit();
    void Rollback();
    void RollbackQuietly() noexcept;
    fb::Transaction& Handle() { return transaction_; }
    IBDatabase& Database() { return database_; }

  private:
    friend class IBQuery;
    friend class IBDatabase;
    void CloseQueries() noexcept;
    IBDatabase& database_;
    fb::TransactionKind kind_;
    fb::Transaction transaction_;
    std::vector<IBQuery*> queries_;
};

// A statement whose text is a list of lines, bound by position. Open reads the
// first row; Next moves on. Fields of a missing row read as NULL (0 / "").
// A prepared statement holds locks on the tables it names (a drop of such a
// table by the same connection fails "in use"), so a query frees its
// preparation when it is closed; only a statement made with keepPrepared (the
// prepared statement IBSqlWrite) keeps it while its text stays the same, and
// only until its transaction ends.
class IBQuery {
  public:
    explicit IBQuery(IBTransaction& transaction, bool keepPrepared = false);
    ~IBQuery();
    IBQuery(const IBQuery&) = delete;
    IBQuery& operator=(const IBQuery&) = delete;

    std::vector<std::string> SQL;
    std::vector<fb::Value> Params;

    // Prepares the current text (if it changed) and opens it; throws fb::FbError.
    void Open();
    // Executes the current text; throws fb::FbError.
    void ExecSQL();
    // Same as ExecSQL (the prepared-statement spelling).
    void ExecQuery() { ExecSQL(); }
    void Prepare();
    // Closes the cursor (and the preparation unless kept); never throws.
    void Close() noexcept;
    // Forgets the preparation as well.
    void Unprepare() noexcept;
    bool Eof() const { return eof_; }
    void Next();

    std::int64_t FieldInt(unsigned column) const;
    std::string FieldString(unsigned column) const;
    bool FieldIsNull(unsigned column) const;
    unsigned FieldCount() const;

    // The statement text as the notices show it: every line followed by "\r\n".
    std::string Text() const;
    IBTransaction& Transaction() { return transaction_; }

  private:
    std::string Joined() const;
    void CloseCursor() noexcept;
    IBTransaction& transaction_;
    bool keepPrepared_;
    std::unique_ptr<fb::Statement> statement_;
    std::string prepared_;
    bool open_ = false;
    bool eof_ = true;
};

using IBSQL = IBQuery;

// The service-manager connection of the server-version check.
class IBServerProperties {
  public:
    std::string ServiceName = "service_mgr";
    std::vector<std::string> Params;
    // Connects, fetches the version information and returns the server-version
    // text; throws fb::FbError.
    std::string FetchServerVersion();
    // Nothing stays connected between fetches; kept for the protocol's shape.
    void Detach() noexcept {}
};

} // namespace vt
