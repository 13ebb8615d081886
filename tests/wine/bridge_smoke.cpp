// Smoke test of the Wine test rig (scripts/services/wine): a 32-bit Windows
// program that loads fbclient.dll at run time, as the real program does, and
// asks the private Firebird test server which process its attachment belongs to.
//
//   bridge_smoke <database>            attaches to <database> (e.g.
//                                      "$VT_FB_SERVER/tmp/x.fdb") as SYSDBA with
//                                      VT_FB_SYSDBA_PASSWORD, prints the
//                                      attachment's MON$REMOTE_PROCESS; exit 0
//   bridge_smoke --expect-no-client    exit 0 when fbclient.dll does NOT load
//                                      (the bridge disabled), 1 when it does
//
// Exit codes: 0 as above, 1 Firebird failed or gave no answer, 2 usage,
// 3 fbclient.dll did not load (or has no fb_get_master_interface).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <firebird/Interface.h>

namespace {

using GetMasterFn = Firebird::IMaster*(ISC_EXPORT*)();

constexpr int kOk = 0;
constexpr int kFirebirdFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoClient = 3;

// The server answered, but not what the query asks for (reported where thrown).
struct NoAnswer {};

std::string status_text(Firebird::IUtil* util, Firebird::IStatus* status) {
  char buf[1024] = {};
  util->formatStatus(buf, sizeof buf - 1, status);
  return buf;
}

int query_remote_process(Firebird::IMaster* master, const char* database, const char* password) {
  using namespace Firebird;
  IUtil* util = master->getUtilInterface();
  IStatus* raw_status = master->getStatus();
  ThrowStatusWrapper status(raw_status);
  IProvider* provider = master->getDispatcher();
  IXpbBuilder* dpb = nullptr;
  IAttachment* att = nullptr;
  ITransaction* tra = nullptr;
  IStatement* stmt = nullptr;
  IMessageMetadata* out_meta = nullptr;
  IResultSet* rs = nullptr;
  int rc = kFirebirdFailed;
  try {
    dpb = util->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(&status, isc_dpb_password, password);
    att = provider->attachDatabase(&status, database, dpb->getBufferLength(&status),
                                   dpb->getBuffer(&status));
    tra = att->startTransaction(&status, 0, nullptr);
    stmt = att->prepare(&status, tra, 0,
                        "SELECT MON$REMOTE_PROCESS FROM MON$ATTACHMENTS"
                        " WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION",
                        SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
    out_meta = stmt->getOutputMetadata(&status);
    if (out_meta->getCount(&status) != 1 || out_meta->getType(&status, 0) != SQL_VARYING) {
      std::fprintf(stderr, "bridge_smoke: unexpected result columns\n");
      throw NoAnswer{};
    }
    std::string buffer(out_meta->getMessageLength(&status), '\0');
    const unsigned offset = out_meta->getOffset(&status, 0);
    const unsigned null_offset = out_meta->getNullOffset(&status, 0);
    rs = stmt->openCursor(&status, tra, nullptr, nullptr, out_meta, 0);
    if (rs->fetchNext(&status, buffer.data()) != IStatus::RESULT_OK) {
      std::fprintf(stderr, "bridge_smoke: MON$ATTACHMENTS has no row for this attachment\n");
      throw NoAnswer{};
    }
    short null_flag = 0;
    std::memcpy(&null_flag, buffer.data() + null_offset, sizeof null_flag);
    unsigned short length = 0;
    std::memcpy(&length, buffer.data() + offset, sizeof length);
    if (null_flag != 0 || length == 0) {
      std::fprintf(stderr, "bridge_smoke: the attachment has no remote process\n");
      throw NoAnswer{};
    }
    std::printf("MON$REMOTE_PROCESS: %.*s\n", static_cast<int>(length),
                buffer.data() + offset + sizeof length);
    rs->close(&status);
    rs = nullptr;
    tra->commit(&status);
    tra = nullptr;
    att->detach(&status);
    att = nullptr;
    rc = kOk;
  } catch (const FbException& e) {
    std::fprintf(stderr, "bridge_smoke: Firebird: %s\n",
                 status_text(util, e.getStatus()).c_str());
  } catch (const NoAnswer&) {
    // Already reported.
  }
  // What is still open after a failure: released without further checks.
  if (rs) rs->release();
  if (out_meta) out_meta->release();
  if (stmt) stmt->release();
  if (tra) tra->release();
  if (att) att->release();
  if (dpb) dpb->dispose();
  provider->release();
  raw_status->dispose();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const bool expect_no_client = argc == 2 && std::strcmp(argv[1], "--expect-no-client") == 0;
  if (argc != 2 || (!expect_no_client && argv[1][0] == '-')) {
    std::fprintf(stderr, "usage: bridge_smoke <database> | --expect-no-client\n");
    return kUsage;
  }

  HMODULE client = LoadLibraryW(L"fbclient.dll");
  if (!client) {
    const DWORD err = GetLastError();
    std::printf("fbclient.dll not loaded (error %lu)\n", static_cast<unsigned long>(err));
    return expect_no_client ? kOk : kNoClient;
  }
  if (expect_no_client) {
    std::fprintf(stderr, "bridge_smoke: fbclient.dll loaded, but it should not have\n");
    return kFirebirdFailed;
  }
  // Through a generic function pointer: FARPROC's own signature is not the export's.
  auto get_master = reinterpret_cast<GetMasterFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(client, "fb_get_master_interface")));
  if (!get_master) {
    std::fprintf(stderr, "bridge_smoke: fbclient.dll has no fb_get_master_interface\n");
    return kNoClient;
  }
  Firebird::IMaster* master = get_master();
  if (!master) {
    std::fprintf(stderr, "bridge_smoke: fb_get_master_interface returned nothing\n");
    return kNoClient;
  }
  const char* password = std::getenv("VT_FB_SYSDBA_PASSWORD");
  if (!password || !*password) {
    std::fprintf(stderr, "bridge_smoke: VT_FB_SYSDBA_PASSWORD is not set\n");
    return kUsage;
  }
  return query_remote_process(master, argv[1], password);
}
