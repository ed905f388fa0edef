// The launcher as the whole-program tests run it when they need one of the test switches; the
// switches come from the environment of this program only.
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <pk11pub.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "qxbuildtool/testing.hpp"

#include "shell/app_handle.hpp"
#include "shell/run.hpp"

namespace {

// Sends each of the launcher's four events every 100 ms from the runtime's threads, with the
// payload given, until the runtime stops.
core::Task<void> emit_events(shell::AppHandle& app, std::string payload) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    for (const char* event : {"alert", "cache_progress", "game_files_done", "activation_pending"})
      (void)app.emit(event, payload);
    timer.expires_after(std::chrono::milliseconds(100));
    co_await timer.async_wait(core::use_task);
  }
}

// One line on standard error per menu: "MENU_NAME: item|item".
void print_menu(const char* name, const std::vector<std::string>& items) {
  std::string line = std::string(name) + ":";
  for (std::size_t i = 0; i < items.size(); ++i) line += (i ? "|" : " ") + items[i];
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The web view checks certificates against the NSS database in $HOME/.pki/nssdb: the CA goes in
// there as an issuer of server certificates, so that the view loads the server's pictures. Only in
// a home folder of the test's own, never in the user's.
bool trust_in_web_view(const std::string& pem) {
  const char* home = std::getenv("HOME");
  const passwd* user = getpwuid(getuid());
  std::error_code ec;
  if (!home || !*home || (user && user->pw_dir && std::filesystem::equivalent(home, user->pw_dir, ec))) {
    std::fprintf(stderr, "TERVANE_TEST_CA_FILE: the web view trusts the CA only with a private HOME\n");
    return true;
  }
  const auto dir = std::filesystem::path(home) / ".pki" / "nssdb";
  std::filesystem::create_directories(dir, ec);
  if (ec || NSS_InitReadWrite(("sql:" + dir.string()).c_str()) != SECSuccess) {
    std::fprintf(stderr, "TERVANE_TEST_CA_FILE: could not open the certificate store %s\n", dir.c_str());
    return false;
  }
  bool ok = false;
  if (PK11SlotInfo* slot = PK11_GetInternalKeySlot()) {
    if (PK11_NeedUserInit(slot)) (void)PK11_InitPin(slot, nullptr, nullptr);
    std::string copy = pem;
    if (CERTCertificate* cert = CERT_DecodeCertFromPackage(copy.data(), static_cast<int>(copy.size()))) {
      CERTCertTrust trust{};
      ok = CERT_DecodeTrustString(&trust, "C,,") == SECSuccess &&
           PK11_ImportCert(slot, cert, CK_INVALID_HANDLE, "tervane test CA", PR_FALSE) == SECSuccess &&
           CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), cert, &trust) == SECSuccess;
      CERT_DestroyCertificate(cert);
    }
    PK11_FreeSlot(slot);
  }
  ok = NSS_Shutdown() == SECSuccess && ok;
  if (!ok) std::fprintf(stderr, "TERVANE_TEST_CA_FILE: could not add the CA to %s\n", dir.c_str());
  return ok;
}

// Trusts only the CA certificate in this PEM file, for the shared client and the build downloads,
// in place of the system's roots: the local development server's throwaway CA. The web view
// trusts it beside its own roots.
bool trust_test_ca(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::string pem(std::istreambuf_iterator<char>(in), {});
  if (!in.good() && !in.eof()) return false;
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return false;
  if (!trust_in_web_view(pem)) return false;
  auto shared = core::http::shared_client_options();
  shared.test_ca_pem = pem;
  core::http::testing::replace_shared_client(shared);
  auto downloads = qxbuildtool::testing::default_download_client_options();
  downloads.test_ca_pem = pem;
  qxbuildtool::testing::use_download_client(downloads);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* ca = std::getenv("TERVANE_TEST_CA_FILE"); ca && !trust_test_ca(ca)) {
    std::fprintf(stderr, "TERVANE_TEST_CA_FILE: no CA certificate trusted from %s\n", ca);
    return 2;
  }
  shell::TestHooks hooks;
  if (const char* origin = std::getenv("TERVANE_TEST_FOREIGN_ORIGIN")) hooks.foreign_origin = origin;
  if (const char* games = std::getenv("TERVANE_TEST_RUNNING_GAMES")) hooks.running_games = std::atoi(games);
  if (const char* payload = std::getenv("TERVANE_TEST_EMIT")) {
    hooks.on_setup = [payload = std::string(payload)](shell::AppHandle& app) {
      boost::asio::co_spawn(app.executor(), emit_events(app, payload), boost::asio::detached);
    };
  }
  if (std::getenv("TERVANE_TEST_MENUS")) {
    hooks.on_context_menu = [](const std::vector<std::string>& items) { print_menu("context menu", items); };
    hooks.on_tray_menu = [](const std::vector<std::string>& items, bool rtl) {
      print_menu(rtl ? "tray menu, right to left" : "tray menu, left to right", items);
    };
  }
  return shell::run(argc, argv, hooks);
}
