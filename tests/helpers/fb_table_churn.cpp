// Creates tables CHURN_<n>, <n> = start, start+1, ..., each committed on its
// own, and prints n on a line after each commit, until it is killed (at most
// 100000 tables). Used to kill a process in the middle of a table creation.
// Usage: fb_table_churn <database> <user line> <start>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "migration/firebird/fb.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fb_table_churn <database> <user line> <start>\n");
        return 2;
    }
    try {
        auto att = vt::fb::Attachment::Attach(argv[1], {argv[2]});
        for (long n = std::atol(argv[3]), end = n + 100000; n < end; ++n) {
            vt::fb::Transaction tr;
            tr.Start(att, vt::fb::TransactionKind::Write);
            {
                vt::fb::Statement st(tr,
                                     "CREATE TABLE CHURN_" + std::to_string(n) + " (X INTEGER)");
                st.Execute();
            }
            tr.Commit();
            std::printf("%ld\n", n);
            std::fflush(stdout);
        }
    } catch (const vt::fb::FbError& e) {
        std::fprintf(stderr, "fb_table_churn: %s\n", e.what());
        return 1;
    }
    return 0;
}
