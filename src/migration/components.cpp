#include "migration/components.h"

#include <algorithm>

#include "migration/catalogue_plan.h"
#include "migration/exclusive_databases.h"

namespace vt {

// ---- IBDatabase ----

IBDatabase::~IBDatabase() {
    Close();
}

void IBDatabase::Open() {
    if (attachment_.Connected())
        throw fb::FbError(0, "database already connected");
    // A database changed in place admits the run's one attachment, which is
    // shared; a local database upgraded on its copy opens the copy.
    if (const fb::Attachment* shared = SharedAttachmentOf(DatabaseName))
        attachment_ = fb::Attachment::Borrow(*shared);
    else
        attachment_ = fb::Attachment::Attach(AttachPathOf(DatabaseName), Params);
}

void IBDatabase::Close() noexcept {
    for (IBTransaction* t : transactions_) {
        t->CloseQueries();
        t->transaction_.RollbackQuietly();
    }
    attachment_ = fb::Attachment();
}

bool IBDatabase::TestConnected() {
    return attachment_.Connected() && attachment_.Ping();
}

// ---- IBTransaction ----

IBTransaction::IBTransaction(IBDatabase& database, fb::TransactionKind kind)
    : database_(database), kind_(kind) {
    database_.transactions_.push_back(this);
}

IBTransaction::~IBTransaction() {
    CloseQueries();
    transaction_.RollbackQuietly();
    auto& v = database_.transactions_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void IBTransaction::StartTransaction() {
    if (kind_ == fb::TransactionKind::Write)
        CheckChangeAllowed(database_.DatabaseName);
    transaction_.Start(database_.Attachment(), kind_);
}

void IBTransaction::CloseQueries() noexcept {
    for (IBQuery* q : queries_)
        q->Unprepare();
}

void IBTransaction::Commit() {
    CloseQueries();
    transaction_.Commit();
}

void IBTransaction::Rollback() {
    CloseQueries();
    transaction_.Rollback();
}

void IBTransaction::RollbackQuietly() noexcept {
    CloseQueries();
    transaction_.RollbackQuietly();
}

// ---- IBQuery ----

IBQuery::IBQuery(IBTransaction& transaction, bool keepPrepared)
    : transaction_(transaction), keepPrepared_(keepPrepared) {
    transaction_.queries_.push_back(this);
}

IBQuery::~IBQuery() {
    Unprepare();
    auto& v = transaction_.queries_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

std::string IBQuery::Joined() const {
    std::string s;
    for (std::size_t i = 0; i < SQL.size(); ++i) {
        if (i)
            s += '\n';
        s += SQL[i];
    }
    return s;
}

std::string IBQuery::Text() const {
    std::string s;
    for (const std::string& line : SQL)
        s += line + "\r\n";
    return s;
}

void IBQuery::Prepare() {
    std::string text = Joined();
    if (statement_ && prepared_ == text)
        return;
    Unprepare();
    statement_ = std::make_unique<fb::Statement>(transaction_.Handle(), text);
    prepared_ = std::move(text);
}

void IBQuery::Open() {
    CloseCursor();
    if (!keepPrepared_)
        Unprepare();
    Prepare();
    statement_->Open(Params);
    open_ = true;
    eof_ = !statement_->Fetch();
}

void IBQuery::ExecSQL() {
    CloseCursor();
    if (!keepPrepared_)
        Unprepare();
    Prepare();
    statement_->Execute(Params);
}

void IBQuery::Next() {
    if (!open_ || eof_)
        return;
    eof_ = !statement_->Fetch();
}

void IBQuery::CloseCursor() noexcept {
    if (statement_)
        statement_->Close();
    open_ = false;
    eof_ = true;
}

void IBQuery::Close() noexcept {
    if (keepPrepared_)
        CloseCursor();
    else
        Unprepare();
}

void IBQuery::Unprepare() noexcept {
    CloseCursor();
    statement_.reset();
    prepared_.clear();
}

std::int64_t IBQuery::FieldInt(unsigned column) const {
    if (!statement_ || eof_)
        return 0;
    return statement_->AsInt(column);
}

std::string IBQuery::FieldString(unsigned column) const {
    if (!statement_ || eof_)
        return {};
    return statement_->AsString(column);
}

unsigned IBQuery::FieldCount() const {
    return statement_ ? statement_->ColumnCount() : 0;
}

bool IBQuery::FieldIsNull(unsigned column) const {
    if (!statement_ || eof_)
        return true;
    return statement_->IsNull(column);
}

// ---- IBServerProperties ----

std::string IBServerProperties::FetchServerVersion() {
    return fb::QueryServerVersion(ServiceName, Params);
}

} // namespace vt
