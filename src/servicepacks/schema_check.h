#pragma once
// Whether a database is what its service pack says: the tables, key numbering and
// columns that the packs up to its version record define, against its catalogue.
// Only what the packs name is compared; a site's own tables and columns are not
// differences. Types are compared through the type codes, positions not at all.
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

class TDM1;

struct SchemaDifference {
    std::string database;
    std::string object;   // "столбец K_RAZDEL.OTSTUP2IN"
    std::string expected; // what the packs define: a type, "есть" or "нет"
    std::string found;    // what the database has
};

// The packs that a database at this service pack and build has had, in their
// order: every pack below its service pack and, of the packs of its own service
// pack that do not raise it, those up to the last build it records.
std::vector<const struct PackDefinition*> PacksApplied(std::int32_t servicePack,
                                                       std::int32_t build);

// What the module's open database lacks or has against the packs applied for the
// file at path. The packs of its own service pack that its record cannot tell
// about (SP06_1 records nothing; a build not yet written) are checked only where
// their columns are there: a column of another type would be passed over by them
// for good. Throws when its catalogue cannot be read.
std::vector<SchemaDifference> CompareWithPacks(TDM1& dm, const std::string& path,
                                               std::int32_t servicePack, std::int32_t build);

// The same against everything this release's packs define for the file at path:
// what the database must be once the whole chain has run.
std::vector<SchemaDifference> CompareWithTarget(TDM1& dm, const std::string& path);

// One database: opens it, reads its version record and compares with the packs
// its record says it has had (CompareWithPacks). A database without a record of
// this release is not compared. Throws (with the reason)
// when it is there but does not open.
struct DatabaseVerification {
    std::string path;
    bool there = false;
    std::int32_t servicePack = -1;
    std::int32_t build = -1;
    std::vector<SchemaDifference> differences;
};
DatabaseVerification VerifyDatabase(const std::string& path);

// "<database>: <object>: ожидается <expected>, в базе <found>".
std::string DifferenceLine(const SchemaDifference& difference);

} // namespace vt
