#pragma once
// The migration data module: one database connection at a time, the version
// record, the operation counter and the idempotent metadata operations.
// (Contract shared by the service packs, the wizard and the install sequence;
// the Firebird wrappers behind it live in migration/firebird.)
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vt {

class ProgressBar;

// Module-level state of the toolkit.
extern std::int32_t OperationCounter;
extern std::int32_t ServerVersionTenths;

// The counter step: raises OperationCounter and moves the progress sink by count.
void AddOperations(std::int32_t count);
// The bar that AddOperations moves (the wizard's ProgressBar1); may be null.
void SetProgressSink(ProgressBar* bar);
ProgressBar* ProgressSink();

// ServerOrders and ExtendedModules set and ServerOrdersPath not empty.
bool UseServerOrders();

// Set when the user answered No to "Продолжить установку?" in this run: the
// installation must not start.
bool InstallDeclined();

class TDM1 {
  public:
    TDM1();  // runs DataModuleCreate
    ~TDM1(); // never throws
    TDM1(const TDM1&) = delete;
    TDM1& operator=(const TDM1&) = delete;

    bool OpenDataBase(const std::string& fileName);
    void CloseDataBase();
    std::int32_t control_Version();
    bool control_Build(std::int32_t version, std::int32_t servicePack, std::int32_t build);
    void aaWrite_ServicePack(std::int32_t servicePack);
    void aaWrite_Build(std::int32_t build);
    bool aaRead_ServicePack(const std::string& fileName, std::int32_t& version,
                            std::int32_t& servicePack, std::int32_t& build);
    std::int32_t f_miniServicePack();

    // Metadata operations.
    bool bbTableControl(const std::string& table);
    bool bbColumnControl(const std::string& table, const std::string& column);
    void aaTableAdd(const std::string& table, const std::string& columns,
                    const std::string& keyColumn, std::int32_t startValue);
    void aaTableGeneratorAdd(const std::string& table, const std::string& keyColumn,
                             std::int32_t startValue);
    void aaTableDelete(const std::string& table);
    void aaColumnAdd(const std::string& table, const std::string& column,
                     const std::string& typeCode, std::int32_t position);
    void aaColumnDelete(const std::string& table, const std::string& column);
    void aaColumnPereType(const std::string& table, const std::string& column,
                          const std::string& typeCode);
    void aaColumnPereName(const std::string& table, const std::string& column,
                          const std::string& newName);
    void bbColumnPereNumber(const std::string& table, const std::string& column,
                            std::int32_t position);
    void ccTableRowNULL(const std::string& table);

    // Runs one data statement (lines, integer/string parameters by position) on
    // the write protocol; true when committed. Used by packs for their own updates.
    struct Param {
        bool isText = false;
        std::int64_t integer = 0;
        std::string text;
    };
    bool ExecuteWrite(const std::vector<std::string>& lines, const std::vector<Param>& params);

    const std::string& DatabaseName() const;

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    void DataModuleCreate();
    std::unique_ptr<Impl> impl_;
};

// Column type code to SQL type text.
std::string TypeCodeToSql(const std::string& typeCode);

// Entry routines: each creates a fresh module, runs one method and frees it.
std::int32_t QueryLowestServicePack();
bool QueryVersionRecord(const std::string& fileName, std::int32_t& version,
                        std::int32_t& servicePack, std::int32_t& build);

} // namespace vt
